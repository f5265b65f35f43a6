// Reliability of the upload log end to end: many nodes at once, runs killed at random instants,
// and a full disk. Nothing recorded may be lost, and the log is never left torn.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_harness.h"

namespace vexa::e2e {
namespace {

constexpr const char* kLoggerTitle = "Vexarium v1.0";
constexpr const char* kBulletinTitle = "Make VEXA bull v1.1";

std::string Keep(const std::string& log, const std::function<bool(const std::string&)>& keep) {
  std::string kept;
  std::string record;
  for (std::size_t at = 0; at + 26 <= log.size(); at += 26) {
    record.assign(log, at, 26);
    if (keep(record)) kept += record;
  }
  return kept;
}

// What a recording does to `log`: a log whose last record is not today's is cut down to
// yesterday's records first.
std::string AfterRecording(const std::string& log, const std::string& record) {
  if (log.size() >= 26 && DateOf(log.substr(log.size() - 26)) == Today()) return log + record;
  const std::string yesterday = Yesterday();  // each call reads the time zone again
  return Keep(log, [&yesterday](const std::string& r) { return DateOf(r) == yesterday; }) + record;
}

// Where two byte strings first differ, for failure messages.
std::string FirstDifference(const std::string& got, const std::string& want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  std::ostringstream text;
  text << got.size() << " bytes against " << want.size() << ", first difference at byte " << at;
  return text.str();
}

// --- Stress: eight nodes, bulletin makers and a removal at the same moment -------------------

constexpr int kNodes = 8;
constexpr int kWaves = 10;
constexpr int kRemovalWave = 4;
constexpr int kBulletinNodes[] = {8, 9};
constexpr int kBulletinConferences[] = {5, 7};

int NodeConference(int node) { return node % 2 == 0 ? 5 : 7; }
std::string UploadBase(int node, int wave) {
  return "n" + std::to_string(node) + "w" + std::to_string(wave);
}

// A run's arguments with the node switch in place 10.
std::vector<std::string> OnNode(std::vector<std::string> args, int node) {
  return WithSwitches(std::move(args), {"-N" + std::to_string(node)});
}

struct Listed {
  std::string colour;
  std::string name;
  bool operator==(const Listed&) const = default;
};

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (std::size_t at = text.find(separator); at != std::string::npos;
       at = text.find(separator, from)) {
    pieces.push_back(text.substr(from, at - from));
    from = at + separator.size();
  }
  pieces.push_back(text.substr(from));
  return pieces;
}

// Reads a pair of bulletins back into the names they list; false with `fault` set when either
// is not a whole bulletin or the two disagree.
bool ReadBulletins(const std::string& ansi, const std::string& plain, std::vector<Listed>* listed,
                   std::string* fault) {
  const auto fail = [fault](const std::string& why) {
    *fault = why;
    return false;
  };
  listed->clear();
  if (ansi.compare(0, kReset.size(), kReset) != 0) return fail("ANSI bulletin's start");
  if (plain.compare(0, 2, "\r\n") != 0) return fail("plain bulletin's start");
  if (ansi == kReset) {
    if (plain != "\r\n\r\n\r\n") return fail("plain bulletin of no names");
    return true;
  }
  const std::string ansi_end = kReset + "\r\n";
  if (ansi.size() < kReset.size() + ansi_end.size() ||
      ansi.compare(ansi.size() - ansi_end.size(), ansi_end.size(), ansi_end) != 0) {
    return fail("ANSI bulletin's closing lines");
  }
  if (plain.size() < 6 || plain.compare(plain.size() - 4, 4, "\r\n\r\n") != 0) {
    return fail("plain bulletin's closing lines");
  }
  const std::vector<std::string> ansi_lines =
      Split(ansi.substr(kReset.size(), ansi.size() - kReset.size() - ansi_end.size()), kReset);
  const std::vector<std::string> plain_lines = Split(plain.substr(2, plain.size() - 6), "\r\n");
  if (ansi_lines.size() != plain_lines.size()) return fail("line counts differ");
  for (std::size_t line = 0; line < ansi_lines.size(); ++line) {
    const std::string& a = ansi_lines[line];
    const std::string& p = plain_lines[line];
    const std::size_t entries = a.size() / 20;
    const bool last = line + 1 == ansi_lines.size();
    if (a.size() % 20 != 0 || entries == 0 || entries > 6 || (!last && entries != 6) ||
        p.size() != entries * 13) {
      return fail("line " + std::to_string(line) + " is not whole");
    }
    for (std::size_t e = 0; e < entries; ++e) {
      const std::string entry = a.substr(e * 20, 20);
      if (entry[0] != ' ' || p[e * 13] != ' ' || p.substr(e * 13 + 1, 12) != entry.substr(8)) {
        return fail("entry " + std::to_string(e) + " of line " + std::to_string(line));
      }
      listed->push_back({entry.substr(1, 7), entry.substr(8)});
    }
  }
  return true;
}

// The log before the stress: the first recording cuts it to yesterday's records, and the
// removal takes conference 5's GONE.ZIP out while the loggers append.
struct StressLog {
  std::string old1 = LogRecord(DaysAgo(3), 5, Stored("old1"));
  std::string y1 = LogRecord(Yesterday(), 5, Stored("y1"));
  std::string gone5 = LogRecord(Yesterday(), 5, Stored("gone"));
  std::string old2 = LogRecord(DaysAgo(2), 7, Stored("old2"));
  std::string y2 = LogRecord(Yesterday(), 7, Stored("y2"));
  std::string gone7 = LogRecord(Yesterday(), 7, Stored("gone"));
};

// What the stress did, for its report.
struct StressTally {
  int uploads_tried = 0;
  int bulletins_made = 0;
  int removals = 0;
  int message5 = 0;  // messages of a log held too long
  double longest = 0;
  std::string longest_what;
};

// One wave's runs, what each is ("logger", "bulletin", "removal").
struct Wave {
  std::vector<Invocation> runs;
  std::vector<std::string> what;
};

// The bulletins of kBulletinConferences after a wave: ANSI and plain.
using WaveBulletins = std::vector<std::pair<std::string, std::string>>;

// CONFER.CFG, the settings, node files 0 to 9, the log of `before` and the file of every upload,
// so that each bulletin entry's colour tells its day.
void SetUpStressHome(const BbsHome& bbs, const StressLog& before) {
  bbs.MakeDir("upload");
  std::string confer;
  for (int n = 1; n <= 7; ++n) {
    confer += ConferenceRecordBytes("Conf " + std::to_string(n), bbs.Path("upload") + "/");
  }
  bbs.WriteFile("home/CONFER.CFG", confer);
  bbs.WriteFile("work/VEXAPOST.INI", kBulletinSettings);
  for (int node = 0; node <= 9; ++node) bbs.WriteNodeFiles(node, NodeFiles{});
  bbs.WriteLog({before.old1, before.y1, before.gone5, before.old2, before.y2, before.gone7});
  for (const char* base : {"old1", "y1", "gone", "old2", "y2"}) {
    bbs.WriteFile("upload/" + std::string(base) + ".zip", std::string(100, 'x'));
  }
  for (int wave = 0; wave < kWaves; ++wave) {
    for (int node = 0; node < kNodes; ++node) {
      bbs.WriteFile("upload/" + UploadBase(node, wave) + ".zip", std::string(100, 'x'));
    }
  }
}

// A logger on every node, a bulletin maker for each bulletin conference and, in the removal
// wave, the removal: in a start order of the wave's own, so that every kind of run gets to be
// first.
Wave WaveOfRuns(int wave, StressTally& tally) {
  Wave w;
  for (int node = 0; node < kNodes; ++node) {
    w.runs.push_back(
        {kVexalist,
         OnNode({std::to_string(NodeConference(node)), UploadBase(node, wave) + ".zip"}, node)});
    w.what.push_back("logger");
    ++tally.uploads_tried;
  }
  for (int i = 0; i < 2; ++i) {
    w.runs.push_back(
        {kVexapost, OnNode({std::to_string(kBulletinConferences[i])}, kBulletinNodes[i])});
    w.what.push_back("bulletin");
    ++tally.bulletins_made;
  }
  if (wave == kRemovalWave) {
    w.runs.push_back({kVexalist, OnNode({"5", "gone.zip", "-d"}, 9)});
    w.what.push_back("removal");
    ++tally.removals;
  }
  const auto turn = static_cast<std::ptrdiff_t>((wave * 3) % w.runs.size());
  std::rotate(w.runs.begin(), w.runs.begin() + turn, w.runs.end());
  std::rotate(w.what.begin(), w.what.begin() + turn, w.what.end());
  return w;
}

// Every run of the wave ended well and said what its kind says: a logger nothing, the removal
// and a bulletin maker their last line.
void ExpectWaveRunsEndedWell(const BbsHome& bbs, int wave, const Wave& w,
                             const std::vector<RunResult>& results, StressTally& tally) {
  for (std::size_t i = 0; i < results.size(); ++i) {
    const RunResult& r = results[i];
    SCOPED_TRACE("wave " + std::to_string(wave) + ", " + w.what[i] + " " + w.runs[i].args[0] + " " +
                 (w.runs[i].args.size() > 1 ? w.runs[i].args[1] : ""));
    if (r.seconds > tally.longest) {
      tally.longest = r.seconds;
      tally.longest_what = w.what[i] + " in wave " + std::to_string(wave);
    }
    tally.message5 += CountOf(r.out, "Can't create") + CountOf(r.out, "Can't find") +
                      CountOf(r.out, "Can not open");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(CountOf(r.out, "run-time error"), 0) << r.out;
    EXPECT_EQ(CountOf(r.out, "Can't create"), 0) << "after " << Seconds(r.seconds) << r.out;
    if (w.what[i] == "logger") {
      EXPECT_EQ(r.out, "") << "after " << Seconds(r.seconds);
    } else if (w.what[i] == "removal") {
      const std::string deleting = "  Deleting GONE.ZIP from conference 5\n";
      EXPECT_EQ(CountOf(r.out, kLoggerTitle), 1) << r.out;
      ASSERT_GE(r.out.size(), deleting.size()) << r.out;
      EXPECT_EQ(r.out.substr(r.out.size() - deleting.size()), deleting) << r.out;
    } else {
      const std::string creating =
          "  Creating " + bbs.home() + "/VEXA-" + w.runs[i].args[0] + ".ANS/ASC...\n";
      EXPECT_EQ(CountOf(r.out, kBulletinTitle), 1) << r.out;
      ASSERT_GE(r.out.size(), creating.size()) << r.out;
      EXPECT_EQ(r.out.substr(r.out.size() - creating.size()), creating)
          << "after " << Seconds(r.seconds) << r.out;
    }
  }
}

WaveBulletins ReadWaveBulletins(const BbsHome& bbs) {
  WaveBulletins bulletins;
  for (int conference : kBulletinConferences) {
    const std::string typed = std::to_string(conference);
    bulletins.push_back(
        {bbs.ReadFile("home/VEXA-" + typed + ".ANS"), bbs.ReadFile("home/VEXA-" + typed + ".ASC")});
  }
  return bulletins;
}

// Every upload exactly once behind yesterday's records, GONE.ZIP of conference 5 removed.
void ExpectEveryUploadOnceBehindYesterdays(const std::string& log, const StressLog& before,
                                           const StressTally& tally, const BbsHome& bbs) {
  ASSERT_EQ(log.size() % 26, 0u) << log.size();
  const std::string kept = before.y1 + before.y2 + before.gone7;
  ASSERT_GE(log.size(), kept.size());
  EXPECT_EQ(log.substr(0, kept.size()), kept);
  for (int wave = 0; wave < kWaves; ++wave) {
    for (int node = 0; node < kNodes; ++node) {
      EXPECT_EQ(CountOf(log, LogRecord(Today(), static_cast<std::int16_t>(NodeConference(node)),
                                       Stored(UploadBase(node, wave)))),
                1)
          << "upload " << UploadBase(node, wave);
    }
  }
  EXPECT_EQ(log.size(), kept.size() + static_cast<std::size_t>(tally.uploads_tried) * 26);
  EXPECT_FALSE(bbs.Exists("home/VEXALIST.BAK"));
}

// Each bulletin lists the log as it stood at one instant: yesterday's uploads (GONE.ZIP until
// it is removed), then today's in the order of the final log, at least those of the waves
// before it and at most those of its own wave too.
void ExpectEachBulletinListsOneInstant(const std::string& log, const StressLog& before,
                                       const std::vector<WaveBulletins>& bulletins) {
  const std::vector<std::string> final_records = Records(log);
  for (std::size_t i = 0; i < 2; ++i) {
    const int conference = kBulletinConferences[i];
    std::vector<Listed> yesterday_before;
    std::vector<Listed> yesterday_after;
    for (const std::string& r : {before.y1, before.gone5, before.y2, before.gone7}) {
      if (ConferenceOf(r) != conference) continue;
      yesterday_before.push_back({kYesterdayColour, NameOf(r)});
      if (r != before.gone5) yesterday_after.push_back({kYesterdayColour, NameOf(r)});
    }
    std::vector<Listed> today;
    for (const std::string& r : final_records) {
      if (ConferenceOf(r) == conference && DateOf(r) == Today()) {
        today.push_back({kTodayColour, NameOf(r)});
      }
    }
    for (int wave = 0; wave < kWaves; ++wave) {
      SCOPED_TRACE("bulletin of conference " + std::to_string(conference) + " in wave " +
                   std::to_string(wave));
      std::vector<Listed> listed;
      std::string fault;
      const auto& [ansi, plain] = bulletins[wave][i];
      ASSERT_TRUE(ReadBulletins(ansi, plain, &listed, &fault)) << fault << "\n" << plain;
      const std::size_t per_wave = kNodes / 2;
      bool consistent = false;
      for (const auto* yesterday : {&yesterday_before, &yesterday_after}) {
        if (yesterday == &yesterday_before && wave > kRemovalWave) continue;
        if (yesterday == &yesterday_after && wave < kRemovalWave) continue;
        const std::size_t most = std::min(per_wave * (wave + 1), today.size());
        for (std::size_t k = per_wave * wave; k <= most; ++k) {
          std::vector<Listed> expected = *yesterday;
          expected.insert(expected.end(), today.begin(), today.begin() + static_cast<long>(k));
          consistent = consistent || listed == expected;
        }
      }
      EXPECT_TRUE(consistent) << "lists " << listed.size() << " names:\n" << plain;
    }
  }
}

void ReportStress(const StressTally& tally, std::chrono::steady_clock::time_point test_start) {
  const double test_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - test_start).count();
  ::testing::Test::RecordProperty("uploads_tried", tally.uploads_tried);
  ::testing::Test::RecordProperty("bulletins_made", tally.bulletins_made);
  ::testing::Test::RecordProperty("removals", tally.removals);
  ::testing::Test::RecordProperty("longest_run_ms", static_cast<int>(tally.longest * 1000));
  std::cout << "[ stress   ] " << tally.uploads_tried << " uploads tried by " << kNodes
            << " loggers in " << kWaves << " waves, beside " << tally.bulletins_made
            << " bulletin makers and " << tally.removals << " removal; longest run "
            << Seconds(tally.longest) << " (" << tally.longest_what << "), held-log messages "
            << tally.message5 << ", test " << Seconds(test_seconds) << "\n";
}

