#include "uploadlog/upload_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/dos_error.h"

namespace vexa {
namespace {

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
  std::string expected = std::string("\x0a") + "2026-12-22" + "\xfe\xff" + "\x0c" + "FOO     .ZIP";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), sizeof bytes), expected);
  EXPECT_EQ(DecodeUploadRecord(bytes), (UploadRecord{"2026-12-22", -2, "FOO     .ZIP"}));
}

TEST(UploadRecord, OnlyCountedCharactersBelongToTheTexts) {
  std::string a =
      std::string("\x03") + "ABCxxxxxxx" + std::string("\x05\0", 2) + "\x02" + "XYqqqqqqqqqq";
  std::string b =
      std::string("\x03") + "ABCyyyyyyy" + std::string("\x05\0", 2) + "\x02" + "XYzzzzzzzzzz";
  auto ra = DecodeUploadRecord(reinterpret_cast<const unsigned char*>(a.data()));
  auto rb = DecodeUploadRecord(reinterpret_cast<const unsigned char*>(b.data()));
  EXPECT_EQ(ra, rb);
  EXPECT_EQ(ra.date, "ABC");
  EXPECT_EQ(ra.file_name, "XY");
  // A length byte beyond its field counts the field.
  std::string c =
      std::string("\xff") + "2026-01-01" + std::string("\x01\0", 2) + "\xff" + "ABCDEFGHIJKL";
  auto rc = DecodeUploadRecord(reinterpret_cast<const unsigned char*>(c.data()));
  EXPECT_EQ(rc.date, "2026-01-01");
  EXPECT_EQ(rc.file_name, "ABCDEFGHIJKL");
}

class UploadLogFileTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/uploadlog.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    unlink(Log().c_str());
    unlink(Backup().c_str());
    rmdir(dir_.c_str());
  }
  std::string Log() const { return dir_ + "/VEXALIST.DAT"; }
  std::string Backup() const { return dir_ + "/VEXALIST.BAK"; }
  void Write(const std::vector<UploadRecord>& records) {
    std::string bytes;
    for (const auto& r : records) {
      unsigned char b[kUploadRecordSize];
      EncodeUploadRecord(r, b);
      bytes.append(reinterpret_cast<char*>(b), sizeof b);
    }
    std::ofstream(Log(), std::ios::binary) << bytes;
  }
  std::vector<UploadRecord> Read() {
    UploadLog log;
    EXPECT_EQ(log.Open(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
    std::vector<UploadRecord> records;
    while (!log.AtEnd()) records.push_back(log.ReadNext());
    return records;
  }
  std::string dir_;
};

TEST_F(UploadLogFileTest, RewriteKeepsPassingRecordsInOrderAndAppendsBehind) {
  std::vector<UploadRecord> records;
  for (int i = 0; i < 10000; ++i) {
    records.push_back({i % 3 == 0 ? "2026-12-21" : "2026-12-20", static_cast<std::int16_t>(i % 200),
                       "F" + std::to_string(i)});
  }
  Write(records);
  UploadLog log;
  ASSERT_EQ(log.Open(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
  ASSERT_EQ(log.RewriteThroughBackup(Backup(), ShareMode::kDenyWrite,
                                     [](const UploadRecord& r) { return r.date == "2026-12-21"; }),
            UploadLog::RewriteResult::kDone);
  log.Append({"2026-12-22", 5, "NEW         "});
  log.Close();
  std::vector<UploadRecord> expected;
  for (const auto& r : records) {
    if (r.date == "2026-12-21") expected.push_back(r);
  }
  expected.push_back({"2026-12-22", 5, "NEW         "});
  EXPECT_EQ(Read(), expected);
  EXPECT_NE(access(Backup().c_str(), F_OK), 0);
}

TEST_F(UploadLogFileTest, RecordToAppendGoesBehindTheKeptRecordsInTheRewrite) {
  Write({{"2026-12-20", 1, "A"}, {"2026-12-21", 2, "B"}, {"2026-12-20", 3, "C"}});
  UploadLog log;
  ASSERT_EQ(log.Open(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
  ASSERT_EQ(log.RewriteThroughBackup(
                Backup(), ShareMode::kDenyWrite,
                [](const UploadRecord& r) { return r.date == "2026-12-21"; },
                UploadRecord{"2026-12-22", 5, "NEW         "}),
            UploadLog::RewriteResult::kDone);
  // Positioned behind the appended record.
  log.Append({"2026-12-22", 6, "NEXT        "});
  log.Close();
  EXPECT_EQ(Read(), (std::vector<UploadRecord>{{"2026-12-21", 2, "B"},
                                               {"2026-12-22", 5, "NEW         "},
                                               {"2026-12-22", 6, "NEXT        "}}));
  EXPECT_NE(access(Backup().c_str(), F_OK), 0);
}

TEST_F(UploadLogFileTest, RewriteThatKeepsNothingLeavesAnEmptyLog) {
  Write({{"2026-12-20", 1, "A"}, {"2026-12-21", 2, "B"}});
  UploadLog log;
  ASSERT_EQ(log.Open(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
  ASSERT_EQ(log.RewriteThroughBackup(Backup(), ShareMode::kDenyWrite,
                                     [](const UploadRecord&) { return false; }),
            UploadLog::RewriteResult::kDone);
  log.Close();
  struct stat info {};
  ASSERT_EQ(stat(Log().c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_NE(access(Backup().c_str(), F_OK), 0);
}

TEST_F(UploadLogFileTest, BackupThatCannotBeCreatedLeavesTheLogUnchanged) {
  Write({{"2026-12-20", 1, "A"}});
  ASSERT_EQ(mkdir(Backup().c_str(), 0755), 0);  // a directory where the backup should go
  UploadLog log;
  ASSERT_EQ(log.Open(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
  EXPECT_EQ(log.RewriteThroughBackup(Backup(), ShareMode::kDenyWrite,
                                     [](const UploadRecord&) { return false; }),
            UploadLog::RewriteResult::kBackupNotCreated);
  log.Close();
  rmdir(Backup().c_str());
  EXPECT_EQ(Read().size(), 1u);
}

TEST_F(UploadLogFileTest, TornLastRecordIsReadPastEof) {
  Write({{"2026-12-20", 1, "A"}});
  std::ofstream(Log(), std::ios::binary | std::ios::app) << "x";
  UploadLog log;
  ASSERT_EQ(log.Open(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
  log.ReadNext();
  EXPECT_FALSE(log.AtEnd());
  try {
    log.ReadNext();
    FAIL() << "a torn record must not be read";
  } catch (const RunTimeFailure& failure) {
    EXPECT_EQ(failure.code(), kReadPastEof);
  }
}

TEST_F(UploadLogFileTest, CreateNeverEmptiesAnExistingLog) {
  Write({{"2026-12-20", 1, "A"}});
  UploadLog log;
  EXPECT_EQ(log.Create(Log(), ShareMode::kDenyWrite), OpenStatus::kExists);
  EXPECT_EQ(Read().size(), 1u);
}

}  // namespace
}  // namespace vexa
