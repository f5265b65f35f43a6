/*
 * Pins down which records count as odd and how names and bytes are shown. The date and oddity
 * tests walk tables of cases, one row for each rule or boundary, and print the row's input when it
 * fails. Bytes lays out the raw record that FindOddities reads its length bytes from.
 */
#include "sysop/record_check.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace vexa::sysop {
namespace {

// 2000-02-29 is real because 400 divides 2000, which does not hold for 2100. Some bad rows keep
// the full ten characters, such as a letter O for a zero, a leading plus or a blank at the end, so
// a check of length alone would let them through.
TEST(IsCalendarDateStampTest, OnlyRealDaysInTheStampsForm) {
  const struct {
    const char* date;
    bool calendar;
  } cases[] = {
      {"2026-01-05", true},   {"2024-02-29", true},  {"2000-02-29", true},
      {"2026-12-31", true},   {"2100-02-29", false},  // a century is no leap year
      {"2025-02-29", false},  {"2026-04-31", false}, {"2026-13-01", false},
      {"2026-00-10", false},  {"2026-01-00", false}, {"0000-01-01", false},
      {"2026-1-05", false},   {"2026/01/05", false}, {"2026-01-5 ", false},
      {"20260105", false},    {"", false},           {"2026-01-05x", false},
      {"2O26-01-05", false},  {"+026-01-05", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsCalendarDateStamp(c.date), c.calendar) << c.date;
}

// The 26 bytes of a record with the given length bytes; the texts blank-filled behind.
std::array<unsigned char, 26> Bytes(unsigned char date_length, std::string date,
                                    unsigned char name_length, std::string name) {
  std::array<unsigned char, 26> bytes{};
  bytes.fill(' ');
  bytes[0] = date_length;
  for (std::size_t i = 0; i < date.size() && i < 10; ++i) bytes[1 + i] = date[i];
  // The conference lies low byte first, so 5 and 0 make 5. It is the same for every row, since
  // FindOddities takes the conference as an argument and not from these bytes.
  bytes[11] = 5;
  bytes[12] = 0;
  bytes[13] = name_length;
  for (std::size_t i = 0; i < name.size() && i < 12; ++i) bytes[14 + i] = name[i];
  return bytes;
}

TEST(FindOdditiesTest, EveryKindTheLoggerNeverWritesAndNothingElse) {
  const struct {
    unsigned char date_length;
    const char* date;  // as the reader counts it
    std::int16_t conference;
    unsigned char name_length;
    const char* describe;
  } cases[] = {
      {10, "2026-01-05", 5, 12, ""},
      {10, "2026-01-05", 200, 12, ""},
      {11, "2026-01-05", 5, 12, "date length 11 past its 10-byte field"},
      {10, "2026-01-05", 5, 255, "name length 255 past its 12-byte field"},
      {8, "2026-01-", 5, 12, "date of 8 characters, bytes behind it; malformed date"},
      {10, "2026-01-05", 5, 7, "name of 7 characters, bytes behind it"},
      {10, "2026-02-30", 5, 12, "malformed date"},
      {10, "2026-01-05", 0, 12, "conference outside 1 to 200"},
      {10, "2026-01-05", -3, 12, "conference outside 1 to 200"},
      {10, "2026-01-05", 201, 12, "conference outside 1 to 200"},
      {0, "", 5, 0,
       "date of 0 characters, bytes behind it; malformed date; name of 0 characters, bytes "
       "behind it"},
  };
  for (const auto& c : cases) {
    // The bytes always hold the full date and name; only the length bytes vary. The row with
    // length 8 therefore has real bytes behind its date, while c.date is the shortened text a
    // reader would count.
    const auto bytes = Bytes(c.date_length, "2026-01-05", c.name_length, "FOO     .ZIP");
    const Oddities odd = FindOddities(bytes, c.date, c.conference);
    EXPECT_EQ(odd.Describe(), c.describe) << c.date << " " << int(c.name_length);
    // any() and Describe() test the fields separately, so this keeps them in step: a text exactly
    // when something is odd.
    EXPECT_EQ(odd.any(), std::string(c.describe) != "");
  }
}

TEST(ReadableTest, NamesAsTheBulletinShowsThemWithoutTheirFillingBlanks) {
  EXPECT_EQ(ReadableName("FOO     .ZIP"), "FOO.ZIP");
  EXPECT_EQ(ReadableName("README      "), "README");
  EXPECT_EQ(ReadableName("A\x1b[2J    .ZIP"), "A_[2J.ZIP");  // no escape reaches a terminal
  EXPECT_EQ(ReadableName("\x84HRE    .TXT"), "\xc3\xa4HRE.TXT");  // the PC's a-umlaut
  EXPECT_EQ(Hex(std::array<unsigned char, 3>{0x00, 0x7f, 0xff}), "007fff");
}

}  // namespace
}  // namespace vexa::sysop