TEST(ReliabilityStress, EightNodesAtOnceLoseNoUpload) {
  const auto test_start = std::chrono::steady_clock::now();
  BbsHome bbs;
  const StressLog before;
  SetUpStressHome(bbs, before);
  StressTally tally;
  // bulletins[wave]: the bulletins after the wave.
  std::vector<WaveBulletins> bulletins;
  for (int wave = 0; wave < kWaves; ++wave) {
    const Wave w = WaveOfRuns(wave, tally);
    const std::vector<RunResult> results = bbs.RunTogether(w.runs);
    ASSERT_NO_FATAL_FAILURE(ExpectWaveRunsEndedWell(bbs, wave, w, results, tally));
    bulletins.push_back(ReadWaveBulletins(bbs));
  }
  const std::string log = bbs.Log();
  ASSERT_NO_FATAL_FAILURE(ExpectEveryUploadOnceBehindYesterdays(log, before, tally, bbs));
  ASSERT_NO_FATAL_FAILURE(ExpectEachBulletinListsOneInstant(log, before, bulletins));
  ReportStress(tally, test_start);
}

// --- Crash: the log's rewrites killed at random instants -------------------------------------

constexpr int kBigLogRecords = 300000;
constexpr int kKills = 30;      // over the run's normal duration
constexpr int kLateKills = 20;  // and around its end, where the rename is

