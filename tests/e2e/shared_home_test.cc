// A home that several accounts share: every run of every account may be killed at any system
// call, and whatever it left is settled by the next run of any other account that may write the
// log; a leftover of one account never blocks another; ACLs survive; planted links lead nowhere.
// The accounts are numeric uids without passwd entries: switching to them takes root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_harness.h"

namespace vexa::e2e {
namespace {

constexpr int kKilled = 2001;  // the account whose run is killed, and runs again last
constexpr int kNext = 2002;    // the account whose run comes next
constexpr int kOwner = 2003;   // the owner of "another account's log"

bool Found(const char* tool) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
    if (access((std::string(dir) + tool).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string Join(const std::vector<std::string>& records) {
  std::string bytes;
  for (const std::string& r : records) bytes += r;
  return bytes;
}

// The logger's rules as a sysop states them: a duplicate is refused; a log without a record of
// today is cut to yesterday's records before the upload goes in.
std::string AfterRecording(const std::string& log, const std::string& record) {
  std::vector<std::string> records = Records(log);
  for (const std::string& r : records) {
    if (ConferenceOf(r) == ConferenceOf(record) && NameOf(r) == NameOf(record)) return log;
  }
  bool today = false;
  for (const std::string& r : records) today = today || DateOf(r) == Today();
  std::string after;
  for (const std::string& r : records) {
    if (today || DateOf(r) == Yesterday()) after += r;
  }
  return after + record;
}

// What a log holding a rewrite's journal settles to; the log itself when it holds none.
std::string Settled(const std::string& log) {
  const std::optional<JournalByHand> journal = ReadJournalByHand(log);
  return journal ? journal->settled : log;
}

// The system calls of a run by name, as strace counts them in `trace`.
std::map<std::string, int> CallsIn(const std::string& trace) {
  std::map<std::string, int> calls;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t at = line.find_first_not_of("0123456789 ");
    const std::size_t paren = line.find('(', at);
    if (at == std::string::npos || paren == std::string::npos || line[at] == '<') continue;
    ++calls[line.substr(at, paren - at)];
  }
  return calls;
}

// Every call that can touch a file or what a later run finds of it. Under the sanitizers, whose
// runtime reads and maps at every start, only the calls that change a file: the plain build
// sweeps them all.
#if defined(__SANITIZE_ADDRESS__)
const char* const kSwept[] = {"pwrite64", "write",   "ftruncate", "fdatasync", "fsync",
                              "flock",    "fchown",  "fchmod",    "rename",    "renameat",
                              "renameat2", "unlink", "unlinkat",  "linkat",    "fsetxattr"};
#else
const char* const kSwept[] = {"openat",    "close",      "read",      "pread64",    "write",
                              "pwrite64",  "ftruncate",  "fdatasync", "fsync",      "flock",
                              "fstat",     "newfstatat", "fchown",    "fchmod",     "rename",
                              "renameat",  "renameat2",  "unlink",    "unlinkat",   "linkat",
                              "flistxattr", "fgetxattr", "fsetxattr", "getdents64", "readlink"};
#endif

struct Layout {
  const char* name;
  mode_t home_mode;
  int log_owner;
  enum { kPlain, kSymbolicLink, kSecondName } kind;
  bool next_may_write;  // the next account may write the log (and show its records)
};

const Layout kLayouts[] = {
    {"the killed account's own log, 0777 home", 0777, kKilled, Layout::kPlain, true},
    {"another account's log, 0777 home", 0777, kOwner, Layout::kPlain, true},
    {"another account's log, 1777 home", 01777, kOwner, Layout::kPlain, true},
    {"a log behind a symbolic link", 0777, kOwner, Layout::kSymbolicLink, true},
    // A file with a second name is written only by its owner: the next account is refused.
    {"a log with a second hard link", 0777, kKilled, Layout::kSecondName, false},
};

class SharedHomeSweep : public ::testing::Test {
 protected:
  // Lays the home out afresh with `log` at the log's place.
  void Lay(const Layout& layout, const std::string& log) {
    for (const char* name : {"VEXALIST.DAT", "VEXALIST.BAK", "SECOND.DAT", "data/LOG.DAT"}) {
      bbs_.Remove(std::string("home/") + name);
    }
    chmod(bbs_.root().c_str(), 0755);
    chmod(bbs_.work().c_str(), 0777);
    chmod(bbs_.home().c_str(), layout.home_mode);
    std::string file = "home/VEXALIST.DAT";
    if (layout.kind == Layout::kSymbolicLink) {
      bbs_.MakeDir("home/data");
      chmod(bbs_.Path("home/data").c_str(), 0777);
      file = "home/data/LOG.DAT";
      ASSERT_EQ(symlink("data/LOG.DAT", bbs_.Path("home/VEXALIST.DAT").c_str()), 0);
    }
    bbs_.WriteFile(file, log);
    ASSERT_EQ(chown(bbs_.Path(file).c_str(), layout.log_owner, layout.log_owner), 0);
    ASSERT_EQ(chmod(bbs_.Path(file).c_str(), 0666), 0);
    if (layout.kind == Layout::kSecondName) {
      ASSERT_EQ(link(bbs_.Path(file).c_str(), bbs_.Path("home/SECOND.DAT").c_str()), 0);
    }
  }

  // A traced run as the killed account; a sanitizer's leak check cannot work under ptrace.
  static ChildOptions TracedAs(int uid) {
    ChildOptions options = AsAccount(uid);
    options.env["ASAN_OPTIONS"] = "detect_leaks=0";
    return options;
  }

  std::vector<std::string> Traced(const std::vector<std::string>& args,
                                  const std::vector<std::string>& strace_options) {
    std::vector<std::string> all = {"-f", "-qq"};
    all.insert(all.end(), strace_options.begin(), strace_options.end());
    // strace runs as the killed account, and starts the logger as that account.
    all.push_back(RunnablePath(kVexalist, kKilled, kKilled));
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  // Kills `args` of the killed account at every use of every swept call, over a log of `old`
  // laid out as `layout`; after each kill the bulletin maker reads what is left without
  // changing a byte, the next account records one upload and the killed account another. The
  // log must then be what the rules make of the old log or of the new, with every upload
  // reported recorded in it once. Gives the number of kills.
  int Sweep(const Layout& layout, const std::string& old, const std::vector<std::string>& args) {
    const std::string trace = bbs_.Path("work/trace");
    Lay(layout, old);
    const RunResult clean =
        bbs_.RunWith("/usr/bin/strace", Traced(args, {"-o", trace}), TracedAs(kKilled));
    EXPECT_EQ(clean.exit_code, 0) << clean.out << clean.err;
    const std::string done = bbs_.Log();
    std::map<std::string, int> calls = CallsIn(bbs_.ReadFile("work/trace"));
    const std::string next_record = LogRecord(Today(), 6, Stored("next"));
    const std::string last_record = LogRecord(Today(), 7, Stored("last"));
    int kills = 0;
    for (const char* call : kSwept) {
      for (int nth = 1; nth <= calls[call]; ++nth) {
        SCOPED_TRACE(std::string(layout.name) + ": killed at " + call + " use " +
                     std::to_string(nth) + " of " + std::to_string(calls[call]));
        Lay(layout, old);
        ++kills;
        const RunResult killed = bbs_.RunWith(
            "/usr/bin/strace",
            Traced(args, {"-o", "/dev/null", "-e",
                          "inject=" + std::string(call) + ":signal=KILL:when=" +
                              std::to_string(nth)}),
            TracedAs(kKilled));
        if (killed.exit_code != 128 + 9) ADD_FAILURE() << "not killed: " << killed.out;
        const std::string left = bbs_.Log();
        const std::string settled = Settled(left);
        if (settled != left) ++(settled == done ? journals_complete_ : journals_unfinished_);
        EXPECT_TRUE(settled == old || settled == done)
            << "neither old nor new: " << left.size() << " bytes left, settling to "
            << settled.size();

        // The bulletin maker reads the log as it will be settled, and writes nothing of it.
        const RunResult bulletin = bbs_.RunWith(kVexapost, {"5"}, AsAccount(kNext));
        EXPECT_EQ(bulletin.exit_code, 0) << bulletin.out;
        EXPECT_TRUE(bbs_.Log() == left) << "the bulletin maker changed the log";
        // A file with a second name shows its bytes only to its owner's runs.
        EXPECT_EQ(bulletin.out.find("Can not open") == std::string::npos, layout.next_may_write)
            << bulletin.out;
        Bulletins expected;
        for (const std::string& r : Records(settled)) {
          if (ConferenceOf(r) != 5) continue;
          if (DateOf(r) == Today()) expected.Name(kMissingColour, NameOf(r), true);
          if (DateOf(r) == Yesterday()) expected.Name(kMissingColour, NameOf(r), true);
        }
        if (layout.next_may_write) {
          EXPECT_EQ(bbs_.ReadFile("home/VEXA-5.ANS"), expected.Ansi());
        }

        const RunResult next = bbs_.RunWith(kVexalist, {"6", "next.zip"}, AsAccount(kNext));
        const bool next_recorded = next.exit_code == 0 && next.out.empty();
        EXPECT_EQ(next_recorded, layout.next_may_write) << next.out;
        const RunResult last = bbs_.RunWith(kVexalist, {"7", "last.zip"}, AsAccount(kKilled));
        EXPECT_TRUE(last.exit_code == 0 && last.out.empty()) << last.out;

        std::string expected_log = settled;
        if (next_recorded) expected_log = AfterRecording(expected_log, next_record);
        expected_log = AfterRecording(expected_log, last_record);
        EXPECT_TRUE(bbs_.Log() == expected_log)
            << bbs_.Log().size() << " bytes against " << expected_log.size();
        if (layout.kind == Layout::kSecondName) {
          EXPECT_TRUE(bbs_.ReadFile("home/SECOND.DAT") == bbs_.Log()) << "the second name lost it";
        }
        if (::testing::Test::HasFailure()) return kills;
      }
    }
    return kills;
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as other accounts";
    if (!Found("strace")) GTEST_SKIP() << "needs strace (Debian package strace) to kill at calls";
    if (std::string_view(VEXA_TEST_EMULATOR).size() != 0) {
      GTEST_SKIP() << "strace would see the emulator's calls, not the program's";
    }
    NoRealPorts(bbs_);
    bbs_.WriteFile("home/CONFER.CFG", [] {
      std::string cfg;
      for (int n = 1; n <= 7; ++n) cfg += ConferenceRecordBytes("Conf", "/nowhere/");
      return cfg;
    }());
    bbs_.WriteFile("work/VEXAPOST.INI", kBulletinSettings);
  }

  BbsHome bbs_;
  int journals_complete_ = 0;    // kills that left a complete journal in the log
  int journals_unfinished_ = 0;  // and an unfinished one
};

// Yesterday's and older records of conference 5: a recording cuts the older ones.
std::string DayChangeLog() {
  std::vector<std::string> records;
  for (int i = 0; i < 400; ++i) {
    records.push_back(LogRecord(i % 2 ? Yesterday() : DaysAgo(2), 5, Stored("f" + std::to_string(i))));
  }
  return Join(records);
}

// Older records, then as many of yesterday's: the usual day change, whose new records are the
// log's tail and the upload; copied to the front, they reach one record into the tail.
std::string DayChangeTailLog() {
  std::vector<std::string> records;
  for (int i = 0; i < 400; ++i) {
    records.push_back(LogRecord(i < 200 ? DaysAgo(2) : Yesterday(), 5, Stored("f" + std::to_string(i))));
  }
  return Join(records);
}

// Today's records, one of them to be removed.
std::string RemovalLog() {
  std::vector<std::string> records;
  for (int i = 0; i < 400; ++i) {
    records.push_back(LogRecord(Today(), 5, Stored(i == 150 ? "gone" : "f" + std::to_string(i))));
  }
  return Join(records);
}

TEST_F(SharedHomeSweep, DayChangeKilledAtEveryCallIsSettledByAnyAccount) {
  int kills = 0;
  for (const Layout& layout : kLayouts) {
    kills += Sweep(layout, DayChangeLog(), {"5", "new.zip"});
    if (HasFailure()) return;
  }
  std::cout << "[ sweep    ] day change: " << kills << " kills, " << journals_complete_
            << " left a complete journal, " << journals_unfinished_ << " an unfinished one\n";
  EXPECT_GT(journals_complete_, 0) << "no kill fell between a journal's completion and its end";
  EXPECT_GT(journals_unfinished_, 0) << "no kill fell while a journal was written";
}

TEST_F(SharedHomeSweep, DayChangeKeepingTheTailKilledAtEveryCallIsSettledByAnyAccount) {
  int kills = 0;
  for (const Layout& layout : kLayouts) {
    kills += Sweep(layout, DayChangeTailLog(), {"5", "new.zip"});
    if (HasFailure()) return;
  }
  std::cout << "[ sweep    ] day change keeping the tail: " << kills << " kills, " << journals_complete_
            << " left a complete journal, " << journals_unfinished_ << " an unfinished one\n";
  EXPECT_GT(journals_complete_, 0) << "no kill fell between a journal's completion and its end";
  EXPECT_GT(journals_unfinished_, 0) << "no kill fell while a journal was written";
}

TEST_F(SharedHomeSweep, RemovalKilledAtEveryCallIsSettledByAnyAccount) {
  int kills = 0;
  for (const Layout& layout : kLayouts) {
    kills += Sweep(layout, RemovalLog(), {"5", "gone.zip", "-d"});
    if (HasFailure()) return;
  }
  std::cout << "[ sweep    ] removal: " << kills << " kills, " << journals_complete_
            << " left a complete journal, " << journals_unfinished_ << " an unfinished one\n";
  EXPECT_GT(journals_complete_, 0) << "no kill fell between a journal's completion and its end";
  EXPECT_GT(journals_unfinished_, 0) << "no kill fell while a journal was written";
}

}  // namespace
}  // namespace vexa::e2e

namespace vexa::e2e {
namespace {

class SharedHome : public ::testing::Test {
 protected:
  void SetUp() override {
    NoRealPorts(bbs_);
    chmod(bbs_.root().c_str(), 0755);
    chmod(bbs_.work().c_str(), 0777);
  }
  BbsHome bbs_;
};

// In a sticky home no account can remove another's files: whatever one left at the backup's
// name, a crash's file or a planted directory, must not stop anyone else's day change or removal.
TEST_F(SharedHome, LeftoverBackupOfAnotherAccountInAStickyHomeBlocksNobody) {
  REQUIRE_ROOT("to run as other accounts");
  chmod(bbs_.home().c_str(), 01777);
  for (bool directory : {false, true}) {
    SCOPED_TRACE(directory ? "a directory" : "a file");
    bbs_.Remove("home/VEXALIST.BAK");
    rmdir(bbs_.Path("home/VEXALIST.BAK").c_str());
    if (directory) {
      bbs_.MakeDir("home/VEXALIST.BAK");
    } else {
      bbs_.WriteFile("home/VEXALIST.BAK", "left by a crash");
    }
    ASSERT_EQ(lchown(bbs_.Path("home/VEXALIST.BAK").c_str(), kOwner, kOwner), 0);
    for (int account : {kKilled, kNext}) {
      SCOPED_TRACE("account " + std::to_string(account));
      const std::string yesterday = LogRecord(Yesterday(), 5, Stored("kept"));
      const std::string gone = LogRecord(Yesterday(), 5, Stored("gone"));
      bbs_.Remove("home/VEXALIST.DAT");
      bbs_.WriteLog({LogRecord(DaysAgo(3), 5, Stored("old")), yesterday, gone});
      ASSERT_EQ(chown(bbs_.Path("home/VEXALIST.DAT").c_str(), kOwner, kOwner), 0);
      ASSERT_EQ(chmod(bbs_.Path("home/VEXALIST.DAT").c_str(), 0666), 0);
      RunResult r = bbs_.RunWith(kVexalist, {"5", "new.zip"}, AsAccount(account));
      EXPECT_EQ(r.out, "");
      const std::string fresh = LogRecord(Today(), 5, Stored("new"));
      EXPECT_TRUE(bbs_.Log() == yesterday + gone + fresh);
      r = bbs_.RunWith(kVexalist, {"5", "gone.zip", "-d"}, AsAccount(account));
      EXPECT_EQ(r.out.find("Can't"), std::string::npos) << r.out;
      EXPECT_TRUE(bbs_.Log() == yesterday + fresh);
      EXPECT_EQ(directory, std::filesystem::is_directory(bbs_.Path("home/VEXALIST.BAK")));
    }
  }
}

// A duplicate, a torn log and a removal on a torn log go ahead with no rewrite: whatever stands
// at the backup's name stays as it was.
TEST_F(SharedHome, NoRewriteNoTouchOfTheBackupName) {
  chmod(bbs_.home().c_str(), 0777);
  struct Case {
    const char* what;
    std::string log;
    std::vector<std::string> args;
  };
  const std::string foo = LogRecord(DaysAgo(3), 5, Stored("foo"));
  const Case cases[] = {
      {"a duplicate", foo, {"5", "foo.zip"}},
      {"a torn log", foo + "torn", {"5", "new.zip"}},
      {"a removal on a torn log", foo + "torn", {"5", "foo.zip", "-d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bbs_.WriteFile("home/VEXALIST.DAT", c.log);
    bbs_.WriteFile("home/VEXALIST.BAK", "the sysop's own bytes");
    bbs_.Run(kVexalist, c.args);
    EXPECT_EQ(bbs_.ReadFile("home/VEXALIST.BAK"), "the sysop's own bytes");
    EXPECT_EQ(bbs_.Log(), c.log);
  }
}

// An account the log lets in by an ACL alone keeps its access through a day change and a
// removal by another account: the new log takes the ACL with it (or the log is rewritten in
// place where it could not).
TEST_F(SharedHome, AclOfTheLogSurvivesRewrites) {
  REQUIRE_ROOT("to run as other accounts");
  if (!Found("setfacl")) GTEST_SKIP() << "needs setfacl (Debian package acl)";
  chmod(bbs_.home().c_str(), 0777);
  for (int rewriter : {0, kOwner}) {
    SCOPED_TRACE("rewritten by uid " + std::to_string(rewriter));
    bbs_.Remove("home/VEXALIST.DAT");
    bbs_.WriteLog({LogRecord(DaysAgo(3), 5, Stored("old")), LogRecord(Yesterday(), 5, Stored("y"))});
    ASSERT_EQ(chown(bbs_.Path("home/VEXALIST.DAT").c_str(), kOwner, kOwner), 0);
    ASSERT_EQ(chmod(bbs_.Path("home/VEXALIST.DAT").c_str(), 0644), 0);
    const std::string grant =
        "setfacl -m u:" + std::to_string(kNext) + ":rw " + bbs_.Path("home/VEXALIST.DAT");
    if (std::system(grant.c_str()) != 0) GTEST_SKIP() << "this file system takes no ACLs";
    // Without the ACL this account could not write the log at all.
    RunResult r = bbs_.RunWith(kVexalist, {"5", "new.zip"}, AsAccount(rewriter));
    EXPECT_EQ(r.out, "");
    r = bbs_.RunWith(kVexalist, {"5", "y.zip", "-d"}, AsAccount(rewriter));
    EXPECT_EQ(r.out.find("Can't"), std::string::npos) << r.out;
    r = bbs_.RunWith(kVexalist, {"6", "acl.zip"}, AsAccount(kNext));
    EXPECT_EQ(r.out, "") << "the ACL'd account lost its access";
    EXPECT_TRUE(bbs_.Log() == LogRecord(Today(), 5, Stored("new")) +
                                  LogRecord(Today(), 6, Stored("acl")));
    struct stat st {};
    ASSERT_EQ(stat(bbs_.Path("home/VEXALIST.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, static_cast<uid_t>(kOwner));
  }
}

// With fs.protected_hardlinks off, any account may link any file into the home: a second name
// planted at a bulletin's or at a new log's place must not lead root's writes out of the home,
// and neither must another account's symbolic link at the activity log's name.
TEST_F(SharedHome, PlantedLinksLeadRootNowhere) {
  REQUIRE_ROOT("to switch fs.protected_hardlinks and plant links as another account");
  const std::string sysctl = "/proc/sys/fs/protected_hardlinks";
  std::string before;
  std::ifstream(sysctl) >> before;
  if (before.empty()) GTEST_SKIP() << "no " << sysctl;
  {
    std::ofstream off(sysctl);
    off << "0";
    if (!off.flush()) GTEST_SKIP() << "cannot switch " << sysctl << " here";
  }
  struct Restore {
    std::string path, value;
    ~Restore() { std::ofstream(path) << value; }
  } restore{sysctl, before};

  chmod(bbs_.home().c_str(), 01777);
  bbs_.MakeDir("outside");
  bbs_.WriteFile("outside/secret", "root's own bytes\n");
  chmod(bbs_.Path("outside/secret").c_str(), 0600);
  bbs_.WriteFile("work/VEXAPOST.INI", kBulletinSettings);
  bbs_.WriteFile("home/CONFER.CFG", ConferenceRecordBytes("Conf", "/nowhere/"));
  // Planted by another account: links to root's file at the log's and a bulletin's names.
  const std::string plant = "setpriv --reuid=" + std::to_string(kOwner) + " --regid=" +
                            std::to_string(kOwner) + " --clear-groups sh -c 'ln " +
                            bbs_.Path("outside/secret") + " " + bbs_.Path("home/VEXALIST.DAT") +
                            " && ln " + bbs_.Path("outside/secret") + " " +
                            bbs_.Path("home/VEXA-1.ANS") + " && ln -s " +
                            bbs_.Path("outside/secret") + " " + bbs_.Path("home/ACTIVITY.LOG") +
                            "'";
  ASSERT_EQ(std::system(plant.c_str()), 0) << "planting failed: " << plant;
  bbs_.SetEnv("PCEXPRESS_LOG", bbs_.Path("home/ACTIVITY.LOG"));
  const RunResult logger = bbs_.Run(kVexalist, {"1", "new.zip"});
  EXPECT_NE(logger.out.find("Can't create"), std::string::npos) << logger.out;
  const RunResult removal = bbs_.Run(kVexalist, {"1", "new.zip", "-d"});
  const RunResult bulletin = bbs_.Run(kVexapost, {"1"});
  EXPECT_NE(bulletin.out.find("Can not create VEXA-1"), std::string::npos) << bulletin.out;
  EXPECT_EQ(bbs_.ReadFile("outside/secret"), "root's own bytes\n");
  (void)removal;
}

// A build folder in a home that other accounts cannot enter (a clone in /root, mode 0700): a
// run as another account runs a copy of the program that it can reach, and records as the
// program itself would; the test's own account runs the program where it stands.
TEST_F(SharedHome, ProgramInAFolderTheAccountCannotEnterRunsAsACopy) {
  REQUIRE_ROOT("to run as another account");
  chmod(bbs_.home().c_str(), 0777);
  bbs_.MakeDir("hidden");
  ASSERT_EQ(chmod(bbs_.Path("hidden").c_str(), 0700), 0);
  const std::string hidden = bbs_.Path("hidden/VEXALIST");
  std::filesystem::copy_file(kVexalist, hidden);
  EXPECT_EQ(RunnablePath(hidden, -1, -1), hidden);
  const std::string copy = RunnablePath(hidden, kOwner, kOwner);
  ASSERT_NE(copy, hidden);
  EXPECT_EQ(copy.substr(copy.rfind('/')), "/VEXALIST");
  EXPECT_EQ(RunnablePath(hidden, kNext, kNext), copy) << "one copy serves every account";
  EXPECT_EQ(RunnablePath(copy, kOwner, kOwner), copy);
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_TRUE(bytes(copy) == bytes(hidden)) << "the copy is not the program";

  const RunResult r = bbs_.RunWith(hidden, {"5", "foo.zip"}, AsAccount(kOwner));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(bbs_.Log() == Foo(Today()));
  struct stat info {};
  ASSERT_EQ(stat(bbs_.Path("home/VEXALIST.DAT").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, static_cast<uid_t>(kOwner)) << "not made by the other account";
}

}  // namespace
}  // namespace vexa::e2e
