// A power cut at every point of a rewrite and of a bulletin write, simulated: each run is
// recorded in this process through the real library code (platform/testing/disk_recorder.h),
// every disk state the model of the disk allows at each point is laid out afresh, and each is
// judged by the readers the BBS has. The log: the bulletin maker's read (nothing written) and
// the next writer's (an interrupted rewrite settled) give the old log's records or the new
// log's, both the same, from a file with the log's own mode and owner; then, as root, the real
// VEXAPOST and VEXALIST run on it as two other accounts and leave a log the logger's rules make
// of the old or the new. A bulletin: the old one whole or the new one whole (for a bulletin that
// was not there: none, or the new one whole). The seed of the random sample is printed;
// VEXA_POWER_CUT_SEED=<seed> repeats a run.
//
// Reading a failure: each layout prints its cut points, the states built and the distinct ones
// judged, then its first bad states as "cut N (after <the Nth call>; <the choice that made the
// state>): <what the readers met>", and the run's calls numbered from 0. "file F after event E"
// is file F as a run stopped after call E would have left it, the rest of the disk at its most;
// "its size a step behind" is that with the size of the call before (a cut's zeroed block on the
// disk before the cut); "its sector S alone" is the one sector of call E written and nothing of
// E before it; "names to P" is the first P creations, links, renames and unlinks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_harness.h"
#include "vexalist/upload_rules.h"
#include "platform/dos_error.h"
#include "platform/system_calls.h"
#include "platform/testing/disk_recorder.h"
#include "platform/testing/scoped_temp_dir.h"
#include "platform/text_file.h"
#include "uploadlog/testing/journal_bytes.h"
#include "uploadlog/upload_log.h"