// Yesterday's and the day before's records mixed, yesterday's last, so that a recording's day
// change keeps half; conference 5's GONE.ZIP stands among them six times.
std::string BigLog() {
  std::string log;
  log.reserve(kBigLogRecords * 26);
  const std::string yesterday = Yesterday();
  const std::string before = DaysAgo(2);
  for (int i = 0; i < kBigLogRecords; ++i) {
    const std::string& date = i % 2 == 1 ? yesterday : before;
    if (i % 50000 == 25000 || i % 50000 == 25001) {
      log += LogRecord(date, static_cast<std::int16_t>(i % 50000 == 25000 ? 5 : 6), Stored("gone"));
    } else {
      char name[16];
      std::snprintf(name, sizeof name, "N%06d", i);
      log += LogRecord(date, static_cast<std::int16_t>(1 + i % 200), Stored(name));
    }
  }
  return log;
}

std::uint64_t Seed() {
  if (const char* fixed = std::getenv("VEXA_RELIABILITY_SEED"))
    return std::strtoull(fixed, nullptr, 10);
  return std::random_device{}();
}

// A log with a second name: it is rewritten in place, through the journal.
constexpr const char* kSecondName = "home/SECOND.DAT";

// What a log holding a rewrite's journal behind `old` settles to: the journal's records once it
// says it is complete, else `old`, whose bytes must then stand untouched. Empty when the log
// holds none.
std::optional<std::string> SettledFromJournal(const std::string& log, const std::string& old) {
  const std::optional<JournalByHand> journal = ReadJournalByHand(log);
  if (!journal || journal->old_size != old.size()) return std::nullopt;
  if (journal->state == "WRITING ") {
    EXPECT_EQ(log.compare(0, old.size(), old), 0) << "the old records were touched";
  } else {
    EXPECT_EQ(journal->state, "COMPLETE");
  }
  return journal->settled;
}

