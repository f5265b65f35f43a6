/*
 * Checks the settings parser and the colour texts derived from its result, mostly with tables that
 * pair a file's bytes with the settings they must give. One table serves twice: each file is read
 * in a single call, then, with two more files added, through a BulletinSettingsReader in many
 * different splits, against the same expected record. Further tests feed random bytes, find the
 * exact byte at which Done turns true, and push files of megabytes past the line limit and the
 * kMostBytes bound. Each read builds a fresh reader, because a reader carries the state of one
 * file.
 */
#include "bulletin/bulletin_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace vexa {
namespace {

// The arguments follow the order of the five setting lines, so an expected value reads like the
// file it belongs to.
BulletinSettings Settings(std::uint16_t today, std::uint16_t yesterday, std::uint16_t missing,
                          std::string list_yesterday, std::string list_missing) {
  return {today, yesterday, missing, std::move(list_yesterday), std::move(list_missing)};
}

// Pads a line so that its "=" falls on a chosen character: 250 fillers put it at 251, and a
// four-character code then ends exactly at the 255 limit.
std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

struct SettingsCase {
  const char* name;
  std::string file;
  BulletinSettings expected;
};

std::vector<SettingsCase> Cases() {
  // Used plain and with a comment line holding "=" in front. That line takes number 1 and its
  // value is no code, so today stays 0, yesterday gets 14, missing gets 7, ListYesterday keeps the
  // "@" of "@X04" and ListMissing becomes "Y".
  const std::string sample =
      "Today=@x0e\r\nYesterday=@X07\r\nMissing=@X04\r\nListYesterday=y\r\nListMissing=N\r\n";
  // Some literals are split right behind \x1a because a hex escape takes in every hex digit that
  // follows: an "e", "a" or "1" in the same literal would become part of the escape. A "Y" or "X"
  // there needs no split.
  return {
      {"five lines, lower-case code and switch", sample, Settings(14, 7, 4, "Y", "N")},
      {"empty file", "", Settings(0, 0, 0, "", "")},
      {"no equals sign anywhere", "VEXAPOST settings\r\n\r\n; none here\r\n",
       Settings(0, 0, 0, "", "")},
      {"headings and blank lines do not count",
       "[Colours]\r\n\r\nToday=@X0A\r\n[Switches]\r\nYesterday=@X0B\r\nMissing=@X0C\r\n"
       "ListYesterday=Y\r\nListMissing=Y\r\n",
       Settings(10, 11, 12, "Y", "Y")},
      {"a comment holding = moves every setting down", "; format: label=value\r\n" + sample,
       Settings(0, 14, 7, "@", "Y")},
      {"blank after = spoils a colour, becomes a switch",
       "Today= @X0F\r\nYesterday=@X01\r\nMissing=@X02\r\nListYesterday= Y\r\nListMissing= N\r\n",
       Settings(0, 1, 2, " ", " ")},
      {"only the first four characters of a colour count",
       "Today=@X0F and the rest\r\nYesterday=@x0fz\r\n", Settings(15, 15, 0, "", "")},
      {"codes that are not @X00 to @X0F keep the default",
       "a=@X1F\r\nb=@X0G\r\nc=@X0\r\nd=Yes\r\ne=no\r\n", Settings(0, 0, 0, "Y", "N")},
      {"the value starts after the first =", "a=b=@X01\r\nc==@X02\r\nd=@X03=x\r\n",
       Settings(0, 0, 3, "", "")},
      {"= as the last character gives an empty switch",
       "a=@X01\r\nb=@X02\r\nc=@X03\r\nd=\r\ne=\r\n", Settings(1, 2, 3, "", "")},
      {"a switch keeps any first character", "a=\r\nb=\r\nc=\r\nd=1\r\ne=\xe9x\r\n",
       Settings(0, 0, 0, "1", "\xe9")},
      {"CR only line ends read as CR LF",
       "Today=@x0e\rYesterday=@X07\rMissing=@X04\rListYesterday=y\rListMissing=N\r",
       Settings(14, 7, 4, "Y", "N")},
      {"last line without a line end", "a=@X01\r\nb=@X02\r\nc=@X03\r\nd=Y\r\ne=Y",
       Settings(1, 2, 3, "Y", "Y")},
      {"an LF not behind a CR is part of the line",
       "Today=@X0E\nYesterday=@X07\nMissing=@X04\nListYesterday=Y\nListMissing=N\n",
       Settings(14, 0, 0, "", "")},
      {"LF only, first = past 255 characters", Repeat('x', 250) + "\nab\ncd=@X0E\n",
       Settings(0, 0, 0, "", "")},
      {"an LF in front of CR LF belongs to the line", "a=@X01\n\r\nb=@X02\r\n",
       Settings(1, 2, 0, "", "")},
      {"CR CR LF leaves an empty line, which does not count", "a=@X01\r\r\nb=@X02\r\n",
       Settings(1, 2, 0, "", "")},
      {"Ctrl-Z before the fifth setting line ends the file",
       "a=@X01\r\nb=@X02\r\nc=@X03\r\nd=Y\r\n\x1a"
       "e=N\r\n",
       Settings(1, 2, 3, "Y", "")},
      {"Ctrl-Z inside a line ends it and the file",
       "a=@X01\r\nb=@X02\r\nc=@X03\r\nd=\x1aY\r\ne=N\r\n", Settings(1, 2, 3, "", "")},
      {"Ctrl-Z inside a colour code",
       "a=@X0\x1a"
       "1\r\n",
       Settings(0, 0, 0, "", "")},
      {"a code ending at character 255 is read whole", Repeat('x', 250) + "=@X0E\r\nb=@X07\r\n",
       Settings(14, 7, 0, "", "")},
      {"a code cut at character 255 is spoiled, the line still counts",
       Repeat('x', 251) + "=@X0E\r\nb=@X07\r\n", Settings(0, 7, 0, "", "")},
      {"= as character 255 counts", Repeat('x', 254) + "=@X0E\r\nb=@X07\r\n",
       Settings(0, 7, 0, "", "")},
      {"= at character 256 is not read, the rest of the line is skipped",
       Repeat('x', 255) + "=@X01 and more, up to three hundred" + Repeat('y', 10) +
           "\r\nb=@X02\r\n",
       Settings(2, 0, 0, "", "")},
      {"a 300-character line with the = early", "a=@X09" + Repeat('z', 294) + "\r\nb=@X0A\r\n",
       Settings(9, 10, 0, "", "")},
  };
}

TEST(ReadBulletinSettingsTest, Cases) {
  for (const SettingsCase& c : Cases()) {
    // Adds the case name to a failure message, which otherwise would not tell which row of the
    // table failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadBulletinSettings(c.file), c.expected);
  }
}

TEST(ReadBulletinSettingsTest, TwentySettingLinesOnlyTheFirstFiveDecide) {
  std::string file = "a=@X01\r\nb=@X02\r\nc=@X03\r\nd=n\r\ne=y\r\n";
  // Starts at 6 because five setting lines stand in front. The value @X0F would show up as 15 if a
  // later line still set a colour.
  for (int i = 6; i <= 20; ++i) file += "line" + std::to_string(i) + "=@X0F\r\n";
  file += "later=Y\r\n";
  EXPECT_EQ(ReadBulletinSettings(file), Settings(1, 2, 3, "N", "Y"));
}

TEST(AnsiColoursOfTest, DerivesTheThreeTexts) {
  // Index 14 is 8 + 6: the 8 makes it bright ("1"), and the 6, green and red in PC bits, becomes
  // ANSI digit 3, hence "1;33".
  EXPECT_EQ(AnsiColoursOf(Settings(14, 7, 4, "", "")),
            (BulletinColours{"\x1b[1;33m", "\x1b[0;37m", "\x1b[0;31m"}));
  EXPECT_EQ(AnsiColoursOf(Settings(15, 0, 8, "", "")),
            (BulletinColours{"\x1b[1;37m", "\x1b[0;30m", "\x1b[1;30m"}));
  // Default settings give the text for black three times, not empty strings.
  EXPECT_EQ(AnsiColoursOf(BulletinSettings{}),
            (BulletinColours{"\x1b[0;30m", "\x1b[0;30m", "\x1b[0;30m"}));
}

TEST(AnsiColoursOfTest, EveryCodeGivesItsOwnSevenByteText) {
  // The @X0n code's digit is the table's index, whatever the letter case of the hex digit.
  const char* digits = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    const std::string file = std::string("a=@x0") + digits[i] + "\r\n";
    const BulletinSettings settings = ReadBulletinSettings(file);
    ASSERT_EQ(settings.today_colour, i);
    const std::string text = AnsiColoursOf(settings).today;
    // Fatal on purpose: the checks below index into the text up to position 6.
    ASSERT_EQ(text.size(), 7u);
    EXPECT_EQ(text.substr(0, 2), "\x1b[");
    EXPECT_EQ(text[2], i < 8 ? '0' : '1');
    EXPECT_EQ(text.substr(3, 2), ";3");
    // PC colours run blue-green-red in their bits, ANSI red-green-blue.
    const int pc = i & 7;
    // Swaps bits 0 and 2 and keeps bit 1: PC 1 (blue) becomes 4, PC 6 becomes 3, while 0, 2, 5 and
    // 7 stay as they are.
    const int ansi = ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2);
    EXPECT_EQ(text[5], '0' + ansi) << "index " << i;
    EXPECT_EQ(text[6], 'm');
  }
}

