#include "vexalist/upload_rules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/testing/scoped_temp_dir.h"

namespace vexa {
namespace {

const DateStamps kStamps{"2026-03-01", "2026-02-28"};
const std::string kName = "DOOM    .ZIP";

class UploadRulesTest : public testing::Test {
 protected:
  void SetUp() override {
    place_ = {dir_ + "/VEXALIST.DAT", dir_ + "/VEXALIST.BAK", ShareMode::kDenyWrite};
  }

  void WriteLog(const std::vector<UploadRecord>& records) {
    std::ofstream(place_.log_path, std::ios::binary) << Bytes(records);
  }
  static std::string Bytes(const std::vector<UploadRecord>& records) {
    std::string bytes;
    for (const UploadRecord& record : records) {
      unsigned char b[kUploadRecordSize];
      EncodeUploadRecord(record, b);
      bytes.append(reinterpret_cast<const char*>(b), sizeof b);
    }
    return bytes;
  }
  std::string LogBytes() const {
    std::ifstream in(place_.log_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  RecordOutcome Record(const Upload& upload, const DateStamps& stamps = kStamps) {
    UploadLog log;
    return RecordUpload(log, place_, upload, [&stamps] { return stamps; });
  }

  ScopedTempDir temp_{"upload_rules"};
  std::string dir_ = temp_.path();
  LogPlace place_;
};

TEST_F(UploadRulesTest, FirstUploadCreatesTheLogAndTakesTheDateOnceTheLogIsHeld) {
  bool log_there_when_dated = false;
  UploadLog log;
  EXPECT_EQ(RecordUpload(log, place_, {7, kName},
                         [&] {
                           log_there_when_dated = std::filesystem::exists(place_.log_path);
                           return kStamps;
                         }),
            RecordOutcome::kRecorded);
  EXPECT_TRUE(log_there_when_dated);
  EXPECT_EQ(LogBytes(), Bytes({{kStamps.today, 7, kName}}));
  EXPECT_FALSE(std::filesystem::exists(place_.backup_path));
}

TEST_F(UploadRulesTest, DuplicateAnywhereInTheLogIsRefusedAndChangesNothing) {
  const std::vector<UploadRecord> log = {{kStamps.today, 7, "OTHER   .ZIP"},
                                         {"2020-01-01", 7, kName},
                                         {kStamps.today, 8, "LAST    .ZIP"}};
  WriteLog(log);
  EXPECT_EQ(Record({7, kName}), RecordOutcome::kDuplicate);
  EXPECT_EQ(LogBytes(), Bytes(log));
  // The same name in another conference is another upload.
  EXPECT_EQ(Record({9, kName}), RecordOutcome::kRecorded);
  EXPECT_EQ(LogBytes(), Bytes(log) + Bytes({{kStamps.today, 9, kName}}));
}

TEST_F(UploadRulesTest, DayChangeKeepsYesterdayOnlyUnlessTheLogHoldsTodayOrLater) {
  const UploadRecord older{"2026-02-27", 3, "OLD     .ZIP"};
  const UploadRecord yesterday{kStamps.yesterday, 3, "YDAY    .ZIP"};
  const UploadRecord today{kStamps.today, 3, "TODAY   .ZIP"};
  const UploadRecord later{"2026-03-02", 3, "AHEAD   .ZIP"};
  const UploadRecord upload{kStamps.today, 7, kName};
  struct Case {
    const char* what;
    std::vector<UploadRecord> log;
    std::vector<UploadRecord> after;
  };
  const std::vector<Case> cases = {
      {"an empty log", {}, {upload}},
      {"yesterday and older: cut", {older, yesterday, older}, {yesterday, upload}},
      {"only older: cut to nothing", {older, older}, {upload}},
      // A node whose clock is behind appended an older date after today's record.
      {"today not last: never cut", {older, today, older}, {older, today, older, upload}},
      // Another node's clock is ahead of ours.
      {"a later date: never cut", {older, later}, {older, later, upload}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteLog(c.log);
    EXPECT_EQ(Record({7, kName}), RecordOutcome::kRecorded);
    EXPECT_EQ(LogBytes(), Bytes(c.after));
    EXPECT_FALSE(std::filesystem::exists(place_.backup_path));
  }
}

// Only a real stamp of today or tomorrow (a node whose clock is ahead) keeps the log from its day
// change; any other date, however far ahead or malformed, neither blocks the cut nor survives it.
TEST_F(UploadRulesTest, OnlyTodayOrTomorrowBlocksTheCut) {
  const UploadRecord yesterday{kStamps.yesterday, 3, "YDAY    .ZIP"};
  const UploadRecord upload{kStamps.today, 7, kName};
  struct Case {
    const char* what;
    std::string date;
    bool blocks;
  };
  const Case cases[] = {
      {"tomorrow", "2026-03-02", true},
      {"today", kStamps.today, true},
      {"the day after tomorrow", "2026-03-03", false},
      {"far future", "2099-01-01", false},
      {"no calendar day", "9999-99-99", false},
      {"letters", "ABCDEFGHIJ", false},
      {"garbage bytes", std::string("\xff\xfe\x01\x80zz-\x7f\x00q", 10), false},
      {"empty", "", false},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // Today's and tomorrow's stamps with length bytes 0 to 9: never the day.
  for (std::size_t length = 0; length < 10; ++length) {
    all.push_back({"a short length byte", kStamps.today.substr(0, length), false});
    all.push_back({"a short length byte", std::string("2026-03-02").substr(0, length), false});
  }
  for (const Case& c : all) {
    SCOPED_TRACE(std::string(c.what) + " \"" + c.date + "\"");
    const UploadRecord odd{c.date, 4, "ODD     .ZIP"};
    WriteLog({yesterday, odd});
    UploadLog log;
    LogNotes notes;
    ASSERT_EQ(RecordUpload(log, place_, {7, kName}, [] { return kStamps; }, &notes),
              RecordOutcome::kRecorded);
    EXPECT_EQ(LogBytes(), c.blocks ? Bytes({yesterday, odd, upload}) : Bytes({yesterday, upload}));
    // A date after today, kept or cut, is a clock off somewhere: the sysop hears of it.
    const bool after_today = c.date > kStamps.today;
    EXPECT_EQ(notes.later_date, after_today ? c.date : "");
    EXPECT_EQ(notes.cut_later, after_today && !c.blocks ? 1u : 0u);
  }
}

// A rewrite whose new file cannot take its name beside the log (here: no such directory) goes in
// place: the upload is recorded into the log's own file.
TEST_F(UploadRulesTest, DayChangeWithoutABackupNameGoesInPlace) {
  const std::vector<UploadRecord> log = {{kStamps.yesterday, 3, "YDAY    .ZIP"},
                                         {"2026-02-01", 3, "OLD     .ZIP"}};
  WriteLog(log);
  struct stat before;
  ASSERT_EQ(stat(place_.log_path.c_str(), &before), 0);
  place_.backup_path = dir_ + "/missing/VEXALIST.BAK";
  EXPECT_EQ(Record({7, kName}), RecordOutcome::kRecorded);
  EXPECT_EQ(LogBytes(), Bytes({log[0], {kStamps.today, 7, kName}}));
  struct stat after;
  ASSERT_EQ(stat(place_.log_path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

// The pass that cuts the log also looks for the upload: a duplicate found in it, or a record of
// today, leaves the log exactly as it was, wherever the backup's name would be.
TEST_F(UploadRulesTest, DuplicateOrTodayFoundDuringTheCutLeavesTheLogAsItWas) {
  const UploadRecord older{"2026-02-01", 3, "OLD     .ZIP"};
  const UploadRecord yesterday{kStamps.yesterday, 3, "YDAY    .ZIP"};
  const UploadRecord dup{"2026-01-01", 7, kName};
  const std::vector<UploadRecord> with_dup = {yesterday, dup, older};
  WriteLog(with_dup);
  EXPECT_EQ(Record({7, kName}), RecordOutcome::kDuplicate);
  EXPECT_EQ(LogBytes(), Bytes(with_dup));
  EXPECT_FALSE(std::filesystem::exists(place_.backup_path));

  place_.backup_path = dir_ + "/missing/VEXALIST.BAK";
  EXPECT_EQ(Record({7, kName}), RecordOutcome::kDuplicate);
  EXPECT_EQ(LogBytes(), Bytes(with_dup));
  // A log that holds today's date takes the upload: nothing is cut.
  const std::vector<UploadRecord> with_today = {yesterday, {kStamps.today, 3, "T.ZIP"}, older};
  WriteLog(with_today);
  EXPECT_EQ(Record({7, kName}), RecordOutcome::kRecorded);
  EXPECT_EQ(LogBytes(), Bytes(with_today) + Bytes({{kStamps.today, 7, kName}}));
}

TEST_F(UploadRulesTest, LogThatCannotBeCreatedIsReported) {
  place_.log_path = dir_ + "/missing/VEXALIST.DAT";
  EXPECT_EQ(Record({7, kName}), RecordOutcome::kLogNotCreated);
  EXPECT_FALSE(std::filesystem::exists(place_.log_path));
}

TEST_F(UploadRulesTest, RemovalTakesEveryRecordOfTheUploadAndKeepsTheRestInOrder) {
  const UploadRecord a{kStamps.today, 7, kName};
  const UploadRecord other_conference{kStamps.today, 8, kName};
  const UploadRecord other_name{"2026-01-01", 7, "OTHER   .ZIP"};
  WriteLog({a, other_conference, a, other_name});
  UploadLog log;
  EXPECT_EQ(RemoveUpload(log, place_, {7, kName}), RemoveOutcome::kRemoved);
  EXPECT_EQ(LogBytes(), Bytes({other_conference, other_name}));
  UploadLog again;
  EXPECT_EQ(RemoveUpload(again, place_, {7, kName}), RemoveOutcome::kNotInLog);
  EXPECT_EQ(LogBytes(), Bytes({other_conference, other_name}));
  EXPECT_FALSE(std::filesystem::exists(place_.backup_path));
}

// The name is the text its length byte counts: a length past the field counts the field, so
// such a record is the upload's; a shorter text with the name's bytes behind it is not.
TEST_F(UploadRulesTest, RemovalComparesTheNamesAsTexts) {
  std::string bytes = Bytes({{kStamps.today, 7, kName}, {kStamps.today, 7, kName}});
  bytes[13] = static_cast<char>(200);
  bytes[26 + 13] = 11;
  std::ofstream(place_.log_path, std::ios::binary) << bytes;
  UploadLog log;
  EXPECT_EQ(RemoveUpload(log, place_, {7, kName}), RemoveOutcome::kRemoved);
  EXPECT_EQ(LogBytes(), bytes.substr(26));
}

TEST_F(UploadRulesTest, RemovalFailuresLeaveTheLogAlone) {
  UploadLog missing;
  EXPECT_EQ(RemoveUpload(missing, place_, {7, kName}), RemoveOutcome::kLogNotFound);
  EXPECT_FALSE(std::filesystem::exists(place_.log_path)) << "a removal never creates the log";

  // No name for a new file beside the log: removed in place all the same.
  const std::vector<UploadRecord> records = {{kStamps.today, 7, kName}, {kStamps.today, 8, kName}};
  WriteLog(records);
  place_.backup_path = dir_ + "/missing/VEXALIST.BAK";
  UploadLog log;
  EXPECT_EQ(RemoveUpload(log, place_, {7, kName}), RemoveOutcome::kRemoved);
  EXPECT_EQ(LogBytes(), Bytes({records[1]}));
}

}  // namespace
}  // namespace vexa