// Kills `args` at random instants over a log of `old`, after each kill checking that the log
// is `old` or `done` exactly (or, with `in_place`, that a whole journal holds `done`) and that
// the next recording works on whatever was left behind.
void KillAtRandomInstants(const std::string& label, const std::vector<std::string>& args,
                          const std::string& old, const std::string& done, bool in_place = false) {
  const auto test_start = std::chrono::steady_clock::now();
  BbsHome bbs;
  const std::string next_record = LogRecord(Today(), 6, Stored("next"));

  // The run's normal duration, and proof that an undisturbed run leaves `done`.
  auto start_from_old = [&] {
    bbs.Remove("home/VEXALIST.DAT");
    bbs.Remove(kSecondName);
    bbs.WriteFile("home/VEXALIST.DAT", old);
    if (in_place) {
      ASSERT_EQ(link(bbs.Path("home/VEXALIST.DAT").c_str(), bbs.Path(kSecondName).c_str()), 0);
    }
  };
  std::vector<double> durations;
  for (int i = 0; i < 5; ++i) {
    start_from_old();
    const RunResult r = bbs.RunTogether({{kVexalist, args}}).front();
    ASSERT_EQ(r.exit_code, 0) << r.out;
    ASSERT_TRUE(bbs.Log() == done) << FirstDifference(bbs.Log(), done);
    ASSERT_FALSE(bbs.Exists("home/VEXALIST.BAK"));
    durations.push_back(r.seconds);
  }
  std::sort(durations.begin(), durations.end());
  const double duration = durations[2];

  const std::uint64_t seed = Seed();
  std::mt19937_64 random(seed);
  std::uniform_real_distribution<double> within(0.0, 1.0);
  std::map<std::string, int> outcomes;
  int kills = 0;
  for (int kill = 0; kill < kKills + kLateKills; ++kill) {
    ++kills;
    start_from_old();
    bbs.Remove("home/VEXALIST.BAK");
    // One kill at a random instant in each of a number of equal slices, so that no part of the
    // run goes without; the end's slices reach past the normal duration, since the disk's
    // flushes make the runs' lengths vary.
    const double at = kill < kKills
                          ? (kill + within(random)) / kKills * duration
                          : (0.75 + 0.5 * (kill - kKills + within(random)) / kLateKills) * duration;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", kill " + std::to_string(kill) + " at " +
                 Seconds(at));
    const RunResult r =
        bbs.RunKilledAfter(kVexalist, args, std::chrono::microseconds(static_cast<long>(at * 1e6)));
    const bool killed = r.exit_code == 128 + 9;
    if (!killed) {
      ASSERT_EQ(r.exit_code, 0) << r.out;
    }
    const std::string log = bbs.Log();
    const bool backup_left = bbs.Exists("home/VEXALIST.BAK");
    const std::optional<std::string> journal = SettledFromJournal(log, old);
    std::string settled = log;
    std::string outcome;
    if (journal) {
      // Cut short in place: the next run settles the log from its journal.
      settled = *journal;
      EXPECT_TRUE(settled == old || settled == done) << FirstDifference(settled, done);
      outcome = settled == done ? "journal of the new log" : "unfinished journal";
      EXPECT_TRUE(in_place) << "a journal where a rename was possible";
    } else if (log == old) {
      outcome = backup_left ? "old log, new log named beside it" : "old log";
      if (backup_left) {
        // Named only once complete, for the instant before the rename.
        EXPECT_TRUE(bbs.ReadFile("home/VEXALIST.BAK") == done);
      }
    } else if (log == done) {
      outcome = "new log";
      EXPECT_FALSE(backup_left);
    } else {
      ADD_FAILURE() << "neither the old log nor the new one after the kill: "
                    << FirstDifference(log, old) << " (old), " << FirstDifference(log, done)
                    << " (new)";
      outcome = "neither old nor new";
    }
    if (!killed) {
      EXPECT_EQ(outcome, "new log") << "a run that was not killed must have done its work";
    }
    ++outcomes[(killed ? "killed: " : "ended before the kill: ") + outcome];

    // Whatever was left behind, the next upload is recorded.
    const RunResult next = bbs.Run(kVexalist, {"6", "next.zip"});
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_EQ(next.out, "");
    const std::string expected = AfterRecording(settled, next_record);
    EXPECT_TRUE(bbs.Log() == expected) << FirstDifference(bbs.Log(), expected);
    EXPECT_FALSE(bbs.Exists("home/VEXALIST.BAK"));
    if (in_place) {
      EXPECT_TRUE(bbs.ReadFile(kSecondName) == bbs.Log()) << "the second name lost the log";
    }
    if (::testing::Test::HasFailure()) break;
  }

  const double test_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - test_start).count();
  std::ostringstream line;
  line << "[ crash    ] " << label << ": " << kills << " kills of a " << old.size() / 26
       << "-record log, seed " << seed << " (VEXA_RELIABILITY_SEED), normal run "
       << Seconds(duration) << ", test " << Seconds(test_seconds) << ":";
  for (const auto& [outcome, count] : outcomes) line << " " << outcome << " " << count << ";";
  std::cout << line.str() << "\n";
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  for (const auto& [outcome, count] : outcomes) {
    std::string key = outcome;
    for (char& c : key) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    ::testing::Test::RecordProperty(key, count);
  }
}

