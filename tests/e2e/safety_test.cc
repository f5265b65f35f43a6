// Safety of the shared files end to end: the day across midnight and across nodes whose clocks
// differ, the log's identity through its rewrites, links planted where the programs open files,
// special files, a file-size limit, whole bulletins for every reader, and loggers beside a long
// bulletin run. Every run is the real program in a fresh BBS home; clocks are set per run with
// TZ, and accounts with the harness's ChildOptions.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/e2e/e2e_harness.h"

namespace vexa::e2e {
namespace {

using SystemClock = std::chrono::system_clock;
using std::chrono::milliseconds;

constexpr const char* kFailureReport = "  PCEKiT has intercepted a run-time error!";

// Accounts the tests run programs as; none of them needs to exist in /etc/passwd.
constexpr int kOwner = 4242;    // owns the log
constexpr int kOther = 4243;    // another account with its own group
constexpr int kMember = 4244;   // in the owner's group
constexpr int kNobody = 65534;  // owns the planted links

std::string Join(const std::vector<std::string>& records) {
  std::string bytes;
  for (const std::string& r : records) bytes += r;
  return bytes;
}

// The log as one line per record, for failure messages.
std::string Describe(const std::string& log) {
  std::ostringstream text;
  text << log.size() << " bytes:";
  for (const std::string& r : Records(log)) {
    text << "\n  " << DateOf(r) << " " << ConferenceOf(r) << " " << NameOf(r);
  }
  if (log.size() % 26 != 0) text << "\n  and " << log.size() % 26 << " bytes of a torn record";
  return text.str();
}

// --- Clocks --------------------------------------------------------------------------------

// A POSIX TZ whose local time is `east` seconds ahead of UTC (behind when negative).
std::string Zone(long east) {
  const long a = east < 0 ? -east : east;
  char text[32];
  std::snprintf(text, sizeof text, "VXA%c%02ld:%02ld:%02ld", east < 0 ? '+' : '-', a / 3600,
                a / 60 % 60, a % 60);
  return text;
}

ChildOptions Clock(long east) {
  ChildOptions options;
  options.env["TZ"] = Zone(east);
  return options;
}

// The offset east of UTC, 0 to 86399 s, under which the moment `utc` reads `second_of_day`.
long OffsetFor(std::time_t utc, long second_of_day) {
  return ((second_of_day - static_cast<long>(utc % 86400)) % 86400 + 86400) % 86400;
}

// The date stamp that the moment `utc` has under a clock `east` seconds ahead of UTC.
std::string LocalStamp(std::time_t utc, long east) {
  const std::time_t local = utc + east;
  std::tm t{};
  gmtime_r(&local, &t);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return text;
}

std::time_t WholeSeconds(SystemClock::time_point t) {
  return static_cast<std::time_t>(
      std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
}

// The start of the second after the next one: time to set things up before it comes.
SystemClock::time_point SecondAfterNext() {
  return SystemClock::time_point(std::chrono::seconds(WholeSeconds(SystemClock::now()) + 2));
}

// The log locked from the test as another node holds it (the programs use flock).
class HeldLog {
 public:
  explicit HeldLog(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) Release();
  }
  ~HeldLog() { Release(); }
  bool held() const { return fd_ >= 0; }
  // What another node's rewrite would leave, written in place while the lock is held.
  bool Replace(const std::string& bytes) {
    return ftruncate(fd_, 0) == 0 &&
           pwrite(fd_, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A logger that started at 23:59:59.3 by its clock waits for a log held across midnight. Another
// node's day change at 00:00 left the old day's records and one of the new day; or nobody
// recorded, and the waiting logger's own upload is the new day's first.
TEST(SafetyMidnight, LoggerWaitingForTheLogAcrossMidnightLosesNothing) {
  for (bool other_node_recorded : {true, false}) {
    SCOPED_TRACE(other_node_recorded ? "another node recorded at 00:00"
                                     : "the waiting logger is the new day's first");
    BbsHome bbs;
    NoRealPorts(bbs);
    const SystemClock::time_point start = SecondAfterNext();
    const std::time_t t = WholeSeconds(start);
    const long east = OffsetFor(t, 86399);  // 23:59:59 at `start`, midnight a second later
    const std::string day_before = LocalStamp(t - 86400, east);
    const std::string old_day = LocalStamp(t, east);
    const std::string new_day = LocalStamp(t + 1, east);
    ASSERT_NE(old_day, new_day);
    const std::string a = LogRecord(day_before, 5, Stored("a"));
    const std::string b = LogRecord(old_day, 5, Stored("b"));
    const std::string c = LogRecord(old_day, 7, Stored("c"));
    const std::string d = LogRecord(old_day, 5, Stored("d"));
    const std::string x = LogRecord(new_day, 7, Stored("x"));
    const std::string late = LogRecord(new_day, 5, Stored("late"));
    bbs.WriteLog({a, b, c, d});

    HeldLog held(bbs.Path("home/VEXALIST.DAT"));
    ASSERT_TRUE(held.held());
    std::this_thread::sleep_until(start + milliseconds(300));
    RunningProgram logger = bbs.StartRun(kVexalist, {"5", "late.zip"}, Clock(east));
    std::this_thread::sleep_until(start + milliseconds(1100));
    std::string expected = b + c + d + late;
    if (other_node_recorded) {
      ASSERT_TRUE(held.Replace(b + c + d + x));
      expected = b + c + d + x + late;
    }
    std::this_thread::sleep_until(start + milliseconds(1400));
    EXPECT_FALSE(logger.Ended()) << "the logger did not wait for the held log";
    held.Release();
    const RunResult r = logger.Wait(10);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_TRUE(bbs.Log() == expected)
        << "got " << Describe(bbs.Log()) << "\nexpected " << Describe(expected);
    EXPECT_FALSE(bbs.Exists("home/VEXALIST.BAK"));
  }
}

// Nodes whose clocks are behind the log's newest date append with their own date and cut
// nothing; the day change comes only when the newest date in the log is earlier than today.
TEST(SafetyMidnight, ClocksBehindTheLogNeverCutIt) {
  const std::time_t now = std::time(nullptr);
  const long noon = OffsetFor(now, 12 * 3600);
  const std::string today = LocalStamp(now, noon);
  const std::string yesterday = LocalStamp(now - 86400, noon);
  const std::string before = LocalStamp(now - 2 * 86400, noon);
  const long past_midnight = OffsetFor(now, 2);  // 00:00:02
  const std::string new_day = LocalStamp(now, past_midnight);
  const std::string old_day = LocalStamp(now, past_midnight - 5);  // 23:59:57 the day before
  ASSERT_NE(new_day, old_day);
  const std::string p = LogRecord(yesterday, 5, Stored("p"));
  const std::string q = LogRecord(today, 7, Stored("q"));
  const std::string r1 = LogRecord(today, 5, Stored("r"));
  struct Case {
    const char* name;
    std::string log;
    long east;  // the logger's clock
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a clock a day behind", p + q + r1, noon - 86400,
       p + q + r1 + LogRecord(yesterday, 5, Stored("new"))},
      {"a clock 5 s behind, the log already in the new day",
       LogRecord(old_day, 5, Stored("p")) + LogRecord(new_day, 7, Stored("q")), past_midnight - 5,
       LogRecord(old_day, 5, Stored("p")) + LogRecord(new_day, 7, Stored("q")) +
           LogRecord(old_day, 5, Stored("new"))},
      {"today's record before an older one", q + p, noon,
       q + p + LogRecord(today, 5, Stored("new"))},
      {"the newest date earlier than today: the day change",
       LogRecord(before, 5, Stored("o")) + p + LogRecord(before, 7, Stored("o2")), noon,
       p + LogRecord(today, 5, Stored("new"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BbsHome bbs;
    NoRealPorts(bbs);
    bbs.WriteFile("home/VEXALIST.DAT", c.log);
    const RunResult r = bbs.RunWith(kVexalist, {"5", "new.zip"}, Clock(c.east));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_TRUE(bbs.Log() == c.expected)
        << "got " << Describe(bbs.Log()) << "\nexpected " << Describe(c.expected);
    EXPECT_FALSE(bbs.Exists("home/VEXALIST.BAK"));
  }
}

std::uint64_t Seed() {
  if (const char* fixed = std::getenv("VEXA_SAFETY_SEED")) return std::strtoull(fixed, nullptr, 10);
  return std::random_device{}();
}

// Loggers, removals and bulletin makers over three seconds around midnight, on nodes whose
// clocks agree within seconds (some of them behind): every upload reported recorded is in the
// log afterwards, the removed ones excepted, and no run was refused the log.
TEST(SafetyMidnight, NodesAroundMidnightLoseNoUpload) {
  const std::uint64_t seed = Seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (VEXA_SAFETY_SEED)");
  std::mt19937_64 random(seed);
  BbsHome bbs;
  NoRealPorts(bbs);
  bbs.WriteFile("work/VEXAPOST.INI", kBulletinSettings);
  std::string confer;
  for (int n = 1; n <= 7; ++n) {
    confer += ConferenceRecordBytes("Conf " + std::to_string(n), bbs.Path("nowhere") + "/");
  }
  bbs.WriteFile("home/CONFER.CFG", confer);

  const SystemClock::time_point start = SecondAfterNext();
  const std::time_t t = WholeSeconds(start);
  const long east = OffsetFor(t, 86399);  // midnight one second after the start
  const std::string day_before = LocalStamp(t - 86400, east);
  const std::string old_day = LocalStamp(t, east);
  const std::string new_day = LocalStamp(t + 1, east);
  const std::vector<std::string> cut_records = {LogRecord(day_before, 5, Stored("old1")),
                                                LogRecord(day_before, 7, Stored("old2"))};
  std::vector<std::string> kept_records;
  for (int i = 0; i < 4; ++i) {
    kept_records.push_back(LogRecord(old_day, static_cast<std::int16_t>(i % 2 == 0 ? 5 : 7),
                                     Stored("k" + std::to_string(i))));
  }
  const std::vector<std::pair<int, std::string>> gone = {{5, "gone1"}, {7, "gone2"}, {5, "gone3"}};
  std::vector<std::string> initial = cut_records;
  initial.insert(initial.end(), kept_records.begin(), kept_records.end());
  for (const auto& [conference, base] : gone) {
    initial.push_back(LogRecord(old_day, static_cast<std::int16_t>(conference), Stored(base)));
  }
  bbs.WriteLog(initial);

  struct Planned {
    int at_ms;
    std::string what;  // "logger", "removal", "bulletin"
    std::vector<std::string> args;
    long behind;  // seconds the node's clock is behind
  };
  std::vector<Planned> plan;
  std::uniform_int_distribution<int> when(0, 2999);
  const long behinds[] = {0, 0, 0, 1, 3, 5};
  std::uniform_int_distribution<int> pick(0, 5);
  constexpr int kLoggers = 32;
  for (int i = 0; i < kLoggers; ++i) {
    plan.push_back({when(random),
                    "logger",
                    {i % 2 == 0 ? "5" : "7", "u" + std::to_string(i) + ".zip"},
                    behinds[pick(random)]});
  }
  for (const auto& [conference, base] : gone) {
    plan.push_back({when(random),
                    "removal",
                    {std::to_string(conference), base + ".zip", "-d"},
                    behinds[pick(random)]});
  }
  for (int i = 0; i < 4; ++i) {
    plan.push_back({when(random), "bulletin", {i % 2 == 0 ? "5" : "7"}, behinds[pick(random)]});
  }
  std::stable_sort(plan.begin(), plan.end(),
                   [](const Planned& a, const Planned& b) { return a.at_ms < b.at_ms; });

  std::vector<RunningProgram> running;
  running.reserve(plan.size());
  for (const Planned& p : plan) {
    std::this_thread::sleep_until(start + milliseconds(p.at_ms));
    running.push_back(bbs.StartRun(p.what == "bulletin" ? kVexapost : kVexalist, p.args,
                                    Clock(east - p.behind)));
  }
  std::vector<RunResult> results;
  for (RunningProgram& program : running) results.push_back(program.Wait(30));

  const std::string log = bbs.Log();
  ASSERT_EQ(log.size() % 26, 0u) << Describe(log);
  const std::vector<std::string> final_records = Records(log);
  std::set<std::string> allowed(cut_records.begin(), cut_records.end());
  allowed.insert(kept_records.begin(), kept_records.end());
  std::ostringstream lost;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const Planned& p = plan[i];
    const RunResult& r = results[i];
    SCOPED_TRACE(p.what + " " + p.args[0] + " " + (p.args.size() > 1 ? p.args[1] : "") + " at " +
                 std::to_string(p.at_ms) + " ms, clock " + std::to_string(p.behind) + " s behind");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    if (p.what == "logger") {
      EXPECT_TRUE(r.out.empty()) << "refused:\n" << r.out;
      const std::string name = Stored(p.args[1].substr(0, p.args[1].size() - 4));
      const int conference = std::stoi(p.args[0]);
      int found = 0;
      for (const std::string& record : final_records) {
        if (NameOf(record) != name || ConferenceOf(record) != conference) continue;
        ++found;
        EXPECT_TRUE(DateOf(record) == old_day || DateOf(record) == new_day) << DateOf(record);
        allowed.insert(record);
      }
      if (found != 1) {
        lost << "\n  " << p.args[1] << " (conference " << p.args[0] << ", " << p.at_ms
             << " ms, clock " << p.behind << " s behind): " << found << " times";
      }
    } else if (p.what == "removal") {
      EXPECT_EQ(CountOf(r.out, "Can't"), 0) << r.out;
    } else {
      EXPECT_EQ(CountOf(r.out, "Creating"), 1) << r.out;
      EXPECT_EQ(CountOf(r.out, "Can not"), 0) << r.out;
    }
  }
  EXPECT_EQ(lost.str(), "") << "uploads reported recorded, not once in the final log";
  for (const std::string& record : kept_records) {
    EXPECT_EQ(CountOf(log, record), 1) << NameOf(record) << " of the old day";
  }
  for (const std::string& record : final_records) {
    EXPECT_EQ(allowed.count(record), 1u) << "unexpected record " << DateOf(record) << " "
                                         << ConferenceOf(record) << " " << NameOf(record);
  }
  EXPECT_FALSE(bbs.Exists("home/VEXALIST.BAK"));
  if (HasFailure()) std::cerr << "final log " << Describe(log) << "\n";
  std::cout << "[ midnight ] seed " << seed << ": " << kLoggers << " loggers, " << gone.size()
            << " removals, 4 bulletin makers around midnight\n";
}

// --- The log's identity through a rewrite ----------------------------------------------------

struct Identity {
  unsigned uid = 0;
  unsigned gid = 0;
  unsigned mode = 0;
  unsigned long inode = 0;
  unsigned long links = 0;
  bool operator==(const Identity&) const = default;
};

Identity IdentityOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  return {st.st_uid, st.st_gid, static_cast<unsigned>(st.st_mode & 07777),
          static_cast<unsigned long>(st.st_ino), static_cast<unsigned long>(st.st_nlink)};
}

std::ostream& operator<<(std::ostream& out, const Identity& id) {
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", id.mode);
  return out << "uid " << id.uid << ", gid " << id.gid << ", mode " << mode << ", inode "
             << id.inode << ", " << id.links << " links";
}

// A home other accounts can work in: the temporary root searchable, the home writable.
void OpenHomeToAll(const BbsHome& bbs) {
  chmod(bbs.root().c_str(), 0755);
  chmod(bbs.home().c_str(), 0777);
  chmod(bbs.work().c_str(), 0755);
}

// Yesterday's and older records: a recording runs the day change, which keeps `Kept()`.
struct DayChangeLog {
  std::string a = LogRecord(Yesterday(), 5, Stored("a"));
  std::string old = LogRecord(DaysAgo(2), 7, Stored("old"));
  std::string gone = LogRecord(Yesterday(), 5, Stored("gone"));
  std::string b = LogRecord(Yesterday(), 7, Stored("b"));
  std::string Bytes() const { return a + old + gone + b; }
};

// Root rewrites another account's log (a day change, then a removal): owner, group and mode
// stay, and every account that could record before records after.
TEST(SafetyIdentity, RootsRewritesKeepAnotherAccountsLog) {
  REQUIRE_ROOT("to give the log to another account and to run programs as it");
  struct Case {
    unsigned mode;
    std::vector<std::pair<int, int>> writers;  // uid, gid of accounts that can record
  };
  const std::vector<Case> cases = {
      {0666, {{kOwner, kOwner}, {kOther, kOther}}},
      {0664, {{kOwner, kOwner}, {kMember, kOwner}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode >> 6) + std::to_string((c.mode >> 3) & 7) +
                 std::to_string(c.mode & 7));
    BbsHome bbs;
    NoRealPorts(bbs);
    OpenHomeToAll(bbs);
    const DayChangeLog log;
    bbs.WriteFile("home/VEXALIST.DAT", log.Bytes());
    const std::string path = bbs.Path("home/VEXALIST.DAT");
    ASSERT_EQ(chown(path.c_str(), kOwner, kOwner), 0) << std::strerror(errno);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    const Identity before = IdentityOf(path);
    const auto expect_identity_kept = [&](const char* after) {
      const Identity now = IdentityOf(path);
      EXPECT_EQ(now.uid, before.uid) << after;
      EXPECT_EQ(now.gid, before.gid) << after;
      EXPECT_EQ(now.mode, before.mode) << after;
      EXPECT_FALSE(bbs.Exists("home/VEXALIST.BAK")) << after;
    };

    const std::string recorded = LogRecord(Today(), 5, Stored("new"));
    RunResult r = bbs.RunWith(kVexalist, {"5", "new.zip"}, AsAccount(0, 0));
    EXPECT_TRUE(r.out.empty()) << r.out;
    std::string expected = log.a + log.gone + log.b + recorded;
    EXPECT_TRUE(bbs.Log() == expected) << Describe(bbs.Log());
    expect_identity_kept("after root's day change");

    r = bbs.RunWith(kVexalist, {"5", "gone.zip", "-d"}, AsAccount(0, 0));
    EXPECT_EQ(CountOf(r.out, "Can't"), 0) << r.out;
    expected = log.a + log.b + recorded;
    EXPECT_TRUE(bbs.Log() == expected) << Describe(bbs.Log());
    expect_identity_kept("after root's removal");

    for (const auto& [uid, gid] : c.writers) {
      SCOPED_TRACE("account " + std::to_string(uid) + ":" + std::to_string(gid));
      const std::string base = "w" + std::to_string(uid);
      r = bbs.RunWith(kVexalist, {"7", base + ".zip"}, AsAccount(uid, gid));
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_TRUE(r.out.empty()) << "the account could record before root's rewrites:\n" << r.out;
      expected += LogRecord(Today(), 7, Stored(base));
      EXPECT_TRUE(bbs.Log() == expected) << Describe(bbs.Log());
    }
    // And one of them removes again, through a rewrite of its own.
    r = bbs.RunWith(kVexalist, {"5", "a.zip", "-d"}, AsAccount(c.writers[1].first, c.writers[1].second));
    EXPECT_EQ(CountOf(r.out, "Can't"), 0) << r.out;
    expected.erase(0, 26);
    EXPECT_TRUE(bbs.Log() == expected) << Describe(bbs.Log());
    expect_identity_kept("after the other account's removal");
  }
}

// An account that cannot give a new file the log's owner rewrites the log in place: same
// inode, owner, group and mode, and no backup left.
TEST(SafetyIdentity, AnAccountRewritingAnotherAccountsLogKeepsItInPlace) {
  REQUIRE_ROOT("to give the log to another account and to run programs as a third");
  BbsHome bbs;
  NoRealPorts(bbs);
  OpenHomeToAll(bbs);
  const DayChangeLog log;
  bbs.WriteFile("home/VEXALIST.DAT", log.Bytes());
  const std::string path = bbs.Path("home/VEXALIST.DAT");
  ASSERT_EQ(chown(path.c_str(), kOwner, kOwner), 0) << std::strerror(errno);
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  const Identity before = IdentityOf(path);

  const std::string recorded = LogRecord(Today(), 5, Stored("new"));
  RunResult r = bbs.RunWith(kVexalist, {"5", "new.zip"}, AsAccount(kOther, kOther));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.empty()) << r.out;
  std::string expected = log.a + log.gone + log.b + recorded;
  EXPECT_TRUE(bbs.Log() == expected) << Describe(bbs.Log());
  EXPECT_EQ(IdentityOf(path), before) << "after the day change";
  EXPECT_FALSE(bbs.Exists("home/VEXALIST.BAK"));

  r = bbs.RunWith(kVexalist, {"5", "gone.zip", "-d"}, AsAccount(kOther, kOther));
  EXPECT_EQ(CountOf(r.out, "Can't"), 0) << r.out;
  expected = log.a + log.b + recorded;
  EXPECT_TRUE(bbs.Log() == expected) << Describe(bbs.Log());
  EXPECT_EQ(IdentityOf(path), before) << "after the removal";
  EXPECT_FALSE(bbs.Exists("home/VEXALIST.BAK"));

  r = bbs.RunWith(kVexalist, {"7", "own.zip"}, AsAccount(kOwner, kOwner));
  EXPECT_TRUE(r.out.empty()) << "the owner records after the other account's rewrites:\n" << r.out;
  EXPECT_TRUE(bbs.Log() == expected + LogRecord(Today(), 7, Stored("own"))) << Describe(bbs.Log());
}

// A log reached through a symbolic link stays a link to the same file; a log with a second hard
// link is rewritten in place, so both names see the new log.
TEST(SafetyIdentity, LinkedLogsKeepTheirLinks) {
  for (bool symbolic : {true, false}) {
    SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
    BbsHome bbs;
    NoRealPorts(bbs);
    bbs.MakeDir("elsewhere");
    const DayChangeLog log;
    bbs.WriteFile("elsewhere/LOG.DAT", log.Bytes());
    const std::string target = bbs.Path("elsewhere/LOG.DAT");
    const std::string path = bbs.Path("home/VEXALIST.DAT");
    ASSERT_EQ(symbolic ? symlink(target.c_str(), path.c_str()) : link(target.c_str(), path.c_str()),
              0);
    const Identity before = IdentityOf(target);
    const auto expect_links_kept = [&](const std::string& expected, const char* after) {
      struct stat st {};
      ASSERT_EQ(lstat(path.c_str(), &st), 0) << after;
      if (symbolic) {
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << after << ": the log is no longer a link";
        char text[4096] = {};
        EXPECT_GT(readlink(path.c_str(), text, sizeof text - 1), 0) << after;
        EXPECT_EQ(std::string(text), target) << after;
      } else {
        EXPECT_EQ(IdentityOf(path).inode, before.inode) << after << ": the log was replaced";
        EXPECT_EQ(IdentityOf(path).links, 2u) << after;
      }
      EXPECT_EQ(IdentityOf(target).uid, before.uid) << after;
      EXPECT_EQ(IdentityOf(target).mode, before.mode) << after;
      EXPECT_TRUE(bbs.ReadFile("elsewhere/LOG.DAT") == expected)
          << after << ": the linked file holds " << Describe(bbs.ReadFile("elsewhere/LOG.DAT"));
      EXPECT_TRUE(bbs.Log() == expected) << after << ": the log holds " << Describe(bbs.Log());
      EXPECT_FALSE(bbs.Exists("home/VEXALIST.BAK")) << after;
    };

    const std::string recorded = LogRecord(Today(), 5, Stored("new"));
    RunResult r = bbs.Run(kVexalist, {"5", "new.zip"});
    EXPECT_TRUE(r.out.empty()) << r.out;
    expect_links_kept(log.a + log.gone + log.b + recorded, "after the day change");
    r = bbs.Run(kVexalist, {"5", "gone.zip", "-d"});
    EXPECT_EQ(CountOf(r.out, "Can't"), 0) << r.out;
    expect_links_kept(log.a + log.b + recorded, "after the removal");
  }
}

// --- Links planted where the programs open files --------------------------------------------

// A file's bytes and modification time, to show it was not touched.
struct FileState {
  bool exists = false;
  std::string bytes;
  long long mtime_ns = 0;
  bool operator==(const FileState&) const = default;
};

FileState StateOf(const BbsHome& bbs, const std::string& relative) {
  FileState state;
  struct stat st {};
  if (lstat(bbs.Path(relative).c_str(), &st) != 0) return state;
  state.exists = true;
  state.bytes = bbs.ReadFile(relative);
  state.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return state;
}

// An old modification time, so that a rewrite with the same bytes still shows.
std::string LinkTarget(const std::string& path) {
  char text[4096] = {};
  if (readlink(path.c_str(), text, sizeof text - 1) < 0) return "";
  return text;
}

// A link that neither the running account (root) nor the directory's owner (root) owns.
bool PlantUntrustedLink(const std::string& target, const std::string& path) {
  return symlink(target.c_str(), path.c_str()) == 0 && lchown(path.c_str(), kNobody, kNobody) == 0;
}

// The run printed `message` on a line of its own (`home` in it standing for the BBS home
// directory), or nothing when it is empty, and no run-time failure report.
void ExpectShown(const BbsHome& bbs, const RunResult& r, std::string message,
                 const std::string& home) {
  if (const std::size_t at = message.find(home); at != std::string::npos) {
    message.replace(at, home.size(), bbs.home() + "/");
  }
  if (message.empty()) {
    EXPECT_TRUE(r.out.empty()) << r.out;
  } else {
    EXPECT_NE(r.out.find(message + "\n"), std::string::npos) << r.out;
  }
  EXPECT_EQ(CountOf(r.out, "run-time error"), 0) << r.out;
}

TEST(SafetyLinks, PlantedLinksNeverReachTheirTargets) {
  REQUIRE_ROOT("to give the planted links to another account (lchown)");
  const DayChangeLog log;
  const std::string recorded = log.a + log.gone + log.b + LogRecord(Today(), 5, Stored("new"));
  const std::string removed = log.a + log.old + log.b;
  struct Case {
    const char* name;
    std::string link;    // below the root
    std::string target;  // below the root; "outside/ABSENT" stays absent
    std::string target_bytes;
    const char* program;
    std::vector<std::string> args;
    std::string message;  // a line the run prints, after the home directory is put in; "" silent
    std::string log;      // the log afterwards; "" as it was
    bool link_stays = false;                        // the link itself is left as it was
    std::function<void(const BbsHome&)> more = {};  // further checks
  };
  const std::string outside = "outside bytes\r\n";
  // The door information of a local caller, so that following the link would load it and write
  // it back at exit.
  const std::string door_info = DoorInfoBytes(NodeFiles{});
  const std::string home = "@HOME@";
  const std::vector<Case> cases = {
      {.name = "VEXALIST.BAK to an outside file, day change",
       .link = "home/VEXALIST.BAK",
       .target = "outside/FILE",
       .target_bytes = outside,
       .program = kVexalist,
       .args = {"5", "new.zip"},
       .message = "",
       .log = recorded},
      {.name = "VEXALIST.BAK to an outside file, removal",
       .link = "home/VEXALIST.BAK",
       .target = "outside/FILE",
       .target_bytes = outside,
       .program = kVexalist,
       .args = {"5", "gone.zip", "-d"},
       .message = "  Deleting GONE.ZIP from conference 5",
       .log = removed},
      {.name = "VEXALIST.BAK dangling",
       .link = "home/VEXALIST.BAK",
       .target = "outside/ABSENT",
       .target_bytes = "",
       .program = kVexalist,
       .args = {"5", "new.zip"},
       .message = "",
       .log = recorded},
      {.name = "VEXALIST.DAT to an outside file, recording",
       .link = "home/VEXALIST.DAT",
       .target = "outside/FILE",
       .target_bytes = LogRecord(Yesterday(), 5, Stored("out")),
       .program = kVexalist,
       .args = {"5", "new.zip"},
       .message = "  Can't create " + home + "VEXALIST.DAT! Aborting...",
       .log = "",
       .link_stays = true},
      {.name = "VEXALIST.DAT to an outside file, removal",
       .link = "home/VEXALIST.DAT",
       .target = "outside/FILE",
       .target_bytes = LogRecord(Yesterday(), 5, Stored("gone")),
       .program = kVexalist,
       .args = {"5", "gone.zip", "-d"},
       .message = "  Can't find " + home + "VEXALIST.DAT! Aborting...",
       .log = "",
       .link_stays = true},
      {.name = "VEXALIST.DAT to an outside file, bulletin",
       .link = "home/VEXALIST.DAT",
       .target = "outside/FILE",
       .target_bytes = LogRecord(Today(), 5, Stored("out")),
       .program = kVexapost,
       .args = {"5"},
       .message = "  Can not open " + home + "VEXALIST.DAT! Aborting!",
       .log = "",
       .link_stays = true,
       .more =
           [](const BbsHome& bbs) {
             EXPECT_EQ(bbs.ReadFile("home/VEXA-5.ANS"), "\x1b[0m\r\n");
             EXPECT_EQ(bbs.ReadFile("home/VEXA-5.ASC"), "\r\n");
           }},
      {.name = "VEXA-5.ANS to an outside file",
       .link = "home/VEXA-5.ANS",
       .target = "outside/FILE",
       .target_bytes = outside,
       .program = kVexapost,
       .args = {"5"},
       .message = "  Can not create VEXA-5.ANS and .ASC Aborting!",
       .log = log.Bytes(),
       .link_stays = true},
      {.name = "VEXA-5.ASC to an outside file",
       .link = "home/VEXA-5.ASC",
       .target = "outside/FILE",
       .target_bytes = outside,
       .program = kVexapost,
       .args = {"5"},
       .message = "  Can not create VEXA-5.ANS and .ASC Aborting!",
       .log = log.Bytes(),
       .link_stays = true},
      {.name = "PCEDOOR.DA3 to an outside file",
       .link = "home/PCEDOOR.DA3",
       .target = "outside/FILE",
       .target_bytes = door_info,
       .program = kVexalist,
       .args = {"5", "new.zip", "", "", "", "", "", "", "", "-N3"},
       .message = "",
       .log = recorded,
       .link_stays = true},
      {.name = "EXPRESS.CF3 to an outside file",
       .link = "home/EXPRESS.CF3",
       .target = "outside/FILE",
       .target_bytes = BbsConfigBytes(),
       .program = kVexalist,
       .args = {"5", "new.zip", "", "", "", "", "", "", "", "-N3"},
       .message = "",
       .log = recorded,
       .link_stays = true},
      // Followed, the link would give FOO.ZIP's directory, where it is present: today's colour.
      {.name = "CONFER.CFG to an outside file",
       .link = "home/CONFER.CFG",
       .target = "outside/FILE",
       .target_bytes = "",
       .program = kVexapost,
       .args = {"5"},
       .message = "  Creating " + home + "VEXA-5.ANS/ASC...",
       .log = "",
       .link_stays = true,
       .more =
           [](const BbsHome& bbs) {
             Bulletins expected;
             expected.Name(kMissingColour, "FOO     .ZIP", true);
             EXPECT_EQ(bbs.ReadFile("home/VEXA-5.ANS"), expected.Ansi());
             EXPECT_EQ(bbs.ReadFile("home/VEXA-5.ASC"), expected.Plain());
           }},
      {.name = "VEXAPOST.INI to an outside file",
       .link = "work/VEXAPOST.INI",
       .target = "outside/FILE",
       .target_bytes = kBulletinSettings,
       .program = kVexapost,
       .args = {"5"},
       .message = "  Can not find VEXAPOST.INI",
       .log = log.Bytes(),
       .link_stays = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BbsHome bbs;
    NoRealPorts(bbs);
    bbs.MakeDir("outside");
    bbs.MakeDir("outside/upload");
    bbs.WriteFile("outside/upload/FOO.ZIP", "zip");
    bbs.WriteFile("work/VEXAPOST.INI", kBulletinSettings);
    bbs.WriteFile("home/VEXALIST.DAT", log.Bytes());
    bbs.WriteNodeFiles(3, NodeFiles{});
    std::string target_bytes = c.target_bytes;
    if (c.link == "home/CONFER.CFG") {
      bbs.WriteLog({LogRecord(Today(), 5, "FOO     .ZIP")});
      for (int n = 1; n <= 5; ++n) {
        target_bytes += ConferenceRecordBytes("Conf", bbs.Path("outside/upload") + "/");
      }
    }
    const std::string log_before = bbs.Log();
    bbs.Remove(c.link);
    if (c.target != "outside/ABSENT") {
      bbs.WriteFile(c.target, target_bytes);
      bbs.MakeOld(c.target);
    }
    ASSERT_TRUE(PlantUntrustedLink(bbs.Path(c.target), bbs.Path(c.link))) << std::strerror(errno);
    const std::vector<std::string> outside_names = bbs.List("outside");
    const FileState target_before = StateOf(bbs, c.target);

    const RunResult r = bbs.RunWith(c.program, c.args, ChildOptions{}, 20);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    ExpectShown(bbs, r, c.message, home);
    EXPECT_TRUE(StateOf(bbs, c.target) == target_before) << "the link's target was touched";
    EXPECT_EQ(bbs.List("outside"), outside_names) << "a file was created outside";
    if (c.link_stays) {
      EXPECT_EQ(LinkTarget(bbs.Path(c.link)), bbs.Path(c.target)) << "the link was replaced";
    } else {
      EXPECT_FALSE(bbs.Exists(c.link)) << "the planted link is still there";
    }
    if (c.link != "home/VEXALIST.DAT") {
      const std::string expected = c.log.empty() ? log_before : c.log;
      EXPECT_TRUE(bbs.Log() == expected) << Describe(bbs.Log());
    }
    if (c.more) c.more(bbs);
  }
}

// A link owned by the running account is trusted: it is followed, and its target gets the work.
TEST(SafetyLinks, OwnLinksAreFollowed) {
  BbsHome bbs;
  NoRealPorts(bbs);
  bbs.MakeDir("elsewhere");
  bbs.WriteFile("elsewhere/SETTINGS", kBulletinSettings);
  bbs.WriteFile("elsewhere/ANS", "old");
  bbs.WriteLog({LogRecord(Today(), 5, "FOO     .ZIP")});
  ASSERT_EQ(symlink(bbs.Path("elsewhere/SETTINGS").c_str(), bbs.Path("work/VEXAPOST.INI").c_str()),
            0);
  ASSERT_EQ(symlink(bbs.Path("elsewhere/ANS").c_str(), bbs.Path("home/VEXA-5.ANS").c_str()), 0);
  const RunResult r = bbs.Run(kVexapost, {"5"});
  EXPECT_NE(r.out.find("  Creating " + bbs.home() + "/VEXA-5.ANS/ASC...\n"), std::string::npos)
      << r.out;
  Bulletins expected;
  expected.Name(kMissingColour, "FOO     .ZIP", true);
  EXPECT_EQ(LinkTarget(bbs.Path("home/VEXA-5.ANS")), bbs.Path("elsewhere/ANS"))
      << "the bulletin's link was replaced";
  EXPECT_EQ(bbs.ReadFile("elsewhere/ANS"), expected.Ansi());
  EXPECT_EQ(bbs.ReadFile("home/VEXA-5.ASC"), expected.Plain());
}

// --- Special files and limits ---------------------------------------------------------------

// A FIFO, a device or a directory where a regular file belongs is a file that cannot be opened,
// and the run says so at once; a bulletin without write permission is read-only, root or not.
TEST(SafetySpecialFiles, EndTheRunPromptlyAsFilesThatCannotBeOpened) {
  enum Kind { kFifo, kZeroLink, kDirectory, kReadOnly };
  struct Case {
    const char* name;
    Kind kind;
    std::string path;  // below the root
    const char* program;
    std::vector<std::string> args;
    std::string message;  // "@HOME@" stands for the home directory
  };
  const std::string home = "@HOME@";
  const std::vector<Case> cases = {
      {"FIFO as VEXAPOST.INI",
       kFifo,
       "work/VEXAPOST.INI",
       kVexapost,
       {"5"},
       "  Can not find VEXAPOST.INI"},
      {"VEXAPOST.INI a link to /dev/zero",
       kZeroLink,
       "work/VEXAPOST.INI",
       kVexapost,
       {"5"},
       "  Can not find VEXAPOST.INI"},
      {"directory as VEXAPOST.INI",
       kDirectory,
       "work/VEXAPOST.INI",
       kVexapost,
       {"5"},
       "  Can not find VEXAPOST.INI"},
      {"FIFO as VEXA-5.ANS",
       kFifo,
       "home/VEXA-5.ANS",
       kVexapost,
       {"5"},
       "  Can not create VEXA-5.ANS and .ASC Aborting!"},
      {"FIFO as VEXA-5.ASC",
       kFifo,
       "home/VEXA-5.ASC",
       kVexapost,
       {"5"},
       "  Can not create VEXA-5.ANS and .ASC Aborting!"},
      {"directory as VEXA-5.ANS",
       kDirectory,
       "home/VEXA-5.ANS",
       kVexapost,
       {"5"},
       "  Can not create VEXA-5.ANS and .ASC Aborting!"},
      {"VEXA-5.ANS without write permission",
       kReadOnly,
       "home/VEXA-5.ANS",
       kVexapost,
       {"5"},
       "  Can not create VEXA-5.ANS and .ASC Aborting!"},
      {"VEXA-5.ASC without write permission",
       kReadOnly,
       "home/VEXA-5.ASC",
       kVexapost,
       {"5"},
       "  Can not create VEXA-5.ANS and .ASC Aborting!"},
      {"FIFO as VEXALIST.DAT, recording",
       kFifo,
       "home/VEXALIST.DAT",
       kVexalist,
       {"5", "new.zip"},
       "  Can't create " + home + "VEXALIST.DAT! Aborting..."},
      {"FIFO as VEXALIST.DAT, removal",
       kFifo,
       "home/VEXALIST.DAT",
       kVexalist,
       {"5", "new.zip", "-d"},
       "  Can't find " + home + "VEXALIST.DAT! Aborting..."},
      {"FIFO as VEXALIST.DAT, bulletin",
       kFifo,
       "home/VEXALIST.DAT",
       kVexapost,
       {"5"},
       "  Can not open " + home + "VEXALIST.DAT! Aborting!"},
      {"VEXALIST.DAT a link to /dev/zero",
       kZeroLink,
       "home/VEXALIST.DAT",
       kVexalist,
       {"5", "new.zip"},
       "  Can't create " + home + "VEXALIST.DAT! Aborting..."},
      {"FIFO as CONFER.CFG",
       kFifo,
       "home/CONFER.CFG",
       kVexapost,
       {"5"},
       "  Creating " + home + "VEXA-5.ANS/ASC..."},
      {"FIFO as PCEDOOR.DA3",
       kFifo,
       "home/PCEDOOR.DA3",
       kVexalist,
       {"5", "new.zip", "", "", "", "", "", "", "", "-N3"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BbsHome bbs;
    NoRealPorts(bbs);
    bbs.WriteFile("work/VEXAPOST.INI", kBulletinSettings);
    bbs.WriteLog({LogRecord(Today(), 5, "FOO     .ZIP")});
    bbs.WriteFile("home/CONFER.CFG", ConferenceRecordBytes("Conf", bbs.Path("nowhere") + "/"));
    bbs.WriteFile("home/EXPRESS.CF3", BbsConfigBytes());
    bbs.Remove(c.path);
    const std::string path = bbs.Path(c.path);
    switch (c.kind) {
      case kFifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0666), 0) << std::strerror(errno);
        break;
      case kZeroLink:
        ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
        break;
      case kDirectory:
        bbs.MakeDir(c.path);
        break;
      case kReadOnly:
        bbs.WriteFile(c.path, "an old bulletin\r\n");
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        break;
    }
    const RunResult r = bbs.RunWith(c.program, c.args, ChildOptions{}, 10);
    EXPECT_LT(r.seconds, 5.0) << "the run took " << Seconds(r.seconds);
    EXPECT_EQ(r.exit_code, 0);
    ExpectShown(bbs, r, c.message, home);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << "the special file is gone";
    switch (c.kind) {
      case kFifo:
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
        break;
      case kZeroLink:
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
        break;
      case kDirectory:
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        break;
      case kReadOnly:
        EXPECT_EQ(bbs.ReadFile(c.path), "an old bulletin\r\n");
        EXPECT_EQ(st.st_mode & 07777, 0444u);
        break;
    }
    if (c.path == "home/PCEDOOR.DA3") {
      EXPECT_EQ(bbs.Log(),
                LogRecord(Today(), 5, "FOO     .ZIP") + LogRecord(Today(), 5, Stored("new")));
    }
  }
}

// A file-size limit that the next record would cross: the run-time failure report, and the
// log's bytes exactly as they were; without the limit the next run records.
TEST(SafetySpecialFiles, FileSizeLimitLeavesTheLogAsItWas) {
  struct Case {
    const char* name;
    std::string date;  // of every record
  };
  for (const Case& c : {Case{"an append", Today()}, Case{"a day change", Yesterday()}}) {
    SCOPED_TRACE(c.name);
    BbsHome bbs;
    NoRealPorts(bbs);
    std::vector<std::string> records;
    for (int i = 0; i < 1000; ++i) {
      records.push_back(
          LogRecord(c.date, static_cast<std::int16_t>(1 + i % 7), Stored("f" + std::to_string(i))));
    }
    const std::string old = Join(records);
    bbs.WriteFile("home/VEXALIST.DAT", old);
    ChildOptions limited;
    limited.file_size_limit = static_cast<long long>(old.size()) + 13;
    const RunResult r = bbs.RunWith(kVexalist, {"5", "new.zip"}, limited);
    EXPECT_EQ(r.exit_code, 0);
    const std::size_t report = r.out.find(std::string(kFailureReport) + "\n");
    EXPECT_NE(report, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string(kDiskWriteError) + "\n"), std::string::npos) << r.out;
    EXPECT_TRUE(bbs.Log() == old) << "got " << bbs.Log().size() << " bytes against " << old.size();

    const RunResult next = bbs.Run(kVexalist, {"5", "new.zip"});
    EXPECT_TRUE(next.out.empty()) << next.out;
    EXPECT_TRUE(bbs.Log() == old + LogRecord(Today(), 5, Stored("new")))
        << "got " << bbs.Log().size() << " bytes";
    EXPECT_FALSE(bbs.Exists("home/VEXALIST.BAK"));
  }
}

// --- Bulletins beside other runs ------------------------------------------------------------

// A home with CONFER.CFG for conferences 1 to 9 pointing at a directory that does not exist, so
// that every upload is listed as missing.
void PrepareBulletinHome(BbsHome& bbs) {
  NoRealPorts(bbs);
  bbs.WriteFile("work/VEXAPOST.INI", kBulletinSettings);
  std::string confer;
  for (int n = 1; n <= 9; ++n) confer += ConferenceRecordBytes("Conf", bbs.Path("nowhere") + "/");
  bbs.WriteFile("home/CONFER.CFG", confer);
}

// The bulletins of conference `conference` for the log `log` (every file missing, all today's).
std::pair<std::string, std::string> BulletinsOf(const std::string& log, int conference) {
  Bulletins bulletins;
  for (const std::string& r : Records(log)) {
    if (ConferenceOf(r) == conference) bulletins.Name(kMissingColour, NameOf(r), true);
  }
  return {bulletins.Ansi(), bulletins.Plain()};
}

// Two bulletin runs at once and loggers between them, while a reader reads both bulletins over
// and over: every read is one whole bulletin that a run could write.
TEST(SafetyBulletins, ReadersAndSimultaneousRunsSeeOnlyWholeBulletins) {
  BbsHome bbs;
  PrepareBulletinHome(bbs);
  std::vector<std::string> records;
  for (int i = 0; i < 20000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "i%05d", i);
    records.push_back(LogRecord(Today(), 1, Stored(name)));
  }
  const std::string initial = Join(records);
  bbs.WriteFile("home/VEXALIST.DAT", initial);
  ASSERT_EQ(CountOf(bbs.Run(kVexapost, {"1"}).out, "Creating"), 1);

  std::atomic<bool> stop{false};
  std::set<std::string> ansi_reads;
  std::set<std::string> plain_reads;
  long reads = 0;
  std::thread reader([&] {
    while (!stop) {
      const ForkGate::Step step;
      for (auto [name, seen] : {std::pair{"home/VEXA-1.ANS", &ansi_reads},
                                std::pair{"home/VEXA-1.ASC", &plain_reads}}) {
        std::string bytes = bbs.ReadFile(name);
        if (seen->size() < 100) seen->insert(std::move(bytes));
        ++reads;
      }
    }
  });
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<RunningProgram> running;
    running.reserve(3);
    running.push_back(bbs.StartRun(kVexapost, {"1"}, ChildOptions{}));
    running.push_back(
        bbs.StartRun(kVexalist, {"1", "r" + std::to_string(round) + ".zip"}, ChildOptions{}));
    running.push_back(bbs.StartRun(kVexapost, {"1"}, ChildOptions{}));
    for (std::size_t i = 0; i < running.size(); ++i) {
      const RunResult r = running[i].Wait(60);
      SCOPED_TRACE("round " + std::to_string(round) + ", run " + std::to_string(i));
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(CountOf(r.out, "Can"), 0) << r.out;
    }
  }
  stop = true;
  reader.join();

  const std::string log = bbs.Log();
  ASSERT_EQ(log.size(), initial.size() + kRounds * 26u) << Describe(log.substr(initial.size()));
  std::set<std::string> whole_ansi;
  std::set<std::string> whole_plain;
  for (int k = 0; k <= kRounds; ++k) {
    const auto [ansi, plain] = BulletinsOf(log.substr(0, initial.size() + 26u * k), 1);
    whole_ansi.insert(ansi);
    whole_plain.insert(plain);
  }
  for (const auto& [seen, whole, name] : {std::tuple{&ansi_reads, &whole_ansi, "ANSI"},
                                          std::tuple{&plain_reads, &whole_plain, "plain"}}) {
    for (const std::string& bytes : *seen) {
      EXPECT_EQ(whole->count(bytes), 1u)
          << "a read of the " << name << " bulletin gave " << bytes.size() << " bytes"
          << (bytes.find('\0') != std::string::npos ? " with NULs" : "") << ", which no run writes";
    }
  }
  EXPECT_EQ(whole_ansi.count(bbs.ReadFile("home/VEXA-1.ANS")), 1u);
  EXPECT_EQ(whole_plain.count(bbs.ReadFile("home/VEXA-1.ASC")), 1u);
  std::cout << "[ bulletin ] " << reads << " reads during " << kRounds
            << " rounds of two bulletin runs and a logger\n";
}

// Eight loggers started beside a bulletin run on a 100,000-record log: the bulletin maker holds
// the log only while it reads it, so none of them is refused, and the bulletin lists the log as
// it stood at one moment.
TEST(SafetyBulletins, EightLoggersBesideABulletinOfAHundredThousandRecords) {
  BbsHome bbs;
  PrepareBulletinHome(bbs);
  std::string initial;
  initial.reserve(100000 * 26);
  for (int i = 0; i < 100000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "b%06d", i);
    initial +=
        LogRecord(Today(), static_cast<std::int16_t>(i % 10 == 0 ? 1 : 2 + i % 8), Stored(name));
  }
  bbs.WriteFile("home/VEXALIST.DAT", initial);

