#include "bulletin/bulletin_settings.h"

#include <algorithm>
#include <optional>

namespace vexa {
namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = '\x1a';
// A line is read into a 255-character text; what is behind that is skipped.
constexpr std::size_t kLineLimit = 255;

char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The colour index an @X0n code at the start of `value` names, letter case ignored.
std::optional<std::uint16_t> ColourCodeIndex(std::string_view value) {
  if (value.size() < 4) return std::nullopt;
  if (UpperLetter(value[0]) != '@' || UpperLetter(value[1]) != 'X' || value[2] != '0') {
    return std::nullopt;
  }
  const char digit = UpperLetter(value[3]);
  if (digit >= '0' && digit <= '9') return static_cast<std::uint16_t>(digit - '0');
  if (digit >= 'A' && digit <= 'F') return static_cast<std::uint16_t>(digit - 'A' + 10);
  return std::nullopt;
}

// Reads DOS text line by line: a CR ends a line and takes an LF right behind it along, a
// lone LF is an ordinary character, Ctrl-Z ends the file.
class DosLineReader {
 public:
  explicit DosLineReader(std::string_view bytes) : bytes_(bytes) {}

  bool AtEnd() const { return pos_ >= bytes_.size() || bytes_[pos_] == kCtrlZ; }

  // The next line's first 255 characters; the rest of the line is skipped.
  std::string_view NextLine() {
    const std::size_t start = pos_;
    while (pos_ < bytes_.size() && bytes_[pos_] != kCr && bytes_[pos_] != kCtrlZ) ++pos_;
    const std::string_view line = bytes_.substr(start, std::min(pos_ - start, kLineLimit));
    if (pos_ < bytes_.size() && bytes_[pos_] == kCr) {
      ++pos_;
      if (pos_ < bytes_.size() && bytes_[pos_] == kLf) ++pos_;
    }
    return line;
  }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

BulletinSettings ReadBulletinSettings(std::string_view file_bytes) {
  BulletinSettings settings;
  DosLineReader reader(file_bytes);
  int setting_line = 0;
  while (!reader.AtEnd()) {
    const std::string_view line = reader.NextLine();
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    ++setting_line;
    const std::string_view value = line.substr(equals + 1);
    std::uint16_t* colour = nullptr;
    std::string* switch_text = nullptr;
    switch (setting_line) {
      case 1:
        colour = &settings.today_colour;
        break;
      case 2:
        colour = &settings.yesterday_colour;
        break;
      case 3:
        colour = &settings.missing_colour;
        break;
      case 4:
        switch_text = &settings.list_yesterday;
        break;
      case 5:
        switch_text = &settings.list_missing;
        break;
      default:
        break;
    }
    if (colour != nullptr) {
      if (const auto index = ColourCodeIndex(value)) *colour = *index;
    } else if (switch_text != nullptr) {
      *switch_text = value.empty() ? std::string() : std::string(1, UpperLetter(value[0]));
    }
  }
  return settings;
}

BulletinColours AnsiColoursOf(const BulletinSettings& settings) {
  // The indices come from ReadBulletinSettings, but a caller may fill the record itself.
  auto text = [](std::uint16_t index) { return std::string(kAnsiColourTable[index & 0x0F]); };
  return {text(settings.today_colour), text(settings.yesterday_colour),
          text(settings.missing_colour)};
}

}  // namespace vexa
