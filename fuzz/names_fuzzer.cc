// What the command lines and the log give as names and numbers: NormaliseFileName always makes
// the 12-character FileName of the argument's first 12 characters; StrToIntOrZero and
// ConferenceNumberOf agree with ParseWholeNumber, which reads back every 32-bit number it is
// given in decimal or "$" hexadecimal; and a name looked up in an upload directory never finds
// anything outside it, whatever separators, dots or blanks it holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "door/text.h"
#include "fuzz/fuzz_support.h"
#include "platform/dos_path.h"
#include "uploadlog/upload_log.h"

namespace {

constexpr std::int32_t kInsideSize = 3;  // upload/FOO.ZIP, the one file inside

void CheckFileName(std::string_view argument) {
  const std::string name = vexa::NormaliseFileName(argument);
  FUZZ_CHECK(name.size() == 12);
  FUZZ_CHECK(name.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos);
  FUZZ_CHECK(name == vexa::NormaliseFileName(argument.substr(0, 12)));
  const std::string_view kept = argument.substr(0, 12);
  const std::size_t dot = kept.find('.');
  if (dot == std::string_view::npos) {
    FUZZ_CHECK(name.substr(0, kept.size()) == vexa::UpperStr(kept));
    FUZZ_CHECK(name.find_first_not_of(' ', kept.size()) == std::string::npos);
  } else {
    FUZZ_CHECK(name[8] == '.');
  }
}

void CheckNumbers(std::string_view text) {
  const std::optional<std::int32_t> value = vexa::ParseWholeNumber(text);
  const std::int16_t wrapped = value ? static_cast<std::int16_t>(*value & 0xFFFF) : 0;
  FUZZ_CHECK(vexa::StrToIntOrZero(text) == wrapped);
  const bool fits = value && *value >= std::numeric_limits<std::int16_t>::min() &&
                    *value <= std::numeric_limits<std::int16_t>::max();
  FUZZ_CHECK(vexa::ConferenceNumberOf(text) == (fits ? *value : 0));
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos) {
    const std::size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
    const std::string_view digits = text.substr(first);
    // Ten digits or more may lie beyond 32 bits; those must read as no number at all.
    if (value) FUZZ_CHECK(std::to_string(*value) == digits);
    if (!value) FUZZ_CHECK(digits.size() >= 10);
  }
}

void CheckRoundTrip(std::int32_t value, std::uint8_t style) {
  const std::string blanks(style & 3, ' ');
  FUZZ_CHECK(vexa::ParseWholeNumber(blanks + std::to_string(value)) == value);
  if (value >= 0) FUZZ_CHECK(vexa::ParseWholeNumber(blanks + "+" + std::to_string(value)) == value);
  char hex[16];
  const auto magnitude =
      static_cast<std::uint32_t>(value < 0 ? -static_cast<std::int64_t>(value) : value);
  std::snprintf(hex, sizeof hex, style & 4 ? "%X" : "%x", magnitude);
  FUZZ_CHECK(vexa::ParseWholeNumber(blanks + (value < 0 ? "-$" : "$") + hex) == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vexa::fuzz::ScratchDir dir;
  static const std::string upload_dir = [] {
    std::filesystem::create_directory(dir.File("upload"));
    vexa::fuzz::WriteBytes(dir.File("upload/FOO.ZIP"), "foo");
    vexa::fuzz::WriteBytes(dir.File("SECRET.TXT"), "outside the upload directory");
    std::filesystem::create_directory(dir.File("upload/sub"));
    vexa::fuzz::WriteBytes(dir.File("upload/sub/DEEP.TXT"), "below the upload directory");
    return dir.File("upload") + "/";
  }();

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckFileName(text);
  CheckNumbers(text);
  if (size >= 5) {
    const auto value = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
        static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24);
    CheckRoundTrip(value, data[4]);
  }

  for (const std::string& entry :
       {std::string(text.substr(0, 64)), vexa::NormaliseFileName(text)}) {
    const std::int32_t found = vexa::FileSizeOf(upload_dir, entry);
    FUZZ_CHECK(found == -1 || found == kInsideSize);
    if (found == kInsideSize)
      FUZZ_CHECK(vexa::UpperStr(vexa::DropFillingBlanks(entry)) == "FOO.ZIP");
  }
  return 0;
}
