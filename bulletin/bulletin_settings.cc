#include "bulletin/bulletin_settings.h"

#include <algorithm>
#include <optional>

#include "platform/ascii.h"

namespace vexa {
namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = '\x1a';

// The colour index an @X0n code at the start of `value` names, letter case ignored.
std::optional<std::uint16_t> ColourCodeIndex(std::string_view value) {
  if (value.size() < 4) return std::nullopt;
  if (value[0] != '@' || AsciiUpper(value[1]) != 'X' || value[2] != '0') return std::nullopt;
  const int digit = HexDigitValue(value[3]);
  if (digit < 0) return std::nullopt;
  return static_cast<std::uint16_t>(digit);
}

// Applies one line (its first 255 characters) to the settings: a line holding "=" is the next
// setting line, and its number alone decides what it sets.
void ApplyLine(std::string_view line, int& setting_lines, BulletinSettings& settings) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return;
  ++setting_lines;
  const std::string_view value = line.substr(equals + 1);
  std::uint16_t* colour = nullptr;
  std::string* switch_text = nullptr;
  switch (setting_lines) {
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
    *switch_text = value.empty() ? std::string() : std::string(1, AsciiUpper(value[0]));
  }
}

}  // namespace

void BulletinSettingsReader::Feed(std::string_view chunk) {
  if (done_) return;
  const bool last = chunk.size() >= kMostBytes - read_;
  if (last) chunk = chunk.substr(0, kMostBytes - read_);
  read_ += chunk.size();
  FeedLines(chunk);
  if (last && !done_) {
    // The file is taken to end here: its last line, without a line end, counts as such.
    EndLine();
    done_ = true;
    cut_short_ = true;
  }
}

// DOS text: a CR ends a line and takes an LF right behind it along, a lone LF is an ordinary
// character, Ctrl-Z ends the file (the line it stands in ends with it).
void BulletinSettingsReader::FeedLines(std::string_view chunk) {
  while (!done_ && !chunk.empty()) {
    if (after_cr_) {
      after_cr_ = false;
      if (chunk.front() == kLf) {
        chunk.remove_prefix(1);
        continue;
      }
    }
    const std::size_t end = chunk.find_first_of(std::string_view("\r\x1a", 2));
    AddToLine(chunk.substr(0, end));
    if (end == std::string_view::npos) return;
    const char mark = chunk[end];
    chunk.remove_prefix(end + 1);
    EndLine();
    if (mark == kCtrlZ) {
      done_ = true;
    } else {
      after_cr_ = true;
    }
  }
}

BulletinSettings BulletinSettingsReader::Result() const {
  BulletinSettings settings = settings_;
  if (!done_ && line_length_ > 0) {
    int setting_lines = setting_lines_;
    ApplyLine(std::string_view(line_.data(), line_length_), setting_lines, settings);
  }
  return settings;
}

void BulletinSettingsReader::AddToLine(std::string_view bytes) {
  const std::size_t take = std::min(bytes.size(), kLineLimit - line_length_);
  std::copy_n(bytes.data(), take, line_.data() + line_length_);
  line_length_ += take;
}

void BulletinSettingsReader::EndLine() {
  ApplyLine(std::string_view(line_.data(), line_length_), setting_lines_, settings_);
  line_length_ = 0;
  // Setting lines beyond the fifth change nothing.
  if (setting_lines_ >= kSettingLinesUsed) done_ = true;
}

BulletinSettings ReadBulletinSettings(std::string_view file_bytes) {
  BulletinSettingsReader reader;
  reader.Feed(file_bytes);
  return reader.Result();
}

BulletinColours AnsiColoursOf(const BulletinSettings& settings) {
  // The indices come from ReadBulletinSettings, but a caller may fill the record itself.
  auto text = [](std::uint16_t index) { return std::string(kAnsiColourTable[index & 0x0F]); };
  return {text(settings.today_colour), text(settings.yesterday_colour),
          text(settings.missing_colour)};
}

}  // namespace vexa
