#include "sysop/log_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system_calls.h"
#include "platform/testing/scoped_system_calls.h"
#include "platform/testing/scoped_temp_dir.h"
#include "sysop/log_repair.h"
#include "sysop/record_check.h"
#include "uploadlog/testing/journal_bytes.h"
#include "uploadlog/upload_record.h"

namespace vexa::sysop {
namespace {

// A record laid out by hand: date, conference, name, full lengths.
std::string Record(const std::string& date, int conference, const std::string& name) {
  std::string bytes(26, ' ');
  bytes[0] = static_cast<char>(date.size());
  bytes.replace(1, date.size(), date);
  bytes[11] = static_cast<char>(conference & 0xFF);
  bytes[12] = static_cast<char>((conference >> 8) & 0xFF);
  bytes[13] = static_cast<char>(name.size());
  bytes.replace(14, name.size(), name);
  return bytes;
}

class LogAccessTest : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  RepairReport Repair(bool dry_run, bool drop_odd) {
    RepairRequest request;
    request.home_dir = dir_ + "/";
    request.dry_run = dry_run;
    request.drop_odd = drop_odd;
    request.odd = [](const LoggedRecord& r) {
      return FindOddities(r.bytes, r.date, r.conference).any();
    };
    return RepairUploadLog(request);
  }