TEST(ReliabilityCrash, RecordingKilledDuringTheDayChangeLeavesOldOrNewLog) {
  const std::string old = BigLog();
  const std::string done = AfterRecording(old, LogRecord(Today(), 5, Stored("new")));
  ASSERT_EQ(done.size(), (kBigLogRecords / 2 + 1) * 26u);
  KillAtRandomInstants("recording", {"5", "new.zip"}, old, done);
}

TEST(ReliabilityCrash, RemovalKilledDuringItsRewriteLeavesOldOrNewLog) {
  const std::string old = BigLog();
  const std::string done = Keep(old, [](const std::string& r) {
    return !(ConferenceOf(r) == 5 && NameOf(r) == Stored("gone"));
  });
  ASSERT_EQ(done.size(), old.size() - 6 * 26);
  KillAtRandomInstants("removal", {"5", "gone.zip", "-d"}, old, done);
}

// A log with a second name is rewritten in place through the journal: a kill at any instant
// leaves the old log, the new one, or a whole journal that the next run copies back.
TEST(ReliabilityCrash, InPlaceDayChangeKilledLeavesOldNewOrAJournalThatSettles) {
  const std::string old = BigLog();
  const std::string done = AfterRecording(old, LogRecord(Today(), 5, Stored("new")));
  KillAtRandomInstants("in-place recording", {"5", "new.zip"}, old, done, /*in_place=*/true);
}

