#include "bulletin/bulletin_settings.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vexa {
namespace {

BulletinSettings Settings(std::uint16_t today, std::uint16_t yesterday, std::uint16_t missing,
                          std::string list_yesterday, std::string list_missing) {
  return {today, yesterday, missing, std::move(list_yesterday), std::move(list_missing)};
}

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

struct SettingsCase {
  const char* name;
  std::string file;
  BulletinSettings expected;
};

std::vector<SettingsCase> Cases() {
  const std::string sample =
      "Today=@x0e\r\nYesterday=@X07\r\nMissing=@X04\r\nListYesterday=y\r\nListMissing=N\r\n";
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
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadBulletinSettings(c.file), c.expected);
  }
}

TEST(ReadBulletinSettingsTest, TwentySettingLinesOnlyTheFirstFiveDecide) {
  std::string file = "a=@X01\r\nb=@X02\r\nc=@X03\r\nd=n\r\ne=y\r\n";
  for (int i = 6; i <= 20; ++i) file += "line" + std::to_string(i) + "=@X0F\r\n";
  file += "later=Y\r\n";
  EXPECT_EQ(ReadBulletinSettings(file), Settings(1, 2, 3, "N", "Y"));
}

TEST(AnsiColoursOfTest, DerivesTheThreeTexts) {
  EXPECT_EQ(AnsiColoursOf(Settings(14, 7, 4, "", "")),
            (BulletinColours{"\x1b[1;33m", "\x1b[0;37m", "\x1b[0;31m"}));
  EXPECT_EQ(AnsiColoursOf(Settings(15, 0, 8, "", "")),
            (BulletinColours{"\x1b[1;37m", "\x1b[0;30m", "\x1b[1;30m"}));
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
    ASSERT_EQ(text.size(), 7u);
    EXPECT_EQ(text.substr(0, 2), "\x1b[");
    EXPECT_EQ(text[2], i < 8 ? '0' : '1');
    EXPECT_EQ(text.substr(3, 2), ";3");
    // PC colours run blue-green-red in their bits, ANSI red-green-blue.
    const int pc = i & 7;
    const int ansi = ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2);
    EXPECT_EQ(text[5], '0' + ansi) << "index " << i;
    EXPECT_EQ(text[6], 'm');
  }
}

TEST(ReadBulletinSettingsTest, ArbitraryBytesGiveValidSettings) {
  std::mt19937 random(20240601);
  const std::string alphabet = "=@Xx0123456789AaFfYyNn \r\n\x1a\x01\xff";
  for (int round = 0; round < 2000; ++round) {
    std::string file(random() % 600, ' ');
    for (char& c : file) c = alphabet[random() % alphabet.size()];
    const BulletinSettings settings = ReadBulletinSettings(file);
    ASSERT_LE(settings.today_colour, 15);
    ASSERT_LE(settings.yesterday_colour, 15);
    ASSERT_LE(settings.missing_colour, 15);
    ASSERT_LE(settings.list_yesterday.size(), 1u);
    ASSERT_LE(settings.list_missing.size(), 1u);
  }
}

}  // namespace
}  // namespace vexa
