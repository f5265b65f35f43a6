#include "uploadlog/upload_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/dos_error.h"
#include "platform/system_calls.h"
#include "platform/testing/scoped_system_calls.h"
#include "platform/testing/scoped_temp_dir.h"
#include "uploadlog/log_journal.h"
#include "uploadlog/testing/journal_bytes.h"
#include "uploadlog/testing/log_file_test.h"

namespace vexa {
namespace {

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

TEST_F(UploadLogFileTest, LastRecordDatedTodayOrTomorrowLooksAtTheLastWholeRecordOnly) {
  struct Case {
    const char* what;
    std::vector<UploadRecord> records;
    std::string tail;
    bool expected;
  };
  const Case cases[] = {
      {"empty", {}, "", false},
      {"last is the day", {{"2026-12-20", 1, "A"}, {"2026-12-22", 1, "B"}}, "", true},
      {"last is tomorrow", {{"2026-12-23", 1, "A"}}, "", true},
      {"last is far ahead", {{"2099-12-23", 1, "A"}}, "", false},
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
    EXPECT_EQ(log.LastRecordDatedTodayOrTomorrow("2026-12-22"), c.expected) << c.what;
  }
}

// A torn last record is failure 100 once every whole record before it is read, for a writer
// and a reader alike, also when the log's size is that of a log holding a journal (3 records
// and 22 bytes: 100, as a journal behind an empty log) but no journal's trailer ends it.
TEST_F(UploadLogFileTest, TornLastRecordIsReadPastEof) {
  const std::vector<UploadRecord> records = {
      {"2026-12-20", 1, "A"}, {"2026-12-20", 2, "B"}, {"2026-12-20", 3, "C"}};
  for (const std::string& tail : {std::string("x"), std::string(22, 'j')}) {
    for (bool reader : {false, true}) {
      SCOPED_TRACE(std::to_string(tail.size()) + " torn bytes, " + (reader ? "reader" : "writer"));
      Write(records);
      std::ofstream(Log(), std::ios::binary | std::ios::app) << tail;
      UploadLog log;
      ASSERT_EQ(reader ? log.OpenForReading(Log(), ShareMode::kDenyWrite)
                       : log.Open(Log(), ShareMode::kDenyWrite),
                OpenStatus::kOpened);
      EXPECT_EQ(log.tail(), LogTail::kTorn);
      for (const UploadRecord& record : records) {
        ASSERT_FALSE(log.AtEnd());
        EXPECT_EQ(log.ReadNext(), record);
      }
      EXPECT_FALSE(log.AtEnd());
      try {
        log.ReadNext();
        FAIL() << "a torn record must not be read";
      } catch (const RunTimeFailure& failure) {
        EXPECT_EQ(failure.code(), kReadPastEof);
      }
    }
  }
}

// The block visitor hands on exactly what the record reader reads, for every layout a log can
// have: plain, torn, a complete journal (its records), a complete MOVETAIL journal (its few
// records, then the old log's tail where it stands: two pieces), an unfinished journal (the
// records before it); long enough that blocks end inside each piece. Opened to be read alone,
// under a shared lock, the log gives the same blocks. Stopped early, the reader goes on behind
// the block.
TEST_F(UploadLogFileTest, BlocksGiveWhatTheRecordReaderReadsInEveryLayout) {
  auto records_of = [](int count, int from) {
    std::vector<UploadRecord> records;
    for (int i = from; i < from + count; ++i) {
      char name[24];
      std::snprintf(name, sizeof name, "U%07d.ZIP", i);
      records.push_back({i % 3 ? "2026-12-20" : "2026-12-21", static_cast<std::int16_t>(1 + i % 200),
                         name});
    }
    return records;
  };
  const std::vector<UploadRecord> old = records_of(100000, 0);  // blocks of 40,960 records
  const std::vector<UploadRecord> fresh = records_of(50000, 500000);
  const UploadRecord upload{"2026-12-22", 7, "NEW     .ZIP"};
  struct Case {
    const char* what;
    std::string file;
    std::size_t records;  // that the reader reads
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"plain", BytesOf(old), old.size()},
      {"torn", BytesOf(old) + "torn", old.size()},
      {"complete journal", WithJournal(old, fresh, true, fresh.size()), fresh.size()},
      {"unfinished journal", WithJournal(old, fresh, false, 1000), old.size()},
      {"MOVETAIL, both pieces long", WithTailMoveJournal(old, 70000, upload), 70001},
      {"MOVETAIL, the tail alone", WithTailMoveJournal(old, 3, upload), 4},
      {"MOVETAIL, nothing kept", WithTailMoveJournal(old, 0, upload), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(Log(), std::ios::binary | std::ios::trunc) << c.file;
    // Read as the listing reads it, each way; the failure at a torn record noted.
    enum class Way { kRecords, kBlocks, kSharedBlocks };
    auto read = [&](Way way, std::size_t* blocks) {
      UploadLog log;
      EXPECT_EQ(log.OpenForReading(Log(), way == Way::kSharedBlocks ? ShareMode::kDenyNone
                                                                    : ShareMode::kDenyWrite),
                OpenStatus::kOpened);
      std::string bytes;
      try {
        if (way != Way::kRecords) {
          log.ForEachBlock([&](const unsigned char* records, std::size_t count) {
            EXPECT_GT(count, 0u);
            bytes.append(reinterpret_cast<const char*>(records), count * kUploadRecordSize);
            if (blocks != nullptr) ++*blocks;
            return true;
          });
        } else {
          while (!log.AtEnd()) {
            unsigned char b[kUploadRecordSize];
            EncodeUploadRecord(log.ReadNext(), b);
            bytes.append(reinterpret_cast<char*>(b), sizeof b);
          }
        }
      } catch (const RunTimeFailure& failure) {
        EXPECT_EQ(failure.code(), kReadPastEof);
        bytes += "<failure 100>";
      }
      return bytes;
    };
    std::size_t blocks = 0;
    const std::string by_records = read(Way::kRecords, nullptr);
    const std::string by_blocks = read(Way::kBlocks, &blocks);
    const std::string shared = read(Way::kSharedBlocks, nullptr);
    EXPECT_EQ(by_records.size(), by_blocks.size());
    EXPECT_TRUE(by_records == by_blocks);
    EXPECT_EQ(by_records.size(), shared.size());
    EXPECT_TRUE(by_records == shared);
    const bool torn = std::string(c.what) == "torn";
    EXPECT_EQ(by_records.size(),
              c.records * kUploadRecordSize + (torn ? std::strlen("<failure 100>") : 0));
    if (c.records > 50000) {
      EXPECT_GE(blocks, 2u);
    }
  }

  // Stopped after its first block, the log goes on with the record behind it.
  Write(old);
  UploadLog log;
  ASSERT_EQ(log.OpenForReading(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
  std::size_t first = 0;
  log.ForEachBlock([&](const unsigned char*, std::size_t count) {
    first = count;
    return false;
  });
  ASSERT_GT(first, 0u);
  ASSERT_LT(first, old.size());
  EXPECT_EQ(log.ReadNext(), old[first]);
}

TEST_F(UploadLogFileTest, CreateNeverEmptiesAnExistingLog) {
  Write({{"2026-12-20", 1, "A"}});
  UploadLog log;
  EXPECT_EQ(log.Create(Log(), ShareMode::kDenyWrite), OpenStatus::kExists);
  EXPECT_EQ(Read().size(), 1u);
}

}  // namespace
}  // namespace vexa