// --- Full disk: the BBS home on a small tmpfs ------------------------------------------------

constexpr std::size_t kPage = 4096;  // tmpfs gives a file its space in whole pages

class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Small, so that filling it takes a moment.
    if (mount("none", bbs_.home().c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) {
      GTEST_SKIP() << "this full-disk test needs root to mount a tmpfs on the BBS home (mount: "
                   << std::strerror(errno) << ")";
    }
    mounted_ = true;
  }

  void TearDown() override {
    if (!mounted_) return;
    if (HasFailure()) {
      // The tmpfs goes with the unmount: keep what the programs left, beside the filler.
      bbs_.MakeDir("kept-home");
      for (const std::string& name : bbs_.List("home")) {
        if (name != "FILLER") bbs_.WriteFile("kept-home/" + name, bbs_.ReadFile("home/" + name));
      }
    }
    if (umount(bbs_.home().c_str()) != 0) umount2(bbs_.home().c_str(), MNT_DETACH);
  }

  std::uint64_t FreePages() const {
    struct statvfs info {};
    if (statvfs(bbs_.home().c_str(), &info) != 0) return ~0ull;
    return info.f_bavail * info.f_frsize / kPage;
  }

  // Fills the disk with a filler file, then frees exactly `pages` pages of it.
  void FillLeaving(std::uint64_t pages) {
    const std::string path = bbs_.Path("home/FILLER");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string chunk(16 * kPage, 'F');
    std::uint64_t size = 0;
    ssize_t n = 0;
    while ((n = write(fd, chunk.data(), chunk.size())) > 0) size += static_cast<std::uint64_t>(n);
    const int err = errno;
    const std::uint64_t free_when_full = FreePages();
    // Cut back by whole pages: tmpfs hands back exactly those.
    const bool cut =
        size >= pages * kPage && ftruncate(fd, static_cast<off_t>(size - pages * kPage)) == 0;
    close(fd);
    ASSERT_EQ(err, ENOSPC);
    ASSERT_EQ(free_when_full, 0u) << "the filler did not fill the disk";
    ASSERT_TRUE(cut) << "a filler of " << size << " bytes cannot free " << pages << " pages";
    ASSERT_EQ(FreePages(), pages);
  }

  void FreeTheDisk() { bbs_.Remove("home/FILLER"); }

  ino_t InodeOf(const std::string& relative) const {
    struct stat info {};
    stat(bbs_.Path(relative).c_str(), &info);
    return info.st_ino;
  }

  // Banner, `message`, then the run-time failure report naming the full disk; exit code 0.
  static void ExpectDiskWriteError(const RunResult& r, const std::string& message) {
    EXPECT_EQ(r.exit_code, 0);
    const std::size_t said = message.empty() ? 0 : r.out.find(message);
    const std::size_t report = r.out.find("  PCEKiT has intercepted a run-time error!");
    EXPECT_NE(said, std::string::npos) << r.out;
    EXPECT_NE(report, std::string::npos) << r.out;
    EXPECT_LT(said, report) << r.out;
    EXPECT_NE(r.out.find(std::string(kDiskWriteError) + "\n", report), std::string::npos) << r.out;
  }

  bool mounted_ = false;
  BbsHome bbs_;
};

