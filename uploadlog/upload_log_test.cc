#include "uploadlog/upload_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/dos_error.h"
#include "platform/testing/scoped_temp_dir.h"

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

class UploadLogFileTest : public testing::Test {
 protected:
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
  ScopedTempDir temp_{"uploadlog"};
  std::string dir_ = temp_.path();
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
                                     [](const RecordView& r) { return r.date() == "2026-12-21"; }),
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
                [](const RecordView& r) { return r.date() == "2026-12-21"; },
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
                                     [](const RecordView&) { return false; }),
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
                                     [](const RecordView&) { return false; }),
            UploadLog::RewriteResult::kBackupNotCreated);
  log.Close();
  rmdir(Backup().c_str());
  EXPECT_EQ(Read().size(), 1u);
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// Drops every record dated 2026-12-20 and appends one: the rewrite every case below makes.
void DropOldDay(const std::string& path, const std::string& backup) {
  UploadLog log;
  ASSERT_EQ(log.Open(path, ShareMode::kDenyWrite), OpenStatus::kOpened);
  ASSERT_EQ(log.RewriteThroughBackup(
                backup, ShareMode::kDenyWrite,
                [](const RecordView& r) { return r.date() != "2026-12-20"; },
                UploadRecord{"2026-12-22", 9, "NEW         "}),
            UploadLog::RewriteResult::kDone);
  log.Close();
}

const std::vector<UploadRecord> kTwoDays = {{"2026-12-20", 1, "A"}, {"2026-12-21", 2, "B"}};
const std::vector<UploadRecord> kAfterDrop = {{"2026-12-21", 2, "B"},
                                              {"2026-12-22", 9, "NEW         "}};

// Another account's log keeps its owner, group and mode through a rewrite by rename, so that
// account can go on recording. Giving a file away takes root.
TEST_F(UploadLogFileTest, RewriteKeepsOwnerGroupAndMode) {
  Write(kTwoDays);
  ASSERT_EQ(chmod(Log().c_str(), 0664), 0);
  if (geteuid() != 0 || chown(Log().c_str(), 4242, 4343) != 0) {
    GTEST_SKIP() << "needs root to give the log to another account";
  }
  const struct stat before = StatOf(Log());
  DropOldDay(Log(), Backup());
  const struct stat after = StatOf(Log());
  EXPECT_EQ(after.st_uid, 4242u);
  EXPECT_EQ(after.st_gid, 4343u);
  EXPECT_EQ(after.st_mode & 07777, 0664u);
  EXPECT_NE(after.st_ino, before.st_ino);  // replaced whole, by the rename
  EXPECT_EQ(Read(), kAfterDrop);
  EXPECT_NE(access(Backup().c_str(), F_OK), 0);
}

// A log reached through a link, or with a second name, is rewritten in place through the
// journal: the link stays a link, every name sees the new log, and no journal is left.
TEST_F(UploadLogFileTest, LinkedLogIsRewrittenInPlace) {
  const std::string target = dir_ + "/elsewhere.dat";
  const std::string second = dir_ + "/second.dat";
  for (bool symbolic : {true, false}) {
    std::filesystem::remove(Log());
    std::filesystem::remove(target);
    std::filesystem::remove(second);
    Write(kTwoDays);
    if (symbolic) {
      ASSERT_EQ(rename(Log().c_str(), target.c_str()), 0);
      ASSERT_EQ(symlink("elsewhere.dat", Log().c_str()), 0);
    } else {
      ASSERT_EQ(::link(Log().c_str(), second.c_str()), 0);
    }
    const ino_t inode = StatOf(Log()).st_ino;
    DropOldDay(Log(), Backup());
    struct stat entry {};
    ASSERT_EQ(lstat(Log().c_str(), &entry), 0);
    EXPECT_EQ(S_ISLNK(entry.st_mode), symbolic);
    EXPECT_EQ(StatOf(Log()).st_ino, inode) << symbolic;
    EXPECT_EQ(Read(), kAfterDrop) << symbolic;
    if (!symbolic) {
      EXPECT_EQ(StatOf(second).st_ino, inode);
    }
    EXPECT_NE(access(Backup().c_str(), F_OK), 0) << symbolic;
  }
}