TEST(ReadBulletinSettingsTest, ArbitraryBytesGiveValidSettings) {
  // The fixed seed makes each run draw the same files, so a failing round can be repeated.
  std::mt19937 random(20240601);
  // Weighted towards the bytes the parser reacts to, so that random files often hold "=", pieces
  // of colour codes and line ends; \x01 and \xff stand for bytes without a meaning of their own.
  const std::string alphabet = "=@Xx0123456789AaFfYyNn \r\n\x1a\x01\xff";
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 599, so empty files occur too.
    std::string file(random() % 600, ' ');
    for (char& c : file) c = alphabet[random() % alphabet.size()];
    const BulletinSettings settings = ReadBulletinSettings(file);
    // No exact result is known for random bytes, so only the ranges are checked: a colour index up
    // to 15 and a switch of at most one character.
    ASSERT_LE(settings.today_colour, 15);
    ASSERT_LE(settings.yesterday_colour, 15);
    ASSERT_LE(settings.missing_colour, 15);
    ASSERT_LE(settings.list_yesterday.size(), 1u);
    ASSERT_LE(settings.list_missing.size(), 1u);
  }
}

// Every file of the table, read the way a caller reads a file: in pieces, stopping once the
// reader is done.
std::vector<SettingsCase> AllCases() {
  std::vector<SettingsCase> cases = Cases();
  std::string twenty = "a=@X01\r\nb=@X02\r\nc=@X03\r\nd=n\r\ne=y\r\n";
  for (int i = 6; i <= 20; ++i) twenty += "line" + std::to_string(i) + "=@X0F\r\n";
  cases.push_back({"twenty setting lines", twenty, Settings(1, 2, 3, "N", "Y")});
  // A stray LF kept would cut the code at character 256.
  cases.push_back({"the LF of a CR LF is no character of the next line",
                   "a=@X01\r\n" + Repeat('x', 250) + "=@X02\r\n", Settings(1, 2, 0, "", "")});
  return cases;
}

