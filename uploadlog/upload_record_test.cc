/*
 * Checks the conversions the upload log rests on: calendar days to date stamps, typed names to
 * stored names, and records to and from their 26 bytes. Most tests run a table of inputs and
 * expected results, while the record tests build the bytes by hand, so that an error made alike in
 * encoding and decoding still shows. None of them opens a log file.
 */
#include "uploadlog/upload_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uploadlog/date_stamps.h"

namespace vexa {
namespace {

// Covers the first of every month, where the day before depends on the previous month's length, as
// well as a year change and plain days within a month. Each case also checks today's stamp,
// including the zero filling of month and day.
TEST(DateStamps, YesterdayByTheBbsRules) {
  struct Case {
    int y, m, d;
    std::string today, yesterday;
  };
  const std::vector<Case> cases = {
      {2024, 3, 1, "2024-03-01", "2024-02-29"},   {2023, 3, 1, "2023-03-01", "2023-02-28"},
      {2100, 3, 1, "2100-03-01", "2100-02-29"},  // divisible by 4 and nothing more
      {2000, 3, 1, "2000-03-01", "2000-02-29"},   {2027, 1, 1, "2027-01-01", "2026-12-31"},
      {2026, 2, 1, "2026-02-01", "2026-01-31"},   {2026, 4, 1, "2026-04-01", "2026-03-31"},
      {2026, 5, 1, "2026-05-01", "2026-04-30"},   {2026, 6, 1, "2026-06-01", "2026-05-31"},
      {2026, 7, 1, "2026-07-01", "2026-06-30"},   {2026, 8, 1, "2026-08-01", "2026-07-31"},
      {2026, 9, 1, "2026-09-01", "2026-08-31"},   {2026, 10, 1, "2026-10-01", "2026-09-30"},
      {2026, 11, 1, "2026-11-01", "2026-10-31"},  {2026, 12, 1, "2026-12-01", "2026-11-30"},
      {2026, 1, 9, "2026-01-09", "2026-01-08"},   {2026, 12, 31, "2026-12-31", "2026-12-30"},
      {2026, 10, 10, "2026-10-10", "2026-10-09"},
  };
  for (const Case& c : cases) {
    DateStamps stamps = ComputeDateStamps(c.y, c.m, c.d);
    EXPECT_EQ(stamps.today, c.today);
    EXPECT_EQ(stamps.yesterday, c.yesterday) << c.today;
  }
}

// The cases set the order of the steps: cut to 12 characters, split at the first dot, then cut and
// fill each part. "ABCDEFGHIJK.ZIP" is cut to "ABCDEFGHIJK.", so its extension is left blank, and
// in "a.b.c" the second dot belongs to the extension. The byte E4 comes through unchanged by the
// upper-casing.
TEST(NormaliseFileName, MakesTheTwelveCharacterForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"foo.zip", "FOO     .ZIP"},
      {"README", "README      "},
      {"a.b.c", "A       .B.C"},
      {".profile", "        .PRO"},
      {"FILE.", "FILE    .   "},
      {"LONGFILENAME.ZIP", "LONGFILENAME"},
      {"ABCDEFGHIJK.ZIP", "ABCDEFGH.   "},
      {"ABCDEFGHI.ZIP", "ABCDEFGH.ZI "},
      {"x", "X           "},
      {"\xe4.b", "\xe4       .B  "},
      {"verylongname.with.dots", "VERYLONGNAME"},
  };
  for (const auto& [typed, stored] : cases) {
    EXPECT_EQ(NormaliseFileName(typed), stored) << typed;
    EXPECT_EQ(NormaliseFileName(typed).size(), 12u);
  }
}

TEST(UploadRecord, EncodedByteByByte) {
  unsigned char bytes[kUploadRecordSize];
  EncodeUploadRecord({"2026-12-22", -2, "FOO     .ZIP"}, bytes);
  // The length byte is a literal of its own because a hex escape takes in every hex digit that
  // follows it, and the date begins with digits. Conference -2 is FE FF, low byte first.
  std::string expected = std::string("\x0a") + "2026-12-22" + "\xfe\xff" + "\x0c" + "FOO     .ZIP";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), sizeof bytes), expected);
  EXPECT_EQ(DecodeUploadRecord(bytes), (UploadRecord{"2026-12-22", -2, "FOO     .ZIP"}));
}

TEST(UploadRecord, OnlyCountedCharactersBelongToTheTexts) {
  // The explicit length 2 keeps the zero byte of the conference, at which a plain C string would
  // end.
  std::string a =
      std::string("\x03") + "ABCxxxxxxx" + std::string("\x05\0", 2) + "\x02" + "XYqqqqqqqqqq";
  // Differs from the first record only behind the counted characters, so the two must decode as
  // equal.
  std::string b =
      std::string("\x03") + "ABCyyyyyyy" + std::string("\x05\0", 2) + "\x02" + "XYzzzzzzzzzz";
  auto ra = DecodeUploadRecord(RecordBytes(reinterpret_cast<const unsigned char*>(a.data()), 26));
  auto rb = DecodeUploadRecord(RecordBytes(reinterpret_cast<const unsigned char*>(b.data()), 26));
  EXPECT_EQ(ra, rb);
  EXPECT_EQ(ra.date, "ABC");
  EXPECT_EQ(ra.file_name, "XY");
  // A length byte beyond its field counts the field.
  std::string c =
      std::string("\xff") + "2026-01-01" + std::string("\x01\0", 2) + "\xff" + "ABCDEFGHIJKL";
  auto rc = DecodeUploadRecord(RecordBytes(reinterpret_cast<const unsigned char*>(c.data()), 26));
  EXPECT_EQ(rc.date, "2026-01-01");
  EXPECT_EQ(rc.file_name, "ABCDEFGHIJKL");
}

// The day after, by the real calendar, as a node a day ahead has it; and which dates are real.
TEST(DateStamps, DayAfterAndWellFormedStamps) {
  // An empty result means there is no day after: the stamp is no real date, or it is 9999-12-31.
  // Here 2100 is no leap year, unlike in the yesterday rules tested above.
  const std::vector<std::pair<std::string, std::string>> after = {
      {"2026-12-25", "2026-12-26"}, {"2026-12-31", "2027-01-01"}, {"2024-02-28", "2024-02-29"},
      {"2024-02-29", "2024-03-01"}, {"2100-02-28", "2100-03-01"}, {"2000-02-28", "2000-02-29"},
      {"2026-04-30", "2026-05-01"}, {"9999-12-31", ""},           {"2026-02-29", ""},
      {"2026-13-01", ""},           {"2026-1-01", ""},            {"ABCDEFGHIJ", ""},
      {"0000-01-01", ""},           {"", ""},
  };
  for (const auto& [day, next] : after) {
    EXPECT_EQ(DayAfter(day), next) << day;
    // A stamp is expected to be well formed exactly when it has a day after, except 9999-12-31,
    // which is a real date without one.
    EXPECT_EQ(IsWellFormedStamp(day), day == "9999-12-31" || !next.empty()) << day;
  }
}

}  // namespace
}  // namespace vexa
