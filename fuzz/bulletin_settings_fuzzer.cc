// VEXAPOST.INI as the bulletin maker reads it: any bytes give settings within their ranges, and
// only the first five setting lines, before any Ctrl-Z, can matter.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bulletin/bulletin_settings.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexa;
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const BulletinSettings settings = ReadBulletinSettings(file);
  FUZZ_CHECK(settings.today_colour <= 15);
  FUZZ_CHECK(settings.yesterday_colour <= 15);
  FUZZ_CHECK(settings.missing_colour <= 15);
  FUZZ_CHECK(settings.list_yesterday.size() <= 1);
  FUZZ_CHECK(settings.list_missing.size() <= 1);
  for (const std::string* text : {&settings.list_yesterday, &settings.list_missing}) {
    FUZZ_CHECK(text->empty() || !((*text)[0] >= 'a' && (*text)[0] <= 'z'));
  }

  const BulletinColours colours = AnsiColoursOf(settings);
  FUZZ_CHECK(colours.today == kAnsiColourTable[settings.today_colour]);
  FUZZ_CHECK(colours.yesterday == kAnsiColourTable[settings.yesterday_colour]);
  FUZZ_CHECK(colours.missing == kAnsiColourTable[settings.missing_colour]);

  // Ctrl-Z ends the file: nothing behind it is read.
  const std::size_t end_mark = file.find('\x1a');
  if (end_mark != std::string_view::npos) {
    FUZZ_CHECK(ReadBulletinSettings(file.substr(0, end_mark)) == settings);
  }
  return 0;
}