  constexpr int kLoggers = 8;
  const auto start = std::chrono::steady_clock::now();
  std::vector<RunningProgram> running;
  running.reserve(kLoggers + 1);
  running.push_back(bbs.StartRun(kVexapost, {"1"}, ChildOptions{}));
  for (int i = 0; i < kLoggers; ++i) {
    std::this_thread::sleep_until(start + milliseconds(20 + 40 * i));
    running.push_back(
        bbs.StartRun(kVexalist, {"1", "late" + std::to_string(i) + ".zip"}, ChildOptions{}));
  }
  std::vector<RunResult> results;
  for (RunningProgram& program : running) results.push_back(program.Wait(120));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  EXPECT_EQ(CountOf(results[0].out, "Creating"), 1) << results[0].out;
  for (int i = 1; i <= kLoggers; ++i) {
    SCOPED_TRACE("logger " + std::to_string(i - 1));
    EXPECT_EQ(results[i].exit_code, 0);
    EXPECT_TRUE(results[i].out.empty()) << "refused beside the bulletin run:\n" << results[i].out;
  }
  const std::string log = bbs.Log();
  ASSERT_GE(log.size(), initial.size());
  EXPECT_TRUE(log.compare(0, initial.size(), initial) == 0);
  EXPECT_EQ(log.size(), initial.size() + kLoggers * 26u) << Describe(log.substr(initial.size()));
  bool consistent = false;
  const std::string ansi = bbs.ReadFile("home/VEXA-1.ANS");
  const std::string plain = bbs.ReadFile("home/VEXA-1.ASC");
  for (std::size_t k = 0; k <= kLoggers && initial.size() + 26 * k <= log.size(); ++k) {
    const auto expected = BulletinsOf(log.substr(0, initial.size() + 26 * k), 1);
    consistent = consistent || (ansi == expected.first && plain == expected.second);
  }
  EXPECT_TRUE(consistent) << "the bulletin (" << ansi.size() << " and " << plain.size()
                          << " bytes) is no moment of the log";
  std::cout << "[ bulletin ] 8 loggers beside a bulletin of 100,000 records: " << Seconds(seconds)
            << "\n";
}

}  // namespace
}  // namespace vexa::e2e
