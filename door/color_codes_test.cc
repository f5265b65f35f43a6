/*
 * Checks the colour code translations against literal sequences, with ANSI on and off, and then
 * the @X table key by key for both variants. The table test works out each expected entry from its
 * row and column, and a few entries written out in full guard against a mistake in that rule. The
 * last test covers the length limit.
 */
#include "door/color_codes.h"

#include <gtest/gtest.h>

namespace vexa {
namespace {

// Readable marks instead of real sequences, so that a failure shows which of the four was taken.
const std::array<std::string, 4> kColors = {"<c1>", "<c2>", "<c3>", "<c4>"};

TEST(ColorText, BuildsSgrWithoutFinalM) {
  EXPECT_EQ(ColorText(7), "\x1b[0;37");
  EXPECT_EQ(ColorText(9), "\x1b[0;1;34");
  EXPECT_EQ(ColorText(14), "\x1b[0;1;33");
  // 128 + 1: the 5 for blink takes the place of the leading 0, and colour 1 has the ANSI digit 4.
  EXPECT_EQ(ColorText(129), "\x1b[5;34");
  EXPECT_EQ(ColorText(0), "\x1b[0;30");
  EXPECT_EQ(ColorText(143), "\x1b[5;1;37");
  EXPECT_EQ(BackgroundText(0, true), ";40");
  EXPECT_EQ(BackgroundText(1, false), "\x1b[44");
}

TEST(PipeCodes, TranslateWithAndWithoutAnsi) {
  struct Case {
    std::string in, ansi, plain;
  };
  // Two kinds of unused code differ here: |16, |37 or |55 have the right form but no colour and
  // vanish, while |60 and |99 are no codes and stay, with ANSI or without.
  const std::vector<Case> cases = {
      {"  |07Can not find VEXAPOST.INI", "  \x1b[0;37mCan not find VEXAPOST.INI",
       "  Can not find VEXAPOST.INI"},
      {"|15x", "\x1b[0;1;37mx", "x"},
      {"|20", "\x1b[5;30m", ""},
      {"|21", "\x1b[5;34m", ""},
      {"|35", "\x1b[5;1;37m", ""},
      {"|41", "\x1b[44m", ""},
      {"|47", "\x1b[47m", ""},
      {"|51|54", "<c1><c4>", ""},
      {"a|16b|37c|55d|19|36|48|50", "abcd", "abcd"},
      {"|a|", "|a|", "|a|"},
      {"end|7", "end|7", "end|7"},
      {"|60|99|6", "|60|99|6", "|60|99|6"},
      {"||07", "|\x1b[0;37m", "|"},
      {"|0", "|0", "|0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TranslatePipeCodes(c.in, true, kColors), c.ansi) << c.in;
    EXPECT_EQ(TranslatePipeCodes(c.in, false, kColors), c.plain) << c.in;
  }
}

TEST(AtCodes, TranslateWithAndWithoutAnsi) {
  struct Case {
    std::string in, ansi, plain;
  };
  // @X0e, @X95 and @X9F have the form of a code but no entry, so they vanish. @XG0, @Y07 and the
  // short @X7 lack that form and stay. In "a@@X1Eb" the first @ is text and the second starts the
  // code.
  const std::vector<Case> cases = {
      {"@X07", "\x1b[0m\x1b[0;37m", ""},
      {"@x07", "\x1b[0m\x1b[0;37m", ""},
      {"@X0e@X95@X9F", "", ""},
      {"@XG0@Y07 @X7", "@XG0@Y07 @X7", "@XG0@Y07 @X7"},
      {"  @X07File already exists in database! Aborting...",
       "  \x1b[0m\x1b[0;37mFile already exists in database! Aborting...",
       "  File already exists in database! Aborting..."},
      {"a@@X1Eb", "a@\x1b[1;33;44mb", "a@b"},
      {"@X91", "<c1>", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TranslateAtCodes(c.in, true, AtColorVariant::kBulletinMaker, kColors), c.ansi)
        << c.in;
    EXPECT_EQ(TranslateAtCodes(c.in, false, AtColorVariant::kBulletinMaker, kColors), c.plain)
        << c.in;
  }
}

// Every key of the table, from the rule of its row: 149 entries in either program.
TEST(AtCodes, BothTablesFollowTheirRows) {
  // The ANSI digit for each colour number, written out here so that the expected values do not
  // depend on the function the code uses.
  const std::string digits = "04261537";
  const std::string keys2 = "0123456789ABCDEF";
  for (AtColorVariant variant : {AtColorVariant::kBulletinMaker, AtColorVariant::kUploadLogger}) {
    // Rows 0 to 8 have 16 entries each, which makes 144, and row 9 has 5, for 0 to 4.
    int entries = 0;
    for (int h = 0; h <= 9; ++h) {
      for (int l = 0; l < 16; ++l) {
        std::string key = {static_cast<char>('0' + h), keys2[static_cast<std::size_t>(l)]};
        std::string f(1, digits[static_cast<std::size_t>(l % 8)]);
        std::string i = l >= 8 ? "1" : "0";
        // Stays empty for 95 to 9F, so the comparison also proves that those keys have no entry.
        std::optional<std::string> expected;
        if (h == 0) expected = "\x1b[0m\x1b[" + i + ";3" + f + "m";
        if (h >= 1 && h <= 7) {
          std::string b(1, digits[static_cast<std::size_t>(h)]);
          if (variant == AtColorVariant::kUploadLogger && l >= 9) {
            expected = "\x1b[3" + f + ";4" + b + "m";
          } else if (l == 15) {
            expected = "\x1b[0;1;4" + b + "m";
          } else {
            expected = "\x1b[" + i + ";3" + f + ";4" + b + "m";
          }
        }
        if (h == 8) {
          expected = l <= 8 ? "\x1b[" + i + ";3" + f + "m\x1b[5m" : "\x1b[0;3" + f + "m\x1b[5m";
        }
        if (h == 9 && l == 0) expected = "\x1b[00m";
        if (h == 9 && l >= 1 && l <= 4) expected = kColors[static_cast<std::size_t>(l - 1)];
        EXPECT_EQ(AtColorEntry(key, variant, kColors), expected) << key;
        if (expected) ++entries;
        // Lower-case keys never have an entry.
        if (l >= 10) {
          std::string lower = {key[0], static_cast<char>(key[1] - 'A' + 'a')};
          EXPECT_EQ(AtColorEntry(lower, variant, kColors), std::nullopt) << lower;
        }
      }
    }
    EXPECT_EQ(entries, 149);
  }
  // 4F shows the variants' difference: one writes bright without a foreground digit, the other
  // writes white without bright.
  EXPECT_EQ(AtColorEntry("4F", AtColorVariant::kBulletinMaker, kColors), "\x1b[0;1;41m");
  EXPECT_EQ(AtColorEntry("4F", AtColorVariant::kUploadLogger, kColors), "\x1b[37;41m");
  EXPECT_EQ(AtColorEntry("1E", AtColorVariant::kBulletinMaker, kColors), "\x1b[1;33;44m");
  EXPECT_EQ(AtColorEntry("8C", AtColorVariant::kBulletinMaker, kColors), "\x1b[0;31m\x1b[5m");
  EXPECT_EQ(AtColorEntry("0E", AtColorVariant::kUploadLogger, kColors), "\x1b[0m\x1b[1;33m");
}

TEST(Translations, CutAt255Characters) {
  std::string long_text(300, 'a');
  // The code lies behind the 300 letters and is cut off with the rest.
  EXPECT_EQ(TranslatePipeCodes(long_text + "|07", true, kColors).size(), 255u);
  // The sequence for @X07 takes 11 of the 255 characters, which leaves room for 244 letters.
  EXPECT_EQ(TranslateAtCodes("@X07" + long_text, true, AtColorVariant::kUploadLogger, kColors),
            ("\x1b[0m\x1b[0;37m" + long_text).substr(0, 255));
}

}  // namespace
}  // namespace vexa