// Feeds the file in the pieces between the given cuts, then the rest. The cuts must be in
// ascending order and not beyond the file's size; two equal cuts give an empty piece.
BulletinSettings ReadInPieces(std::string_view file, const std::vector<std::size_t>& cuts) {
  BulletinSettingsReader reader;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    if (reader.Done()) break;
    // With a cut smaller than `at` the unsigned difference would wrap round, and bytes would be
    // fed twice.
    reader.Feed(file.substr(at, cut - at));
    at = cut;
  }
  if (!reader.Done()) reader.Feed(file.substr(at));
  return reader.Result();
}

TEST(BulletinSettingsReaderTest, AnySplitIntoPiecesGivesTheWholeFilesResult) {
  std::mt19937 random(20240602);
  for (const SettingsCase& c : AllCases()) {
    SCOPED_TRACE(c.name);
    const std::size_t size = c.file.size();
    // Every place of a single cut, a CR LF and a Ctrl-Z among them.
    for (std::size_t cut = 0; cut <= size; ++cut) {
      // The braces make a list holding this one cut. Cuts at 0 and at the size give an empty first
      // or last piece.
      ASSERT_EQ(ReadInPieces(c.file, {cut}), c.expected) << "cut at " << cut;
    }
    // Pieces of every size from one byte up, and random cuts, empty pieces included.
    for (std::size_t piece = 1; piece <= 9; ++piece) {
      std::vector<std::size_t> cuts;
      // Stops short of the size, as ReadInPieces feeds the remainder itself: 10 bytes in pieces of
      // 4 give cuts 4 and 8 and a last piece of 2.
      for (std::size_t at = piece; at < size; at += piece) cuts.push_back(at);
      ASSERT_EQ(ReadInPieces(c.file, cuts), c.expected) << "pieces of " << piece;
    }
    for (int round = 0; round < 50; ++round) {
      std::vector<std::size_t> cuts(random() % 6);
      // The + 1 lets a cut fall at the very end and keeps the modulus from being zero for the
      // empty file.
      for (std::size_t& cut : cuts) cut = random() % (size + 1);
      std::sort(cuts.begin(), cuts.end());
      ASSERT_EQ(ReadInPieces(c.file, cuts), c.expected) << "round " << round;
    }
  }
}