  ScopedTempDir temp_{"sysop_log_access_test"};
  std::string dir_ = temp_.path();
  const std::string good_ = Record("2026-01-05", 1, "DOOM    .ZIP");
  const std::string odd_ = Record("2026-02-30", 1, "BAD     .ZIP");
};

TEST_F(LogAccessTest, ScanHandsOutEveryWholeRecordInPlaceAndCountsATornTail) {
  Write("VEXALIST.DAT", good_ + odd_ + good_.substr(0, 7));
  std::vector<std::string> seen;
  const LogScan scan = ScanUploadLog(dir_ + "/VEXALIST.DAT", [&](const LoggedRecord& r) {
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
    const LogScan scan = ScanUploadLog(dir_ + "/VEXALIST.DAT", [&](const LoggedRecord& r) {
      names.emplace_back(r.file_name);
    });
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
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  const bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) close(fd);
  return free;
}

// The log held for a listing hands out the records the log's reader reads, in order and
// numbered from 1, whether they are read in place or taken aside when it is let go part way
// (at the start, inside the first of two pieces, inside the second, at the end), and all of
// them taken aside at once where the log cannot be mapped. Held, the log is locked to the doors;
// let go, it is free.
TEST_F(LogAccessTest, LogForListingHandsOutTheReadersRecordsHeldOrLetGoAnywhere) {
  std::vector<UploadRecord> old;
  for (int i = 0; i < 30000; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "U%07d.ZIP", i);
    old.push_back({i % 3 ? "2026-12-20" : "2026-12-21", static_cast<std::int16_t>(1 + i % 200),
                   name});
  }
  struct Layout {
    const char* what;
    std::string file;
  };
  const Layout layouts[] = {
      {"plain", BytesOf(old)},
      {"torn", BytesOf(old) + "torn"},
      {"MOVETAIL", WithTailMoveJournal(old, 20000, {"2026-12-22", 7, "NEW     .ZIP"})},
  };
  const std::string path = dir_ + "/VEXALIST.DAT";
  for (const Layout& layout : layouts) {
    Write("VEXALIST.DAT", layout.file);
    std::string expected;
    const LogScan read = ScanUploadLog(path, [&](const LoggedRecord& r) {
      expected.append(reinterpret_cast<const char*>(r.bytes.data()), kLogRecordSize);
    });
    for (const bool mappable : {true, false}) {
      for (const std::size_t let_go_after : {0, 1, 5000, 15000, 1000000}) {
        SCOPED_TRACE(std::string(layout.what) + (mappable ? "" : ", not mappable") +
                     ", let go after " + std::to_string(let_go_after));
        ScopedSystemCalls calls;
        if (!mappable) {
          Sys().mmap = [](void*, size_t, int, int, int, off_t) {
            errno = ENODEV;
            return MAP_FAILED;
          };
        }
        LogForListing log;
        const LogScan scan = log.Open(path);
        ASSERT_EQ(scan.access, LogAccess::kDone);
        EXPECT_EQ(scan.records, read.records);
        EXPECT_EQ(scan.torn_bytes, read.torn_bytes);
        EXPECT_EQ(log.held(), mappable);
        EXPECT_EQ(LockFree(path), !mappable);
        std::string given;
        std::vector<unsigned char> room(4000 * kLogRecordSize);
        bool numbered = true;
        for (;;) {
          if (given.size() / kLogRecordSize >= let_go_after) log.LetGo();
          const RecordsAside::Run run = log.NextRun(room.data(), 4000);
          if (run.count == 0) break;
          numbered = numbered && run.first == given.size() / kLogRecordSize &&
                     RecordsAside::RecordOf(run, 0).number == run.first + 1;
          given.append(reinterpret_cast<const char*>(run.records), run.count * kLogRecordSize);
          log.Listed(run);
        }
        EXPECT_TRUE(numbered);
        EXPECT_EQ(given.size(), expected.size());
        EXPECT_TRUE(given == expected);
        log.LetGo();
        EXPECT_FALSE(log.held());
        EXPECT_TRUE(LockFree(path));
      }
    }
  }
}

// The records a listing takes aside come back as the log's own reader reads them: in order,
// their bytes, numbers and offsets (behind the log's records not taken), and every field as
// RecordView gives it, whatever the length bytes say; past the memory they hold, through the
// scratch file.
TEST_F(LogAccessTest, RecordsTakenAsideComeBackAsTheLogsReaderReadsThem) {
  std::vector<std::string> taken;
  for (int i = 0; i < 400000; ++i) {  // more than the memory holds
    // Runs of records of one date, most with the one before's, some with a day of their own.
    const std::string date = "2026-01-" + std::to_string(10 + i / 20000);
    std::string bytes =
        Record(i % 7 == 3 ? "2025-12-31" : date, i % 300 - 50, "U" + std::to_string(1000000 + i));
    bytes[0] = static_cast<char>(i / 1500 % 256);  // every length, within its field and past it
    bytes[13] = static_cast<char>((i * 7) % 256);
    taken.push_back(bytes);
  }
  std::string all;
  for (const std::string& bytes : taken) all += bytes;
  constexpr std::uint64_t kBefore = 123457;  // the log's records handed out before these
  RecordsAside aside(kBefore, 1u << 20);  // 10 MiB of records: most through the scratch file
  // In blocks of the log's, of sizes that do not divide the memory held.
  for (std::size_t i = 0; i < taken.size(); i += 7777) {
    aside.TakeBlock(reinterpret_cast<const unsigned char*>(all.data()) + i * kLogRecordSize,
                    std::min<std::size_t>(7777, taken.size() - i));
  }
  EXPECT_EQ(aside.taken(), taken.size());
  std::size_t i = 0;
  std::size_t wrong = 0;
  std::vector<unsigned char> room(5000 * kLogRecordSize);
  for (RecordsAside::Run run = aside.NextRun(room.data(), 5000); run.count != 0;
       run = aside.NextRun(room.data(), 5000)) {
    for (std::size_t j = 0; j < run.count; ++j, ++i) {
      ASSERT_LT(i, taken.size());
      const LoggedRecord r = RecordsAside::RecordOf(run, j);
      const RecordView view(
          RecordBytes(reinterpret_cast<const unsigned char*>(taken[i].data()), kUploadRecordSize));
      const std::uint64_t number = kBefore + i + 1;
      if (r.number != number || r.offset != (number - 1) * 26 ||
          std::string(reinterpret_cast<const char*>(r.bytes.data()), 26) != taken[i] ||
          r.date != view.date() || r.conference != view.conference() ||
          r.file_name != view.file_name()) {
        if (++wrong < 5) ADD_FAILURE() << "record " << i;
      }
    }
  }
  EXPECT_EQ(i, taken.size());
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace vexa::sysop
