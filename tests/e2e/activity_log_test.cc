// The activity log end to end: the line each outcome leaves, many nodes logging at once, and a
// log that cannot be written leaving every run exactly as it is without a log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_harness.h"

namespace vexa::e2e {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A line's part behind its local date and time, which must be today's (or, for a run that
// crossed midnight, yesterday's).
std::string AfterStamp(const std::string& line) {
  static const std::regex kStamp(R"(^(\d{4}-\d\d-\d\d) \d\d:\d\d:\d\d (.*)$)");
  std::smatch m;
  if (!std::regex_match(line, m, kStamp)) {
    ADD_FAILURE() << "no date and time at the start of: " << line;
    return line;
  }
  EXPECT_TRUE(m[1] == Today() || m[1] == Yesterday()) << line;
  return m[2];
}

class ActivityLogTest : public ::testing::Test {
 protected:
  ActivityLogTest() {
    bbs_.SetEnv("PCEXPRESS_LOG", bbs_.Path("activity.log"));
    bbs_.MakeDir("upload");
    bbs_.WriteFile("upload/one.zip", std::string(100, 'x'));
    bbs_.WriteFile("upload/two.zip", std::string(100, 'x'));
    std::string conferences;
    for (int n = 1; n <= 5; ++n) {
      conferences += ConferenceRecordBytes("Conf", n == 5 ? bbs_.Path("upload") + "/" : "/no/");
    }
    bbs_.WriteFile("home/CONFER.CFG", conferences);
  }
  std::string Activity() const {
    return bbs_.Exists("activity.log") ? bbs_.ReadFile("activity.log") : "";
  }
  BbsHome bbs_;
};

TEST_F(ActivityLogTest, EachOutcomeLeavesOneLine) {
  const std::string home = bbs_.home();
  struct Case {
    const char* what;
    std::string log_before;  // VEXALIST.DAT; "-" for none
    bool settings;           // VEXAPOST.INI in the current directory
    const char* program;
    std::vector<std::string> args;
    std::string line;  // behind the date and time
  };
  const std::vector<Case> cases = {
      {"recorded",
       "",
       false,
       kVexalist,
       {"5", "foo.zip"},
       "node=0 VEXALIST conf=5 file=FOO.ZIP exit=0 recorded"},
      {"recorded on the day's first upload",
       Foo(Yesterday()),
       false,
       kVexalist,
       {"5", "bar.zip"},
       "node=0 VEXALIST conf=5 file=BAR.ZIP exit=0 recorded"},
      {"duplicate refused",
       Foo(Today()),
       false,
       kVexalist,
       {"5", "Foo.Zip"},
       "node=0 VEXALIST conf=5 file=FOO.ZIP exit=0 duplicate refused"},
      {"removed",
       Foo(Today()),
       false,
       kVexalist,
       {"5", "foo.zip", "-d"},
       "node=0 VEXALIST conf=5 file=FOO.ZIP exit=0 removed"},
      {"not in the log",
       Foo(Today()),
       false,
       kVexalist,
       {"4", "foo.zip", "-d"},
       "node=0 VEXALIST conf=4 file=FOO.ZIP exit=0 not in the log"},
      {"no log to remove from",
       "-",
       false,
       kVexalist,
       {"5", "foo.zip", "-d"},
       "node=0 VEXALIST conf=5 file=FOO.ZIP exit=0 message: Can't find " + home +
           "/VEXALIST.DAT! Aborting..."},
      {"illegal conference",
       "",
       false,
       kVexalist,
       {"201", "foo.zip"},
       "node=0 VEXALIST conf=201 file=FOO.ZIP exit=0 message: Illegal conferencenumber (201)! "
       "Valid: 1-200! Aborting!"},
      {"usage",
       "",
       false,
       kVexalist,
       {},
       "node=0 VEXALIST conf=- file=- exit=0 "
       "message: Usage: VEXALIST [conferencenumber] [filename] to add a file!"},
      {"run-time failure",
       Foo(Today()) + "X",
       false,
       kVexalist,
       {"5", "bar.zip"},
       "node=0 VEXALIST conf=5 file=BAR.ZIP exit=0 run-time failure, error code 100"},
      {"another node", "", false, kVexalist, WithSwitches({"5", "foo.zip"}, {"-N7"}),
       "node=7 VEXALIST conf=5 file=FOO.ZIP exit=0 recorded"},
      {"a switch error", "", false, kVexalist, WithSwitches({"5", "foo.zip"}, {"-N"}),
       "node=0 VEXALIST conf=5 file=FOO.ZIP exit=2 message: PCEKiT 2.66: Abnormal termination. "
       "ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9 Use /? or -? for help "
       "with command line switches..."},
      {"switch help", "", false, kVexalist, WithSwitches({"5", "foo.zip"}, {"-?"}),
       "node=0 VEXALIST conf=5 file=FOO.ZIP exit=0 switch help shown"},
      {"bulletin written",
       LogRecord(Today(), 5, "ONE     .ZIP") + LogRecord(Today(), 5, "TWO     .ZIP") +
           LogRecord(Today(), 4, "THREE   .ZIP"),
       true,
       kVexapost,
       {"5"},
       "node=0 VEXAPOST conf=5 file=VEXA-5.ANS/.ASC exit=0 "
       "bulletin written with 2 names"},
      {"bulletin of one name",
       LogRecord(Today(), 5, "ONE     .ZIP"),
       true,
       kVexapost,
       {"5"},
       "node=0 VEXAPOST conf=5 file=VEXA-5.ANS/.ASC exit=0 bulletin written with 1 name"},
      {"no settings",
       "",
       false,
       kVexapost,
       {"5"},
       "node=0 VEXAPOST conf=5 file=VEXA-5.ANS/.ASC exit=0 message: Can not find VEXAPOST.INI"},
      {"no upload log",
       "-",
       true,
       kVexapost,
       {"5"},
       "node=0 VEXAPOST conf=5 file=VEXA-5.ANS/.ASC exit=0 message: Can not open " + home +
           "/VEXALIST.DAT! Aborting!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bbs_.Remove("activity.log");
    if (bbs_.Exists("home/VEXALIST.DAT")) bbs_.Remove("home/VEXALIST.DAT");
    if (c.log_before != "-") bbs_.WriteFile("home/VEXALIST.DAT", c.log_before);
    if (bbs_.Exists("work/VEXAPOST.INI")) bbs_.Remove("work/VEXAPOST.INI");
    if (c.settings) {
      bbs_.WriteFile("work/VEXAPOST.INI", "T=@X0F\r\nY=@X0B\r\nM=@X0C\r\nLY=Y\r\nLM=Y\r\n");
    }
    RunResult r = bbs_.Run(c.program, c.args);
    std::vector<std::string> lines = Lines(Activity());
    ASSERT_EQ(lines.size(), 1u) << Activity() << r.out;
    EXPECT_EQ(AfterStamp(lines[0]), c.line);
    EXPECT_TRUE(Activity().ends_with("\n"));
  }
}

TEST_F(ActivityLogTest, LostCarrierIsLogged) {
  // The caller hung up before the door started: the BBS's socket is lent, its other end closed.
  NodeFiles node;
  node.local = false;
  bbs_.WriteNodeFiles(0, node);
  bbs_.WriteLog({Foo(Today())});
  SocketLine line;
  line.HangUp();
  RunResult r = bbs_.StartRun(kVexalist, {"5", "bar.zip"}, line.LendTo(bbs_)).Wait();
  EXPECT_EQ(r.exit_code, 99);
  std::vector<std::string> lines = Lines(Activity());
  ASSERT_EQ(lines.size(), 1u) << Activity();
  EXPECT_EQ(AfterStamp(lines[0]), "node=0 VEXALIST conf=5 file=BAR.ZIP exit=99 lost carrier");
}

TEST_F(ActivityLogTest, NodesLoggingAtOnceKeepEveryLineWhole) {
  // Forty runs started together on ten nodes, each recording its own file.
  std::vector<std::vector<std::string>> runs;
  std::set<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "FILE" + std::to_string(i) + ".ZIP";
    runs.push_back(WithSwitches({"5", name}, {"-N" + std::to_string(i % 10)}));
    expected.insert("node=" + std::to_string(i % 10) + " VEXALIST conf=5 file=" + name +
                    " exit=0 recorded");
  }
  bbs_.WriteLog({});
  std::vector<RunResult> results = bbs_.RunConcurrently(kVexalist, runs);
  for (const RunResult& r : results) EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  std::set<std::string> logged;
  for (const std::string& line : Lines(Activity())) logged.insert(AfterStamp(line));
  EXPECT_EQ(logged, expected) << Activity();
  EXPECT_EQ(CountOf(Activity(), "\n"), 40);
}

TEST(ActivityLogUnwritable, RunsExactlyAsWithoutALog) {
  struct Run {
    const char* what;
    std::string log_before;
    std::vector<std::string> args;
  };
  const std::vector<Run> runs = {
      {"recorded", Foo(Yesterday()), {"5", "bar.zip"}},
      {"duplicate refused", Foo(Today()), {"5", "foo.zip"}},
      {"removed", Foo(Today()), {"5", "foo.zip", "-d"}},
      {"run-time failure", Foo(Today()) + "X", {"5", "bar.zip"}},
      {"illegal conference", "", {"0", "bar.zip"}},
  };
  // Each unwritable log in its own way: a directory, a missing directory, a FIFO that nobody
  // reads, a full disk, a file of the process's own that refuses writes.
  const std::vector<std::string> logs = {"dir", "missing/dir/activity.log", "fifo", "/dev/full",
                                         "/proc/self/stat"};
  for (const std::string& log : logs) {
    for (const Run& run : runs) {
      SCOPED_TRACE(log + ", " + run.what);
      BbsHome plain;
      BbsHome logged;
      logged.MakeDir("dir");
      ASSERT_EQ(mkfifo(logged.Path("fifo").c_str(), 0644), 0);
      logged.SetEnv("PCEXPRESS_LOG", log.starts_with("/") ? log : logged.Path(log));
      for (const BbsHome* bbs : {&plain, &logged}) {
        bbs->WriteFile("home/VEXALIST.DAT", run.log_before);
        bbs->WriteNodeFiles(0, NodeFiles{});
      }
      // -T: the node file's minutes left are not written back, so a minute's turn between the
      // two runs changes nothing.
      RunResult without = plain.Run(kVexalist, WithSwitches(run.args, {"-T"}));
      RunResult with = logged.Run(kVexalist, WithSwitches(run.args, {"-T"}));
      EXPECT_EQ(with.exit_code, without.exit_code);
      EXPECT_EQ(with.out, without.out);
      EXPECT_EQ(with.err, without.err);
      EXPECT_EQ(logged.Log(), plain.Log());
      EXPECT_EQ(logged.ReadFile("home/PCEDOOR.DA0"), plain.ReadFile("home/PCEDOOR.DA0"));
      EXPECT_EQ(logged.List("home"), plain.List("home"));
    }
  }
}

}  // namespace
}  // namespace vexa::e2e

