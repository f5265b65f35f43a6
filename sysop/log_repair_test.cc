#include "sysop/log_repair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/testing/scoped_temp_dir.h"
#include "sysop/record_check.h"
#include "sysop/testing/log_home_test.h"

namespace vexa::sysop {
namespace {

class LogRepairTest : public LogHomeTest {};

TEST_F(LogRepairTest, RepairCutsATornTailSavingItUnderAFreeName) {
  const std::string tail =
      "\x0a"
      "2026-01";
  Write("VEXALIST.DAT", good_ + tail);
  Write("VEXALIST.TRN", "an earlier cut");
  const RepairReport report = Repair(false, false);
  EXPECT_EQ(report.torn_bytes, tail.size());
  EXPECT_EQ(report.zero_records, 0u);
  EXPECT_EQ(report.torn_saved.path, dir_ + "/VEXALIST.T01");
  EXPECT_EQ(Read("VEXALIST.DAT"), good_);
  EXPECT_EQ(Read("VEXALIST.T01"), tail);
  EXPECT_EQ(Read("VEXALIST.TRN"), "an earlier cut");  // never overwritten
}

// A power cut during an older version's rewrite in place can put the zeroed rest of the cut's
// block on the disk before the cut: the new records, then zeros up to the journal's size (2S +
// 100, torn by 22 bytes). The zero records at the end of a torn log go with its torn bytes, saved
// with them; a zero record anywhere else is an odd record, and no sound record is ever cut.
TEST_F(LogRepairTest, ZeroRecordsBeforeATornTailAreCutWithItAndSavedWithIt) {
  const std::string zero(26, '\0');
  const std::string second = Record("2026-01-06", 2, "QUAKE   .ARJ");
  std::string many_zeros;  // more than one of the log's read blocks
  for (int i = 0; i < 100000; ++i) many_zeros += zero;
  std::string power_cut = good_ + second;  // S = 52 bytes of old log, two new records
  power_cut.resize(2 * 52 + 100, '\0');
  struct Case {
    const char* what;
    std::string log;
    std::string kept;
    std::uint64_t zero_records, torn_bytes, odd_records;
  };
  const Case cases[] = {
      {"an older rewrite's cut block on the disk before its cut", power_cut, good_ + second, 5, 22,
       0},
      {"torn bytes of an append behind zero records",
       good_ + zero + zero +
           "\x0a"
           "20",
       good_, 2, 3, 0},
      {"a zero record between sound ones stays, odd", good_ + zero + second + "torn",
       good_ + zero + second, 0, 4, 1},
      {"nothing but zeros", zero + zero + std::string(5, '\0'), "", 2, 5, 0},
      {"more zero records than a block of the log's", good_ + many_zeros + "x", good_, 100000, 1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("VEXALIST.DAT", c.log);
    std::filesystem::remove(dir_ + "/VEXALIST.TRN");
    RepairReport report = Repair(true, false);
    EXPECT_EQ(report.zero_records, c.zero_records);
    EXPECT_EQ(report.torn_bytes, c.torn_bytes);
    EXPECT_EQ(report.records, c.kept.size() / 26);
    EXPECT_EQ(report.odd_records, c.odd_records);
    EXPECT_TRUE(Read("VEXALIST.DAT") == c.log) << "a dry run changed the log";

    report = Repair(false, false);
    EXPECT_EQ(report.zero_records, c.zero_records);
    EXPECT_EQ(report.torn_bytes, c.torn_bytes);
    EXPECT_EQ(report.records, c.kept.size() / 26);
    EXPECT_EQ(report.odd_records, c.odd_records);
    EXPECT_TRUE(Read("VEXALIST.DAT") == c.kept);
    EXPECT_TRUE(Read("VEXALIST.TRN") == c.log.substr(c.kept.size()));
  }
}

// Another account may plant every name the sysop knows (and, in a sticky home, nobody else can
// take them away): the bytes then go to a name with a random part, nothing planted is touched,
// and a planted link is never followed.
TEST_F(LogRepairTest, EveryKnownNameTakenGivesANewNameAndTouchesNothingPlanted) {
  for (const char* kind : {"TRN", "ODD"}) {
    const std::string stem = std::string("VEXALIST.") + kind[0];
    Write(std::string("VEXALIST.") + kind, "planted");
    for (int i = 1; i <= 99; ++i) {
      const std::string name = stem + (i < 10 ? "0" : "") + std::to_string(i);
      if (i == 50) {
        std::filesystem::create_symlink(dir_ + "/target", dir_ + "/" + name);
      } else {
        Write(name, "planted");
      }
    }
  }
  Write("VEXALIST.DAT", good_ + odd_ + "torn");
  const RepairReport report = Repair(false, true);
  const std::string prefix = dir_ + "/VEXALIST.";
  ASSERT_EQ(report.torn_saved.path.rfind(prefix + "TRN.", 0), 0u) << report.torn_saved.path;
  ASSERT_EQ(report.odd_saved.path.rfind(prefix + "ODD.", 0), 0u) << report.odd_saved.path;
  EXPECT_EQ(report.torn_saved.path.size(), prefix.size() + 4 + 12);
  EXPECT_EQ(Read(report.torn_saved.path.substr(dir_.size() + 1)), "torn");
  EXPECT_EQ(Read(report.odd_saved.path.substr(dir_.size() + 1)), odd_);
  EXPECT_EQ(Read("VEXALIST.DAT"), good_);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/target"));
  std::size_t planted = 0;
  for (const std::string& name : Names()) planted += Read(name) == "planted";
  EXPECT_EQ(planted, 198u);
}

TEST_F(LogRepairTest, DryRunChangesNothing) {
  const std::string log = good_ + odd_ + "xyz";
  Write("VEXALIST.DAT", log);
  Write("VEXALIST.BAK", "left by a run that died");
  RepairReport report = Repair(true, true);
  EXPECT_EQ(report.torn_bytes, 3u);
  EXPECT_EQ(report.odd_records, 1u);
  EXPECT_TRUE(report.backup_found);
  EXPECT_FALSE(report.backup_removed);
  EXPECT_FALSE(report.odd_dropped);
  EXPECT_EQ(Read("VEXALIST.DAT"), log);
  EXPECT_EQ(Names(), (std::vector<std::string>{"VEXALIST.BAK", "VEXALIST.DAT"}));
}

// The dropped records are kept, 26 bytes each in the log's order, in a new file beside the log;
// without --drop-odd they are only counted.
TEST_F(LogRepairTest, DropOddKeepsTheRestInOrderAndACopyOfWhatItDrops) {
  const std::string second = Record("2026-01-05", 2, "QUAKE   .ARJ");
  const std::string other_odd = Record("9999-99-99", 300, "X");
  Write("VEXALIST.DAT", good_ + odd_ + second + other_odd + "x");
  RepairReport report = Repair(false, false);  // without --drop-odd: only the tail goes
  EXPECT_EQ(report.odd_records, 2u);
  EXPECT_EQ(Read("VEXALIST.DAT"), good_ + odd_ + second + other_odd);
  EXPECT_TRUE(report.odd_saved.path.empty());
  Write("VEXALIST.ODD", "an earlier drop");
  report = Repair(false, true);
  EXPECT_TRUE(report.odd_dropped);
  EXPECT_EQ(report.odd_records, 2u);
  EXPECT_EQ(report.odd_saved.path, dir_ + "/VEXALIST.O01");
  EXPECT_EQ(Read("VEXALIST.DAT"), good_ + second);
  EXPECT_EQ(Read("VEXALIST.O01"), odd_ + other_odd);
  EXPECT_EQ(Read("VEXALIST.ODD"), "an earlier drop");
  EXPECT_EQ(Names(), (std::vector<std::string>{"VEXALIST.DAT", "VEXALIST.O01", "VEXALIST.ODD",
                                               "VEXALIST.TRN"}));
}

// With the log held no rewrite is under way: a VEXALIST.BAK is a dead run's and goes; a
// directory there, which no run makes, is left and said.
TEST_F(LogRepairTest, ALeftoverBackupIsRemovedADirectoryThereIsLeft) {
  Write("VEXALIST.DAT", good_);
  Write("VEXALIST.BAK", "left by a run that died");
  RepairReport report = Repair(false, false);
  EXPECT_TRUE(report.backup_found);
  EXPECT_TRUE(report.backup_removed);
  EXPECT_EQ(Names(), std::vector<std::string>{"VEXALIST.DAT"});
  std::filesystem::create_directory(dir_ + "/VEXALIST.BAK");
  EXPECT_EQ(Repair(true, false).backup_refusal, EISDIR);
  report = Repair(false, false);
  EXPECT_TRUE(report.backup_found);
  EXPECT_FALSE(report.backup_removed);
  EXPECT_EQ(report.backup_refusal, EISDIR);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/VEXALIST.BAK"));
  EXPECT_EQ(Read("VEXALIST.DAT"), good_);
}

// A stop signal ends the repair at its next step: one during the count takes nothing out; one
// during the drop's pass undoes the drop; one once the pass is over lets it finish. Either way the
// log is the old one or the new one, with no journal, and a copy of the odd records stands
// beside it only when they were dropped.
TEST_F(LogRepairTest, AStopSignalUndoesADropUnderWayOrLetsAWholeOneFinish) {
  std::string log;
  std::string kept;
  for (int i = 0; i < 1000; ++i) {
    char name[13];
    std::snprintf(name, sizeof name, "U%07d.ZIP", i);
    const std::string record = i % 10 == 3 ? odd_ : Record("2026-01-05", 1 + i % 200, name);
    log += record;
    if (record != odd_) kept += record;
  }
  struct Case {
    const char* what;
    int signal_at;  // the odd test's call that the signal comes in: the count's 1000, then the pass
    bool dropped;
  };
  const Case cases[] = {
      {"during the count", 500, false},
      {"during the drop's pass", 1500, false},
      {"at the drop's last record", 2000, true},
  };
  CatchStopSignals();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("VEXALIST.DAT", log);
    for (const std::string& name : Names()) {
      if (name != "VEXALIST.DAT") std::filesystem::remove(dir_ + "/" + name);
    }
    ForgetStopSignals();
    int calls = 0;
    RepairRequest request;
    request.home_dir = dir_ + "/";
    request.drop_odd = true;
    request.odd = [&](const LoggedRecord& r) {
      if (++calls == c.signal_at) std::raise(SIGTERM);
      return FindOddities(r.bytes, r.date, r.conference).any();
    };
    const RepairReport report = RepairUploadLog(request);
    ForgetStopSignals();
    EXPECT_EQ(report.stopped_by, SIGTERM);
    EXPECT_EQ(report.odd_dropped, c.dropped);
    EXPECT_EQ(report.drop_undone, c.signal_at == 1500);
    EXPECT_TRUE(Read("VEXALIST.DAT") == (c.dropped ? kept : log));
    if (c.dropped) {
      EXPECT_EQ(Names(), (std::vector<std::string>{"VEXALIST.DAT", "VEXALIST.ODD"}));
      EXPECT_EQ(Read("VEXALIST.ODD").size(), 100u * 26);
    } else {
      EXPECT_EQ(Names(), std::vector<std::string>{"VEXALIST.DAT"});
    }
  }
}

}  // namespace
}  // namespace vexa::sysop
