// vexarium repair, run as built in a temporary BBS home, on what power cuts, other accounts and
// signals leave: the zero records an older version's rewrite leaves behind a power cut, names
// another account planted, a leftover backup that is not the repairing account's, and a stop
// signal in the middle of a long drop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_harness.h"

namespace vexa::e2e {
namespace {

constexpr const char* kVexarium = VEXARIUM_PATH;
constexpr int kRepairer = 2011;  // the account that runs the repair
constexpr int kPlanter = 2012;   // another account of the home

void MakeHome(BbsHome& bbs) {
  NoRealPorts(bbs);
  bbs.WriteNodeFiles(0, NodeFiles{});
  bbs.MakeDir("upload");
  bbs.WriteFile("home/CONFER.CFG", ConferenceRecordBytes("Main", bbs.Path("upload") + "/"));
  bbs.WriteFile("work/VEXAPOST.INI", kBulletinSettings);
}

// The names a sysop knows for the bytes repair takes out of the log: VEXALIST.TRN and .T01 to
// .T99, VEXALIST.ODD and .O01 to .O99.
std::vector<std::string> KnownNames() {
  std::vector<std::string> names;
  for (const char* kind : {"TRN", "ODD"}) {
    names.push_back(std::string("VEXALIST.") + kind);
    for (int i = 1; i <= 99; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "VEXALIST.%c%02d", kind[0], i);
      names.push_back(name);
    }
  }
  return names;
}

// The path a line of the repair names after `lead_in`, up to the line's end.
std::string PathAfter(const std::string& out, const std::string& lead_in) {
  const std::size_t at = out.find(lead_in);
  if (at == std::string::npos) return "";
  const std::size_t from = at + lead_in.size();
  return out.substr(from, out.find('\n', from) - from);
}

// An older version's rewrite in place of a small log (all in one 4096-byte block), cut by a
// power cut after its copy: the new records at the front, and the zeroed rest of the cut's block
// on the disk before the cut, up to the journal's size of 2S + 100 bytes. Both doors then fail
// on a torn log; repair cuts the zero records with the torn bytes, keeps them, and says how many.
TEST(VexariumRepairPowerCut, ZeroRecordsOfAnOlderRewriteAreCutWithTheTornTail) {
  BbsHome bbs;
  MakeHome(bbs);
  const std::string fresh = Foo(Yesterday(), 1) + LogRecord(Today(), 1, Stored("new"));
  const std::size_t old_size = 3 * 26;
  std::string log = fresh;
  log.resize(2 * old_size + 100, '\0');  // 52 bytes of records, 7 zero records, 22 torn bytes
  bbs.WriteFile("home/VEXALIST.DAT", log);
  bbs.SetEnv("PCEXPRESS_LOG", bbs.Path("activity.log"));

  RunResult r = bbs.Run(kVexalist, {"1", "next.zip"});
  EXPECT_NE(bbs.ReadFile("activity.log").find("run-time failure, error code 100"),
            std::string::npos);
  EXPECT_TRUE(bbs.Log() == log);

  r = bbs.Run(kVexarium, {"repair", "--dry-run"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "would cut the 22 bytes of a torn record and the 7 all-zero records before "
            "them at the end of " +
                bbs.home() + "/VEXALIST.DAT, saving them beside it\n");
  EXPECT_TRUE(bbs.Log() == log);

  r = bbs.Run(kVexarium, {"repair"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "cut the 22 bytes of a torn record and the 7 all-zero records before them at "
            "the end of " +
                bbs.home() + "/VEXALIST.DAT; they are saved in " + bbs.home() + "/VEXALIST.TRN\n");
  EXPECT_TRUE(bbs.Log() == fresh);
  EXPECT_TRUE(bbs.ReadFile("home/VEXALIST.TRN") == std::string(log.size() - fresh.size(), '\0'));
  EXPECT_NE(bbs.ReadFile("activity.log")
                .find("repair: cut 22 bytes of a torn record and 7 all-zero records, saved in "),
            std::string::npos);

  r = bbs.Run(kVexalist, {"1", "next.zip"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(bbs.Log() == fresh + LogRecord(Today(), 1, Stored("next")));
  EXPECT_EQ(bbs.Run(kVexapost, {"1"}).exit_code, 0);
}

// A tail-moving rewrite copied from zeroed bytes leaves zero records among sound ones: they are
// odd records, dropped only when asked, with a copy kept.
TEST(VexariumRepairPowerCut, ZeroRecordsAmongSoundOnesAreOddAndDroppedWithACopy) {
  BbsHome bbs;
  MakeHome(bbs);
  const std::string zero(26, '\0');
  const std::string a = Foo(Yesterday(), 1);
  const std::string b = LogRecord(Today(), 1, Stored("b"));
  bbs.WriteFile("home/VEXALIST.DAT", a + zero + zero + b);
  RunResult r = bbs.Run(kVexarium, {"repair"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("2 odd records in"), std::string::npos) << r.out;
  r = bbs.Run(kVexarium, {"repair", "--drop-odd"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(bbs.Log() == a + b);
  EXPECT_TRUE(bbs.ReadFile("home/VEXALIST.ODD") == zero + zero);
}

class VexariumRepairSharedHome : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeHome(bbs_);
    chmod(bbs_.root().c_str(), 0755);
    chmod(bbs_.work().c_str(), 0777);
    chmod(bbs_.home().c_str(), 01777);
  }
  // Runs `command` in a shell as `uid`; false when it fails.
  static bool RunAs(int uid, const std::string& command) {
    const std::string line = "setpriv --reuid=" + std::to_string(uid) +
                             " --regid=" + std::to_string(uid) + " --clear-groups sh -c '" +
                             command + "'";
    return std::system(line.c_str()) == 0;
  }
  BbsHome bbs_;
};

// Another account planted every name the sysop knows, one of them a link to a file it may not
// write, in a sticky home where nobody else can take them away: the repairing account's torn
// bytes and dropped records go to new names of its own, said, and nothing planted is touched.
TEST_F(VexariumRepairSharedHome, PlantedNamesNeverBlockTheRepairNorAreTouched) {
  REQUIRE_ROOT("to run as other accounts");
  bbs_.MakeDir("outside");
  chmod(bbs_.Path("outside").c_str(), 0777);
  std::string plant = "cd " + bbs_.home();
  for (const std::string& name : KnownNames()) {
    plant += name == "VEXALIST.T50" ? " && ln -s " + bbs_.Path("outside/target") + " " + name
                                    : " && echo planted >" + name;
  }
  ASSERT_TRUE(RunAs(kPlanter, plant)) << "planting failed";
  const std::string sound = Foo(Yesterday(), 1);
  const std::string odd = Foo("2026-02-30", 1);
  bbs_.WriteFile("home/VEXALIST.DAT", sound + odd + "torn");
  ASSERT_EQ(chown(bbs_.Path("home/VEXALIST.DAT").c_str(), kPlanter, kPlanter), 0);
  ASSERT_EQ(chmod(bbs_.Path("home/VEXALIST.DAT").c_str(), 0666), 0);

  RunResult r = bbs_.RunWith(kVexarium, {"repair", "--drop-odd"}, AsAccount(kRepairer));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string torn = PathAfter(r.out, "/VEXALIST.DAT; they are saved in ");
  const std::string dropped =
      PathAfter(r.out, "odd record from " + bbs_.home() + "/VEXALIST.DAT; they are saved in ");
  ASSERT_EQ(torn.rfind(bbs_.home() + "/VEXALIST.TRN.", 0), 0u) << r.out;
  ASSERT_EQ(dropped.rfind(bbs_.home() + "/VEXALIST.ODD.", 0), 0u) << r.out;
  EXPECT_EQ(bbs_.ReadFile(torn.substr(bbs_.root().size() + 1)), "torn");
  EXPECT_TRUE(bbs_.ReadFile(dropped.substr(bbs_.root().size() + 1)) == odd);
  struct stat st {};
  ASSERT_EQ(stat(torn.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, static_cast<uid_t>(kRepairer));
  EXPECT_TRUE(bbs_.Log() == sound);
  for (const std::string& name : KnownNames()) {
    if (name == "VEXALIST.T50") continue;
    SCOPED_TRACE(name);
    ASSERT_EQ(lstat(bbs_.Path("home/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, static_cast<uid_t>(kPlanter));
    EXPECT_EQ(bbs_.ReadFile("home/" + name), "planted\n");
  }
  EXPECT_FALSE(bbs_.Exists("outside/target"));

  r = bbs_.RunWith(kVexalist, {"1", "next.zip"}, AsAccount(kRepairer));
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(bbs_.Log() == sound + LogRecord(Today(), 1, Stored("next")));
}

// A VEXALIST.BAK is a dead run's while repair holds the log: the account that may remove it
// does; one that may not (another account's in a sticky home) is told who must, and the repair
// is not called done.
TEST_F(VexariumRepairSharedHome, ALeftoverBackupIsRemovedOrWhoMustRemoveItIsSaid) {
  REQUIRE_ROOT("to run as other accounts");
  bbs_.WriteLog({Foo(Yesterday(), 1)});
  chmod(bbs_.Path("home/VEXALIST.DAT").c_str(), 0666);
  const std::string backup = bbs_.home() + "/VEXALIST.BAK";
  ASSERT_TRUE(RunAs(kPlanter, "echo left by a run that died >" + backup));

  RunResult r = bbs_.RunWith(kVexarium, {"repair", "--dry-run"}, AsAccount(kRepairer));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "would remove " + backup +
                       ", which a run that died left (no rewrite is under "
                       "way while repair holds the log)\n");
  r = bbs_.RunWith(kVexarium, {"repair"}, AsAccount(kRepairer));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("cannot remove " + backup + ", which a run that died left: it is uid " +
                       std::to_string(kPlanter) + "'s"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("as uid " + std::to_string(kPlanter) + " or root, rm " + backup),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(bbs_.Exists("home/VEXALIST.BAK"));

  r = bbs_.RunWith(kVexarium, {"repair"}, AsAccount(kPlanter));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "removed " + backup +
                       ", which a run that died left (no rewrite is under way "
                       "while repair holds the log)\n");
  EXPECT_FALSE(bbs_.Exists("home/VEXALIST.BAK"));
  EXPECT_TRUE(bbs_.Log() == Foo(Yesterday(), 1));
}

// An account that may write the log but add no file to the home cuts nothing it cannot keep,
// and says so.
TEST_F(VexariumRepairSharedHome, NoNewFileForTheCutBytesCutsNothing) {
  REQUIRE_ROOT("to run as another account");
  chmod(bbs_.home().c_str(), 0755);
  const std::string log = Foo(Yesterday(), 1) + Foo("2026-02-30", 1) + "torn";
  bbs_.WriteFile("home/VEXALIST.DAT", log);
  chmod(bbs_.Path("home/VEXALIST.DAT").c_str(), 0666);
  const RunResult r = bbs_.RunWith(kVexarium, {"repair", "--drop-odd"}, AsAccount(kRepairer));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "the 4 bytes of a torn record at the end of " + bbs_.home() +
                       "/VEXALIST.DAT could not be kept: the home refused this account a new "
                       "file beside the log: nothing changed; run repair as an account that may "
                       "add files to the home\n");
  EXPECT_TRUE(bbs_.Log() == log);
  EXPECT_EQ(bbs_.List("home"),
            (std::vector<std::string>{"CONFER.CFG", "EXPRESS.CF0", "PCEDOOR.DA0", "VEXALIST.DAT"}));
}

// Whether another process holds an flock on `path` now.
bool LockHeld(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
  close(fd);
  return held;
}

// A stop signal at any moment of a long drop (2,000,000 records, in place through a linked log
// and by rename) ends the run through its own way out: the drop finished or undone and said,
// the log the old one or the new one exactly, no journal left for the next run, and a copy of
// the dropped records only beside a log they were dropped from.
TEST(VexariumRepairSignal, AStopSignalDuringALongDropFinishesOrUndoesItAndSaysWhich) {
  std::string old_log;
  std::string new_log;
  std::string dropped;
  for (int i = 0; i < 2000000; ++i) {
    char name[13];
    std::snprintf(name, sizeof name, "U%07d.ZIP", i);
    const std::string record = LogRecord(i % 1000 == 7 ? "2026-02-30" : "2026-01-05",
                                         static_cast<std::int16_t>(1 + i % 200), name);
    old_log += record;
    (i % 1000 == 7 ? dropped : new_log) += record;
  }
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  const int delays_ms[] = {0, 30, 60, 100, 150, 250};
  int run = 0;
  int undone = 0;
  int finished = 0;
  for (const bool linked : {true, false}) {
    for (const int delay : delays_ms) {
      const int signal_number = signals[run++ % 3];
      SCOPED_TRACE(std::string(linked ? "linked log" : "plain log") + ", " + std::to_string(delay) +
                   " ms, signal " + std::to_string(signal_number));
      BbsHome bbs;
      MakeHome(bbs);
      const std::string file = linked ? "home/real.dat" : "home/VEXALIST.DAT";
      bbs.WriteFile(file, old_log);
      if (linked) {
        ASSERT_EQ(symlink("real.dat", bbs.Path("home/VEXALIST.DAT").c_str()), 0);
      }
      RunningProgram repair = bbs.StartRun(kVexarium, {"repair", "--drop-odd"}, ChildOptions{});
      // Its signals are caught once it has taken the log.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!LockHeld(bbs.Path(file)) && !repair.Ended() &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      repair.Signal(signal_number);
      const RunResult r = repair.Wait(60);
      const std::string log = bbs.ReadFile(file);
      const bool is_new = log.size() == new_log.size() && log == new_log;
      const bool is_old = log.size() == old_log.size() && log == old_log;
      EXPECT_TRUE(is_new || is_old) << "a log of " << log.size() << " bytes: " << r.out;
      EXPECT_EQ(bbs.Exists("home/VEXALIST.ODD"), is_new);
      if (is_new) {
        EXPECT_TRUE(bbs.ReadFile("home/VEXALIST.ODD") == dropped);
      }
      if (r.out.find("the rewrite was undone") != std::string::npos) {
        ++undone;
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_TRUE(is_old) << r.out;
      } else if (r.out.find("dropped 2000 odd records") != std::string::npos) {
        ++finished;
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_TRUE(is_new) << r.out;
      } else {
        EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
        EXPECT_NE(r.out.find("repair stopped before its next step"), std::string::npos) << r.out;
        EXPECT_TRUE(is_old) << r.out;
      }
      EXPECT_FALSE(bbs.Exists("home/VEXALIST.BAK"));
      const RunResult next = bbs.Run(kVexarium, {"repair"});
      EXPECT_EQ(next.out.find("rewrite a run left cut short"), std::string::npos) << next.out;
    }
  }
  std::printf("of %d signalled runs: %d drops undone, %d finished, the rest stopped before\n", run,
              undone, finished);
}

}  // namespace
}  // namespace vexa::e2e