// Done turns true at the byte that ends the fifth setting line (its CR, or a Ctrl-Z), or at a
// Ctrl-Z before it, and not one byte earlier.
TEST(BulletinSettingsReaderTest, DoneAfterTheFifthSettingLineOrCtrlZ) {
  // Left without a line end, so that each case adds its own. The byte right behind it has index
  // five.size(), which is where Done is expected.
  const std::string five = "a=@X01\r\nb=@X02\r\nc=@X03\r\nd=Y\r\ne=N";
  constexpr std::size_t kNever = std::string::npos;
  struct Case {
    const char* name;
    std::string file;
    std::size_t done_at;  // the index of the byte after which Done is true
  };
  const Case cases[] = {
      {"fifth setting line ended by CR LF", five + "\r\nf=@X0F\r\n", five.size()},
      {"fifth setting line ended by a lone CR", five + "\rmore", five.size()},
      {"fifth setting line ended by Ctrl-Z", five + "\x1a", five.size()},
      {"fifth setting line without a line end: it may go on", five, kNever},
      {"an LF does not end a line", five + "\nf=x", kNever},
      {"lines without = do not count", "[head]\r\n\r\n; note\r\na=@X01\r\nb=\r\nc=\r\nd=\r\ne=\r\n",
       std::string("[head]\r\n\r\n; note\r\na=@X01\r\nb=\r\nc=\r\nd=\r\ne=").size()},
      {"Ctrl-Z first",
       "\x1a"
       "a=@X01\r\n",
       0},
      {"Ctrl-Z inside the third setting line", "a=@X01\r\nb=@X02\r\nc=@\x1aX03\r\n",
       std::string("a=@X01\r\nb=@X02\r\nc=@").size()},
      {"four setting lines and the end", "a=@X01\r\nb=@X02\r\nc=@X03\r\nd=Y\r\n", kNever},
      {"empty file", "", kNever},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BulletinSettingsReader reader;
    std::size_t done_at = kNever;
    for (std::size_t i = 0; i < c.file.size(); ++i) {
      // One byte per call, so the index at which Done first shows is exact.
      reader.Feed(c.file.substr(i, 1));
      if (reader.Done()) {
        done_at = i;
        break;
      }
    }
    EXPECT_EQ(done_at, c.done_at);
    // Stopping at Done must lose nothing against reading the whole file at once.
    EXPECT_EQ(reader.Result(), ReadBulletinSettings(c.file));
  }
}