namespace vexa::e2e {
namespace {

// A node whose clock is a day off is told in the activity log, with the date it met: behind,
// it meets records of its tomorrow (and never cuts them); a record dated far ahead is cut at
// the day change, and that is said too.
TEST(ActivityLogClock, AClockOffIsNamedWithTheDateItMet) {
  BbsHome bbs;
  NoRealPorts(bbs);
  bbs.SetEnv("PCEXPRESS_LOG", bbs.Path("activity.log"));
  const std::string today = LogRecord(Today(), 5, Stored("today"));
  bbs.WriteLog({today});
  ChildOptions behind;
  behind.env["TZ"] = "BHD+24";  // local time a day behind
  RunResult r = bbs.RunWith(kVexalist, {"5", "late.zip"}, behind);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(bbs.Log() == today + LogRecord(Yesterday(), 5, Stored("late")))
      << "a node a day behind cut the log";
  std::string activity = bbs.ReadFile("activity.log");
  EXPECT_NE(activity.find("recorded (a record is dated " + Today() + ", after this node's today " +
                          Yesterday() + ": a clock is off)"),
            std::string::npos)
      << activity;

  bbs.Remove("activity.log");
  const std::string ahead = LogRecord("2099-01-01", 5, Stored("ahead"));
  const std::string kept = LogRecord(Yesterday(), 5, Stored("kept"));
  bbs.WriteLog({kept, ahead});
  r = bbs.Run(kVexalist, {"5", "new.zip"});
  EXPECT_TRUE(bbs.Log() == kept + LogRecord(Today(), 5, Stored("new")));
  activity = bbs.ReadFile("activity.log");
  EXPECT_NE(activity.find("recorded (a record is dated 2099-01-01, after this node's today " +
                          Today() + ": a clock is off; the day change cut 1 record dated after "
                          "today)"),
            std::string::npos)
      << activity;
}

}  // namespace
}  // namespace vexa::e2e