namespace vexa {
namespace {

using e2e::BbsHome;
using e2e::ChildOptions;
using e2e::LogRecord;
using e2e::RunResult;
using e2e::Stored;

// Random per-sector choices added at each cut point, and the distinct states of a layout the
// real programs run on (the in-process judge takes every one).
constexpr int kRandomPerCut = 16;
constexpr int kProgramStatesPerLayout = 24;
// How many bad states a summary describes.
constexpr int kDescribed = 4;

constexpr int kOwner = 2003;   // the owner of another account's log
constexpr int kPoster = 2001;  // the account the bulletin maker runs as
constexpr int kLogger = 2002;  // the account the next upload is recorded by

unsigned Seed() {
  static const unsigned seed = [] {
    const char* given = std::getenv("VEXA_POWER_CUT_SEED");
    const unsigned chosen = given != nullptr
                                ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                                : static_cast<unsigned>(std::random_device{}());
    std::cout << "[ power cut ] seed " << chosen << " (VEXA_POWER_CUT_SEED=" << chosen
              << " repeats this run)\n";
    return chosen;
  }();
  return seed;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Join(const std::vector<std::string>& records) {
  std::string bytes;
  for (const std::string& r : records) bytes += r;
  return bytes;
}

std::vector<std::string> Split(const std::string& bytes) {
  std::vector<std::string> records;
  for (std::size_t at = 0; at + kUploadRecordSize <= bytes.size(); at += kUploadRecordSize) {
    records.push_back(bytes.substr(at, kUploadRecordSize));
  }
  return records;
}

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// What a list of records holds against the two logs it should be one of, in a few words.
std::string Sketch(const std::vector<std::string>& records, const std::vector<std::string>& old_log,
                   const std::vector<std::string>& new_log) {
  const std::string zero(kUploadRecordSize, '\0');
  const std::set<std::string> known = [&] {
    std::set<std::string> all(old_log.begin(), old_log.end());
    all.insert(new_log.begin(), new_log.end());
    return all;
  }();
  int zeros = 0, doubled = 0, strange = 0;
  std::set<std::string> seen;
  for (const std::string& r : records) {
    if (r == zero)
      ++zeros;
    else if (!seen.insert(r).second)
      ++doubled;
    else if (!known.count(r))
      ++strange;
  }
  return std::to_string(records.size()) + " records (" + std::to_string(zeros) + " zero, " +
         std::to_string(doubled) + " doubled, " + std::to_string(strange) +
         " in neither log; the old log has " + std::to_string(old_log.size()) + ", the new " +
         std::to_string(new_log.size()) + ")";
}

// --- The logs and the rewrites ----------------------------------------------------------------

enum class Place {
  kRename,        // the log is one plain file whose identity a new file can be given
  kOtherAccount,  // another account's: its owner cannot be given, so the rewrite goes in place
  kSymbolicLink,  // reached through a symbolic link
  kSecondName,    // with a second hard link
};
// kSettle: the next writer's open over a journal an earlier version left, settled and closed.
enum class Job { kDayChange, kRemoval, kSettle };

struct LogLayout {
  std::string name;
  Place place;
  Job job;
  std::vector<std::string> old_records;
  std::vector<std::string> new_records;
  std::string laid;  // the log's bytes at the start, where they are not the old records alone
};

constexpr int kConference = 1;
const char* const kUploadName = "new.zip";
const char* const kRemovedName = "gone.zip";

// A day change over `count` records, every third (or, with `tail`, the first half) older than
// yesterday: the upload goes in behind yesterday's. With `tail` the kept records are the log's
// last ones, the usual day change.
LogLayout DayChange(std::string name, Place place, int count, bool tail) {
  LogLayout layout{std::move(name), place, Job::kDayChange, {}, {}, {}};
  for (int i = 0; i < count; ++i) {
    const bool older = tail ? i < count / 2 : i % 3 == 0;
    const std::string r = LogRecord(older ? e2e::DaysAgo(2) : e2e::Yesterday(), kConference,
                                    Stored("f" + std::to_string(i)));
    layout.old_records.push_back(r);
    if (!older) layout.new_records.push_back(r);
  }
  layout.new_records.push_back(LogRecord(e2e::Today(), kConference, Stored("new")));
  return layout;
}

// A removal over `count` of today's records, the removed upload's two records among them.
LogLayout Removal(std::string name, Place place, int count) {
  LogLayout layout{std::move(name), place, Job::kRemoval, {}, {}, {}};
  for (int i = 0; i < count; ++i) {
    const bool gone = i == count / 3 || i == count - 2;
    const std::string r =
        LogRecord(e2e::Today(), kConference, Stored(gone ? "gone" : "f" + std::to_string(i)));
    layout.old_records.push_back(r);
    if (!gone) layout.new_records.push_back(r);
  }
  return layout;
}

// The small and large logs of each job at `place`: a small log lies in one 4096-byte block with
// its whole journal, a large one (2,000 records, 52 KB) over many.
std::vector<LogLayout> LayoutsAt(Place place, const std::string& where) {
  return {
      DayChange("day change, small log, " + where, place, 8, false),
      DayChange("day change, 2000 records, " + where, place, 2000, false),
      DayChange("day change keeping the last 1000 of 2000, " + where, place, 2000, true),
      Removal("removal, small log, " + where, place, 8),
      Removal("removal, 2000 records, " + where, place, 2000),
  };
}

// A journal an earlier version's rewrite in place left behind `count` records (VEXAJRNL: right
// behind them, where the cut that settles it may zero it), as its kind `state` stands: complete,
// still being written, or moving the log's tail. Before and after the settling the log is the
// same: the journal's new log once it is complete, the old one before.
LogLayout EarlierJournal(std::string name, int count, const std::string& state) {
  std::vector<UploadRecord> old_records;
  LogLayout layout{std::move(name), Place::kRename, Job::kSettle, {}, {}, {}};
  for (int i = 0; i < count; ++i) {
    const std::string r = LogRecord(i < count / 2 ? e2e::DaysAgo(2) : e2e::Yesterday(),
                                    kConference, Stored("f" + std::to_string(i)));
    layout.old_records.push_back(r);
    old_records.push_back(DecodeUploadRecord(
        RecordBytes(reinterpret_cast<const unsigned char*>(r.data()), kUploadRecordSize)));
  }
  const UploadRecord upload{e2e::Today(), kConference, NormaliseFileName(kUploadName)};
  std::vector<UploadRecord> kept(old_records.begin() + count / 2, old_records.end());
  kept.push_back(upload);
  if (state == "MOVETAIL") {
    layout.laid = WithTailMoveJournal(old_records, static_cast<std::size_t>(count - count / 2), upload);
  } else {
    layout.laid = WithJournal(old_records, kept, state == "COMPLETE",
                              state == "COMPLETE" ? kept.size() : 1, true);
  }
  if (state == "WRITING ") {
    layout.new_records = layout.old_records;
  } else {
    layout.new_records.assign(layout.old_records.begin() + count / 2, layout.old_records.end());
    layout.new_records.push_back(LogRecord(e2e::Today(), kConference, Stored("new")));
    layout.old_records = layout.new_records;
  }
  return layout;
}

// The home the recording runs in, below `root`: home/VEXALIST.DAT as `place` has it.
void LayHome(const LogLayout& layout, const std::string& root) {
  const bool root_user = geteuid() == 0;
  const std::string home = root + "/home";
  std::filesystem::create_directories(home);
  std::string file = home + "/VEXALIST.DAT";
  int owner = kOwner;
  mode_t home_mode = layout.place == Place::kOtherAccount ? 01777 : 0777;
  if (layout.place == Place::kSymbolicLink) {
    std::filesystem::create_directories(home + "/data");
    chmod((home + "/data").c_str(), 0777);
    file = home + "/data/LOG.DAT";
    ASSERT_EQ(symlink("data/LOG.DAT", (home + "/VEXALIST.DAT").c_str()), 0);
  }
  if (layout.place == Place::kSecondName) {
    // A file with two names is written by its owner, or by anyone where it belongs to the
    // directory's owner and nobody else can add a name there.
    owner = kPoster;
    home_mode = 0755;
    if (root_user) {
      ASSERT_EQ(chown(home.c_str(), kPoster, kPoster), 0);
    }
  }
  chmod(home.c_str(), home_mode);
  WriteBytes(file, layout.laid.empty() ? Join(layout.old_records) : layout.laid);
  if (root_user) {
    ASSERT_EQ(chown(file.c_str(), owner, owner), 0);
  }
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  if (layout.place == Place::kSecondName) {
    ASSERT_EQ(link(file.c_str(), (home + "/SECOND.DAT").c_str()), 0);
  }
}

// The accounts the next runs are made by: the bulletin maker's and the next logger's. A log with
// a second name is the home owner's, which another account may write too.
std::pair<int, int> NextAccounts(const LogLayout&) { return {kPoster, kLogger}; }

// Runs the layout's job through the logger's own rules, recorded.
DiskRecord RecordJob(const LogLayout& layout, const std::string& root, int drop_flush) {
  const std::string home = root + "/home";
  const LogPlace place{home + "/VEXALIST.DAT", home + "/VEXALIST.BAK", ShareMode::kDenyWrite};
  DiskRecorder recorder(root);
  recorder.DropFlush(drop_flush);
  if (layout.place == Place::kOtherAccount) {
    // As another account meets the owner's log: the new file cannot be given its owner.
    Sys().fchown = [](int, uid_t, gid_t) { return errno = EPERM, -1; };
    if (geteuid() != 0) {
      // An account other than root cannot own another's file, so its own log needs no fchown:
      // a refused fchmod sends the rewrite in place the same way.
      Sys().fchmod = [](int, mode_t) { return errno = EPERM, -1; };
    }
  }
  UploadLog log;
  if (layout.job == Job::kSettle) {
    EXPECT_EQ(log.Open(place.log_path, ShareMode::kDenyWrite), OpenStatus::kOpened);
    EXPECT_NE(log.SettleInterruptedRewrite(), LogTail::kNone);
    log.Close();
  } else if (layout.job == Job::kDayChange) {
    const RecordOutcome outcome =
        RecordUpload(log, place, Upload{kConference, NormaliseFileName(kUploadName)}, [] {
          return DateStamps{e2e::Today(), e2e::Yesterday()};
        });
    EXPECT_EQ(outcome, RecordOutcome::kRecorded);
  } else {
    const RemoveOutcome outcome =
        RemoveUpload(log, place, Upload{kConference, NormaliseFileName(kRemovedName)});
    EXPECT_EQ(outcome, RemoveOutcome::kRemoved);
  }
  DiskRecord record = recorder.Finish();
  EXPECT_TRUE(ReadBytes(place.log_path) == Join(layout.new_records))
      << layout.name << ": the run itself did not leave the new log";
  const bool renamed =
      std::any_of(record.events.begin(), record.events.end(),
                  [](const DiskEvent& event) { return event.kind == DiskEvent::kRename; });
  EXPECT_EQ(renamed, layout.place == Place::kRename && layout.job != Job::kSettle)
      << layout.name << ": the rewrite did not go the way the layout is named for";
  return record;
}

struct LogFacts {
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
};

LogFacts FactsOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return {static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
}

// The records a reader of the log gets: every one, or "" and `fault` said.
bool ReadAllRecords(UploadLog& log, std::vector<std::string>* records, std::string* fault) {
  try {
    log.ForEachRecord([&](const RecordView& r) {
      records->emplace_back(reinterpret_cast<const char*>(r.bytes().data()), kUploadRecordSize);
      return true;
    });
    return true;
  } catch (const RunTimeFailure& failure) {
    *fault = "failure " + std::to_string(failure.code()) + " after " +
             std::to_string(records->size()) + " records";
    return false;
  }
}

// Judges the log laid out below `root` as both its readers in this process meet it; "" when it
// is sound.
std::string JudgeLog(const LogLayout& layout, const std::string& root, const LogFacts& facts) {
  const std::string path = root + "/home/VEXALIST.DAT";
  const LogFacts now = FactsOf(path);
  if (now.mode != facts.mode || now.owner != facts.owner || now.group != facts.group) {
    return "the log has mode " + Octal(now.mode) + " of " + std::to_string(now.owner) +
           " where it had " + Octal(facts.mode) + " of " + std::to_string(facts.owner);
  }
  const std::string before = ReadBytes(path);
  auto is_old_or_new = [&](const std::vector<std::string>& records) {
    return records == layout.old_records || records == layout.new_records;
  };
  std::vector<std::string> read;
  {
    UploadLog reader;
    if (reader.OpenForReading(path, ShareMode::kDenyWrite) != OpenStatus::kOpened) {
      return "the bulletin maker cannot open the log";
    }
    std::string fault;
    if (!ReadAllRecords(reader, &read, &fault)) return "the bulletin maker meets " + fault;
    reader.Close();
  }
  if (ReadBytes(path) != before) return "the bulletin maker changed the log";
  if (!is_old_or_new(read)) {
    return "the bulletin maker reads " + Sketch(read, layout.old_records, layout.new_records);
  }
  std::vector<std::string> settled;
  try {
    UploadLog writer;
    if (writer.Open(path, ShareMode::kDenyWrite) != OpenStatus::kOpened) {
      return "the next writer cannot open the log";
    }
    writer.SettleInterruptedRewrite();
    std::string fault;
    if (!ReadAllRecords(writer, &settled, &fault)) return "the next writer meets " + fault;
    writer.Close();
  } catch (const RunTimeFailure& failure) {
    return "the next writer's settling fails with " + std::to_string(failure.code());
  }
  if (!is_old_or_new(settled)) {
    return "the next writer settles to " + Sketch(settled, layout.old_records, layout.new_records);
  }
  if (settled != read) return "the bulletin maker reads one log, the next writer settles another";
  if (ReadBytes(path) != Join(settled)) return "the settled log holds more than its records";
  return "";
}

// The logger's rules as a sysop states them, for the next upload: a log without a record of
// today is cut to yesterday's records before the upload goes in.
std::string AfterRecording(const std::vector<std::string>& records, const std::string& upload) {
  bool today = false;
  for (const std::string& r : records) today = today || e2e::DateOf(r) == e2e::Today();
  std::string after;
  for (const std::string& r : records) {
    if (today || e2e::DateOf(r) == e2e::Yesterday()) after += r;
  }
  return after + upload;
}

// A BBS home for the real programs' runs on the states.
class ProgramHome {
 public:
  ProgramHome() {
    e2e::NoRealPorts(bbs_);
    std::string cfg;
    for (int n = 1; n <= 7; ++n) cfg += e2e::ConferenceRecordBytes("Conf", "/nowhere/");
    bbs_.WriteFile("home/CONFER.CFG", cfg);
    bbs_.WriteFile("work/VEXAPOST.INI", e2e::kBulletinSettings);
    chmod(bbs_.root().c_str(), 0755);
    chmod(bbs_.work().c_str(), 0777);
  }

  // Lays `state` out as the home's log and runs the bulletin maker, then the next upload, as two
  // accounts; "" when both end cleanly and the log is what the logger's rules make of the old
  // log or the new.
  std::string Judge(const LogLayout& layout, const DiskRecord& record, const CutState& state) {
    for (const char* name :
         {"VEXALIST.BAK", "VEXA-1.ANS", "VEXA-1.ASC", "VEXA-1.ANS.~new", "VEXA-1.ASC.~new"}) {
      std::filesystem::remove(bbs_.home() + "/" + name);
    }
    LayOut(record, state, bbs_.root());
    chmod(bbs_.home().c_str(), FactsOfDirectory(record));
    const auto [poster, logger] = NextAccounts(layout);
    const std::string left = bbs_.Log();
    const RunResult bulletin = bbs_.RunWith(e2e::kVexapost, {"1"}, e2e::AsAccount(poster));
    if (bulletin.exit_code != 0 || bulletin.out.find("Can not") != std::string::npos ||
        !bulletin.err.empty()) {
      return "VEXAPOST 1 as " + std::to_string(poster) + " ends with " +
             std::to_string(bulletin.exit_code) + ": " + LastWords(bulletin.out + bulletin.err);
    }
    if (bbs_.Log() != left) return "VEXAPOST changed the log";
    const std::string next = LogRecord(e2e::Today(), 2, Stored("next"));
    const RunResult upload = bbs_.RunWith(e2e::kVexalist, {"2", "next.zip"}, e2e::AsAccount(logger));
    if (upload.exit_code != 0 || !upload.out.empty() || !upload.err.empty()) {
      return "VEXALIST 2 next.zip as " + std::to_string(logger) + " ends with " +
             std::to_string(upload.exit_code) + ": " + LastWords(upload.out + upload.err);
    }
    const std::string after = bbs_.Log();
    if (layout.place == Place::kSecondName && bbs_.ReadFile("home/SECOND.DAT") != after) {
      return "the log's second name no longer holds the log";
    }
    if (after != AfterRecording(layout.old_records, next) &&
        after != AfterRecording(layout.new_records, next)) {
      std::vector<std::string> records = Split(after);
      return "after the next upload the log holds " +
             (after.size() % kUploadRecordSize != 0 ? std::string("a torn record and ") : "") +
             Sketch(records, layout.old_records, layout.new_records);
    }
    return "";
  }

 private:
  static mode_t FactsOfDirectory(const DiskRecord& record) {
    for (const auto& dir : record.directories) {
      if (dir.path == "home") return dir.attributes.mode;
    }
    return 0777;
  }
  // What the run said beyond its banner: its message or failure report.
  static std::string LastWords(const std::string& text) {
    std::string said;
    std::istringstream lines(e2e::WithoutBells(text));
    std::string line;
    while (std::getline(lines, line)) {
      const bool banner = line.find("\xe2\x94") != std::string::npos ||
                          line.find("\xe2\x95") != std::string::npos ||
                          line.find_first_not_of(" _") == std::string::npos;
      if (!banner) said += (said.empty() ? "" : " | ") + line;
    }
    return said.size() > 400 ? said.substr(0, 400) + "..." : said;
  }

  BbsHome bbs_;
};

struct Verdicts {
  int cuts = 0;
  int built = 0;
  int distinct = 0;
  int bad_count = 0;
  int run = 0;                                 // states the real programs ran on
  int run_bad = 0;                             // and found bad
  std::map<std::uint64_t, std::string> bad;    // each bad state's hash, and what was wrong
  std::vector<std::string> events;             // the run's recorded calls, for reading the above
  std::string files;                           // which file is which at the start
  std::vector<std::string> described;          // the first few bad states, in process
  std::vector<std::string> described_by_runs;  // and by the real programs
};

void NoteBad(Verdicts& verdicts, const DiskRecord& record, const CutState& state,
             const std::string& fault, const char* who) {
  if (verdicts.bad.count(state.hash) == 0) ++verdicts.bad_count;

  std::vector<std::string>& described =
      *who != '\0' ? verdicts.described_by_runs : verdicts.described;
  const std::string at = state.cut == 0 ? "before the first call"
                                        : "after " + DescribeEvent(record.events[state.cut - 1]);
  const std::string line = std::string(who) + "cut " + std::to_string(state.cut) + " (" + at +
                           "; " + state.how + "): " + fault;
  verdicts.bad.emplace(state.hash, line);
  if (static_cast<int>(described.size()) < kDescribed) described.push_back(line);
}

void NoteCalls(Verdicts& verdicts, const DiskRecord& record) {
  for (const auto& [name, inode] : record.names) {
    verdicts.files += " " + name + " is file " + std::to_string(inode);
  }
  for (const DiskEvent& event : record.events) verdicts.events.push_back(DescribeEvent(event));
}

void PrintSummary(const std::string& name, const Verdicts& v) {
  std::cout << "[ power cut ] " << name << ": " << v.cuts << " cut points, " << v.built
            << " states built, " << v.distinct << " distinct judged, " << v.bad_count << " bad";
  if (v.run > 0) std::cout << "; real programs on " << v.run << ", " << v.run_bad << " bad";
  std::cout << "\n";
  for (const std::string& line : v.described) std::cout << "              " << line << "\n";
  for (const std::string& line : v.described_by_runs) {
    std::cout << "              " << line << "\n";
  }
  if (v.bad_count == 0) return;
  std::cout << "              at the start:" << v.files
            << "; the run's calls (a cut after event N falls behind the Nth):\n";
  for (std::size_t i = 0; i < v.events.size(); ++i) {
    std::cout << "                " << i << ": " << v.events[i] << "\n";
  }
}

// Builds every distinct state a power cut during `record` may leave, lays each out at `judged`
// in turn and notes in `verdicts` what `judge` finds wrong with it ("" for a sound state).
std::vector<CutState> JudgeEveryState(const DiskRecord& record, const std::string& judged,
                                      Verdicts& verdicts,
                                      const std::function<std::string(const std::string&)>& judge) {
  NoteCalls(verdicts, record);
  verdicts.cuts = static_cast<int>(record.events.size()) + 1;
  std::vector<CutState> states = BuildCutStates(record, {Seed(), kRandomPerCut}, &verdicts.built);
  verdicts.distinct = static_cast<int>(states.size());
  for (const CutState& state : states) {
    std::filesystem::remove_all(judged);
    std::filesystem::create_directories(judged);
    LayOut(record, state, judged);
    const std::string fault = judge(judged);
    if (!fault.empty()) NoteBad(verdicts, record, state, fault, "");
  }
  return states;
}

// Records `layout`'s job and judges every state; the real programs run on a seeded sample when
// `programs` is given.
Verdicts JudgeLayout(const LogLayout& layout, int drop_flush, ProgramHome* programs,
                     DiskRecord* recorded = nullptr) {
  Verdicts verdicts;
  ScopedTempDir temp("power_cut");
  const std::string root = temp / "rec";
  std::filesystem::create_directories(root);
  LayHome(layout, root);
  const LogFacts facts = FactsOf(root + "/home/VEXALIST.DAT");
  const DiskRecord record = RecordJob(layout, root, drop_flush);
  if (recorded != nullptr) *recorded = record;
  const std::vector<CutState> states =
      JudgeEveryState(record, temp / "judged", verdicts, [&](const std::string& judged) {
        return JudgeLog(layout, judged, facts);
      });
  if (programs != nullptr) {
    std::vector<std::size_t> order(states.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(Seed()));
    for (std::size_t i = 0; i < order.size() && i < kProgramStatesPerLayout; ++i) {
      const CutState& state = states[order[i]];
      ++verdicts.run;
      const std::string fault = programs->Judge(layout, record, state);
      if (!fault.empty()) {
        ++verdicts.run_bad;
        NoteBad(verdicts, record, state, fault, "the next runs: ");
      }
    }
  }
  return verdicts;
}

class PowerCut : public ::testing::Test {
 protected:
  void SetUp() override { Seed(); }

  // Every layout at `place`: 0 bad states each.
  void JudgeEveryLayout(Place place, const std::string& where) {
    JudgeEach(LayoutsAt(place, where));
  }

  // Each layout: 0 bad states, judged in this process and, as root, by the real programs.
  void JudgeEach(const std::vector<LogLayout>& layouts) {
    std::unique_ptr<ProgramHome> programs;
    if (geteuid() == 0 && std::string_view(VEXA_TEST_EMULATOR).empty()) {
      programs = std::make_unique<ProgramHome>();
    } else {
      std::cout << "[ power cut ] the real programs' runs as other accounts need root (and no "
                   "emulator): judged in this process only\n";
    }
    for (const LogLayout& layout : layouts) {
      const Verdicts verdicts = JudgeLayout(layout, -1, programs.get());
      PrintSummary(layout.name, verdicts);
      EXPECT_EQ(verdicts.bad_count, 0)
          << layout.name << ": " << verdicts.bad_count << " bad states of " << verdicts.distinct;
    }
  }
};

TEST_F(PowerCut, RewriteByRenameLeavesTheOldLogOrTheNew) {
  JudgeEveryLayout(Place::kRename, "by rename");
}

TEST_F(PowerCut, RewriteInPlaceOfAnotherAccountsLogLeavesTheOldLogOrTheNew) {
  JudgeEveryLayout(Place::kOtherAccount, "in place, another account's log");
}

TEST_F(PowerCut, RewriteInPlaceOfALogBehindASymbolicLinkLeavesTheOldLogOrTheNew) {
  JudgeEveryLayout(Place::kSymbolicLink, "in place, behind a symbolic link");
}

TEST_F(PowerCut, RewriteInPlaceOfALogWithASecondNameLeavesTheOldLogOrTheNew) {
  JudgeEveryLayout(Place::kSecondName, "in place, a second hard link");
}

// An earlier version's journal is settled as that version settled it, by any writer's open: a
// power cut during that settling leaves the same log, never a torn one or zero records.
TEST_F(PowerCut, EarlierVersionsJournalSettlesToTheSameLog) {
  JudgeEach({EarlierJournal("an earlier version's complete journal, small log", 8, "COMPLETE"),
             EarlierJournal("an earlier version's complete journal, 2000 records", 2000, "COMPLETE"),
             EarlierJournal("an earlier version's unfinished journal, small log", 8, "WRITING "),
             EarlierJournal("an earlier version's unfinished journal, 2000 records", 2000, "WRITING "),
             EarlierJournal("an earlier version's tail move, small log", 8, "MOVETAIL"),
             EarlierJournal("an earlier version's tail move, 2000 records", 2000, "MOVETAIL")});
}

// --- Bulletins -----------------------------------------------------------------------------------

std::string BulletinBytes(int lines, const std::string& word) {
  std::string bytes = "\x1b[0m\r\n";
  for (int i = 0; i < lines; ++i) bytes += " \x1b[1;37m" + word + std::to_string(i) + ".ZIP\r\n";
  return bytes;
}

struct BulletinCase {
  std::string name;
  bool old_present;
  std::string old_bytes = BulletinBytes(40, "OLD");
  std::string new_bytes = BulletinBytes(400, "NEW");
};

// Records the bulletin's write through the bulletin writer; gives its old and final facts.
DiskRecord RecordBulletin(const BulletinCase& bulletin, const std::string& root, int drop_flush,
                          LogFacts* old_facts, LogFacts* new_facts) {
  const std::string home = root + "/home";
  std::filesystem::create_directories(home);
  chmod(home.c_str(), 0777);
  const std::string path = home + "/VEXA-1.ANS";
  if (bulletin.old_present) {
    WriteBytes(path, bulletin.old_bytes);
    chmod(path.c_str(), 0664);
    if (geteuid() == 0) {
      EXPECT_EQ(chown(path.c_str(), kOwner, kOwner), 0);
    }
    *old_facts = FactsOf(path);
  }
  DiskRecorder recorder(root);
  recorder.DropFlush(drop_flush);
  {
    TextFileWriter writer;
    EXPECT_TRUE(writer.Create(path));
    for (std::size_t at = 0; at < bulletin.new_bytes.size(); at += 1000) {
      writer.Write(std::string_view(bulletin.new_bytes).substr(at, 1000));
    }
    writer.Close();
  }
  DiskRecord record = recorder.Finish();
  EXPECT_TRUE(ReadBytes(path) == bulletin.new_bytes) << "the run did not leave the new bulletin";
  *new_facts = FactsOf(path);
  return record;
}

std::string JudgeBulletin(const BulletinCase& bulletin, const std::string& root,
                          const LogFacts& old_facts, const LogFacts& new_facts) {
  const std::string path = root + "/home/VEXA-1.ANS";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    return bulletin.old_present ? "no bulletin at all" : "";
  }
  const std::string bytes = ReadBytes(path);
  const LogFacts now = FactsOf(path);
  auto same = [&](const LogFacts& facts) {
    return now.mode == facts.mode && now.owner == facts.owner && now.group == facts.group;
  };
  if (bulletin.old_present && bytes == bulletin.old_bytes) {
    return same(old_facts) ? "" : "the old bulletin with mode " + Octal(now.mode);
  }
  if (bytes == bulletin.new_bytes) {
    return same(new_facts) ? ""
                           : "the new bulletin with mode " + Octal(now.mode) + " of " +
                                 std::to_string(now.owner) + " where the run left " +
                                 Octal(new_facts.mode) + " of " + std::to_string(new_facts.owner);
  }
  return "a bulletin of " + std::to_string(bytes.size()) + " bytes (the old has " +
         std::to_string(bulletin.old_bytes.size()) + ", the new " +
         std::to_string(bulletin.new_bytes.size()) + ")";
}

Verdicts JudgeBulletinCase(const BulletinCase& bulletin, int drop_flush,
                           DiskRecord* recorded = nullptr) {
  Verdicts verdicts;
  ScopedTempDir temp("power_cut");
  const std::string root = temp / "rec";
  std::filesystem::create_directories(root);
  LogFacts old_facts, new_facts;
  const DiskRecord record = RecordBulletin(bulletin, root, drop_flush, &old_facts, &new_facts);
  if (recorded != nullptr) *recorded = record;
  JudgeEveryState(record, temp / "judged", verdicts, [&](const std::string& judged) {
    return JudgeBulletin(bulletin, judged, old_facts, new_facts);
  });
  return verdicts;
}

TEST_F(PowerCut, ReplacedBulletinIsTheOldOneOrTheNewOneWhole) {
  const BulletinCase bulletin{"a bulletin replaced", true};
  const Verdicts verdicts = JudgeBulletinCase(bulletin, -1);
  PrintSummary(bulletin.name, verdicts);
  EXPECT_EQ(verdicts.bad_count, 0);
}

TEST_F(PowerCut, NewBulletinIsNoneOrTheNewOneWhole) {
  const BulletinCase bulletin{"a bulletin new", false};
  const Verdicts verdicts = JudgeBulletinCase(bulletin, -1);
  PrintSummary(bulletin.name, verdicts);
  EXPECT_EQ(verdicts.bad_count, 0);
}

// --- Every flush is one a power cut needs -------------------------------------------------------

// Takes out each flush a run makes, one at a time (it goes to the system, but the recorder keeps
// it from the disk), and says whether bad states then appear that did not with it: a flush whose
// removal adds none is reported as not needed, for a person to judge. The test fails when no
// flush of a run that makes some is needed: the judge would then not see a flush taken out.
class FlushTaken : public PowerCut {
 protected:
  template <typename Judge>
  void Sweep(const std::string& name, Judge judge) {
    DiskRecord record;
    const Verdicts with_all = judge(-1, &record);
    std::vector<std::string> flushes;
    for (const DiskEvent& event : record.events) {
      if (event.kind == DiskEvent::kDataFlush || event.kind == DiskEvent::kFullFlush ||
          event.kind == DiskEvent::kDirectoryFlush) {
        flushes.push_back(DescribeEvent(event));
      }
    }
    std::cout << "[ flushes   ] " << name << ": " << flushes.size() << " flushes, "
              << with_all.bad_count << " bad states with all of them\n";
    int needed = 0;
    for (std::size_t n = 0; n < flushes.size(); ++n) {
      const Verdicts without = judge(static_cast<int>(n), nullptr);
      int added = 0;
      std::string example;
      for (const auto& [hash, line] : without.bad) {
        if (with_all.bad.count(hash)) continue;
        if (added++ == 0) example = line;
      }
      std::cout << "              flush " << n << " (" << flushes[n] << "): "
                << (added > 0 ? "needed, " + std::to_string(added) + " bad states without it"
                              : std::string("NOT NEEDED: no bad state without it"))
                << "\n";
      if (added > 0) std::cout << "                e.g. " << example << "\n";
      needed += added > 0;
    }
    if (flushes.empty())
      std::cout << "              (the run makes no flush at all)\n";
    else
      EXPECT_GT(needed, 0) << name << ": no flush taken out gives a bad state";
  }
};

TEST_F(FlushTaken, OutOfARewriteShowsBadStates) {
  std::vector<LogLayout> layouts = LayoutsAt(Place::kOtherAccount, "in place");
  layouts.push_back(DayChange("day change, 2000 records, by rename", Place::kRename, 2000, false));
  for (const LogLayout& layout : layouts) {
    Sweep(layout.name,
          [&](int drop, DiskRecord* record) { return JudgeLayout(layout, drop, nullptr, record); });
  }
}

TEST_F(FlushTaken, OutOfABulletinShowsBadStates) {
  for (const bool old_present : {true, false}) {
    const BulletinCase bulletin{old_present ? "a bulletin replaced" : "a bulletin new",
                                old_present};
    Sweep(bulletin.name,
          [&](int drop, DiskRecord* record) { return JudgeBulletinCase(bulletin, drop, record); });
  }
}

}  // namespace
}  // namespace vexa