// A line of megabytes is read past, never kept: the reader holds its first 255 characters at
// most, and the lines behind it still count.
TEST(BulletinSettingsReaderTest, MultiMegabyteLinesKeepOnlyTheirFirst255Characters) {
  // Holds neither "=" nor a line end, and at 4 MiB stays well below kMostBytes, so the line limit
  // alone is at work here.
  const std::string huge(4 << 20, 'z');
  struct Case {
    const char* name;
    std::string file;
    BulletinSettings expected;
  };
  const Case cases[] = {
      {"a setting line with a huge value", "a=@X0E" + huge + "\r\nb=@X07\r\n",
       Settings(14, 7, 0, "", "")},
      {"a huge line whose = comes too late", huge + "=@X01\r\nb=@X02\r\n",
       Settings(2, 0, 0, "", "")},
      {"LF line ends only: one huge line", "a=@X0C\n" + huge + "\nb=@X01\n",
       Settings(12, 0, 0, "", "")},
      {"a huge last line without a line end", "a=@X01\r\n" + huge + "b=Y",
       Settings(1, 0, 0, "", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BulletinSettingsReader reader;
    std::size_t most = 0;
    for (std::size_t at = 0; at < c.file.size(); at += 65536) {
      // The view avoids copying; its substr shortens the last piece to what is left.
      reader.Feed(std::string_view(c.file).substr(at, 65536));
      most = std::max(most, reader.StoredLineBytes());
    }
    EXPECT_LE(most, 255u);
    EXPECT_EQ(reader.Result(), c.expected);
  }
}

// A file that has not ended its fifth setting line within kMostBytes is read as if it ended
// there: Done at that byte and not before, its last line counting as a last line does, and
// CutShort says so. A file a sysop writes ends long before and is never cut.
TEST(BulletinSettingsReaderTest, ReadsOnlyTheFirstMostBytesAsIfTheFileEndedThere) {
  constexpr std::size_t kMost = BulletinSettingsReader::kMostBytes;
  const std::string five = "a=@X01\r\nb=@X02\r\nc=@X03\r\nd=Y\r\ne=N\r\n";
  struct Case {
    const char* name;
    std::string file;
    BulletinSettings expected;
    bool cut_short;
  };
  // In the third case the filler, the CR and "a=@X0C" take kMost - 1 bytes, so the bound falls
  // behind the "m" of "more". The last line is read as "a=@X0Cm", whose first four value
  // characters still give 12.
  const Case cases[] = {
      {"zeros, and setting lines behind the bound",
       std::string(kMost + 1000, '\0') + "\r\nb=@X02\r\n", Settings(0, 0, 0, "", ""), true},
      {"a setting line, then zeros", "a=@X0E\r\n" + std::string(kMost, '\0'),
       Settings(14, 0, 0, "", ""), true},
      {"a setting line that the bound cuts counts as the last line",
       std::string(kMost - 8, 'x') + "\ra=@X0Cmore\r\n", Settings(12, 0, 0, "", ""), true},
      {"five setting lines behind a long head", std::string(1 << 20, 'x') + "\r\n" + five,
       Settings(1, 2, 3, "Y", "N"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BulletinSettingsReader reader;
    std::size_t fed = 0;
    while (!reader.Done() && fed < c.file.size()) {
      const std::string_view piece = std::string_view(c.file).substr(fed, 65536);
      reader.Feed(piece);
      fed += piece.size();
    }
    EXPECT_EQ(reader.Result(), c.expected);
    EXPECT_EQ(reader.CutShort(), c.cut_short);
    if (c.cut_short) {
      // Exact because kMost is a multiple of the piece size: 16 MiB is 256 pieces of 65536 bytes.
      EXPECT_EQ(fed, kMost);
      BulletinSettingsReader byte_less;
      // A single piece one byte under the bound must leave the reader waiting for more; these
      // files have no fifth setting line that could end it sooner.
      byte_less.Feed(std::string_view(c.file).substr(0, kMost - 1));
      EXPECT_FALSE(byte_less.Done()) << "done before the bound";
    }
  }
}

}  // namespace
}  // namespace vexa
