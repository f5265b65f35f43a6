// VEXAPOST.INI: the three colours of the ANSI bulletin and the two listing switches.
//
// DOS text, read line by line. Only lines holding "=" count ("setting lines"); they are
// numbered in file order and the number alone decides what a line sets:
//   1  TodayColour      @X00 to @X0F, letter case ignored, first four characters of the value
//   2  YesterdayColour  likewise
//   3  MissingColour    likewise
//   4  ListYesterday    first character of the value, upper-cased
//   5  ListMissing      likewise
//   6+ counted, ignored
// The value is everything after the first "="; the label in front of it is never read.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexa {

struct BulletinSettings {
  std::uint16_t today_colour = 0;  // PC colour index, 0 to 15
  std::uint16_t yesterday_colour = 0;
  std::uint16_t missing_colour = 0;
  std::string list_yesterday;  // at most one character; "Y" lists yesterday's uploads
  std::string list_missing;    // at most one character; "Y", "N" or anything else

  bool operator==(const BulletinSettings&) const = default;
};

// The ANSI text written in front of a name, by PC text-mode colour index.
inline constexpr std::array<std::string_view, 16> kAnsiColourTable = {
    "\x1b[0;30m", "\x1b[0;34m", "\x1b[0;32m", "\x1b[0;36m", "\x1b[0;31m", "\x1b[0;35m",
    "\x1b[0;33m", "\x1b[0;37m", "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[1;36m",
    "\x1b[1;31m", "\x1b[1;35m", "\x1b[1;33m", "\x1b[1;37m",
};

// The colour texts derived once from the settings.
struct BulletinColours {
  std::string today;
  std::string yesterday;
  std::string missing;

  bool operator==(const BulletinColours&) const = default;
};

// Reads the settings from the whole file's bytes. Never fails: whatever the file does not
// set keeps its default (black, empty switch).
BulletinSettings ReadBulletinSettings(std::string_view file_bytes);

// The colour texts for the settings' three colour indices.
BulletinColours AnsiColoursOf(const BulletinSettings& settings);

}  // namespace vexa
