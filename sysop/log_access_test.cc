#include "sysop/log_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/scoped_temp_dir.h"
#include "sysop/log_repair.h"
#include "sysop/record_check.h"
#include "sysop/testing/log_home_test.h"
#include "uploadlog/testing/journal_bytes.h"
#include "uploadlog/upload_record.h"

namespace vexa::sysop {
namespace {

class LogAccessTest : public LogHomeTest {};

TEST_F(LogAccessTest, ScanHandsOutEveryWholeRecordInPlaceAndCountsATornTail) {
  Write("VEXALIST.DAT", good_ + odd_ + good_.substr(0, 7));
  std::vector<std::string> seen;
  const LogSummary scan = ScanUploadLog(dir_ + "/VEXALIST.DAT", [&](const LoggedRecord& r) {
    seen.push_back(std::to_string(r.number) + "@" + std::to_string(r.offset) + " " +
                   std::string(r.date) + " " + std::to_string(r.conference) + " " +
                   std::string(r.file_name));
  });
  EXPECT_EQ(scan.access, LogAccess::kDone);
  EXPECT_EQ(scan.records, 2u);
  EXPECT_EQ(scan.torn_bytes, 7u);
  EXPECT_EQ(seen, (std::vector<std::string>{"1@0 2026-01-05 1 DOOM    .ZIP",
                                            "2@26 2026-02-30 1 BAD     .ZIP"}));
  EXPECT_EQ(ScanUploadLog(dir_ + "/NONE.DAT", [](const LoggedRecord&) {}).access,
            LogAccess::kAbsent);
}

// A rewrite a crash cut short, its journal in the log: listed as it will be, settled by repair
// as the doors settle it, a dry run leaving every byte.
TEST_F(LogAccessTest, InterruptedRewriteIsListedAsItWillBeAndSettledByRepair) {
  const std::vector<UploadRecord> old_records = {{"2026-01-04", 1, "OLD     .ZIP"},
                                                 {"2026-01-05", 1, "DOOM    .ZIP"}};
  const std::vector<UploadRecord> fresh = {{"2026-01-05", 1, "DOOM    .ZIP"},
                                           {"2026-01-06", 1, "NEW     .ZIP"}};
  for (bool complete : {true, false}) {
    SCOPED_TRACE(complete ? "complete" : "being written");
    const std::string log = WithJournal(old_records, fresh, complete, complete ? 2 : 1);
    Write("VEXALIST.DAT", log);
    std::vector<std::string> names;
    const LogSummary scan = ScanUploadLog(
        dir_ + "/VEXALIST.DAT", [&](const LoggedRecord& r) { names.emplace_back(r.file_name); });
    EXPECT_EQ(scan.rewrite, complete ? RewriteLeft::kToFinish : RewriteLeft::kToUndo);
    EXPECT_EQ(scan.torn_bytes, 0u);
    EXPECT_EQ(names, complete ? (std::vector<std::string>{"DOOM    .ZIP", "NEW     .ZIP"})
                              : (std::vector<std::string>{"OLD     .ZIP", "DOOM    .ZIP"}));
    EXPECT_EQ(Repair(true, false).rewrite, scan.rewrite);
    EXPECT_EQ(Read("VEXALIST.DAT"), log);
    EXPECT_EQ(Repair(false, false).rewrite, scan.rewrite);
    std::string settled;
    for (const UploadRecord& r : complete ? fresh : old_records) {
      settled += Record(r.date, r.conference, r.file_name);
    }
    EXPECT_EQ(Read("VEXALIST.DAT"), settled);
  }
}

// Whether the log can be locked as the doors lock it, now.
bool LockFree(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) close(fd);
  return free;
}

// A listing's log hands out the records the log's reader reads, in order, numbered from 1 with
// their offsets, for every layout a log can have, whether its records are copied aside into
// memory, into a scratch file past the memory, or (too long to be copied) read on while it stays
// held; stopped early, it says how many it gave. Copied, the log is free for the doors before the
// first record is handed out; held, the doors wait until the last one is, while other listings
// share it. A log no account may write (mode 0444) is read all the same.
TEST_F(LogAccessTest, LogForListingHandsOutTheReadersRecordsCopiedAsideOrHeld) {
  std::vector<UploadRecord> old;
  for (int i = 0; i < 30000; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "U%07d.ZIP", i);
    old.push_back(
        {i % 3 ? "2026-12-20" : "2026-12-21", static_cast<std::int16_t>(1 + i % 200), name});
  }
  const std::vector<UploadRecord> fresh(old.begin() + 1000, old.begin() + 21000);
  struct Layout {
    const char* what;
    std::string file;
  };
  const Layout layouts[] = {
      {"empty", ""},
      {"plain", BytesOf(old)},
      {"torn", BytesOf(old) + "torn"},
      {"complete journal", WithJournal(old, fresh, true, fresh.size())},
      {"MOVETAIL", WithTailMoveJournal(old, 20000, {"2026-12-22", 7, "NEW     .ZIP"})},
  };
  struct Way {
    const char* what;
    LogForListing::Bounds bounds;
    bool held;
  };
  const Way ways[] = {
      {"in memory", {}, false},
      {"past the memory", {.memory_bytes = 1000 * kUploadRecordSize + 5}, false},
      {"held", {.copy_bytes = 0}, true},
  };
  const std::string path = dir_ + "/VEXALIST.DAT";
  for (const Layout& layout : layouts) {
    Write("VEXALIST.DAT", layout.file);
    std::string expected;
    const LogSummary read = ScanUploadLog(path, [&](const LoggedRecord& r) {
      expected.append(reinterpret_cast<const char*>(r.bytes.data()), kUploadRecordSize);
    });
    for (const Way& way : ways) {
      SCOPED_TRACE(std::string(layout.what) + ", " + way.what);
      ASSERT_EQ(chmod(path.c_str(), 0444), 0);
      LogForListing log(way.bounds);
      const LogSummary summary = log.Open(path);
      ASSERT_EQ(summary.access, LogAccess::kDone);
      EXPECT_EQ(summary.records, way.held ? 0u : read.records);
      EXPECT_EQ(summary.torn_bytes, read.torn_bytes);
      const bool held = way.held && !layout.file.empty();
      EXPECT_EQ(log.held(), held);
      EXPECT_EQ(LockFree(path), !held);
      if (held) {
        LogForListing beside(way.bounds);
        EXPECT_EQ(beside.Open(path).access, LogAccess::kDone);  // readers share it
      }
      std::string given;
      bool numbered = true;
      const std::uint64_t count = log.ForEachRecord([&](const LoggedRecord& r) {
        const std::uint64_t index = given.size() / kUploadRecordSize;
        numbered = numbered && r.number == index + 1 && r.offset == index * kUploadRecordSize;
        given.append(reinterpret_cast<const char*>(r.bytes.data()), kUploadRecordSize);
        return true;
      });
      EXPECT_EQ(count, read.records);
      EXPECT_TRUE(numbered);
      EXPECT_EQ(given.size(), expected.size());
      EXPECT_TRUE(given == expected);
      EXPECT_FALSE(log.held());
      EXPECT_TRUE(LockFree(path));
      ASSERT_EQ(chmod(path.c_str(), 0644), 0);

      if (read.records < 3) continue;
      LogForListing stopped(way.bounds);
      ASSERT_EQ(stopped.Open(path).access, LogAccess::kDone);
      std::uint64_t seen = 0;
      EXPECT_EQ(stopped.ForEachRecord([&](const LoggedRecord&) { return ++seen < 3; }), 3u);
      EXPECT_TRUE(LockFree(path));
    }
  }
}

}  // namespace
}  // namespace vexa::sysop