// The journal's end, laid out by hand: "VEXAJRNL", the record count and the FNV-1a 64 hash of
// the records' bytes, both little-endian.
std::string JournalOf(const std::vector<UploadRecord>& records) {
  std::string bytes;
  std::uint64_t hash = 14695981039346656037ull;
  for (const auto& r : records) {
    unsigned char b[kUploadRecordSize];
    EncodeUploadRecord(r, b);
    for (unsigned char c : b) hash = (hash ^ c) * 1099511628211ull;
    bytes.append(reinterpret_cast<char*>(b), sizeof b);
  }
  bytes += "VEXAJRNL";
  for (std::uint64_t value : {static_cast<std::uint64_t>(records.size()), hash}) {
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(value >> (8 * i));
  }
  return bytes;
}

// A rewrite cut short while it copied its journal back leaves a torn log; the next opener
// finishes the copy. A journal that is not whole, or that another account may have written,
// is never copied.
TEST_F(UploadLogFileTest, InterruptedCopyBackIsFinishedFromACompleteJournal) {
  struct Case {
    const char* what;
    std::string journal;
    mode_t mode;
    bool taken;
  };
  std::string torn = JournalOf(kAfterDrop);
  torn[3] ^= 1;
  std::string short_journal = JournalOf(kAfterDrop);
  short_journal.erase(5, 26);
  const Case cases[] = {
      {"whole", JournalOf(kAfterDrop), 0600, true},
      {"a record changed", torn, 0600, false},
      {"a record missing", short_journal, 0600, false},
      {"writable by others", JournalOf(kAfterDrop), 0666, false},
      {"a plain backup", JournalOf(kAfterDrop).substr(0, 52), 0600, false},
  };
  for (const Case& c : cases) {
    Write({{"2026-12-21", 2, "B"}, {"2026-12-20", 1, "A"}, {"2026-12-21", 3, "C"}});
    std::ofstream(Backup(), std::ios::binary) << c.journal;
    ASSERT_EQ(chmod(Backup().c_str(), c.mode), 0);
    UploadLog log;
    ASSERT_EQ(log.Open(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
    EXPECT_EQ(log.CompleteInterruptedRewrite(Backup(), ShareMode::kDenyWrite), c.taken) << c.what;
    log.Close();
    if (c.taken) {
      EXPECT_EQ(Read(), kAfterDrop) << c.what;
      EXPECT_NE(access(Backup().c_str(), F_OK), 0) << c.what;
    } else {
      EXPECT_EQ(Read().size(), 3u) << c.what;
    }
    std::filesystem::remove(Backup());
  }
}

// The recording's scan: the first record of the same FileName and Conference stops it; else it
// tells whether any record, wherever it stands, is dated the upload's day or later.
TEST_F(UploadLogFileTest, ScanFindsTheDuplicateOrARecordOfTheDay) {
  const UploadRecord upload{"2026-12-22", 5, "FOO     .ZIP"};
  const std::string long_length =
      std::string("\x0a") + "2026-12-01" + std::string("\x05\0", 2) + "\xff" + "FOO     .ZIP";
  const std::string long_date =
      std::string("\xff") + "2026-12-22" + std::string("\x01\0", 2) + "\x0c" + "A           ";
  struct Case {
    const char* what;
    std::vector<UploadRecord> records;
    std::string raw_tail;  // bytes behind the records
    bool duplicate;
    bool today_or_later;
  };
  const Case cases[] = {
      {"empty", {}, "", false, false},
      {"the day's record not last",
       {{"2026-12-21", 1, "A"}, {"2026-12-22", 2, "B"}, {"2026-12-20", 3, "C"}},
       "",
       false,
       true},
      {"only older days", {{"2026-12-21", 1, "A"}, {"2026-11-30", 2, "B"}}, "", false, false},
      {"a later day (a clock behind ours wrote the rest)",
       {{"2026-12-23", 1, "A"}, {"2026-12-21", 2, "B"}},
       "",
       false,
       true},
      {"same name, other conference", {{"2026-12-19", 6, "FOO     .ZIP"}}, "", false, false},
      {"same conference, other name", {{"2026-12-19", 5, "FOO     .ZIQ"}}, "", false, false},
      {"duplicate of another day",
       {{"2026-12-01", 1, "A"}, {"2026-11-30", 5, "FOO     .ZIP"}},
       "",
       true,
       false},
      {"a length byte past the field counts the field", {}, long_length, true, false},
      {"a date's length byte past the field", {}, long_date, false, true},
      {"short dates compare as text", {{"2026", 1, "A"}, {"", 2, "B"}}, "", false, false},
      {"duplicate before a torn record", {{"2026-12-01", 5, "FOO     .ZIP"}}, "torn", true, false},
  };
  for (const Case& c : cases) {
    Write(c.records);
    std::ofstream(Log(), std::ios::binary | std::ios::app) << c.raw_tail;
    UploadLog log;
    ASSERT_EQ(log.Open(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
    const LogScan scan = log.ScanForUpload(upload);
    EXPECT_EQ(scan.duplicate, c.duplicate) << c.what;
    if (!c.duplicate) {
      EXPECT_EQ(scan.dated_today_or_later, c.today_or_later) << c.what;
    }
  }
  // A torn record with no duplicate before it ends the scan with failure 100.
  Write({{"2026-12-21", 1, "A"}});
  std::ofstream(Log(), std::ios::binary | std::ios::app) << "torn";
  UploadLog log;
  ASSERT_EQ(log.Open(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
  try {
    log.ScanForUpload(upload);
    FAIL() << "a torn record must not be scanned past";
  } catch (const RunTimeFailure& failure) {
    EXPECT_EQ(failure.code(), kReadPastEof);
  }
}

// A rewrite that gives up leaves the log as it was and no backup; the log can be read again
// from its start.
TEST_F(UploadLogFileTest, RewriteThatGivesUpChangesNothing) {
  const std::vector<UploadRecord> records = {
      {"2026-12-20", 1, "A"}, {"2026-12-21", 2, "B"}, {"2026-12-22", 3, "C"}};
  Write(records);
  UploadLog log;
  ASSERT_EQ(log.Open(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
  EXPECT_EQ(log.RewriteThroughBackup(
                Backup(), ShareMode::kDenyWrite, [](const RecordView&) { return false; },
                UploadRecord{"2026-12-22", 9, "NEW"},
                [](const RecordView& r) { return r.conference() == 3; }),
            UploadLog::RewriteResult::kGivenUp);
  EXPECT_NE(access(Backup().c_str(), F_OK), 0);
  EXPECT_EQ(log.ReadNext(), records[0]);
  log.Close();
  EXPECT_EQ(Read(), records);
}

TEST_F(UploadLogFileTest, LastRecordDatedFromLooksAtTheLastWholeRecordOnly) {
  struct Case {
    const char* what;
    std::vector<UploadRecord> records;
    std::string tail;
    bool expected;
  };
  const Case cases[] = {
      {"empty", {}, "", false},
      {"last is the day", {{"2026-12-20", 1, "A"}, {"2026-12-22", 1, "B"}}, "", true},
      {"last is later", {{"2026-12-23", 1, "A"}}, "", true},
      {"last is older, the day before it",
       {{"2026-12-22", 1, "A"}, {"2026-12-21", 1, "B"}},
       "",
       false},
      {"torn", {{"2026-12-22", 1, "A"}}, "x", false},
  };
  for (const Case& c : cases) {
    Write(c.records);
    std::ofstream(Log(), std::ios::binary | std::ios::app) << c.tail;
    UploadLog log;
    ASSERT_EQ(log.Open(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
    EXPECT_EQ(log.LastRecordDatedFrom("2026-12-22"), c.expected) << c.what;
  }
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