// A log of `records` records dated by `date_of`, conference 5's GONE.ZIP at every hundredth
// place.
std::string PlainLog(int records, const std::function<std::string(int)>& date_of) {
  std::string log;
  for (int i = 0; i < records; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d", i);
    log += LogRecord(date_of(i), static_cast<std::int16_t>(i % 100 == 50 ? 5 : 1 + i % 9),
                     Stored(i % 100 == 50 ? "gone" : name));
  }
  return log;
}

TEST_F(FullDiskTest, AppendThatDoesNotFitLeavesTheLogAsItWas) {
  const std::string record = LogRecord(Today(), 5, Stored("new"));
  // 156 records leave room for one more in the log's last page; 157 do not.
  for (int records : {157, 156}) {
    const bool fits = (records * 26) % kPage + 26 <= kPage;
    SCOPED_TRACE(std::to_string(records) + " records, " + (fits ? "fits" : "does not fit"));
    const std::string today = Today();
    const std::string old = PlainLog(records, [&today](int) { return today; });
    bbs_.WriteFile("home/VEXALIST.DAT", old);
    ASSERT_NO_FATAL_FAILURE(FillLeaving(0));
    const RunResult r = bbs_.Run(kVexalist, {"5", "new.zip"});
    if (fits) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(bbs_.Log(), old + record);
    } else {
      ExpectDiskWriteError(r, "");
      EXPECT_TRUE(bbs_.Log() == old) << FirstDifference(bbs_.Log(), old);
      FreeTheDisk();
      EXPECT_EQ(bbs_.Run(kVexalist, {"5", "new.zip"}).out, "");
      EXPECT_EQ(bbs_.Log(), old + record);
    }
    FreeTheDisk();
  }
}

// The rewrites of the day change and of a removal, with no room at all for the new log, room
// for only part of it, or (for a recording) room for the records kept but not the new one.
TEST_F(FullDiskTest, RewriteThatDoesNotFitNeverReplacesTheLog) {
  // 5041 of the records are yesterday's: 131066 bytes, 6 short of 32 whole pages.
  const std::string yesterday = Yesterday();
  const std::string before = DaysAgo(2);
  const std::string old = PlainLog(10082, [&](int i) { return i % 2 == 1 ? yesterday : before; });
  const std::string kept =
      Keep(old, [&yesterday](const std::string& r) { return DateOf(r) == yesterday; });
  const std::uint64_t kept_pages = (kept.size() + kPage - 1) / kPage;
  ASSERT_LT(kPage * kept_pages - kept.size(), 26u);
  const std::string recorded = kept + LogRecord(Today(), 5, Stored("new"));
  const std::string removed =
      Keep(old, [](const std::string& r) { return NameOf(r) != Stored("gone"); });
  const std::string deleting = "  Deleting GONE.ZIP from conference 5\n";
  struct Case {
    std::vector<std::string> args;
    std::uint64_t free_pages;
    std::string message;  // printed before the failure
    std::string done;     // the log after the same run on a disk with room
  };
  const std::vector<Case> cases = {
      {{"5", "new.zip"}, 0, "", recorded},
      {{"5", "new.zip"}, 30, "", recorded},
      // The kept records would fit, but the new record goes into the backup with them.
      {{"5", "new.zip"}, kept_pages, "", recorded},
      {{"5", "gone.zip", "-d"}, 0, deleting, removed},
      {{"5", "gone.zip", "-d"}, 30, deleting, removed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : "") + ", " +
                 std::to_string(c.free_pages) + " pages free");
    bbs_.WriteFile("home/VEXALIST.DAT", old);
    bbs_.Remove("home/VEXALIST.BAK");
    ASSERT_NO_FATAL_FAILURE(FillLeaving(c.free_pages));
    ASSERT_GT((c.done.size() + kPage - 1) / kPage, c.free_pages) << "the new log would fit";
    const ino_t inode = InodeOf("home/VEXALIST.DAT");
    const RunResult r = bbs_.Run(kVexalist, c.args);
    ExpectDiskWriteError(r, c.message);
    EXPECT_TRUE(bbs_.Log() == old) << FirstDifference(bbs_.Log(), old);
    EXPECT_EQ(InodeOf("home/VEXALIST.DAT"), inode) << "the log was replaced";
    // The new log had no name yet: nothing of it is left beside the log.
    EXPECT_FALSE(bbs_.Exists("home/VEXALIST.BAK"));

    // With room again, the next run does its work.
    FreeTheDisk();
    const RunResult again = bbs_.Run(kVexalist, c.args);
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_EQ(CountOf(again.out, "run-time error"), 0) << again.out;
    EXPECT_TRUE(bbs_.Log() == c.done) << FirstDifference(bbs_.Log(), c.done);
    EXPECT_FALSE(bbs_.Exists("home/VEXALIST.BAK"));
  }
}

