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
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pc_colours.h"

namespace vexa {

struct BulletinSettings {
  std::uint16_t today_colour = 0;  // PC colour index, 0 to 15
  std::uint16_t yesterday_colour = 0;
  std::uint16_t missing_colour = 0;
  std::string list_yesterday;  // at most one character; "Y" lists yesterday's uploads
  std::string list_missing;    // at most one character; "Y", "N" or anything else

  bool operator==(const BulletinSettings&) const = default;
};

namespace detail {
// "\e[" + bright or not + ";3" + the ANSI digit + "m", for PC colours 0 to 15.
inline constexpr auto kAnsiColourBytes = [] {
  std::array<std::array<char, 7>, 16> table{};
  for (unsigned i = 0; i < table.size(); ++i) {
    table[i] = {'\x1b', '[', i >= 8 ? '1' : '0', ';', '3', AnsiColourDigit(i), 'm'};
  }
  return table;
}();
}  // namespace detail

// The ANSI text written in front of a name, by PC text-mode colour index: "\e[0;34m" for 1.
inline constexpr std::array<std::string_view, 16> kAnsiColourTable = [] {
  std::array<std::string_view, 16> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = std::string_view(detail::kAnsiColourBytes[i].data(), 7);
  }
  return table;
}();
static_assert(kAnsiColourTable[1] == "\x1b[0;34m" && kAnsiColourTable[14] == "\x1b[1;33m");

// The colour texts derived once from the settings.
struct BulletinColours {
  std::string today;
  std::string yesterday;
  std::string missing;

  bool operator==(const BulletinColours&) const = default;
};

// Reads the settings from the file's bytes as they arrive, in pieces of any size, holding no
// more of the file than one line's first 255 characters, so that a huge file is never read
// whole into memory. A piece may end anywhere, inside a line end (CR | LF) too. Only the file's
// first kMostBytes are read, as if it ended there (see below).
class BulletinSettingsReader {
 public:
  // Takes the next bytes of the file. Bytes after Done are not looked at.
  void Feed(std::string_view chunk);
  // True once the rest of the file cannot change the result: a Ctrl-Z has been read, the
  // fifth setting line has ended, or kMostBytes have been read. Reading may stop there.
  bool Done() const { return done_; }
  // Whether reading stopped at kMostBytes, before the file said all it had to say.
  bool CutShort() const { return cut_short_; }

  // How far a settings file is read. A setting line counts by its first 255 characters, so a
  // sysop's file needs a few hundred bytes for its five setting lines; what stands before them
  // is comments and headings of human size. A file that has not ended its fifth setting line
  // within 16 MiB (some 200,000 lines of a screen's width) is no file a sysop writes, but a
  // file of zeros or a runaway copy, and it must not hold the bulletin run for a minute: so it
  // is read as if it ended there. 16 MiB also keeps a line of a few megabytes, which the
  // reader skips past, from changing any result.
  static constexpr std::size_t kMostBytes = 16 << 20;
  // The settings of the file read so far, taken as its end: a last line without a line end
  // counts. Never fails: whatever the file does not set keeps its default.
  BulletinSettings Result() const;
  // How many bytes of the file the reader holds now: the current line's first 255 characters
  // at most, however long the line.
  std::size_t StoredLineBytes() const { return line_length_; }

 private:
  static constexpr std::size_t kLineLimit = 255;  // a line is read into a 255-character text
  static constexpr int kSettingLinesUsed = 5;

  // Takes bytes within kMostBytes.
  void FeedLines(std::string_view chunk);
  // Adds the bytes of the current line, keeping its first 255 characters.
  void AddToLine(std::string_view bytes);
  // The current line is over: applies it, and starts the next one.
  void EndLine();

  BulletinSettings settings_;
  int setting_lines_ = 0;
  std::array<char, kLineLimit> line_{};
  std::size_t line_length_ = 0;
  bool after_cr_ = false;  // an LF next belongs to the CR that ended the last line
  bool done_ = false;
  bool cut_short_ = false;
  std::size_t read_ = 0;  // bytes of the file taken so far
};

// Reads the settings from the whole file's bytes. Never fails: whatever the file does not
// set keeps its default (black, empty switch).
BulletinSettings ReadBulletinSettings(std::string_view file_bytes);

// The colour texts for the settings' three colour indices.
BulletinColours AnsiColoursOf(const BulletinSettings& settings);

}  // namespace vexa
