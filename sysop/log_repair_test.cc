#include "sysop/log_repair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/scoped_temp_dir.h"
#include "sysop/record_check.h"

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

class LogRepairTest : public ::testing::Test {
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

  ScopedTempDir temp_{"sysop_log_repair_test"};
  std::string dir_ = temp_.path();
  const std::string good_ = Record("2026-01-05", 1, "DOOM    .ZIP");
  const std::string odd_ = Record("2026-02-30", 1, "BAD     .ZIP");
};

TEST_F(LogRepairTest, RepairCutsATornTailSavingItUnderAFreeName) {
  const std::string tail =
      "\x0a"
      "2026-01";
  Write("VEXALIST.DAT", good_ + tail);
  Write("VEXALIST.TRN", "an earlier cut");
  const RepairReport report = Repair(false, false);
  EXPECT_EQ(report.torn_bytes, tail.size());
  EXPECT_EQ(report.torn_saved_as, dir_ + "/VEXALIST.T01");
  EXPECT_EQ(Read("VEXALIST.DAT"), good_);
  EXPECT_EQ(Read("VEXALIST.T01"), tail);
  EXPECT_EQ(Read("VEXALIST.TRN"), "an earlier cut");  // never overwritten
}

TEST_F(LogRepairTest, DryRunChangesNothing) {
  const std::string log = good_ + odd_ + "xyz";
  Write("VEXALIST.DAT", log);
  RepairReport report = Repair(true, true);
  EXPECT_EQ(report.torn_bytes, 3u);
  EXPECT_EQ(report.odd_records, 1u);
  EXPECT_FALSE(report.odd_dropped);
  EXPECT_EQ(Read("VEXALIST.DAT"), log);
  EXPECT_EQ(Names(), std::vector<std::string>{"VEXALIST.DAT"});
}

TEST_F(LogRepairTest, DropOddRewritesThroughTheLogsOwnRewriteKeepingTheRestInOrder) {
  const std::string second = Record("2026-01-05", 2, "QUAKE   .ARJ");
  Write("VEXALIST.DAT", good_ + odd_ + second + odd_ + "x");
  RepairReport report = Repair(false, false);  // without --drop-odd: only the tail goes
  EXPECT_EQ(report.odd_records, 2u);
  EXPECT_EQ(Read("VEXALIST.DAT"), good_ + odd_ + second + odd_);
  report = Repair(false, true);
  EXPECT_TRUE(report.odd_dropped);
  EXPECT_EQ(report.odd_records, 2u);
  EXPECT_EQ(Read("VEXALIST.DAT"), good_ + second);
  EXPECT_EQ(Names(), (std::vector<std::string>{"VEXALIST.DAT", "VEXALIST.TRN"}));
}

}  // namespace
}  // namespace vexa::sysop