TEST_F(FullDiskTest, BulletinOnAFullDiskLeavesTheLogUntouched) {
  bbs_.WriteFile("work/VEXAPOST.INI", kBulletinSettings);
  std::string confer;
  for (int n = 1; n <= 5; ++n) confer += ConferenceRecordBytes("Conf", bbs_.Path("nowhere") + "/");
  bbs_.WriteFile("home/CONFER.CFG", confer);
  // 3000 missing uploads: an ANSI bulletin of 60 KB and a plain one of 39 KB.
  const std::string today = Today();
  std::string log;
  std::string ansi = kReset;
  std::string plain = "\r\n";
  for (int i = 0; i < 3000; ++i) {
    const std::string name = Stored("u" + std::to_string(i));
    log += LogRecord(today, 5, name);
    if (i != 0 && i % 6 == 0) {
      ansi += kReset;
      plain += "\r\n";
    }
    ansi += " " + kMissingColour + name;
    std::string lower = name;
    for (char& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    plain += " " + lower;
  }
  ansi += kReset + "\r\n";
  plain += "\r\n\r\n";
  bbs_.WriteFile("home/VEXALIST.DAT", log);
  struct stat before {};
  stat(bbs_.Path("home/VEXALIST.DAT").c_str(), &before);
  const std::string creating = "  Creating " + bbs_.home() + "/VEXA-5.ANS/ASC...";

  for (std::uint64_t free_pages : {0u, 5u}) {
    SCOPED_TRACE(std::to_string(free_pages) + " pages free");
    bbs_.Remove("home/VEXA-5.ANS");
    bbs_.Remove("home/VEXA-5.ASC");
    ASSERT_NO_FATAL_FAILURE(FillLeaving(free_pages));
    ASSERT_GT((ansi.size() + plain.size()) / kPage, free_pages) << "the bulletins would fit";
    const RunResult r = bbs_.Run(kVexapost, {"5"});
    ExpectDiskWriteError(r, creating);
    EXPECT_EQ(CountOf(r.out, kBulletinTitle), 1) << r.out;
    // Cut short, but what stands in them is the bulletins' beginning.
    const std::string ansi_left = bbs_.ReadFile("home/VEXA-5.ANS");
    const std::string plain_left = bbs_.ReadFile("home/VEXA-5.ASC");
    EXPECT_EQ(ansi_left, ansi.substr(0, ansi_left.size()));
    EXPECT_EQ(plain_left, plain.substr(0, plain_left.size()));
    EXPECT_TRUE(ansi_left.size() < ansi.size() || plain_left.size() < plain.size());
    FreeTheDisk();
  }
  EXPECT_TRUE(bbs_.Log() == log) << FirstDifference(bbs_.Log(), log);
  struct stat after {};
  stat(bbs_.Path("home/VEXALIST.DAT").c_str(), &after);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // With room again the bulletins come out whole.
  const RunResult r = bbs_.Run(kVexapost, {"5"});
  EXPECT_EQ(CountOf(r.out, "run-time error"), 0) << r.out;
  EXPECT_EQ(bbs_.ReadFile("home/VEXA-5.ANS"), ansi);
  EXPECT_EQ(bbs_.ReadFile("home/VEXA-5.ASC"), plain);
}

}  // namespace
}  // namespace vexa::e2e
