// Whole bulletins whatever a run meets: a torn log, a temporary directory that cannot hold the
// listed records, a full disk, a run killed between naming its new bulletin and the rename, ACLs,
// and readers in a home that several accounts share. The previous bulletins stay byte for byte
// when a run fails, and nothing of a run is left beside them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_harness.h"

namespace vexa::e2e {
namespace {

constexpr const char* kTitle = "Make VEXA bull v1.1";
constexpr const char* kReport = "  PCEKiT has intercepted a run-time error!";
constexpr const char* kReadPastEof = "  I/O ERROR: Disk read error, read past eof on Typed File";
const std::string kOldAnsi = "\x1b[0m\r\n the bulletin of an earlier run\x1b[0m\r\n\r\n";
const std::string kOldPlain = "\r\n the bulletin of an earlier run\r\n\r\n";

// CONFER.CFG with conferences 1 to 5, conference 5's uploads in home/upload/, and the settings.
void PrepareHome(const BbsHome& bbs) {
  bbs.MakeDir("home/upload");
  std::string confer;
  for (int n = 1; n <= 5; ++n) confer += ConferenceRecordBytes("Conf", bbs.home() + "/upload/");
  bbs.WriteFile("home/CONFER.CFG", confer);
  bbs.WriteFile("work/VEXAPOST.INI", kBulletinSettings);
}

// A log of `names` uploads of today in conference 5, none of them in the upload directory, and
// the bulletins it gives.
struct BigLog {
  std::string log;
  Bulletins bulletins;
};
BigLog NamesOfToday(int names, const std::string& prefix = "N") {
  BigLog big;
  for (int i = 0; i < names; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%s%07d", prefix.c_str(), i);
    big.log += LogRecord(Today(), 5, Stored(name));
    big.bulletins.Name(kMissingColour, Stored(name), true);
  }
  return big;
}

std::string Creating(const BbsHome& bbs) {
  return "  Creating " + bbs.home() + "/VEXA-5.ANS/ASC...";
}

// Banner, message 6, then the failure report with `error`, in that order; exit code 0.
void ExpectReportAfterCreating(const BbsHome& bbs, const RunResult& r, const std::string& error) {
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(CountOf(r.out, kTitle), 1) << r.out;
  const std::size_t banner = r.out.find(kTitle);
  const std::size_t creating = r.out.find(Creating(bbs) + "\n");
  const std::size_t report = r.out.find(kReport);
  const std::size_t said = r.out.find(error + "\n");
  EXPECT_NE(creating, std::string::npos) << r.out;
  EXPECT_NE(said, std::string::npos) << r.out;
  EXPECT_LT(banner, creating) << r.out;
  EXPECT_LT(creating, report) << r.out;
  EXPECT_LT(report, said) << r.out;
}

void ExpectOldBulletins(const BbsHome& bbs) {
  EXPECT_EQ(bbs.ReadFile("home/VEXA-5.ANS"), kOldAnsi);
  EXPECT_EQ(bbs.ReadFile("home/VEXA-5.ASC"), kOldPlain);
}

void ExpectWholeBulletins(const BbsHome& bbs, const Bulletins& expected) {
  const std::string ansi = bbs.ReadFile("home/VEXA-5.ANS");
  const std::string plain = bbs.ReadFile("home/VEXA-5.ASC");
  EXPECT_TRUE(ansi == expected.Ansi()) << ansi.size() << " of " << expected.Ansi().size();
  EXPECT_TRUE(plain == expected.Plain()) << plain.size() << " of " << expected.Plain().size();
}

// The home holds what the test put there and the two bulletins, nothing of a run besides.
void ExpectNothingBeside(const BbsHome& bbs, std::vector<std::string> expected) {
  expected.push_back("VEXA-5.ANS");
  expected.push_back("VEXA-5.ASC");
  std::set<std::string> want(expected.begin(), expected.end());
  const std::vector<std::string> names = bbs.List("home");
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want);
}

TEST(BulletinWhole, TornLogKeepsThePreviousBulletinsAfterBannerAndMessage6) {
  BbsHome bbs;
  PrepareHome(bbs);
  bbs.WriteFile("home/VEXA-5.ANS", kOldAnsi);
  bbs.WriteFile("home/VEXA-5.ASC", kOldPlain);
  // One record and 7 bytes of the next.
  bbs.WriteFile("home/VEXALIST.DAT", Foo(Today()) + Foo(Today()).substr(0, 7));
  const RunResult r = bbs.Run(kVexapost, {"5"});
  ExpectReportAfterCreating(bbs, r, kReadPastEof);
  ExpectOldBulletins(bbs);
  ExpectNothingBeside(bbs, {"CONFER.CFG", "VEXALIST.DAT", "upload"});
}

// A temporary directory mounted for the test, unmounted when it ends.
class Mount {
 public:
  Mount(const std::string& at, const char* options, unsigned long flags = 0) : at_(at) {
    ok_ = mount("tmpfs", at.c_str(), "tmpfs", flags, options) == 0;
    if (!ok_) error_ = std::strerror(errno);
  }
  ~Mount() {
    if (ok_) umount(at_.c_str());
  }
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  std::string at_;
  bool ok_ = false;
  std::string error_;
};

// 100,000 names put aside while the log is held: a $TMPDIR that cannot hold them (missing, a
// file, read-only, full) leaves the bulletins whole all the same.
TEST(BulletinWhole, HundredThousandNamesWhateverTheTemporaryDirectory) {
  BbsHome bbs;
  PrepareHome(bbs);
  const BigLog big = NamesOfToday(100000);
  bbs.WriteFile("home/VEXALIST.DAT", big.log);
  bbs.MakeDir("tmpdirs");
  bbs.WriteFile("tmpdirs/file", "a file, not a directory");
  struct Case {
    const char* name;
    const char* tmpdir;   // below the root
    const char* mount;    // tmpfs options, or nullptr
    unsigned long flags;  // mount flags
  };
  const Case cases[] = {
      {"missing", "tmpdirs/missing", nullptr, 0},
      {"a file", "tmpdirs/file", nullptr, 0},
      {"read-only", "tmpdirs/ro", "size=1m", MS_RDONLY},
      {"full", "tmpdirs/full", "size=64k", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bbs.WriteFile("home/VEXA-5.ANS", kOldAnsi);
    bbs.WriteFile("home/VEXA-5.ASC", kOldPlain);
    std::unique_ptr<Mount> mounted;
    if (c.mount != nullptr) {
      bbs.MakeDir(c.tmpdir);
      mounted = std::make_unique<Mount>(bbs.Path(c.tmpdir), c.mount, c.flags);
      if (!mounted->ok()) {
        std::cout << "[ skipped  ] " << c.name << ": mounting a tmpfs needs root ("
                  << mounted->error() << ")\n";
        continue;
      }
    }
    ChildOptions options;
    options.env["TMPDIR"] = bbs.Path(c.tmpdir);
    const RunResult r = bbs.RunWith(kVexapost, {"5"}, options, 120);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.find(kReport), std::string::npos) << r.out;
    ExpectWholeBulletins(bbs, big.bulletins);
    ExpectNothingBeside(bbs, {"CONFER.CFG", "VEXALIST.DAT", "upload"});
  }
}

// Fills the tmpfs at `dir` with home/FILLER so that `pages` pages stay free.
bool FillLeaving(const BbsHome& bbs, const std::string& relative, long pages) {
  const long page = sysconf(_SC_PAGESIZE);
  const int fd = open(bbs.Path(relative).c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return false;
  const std::string chunk(16 * page, 'F');
  long long size = 0;
  ssize_t n;
  while ((n = write(fd, chunk.data(), chunk.size())) > 0) size += n;
  const bool cut = size >= pages * page && ftruncate(fd, size - pages * page) == 0;
  close(fd);
  return cut;
}

// A full disk during the ANSI bulletin's write or the plain one's: the run ends with the report
// of a write error and the previous bulletins stay byte for byte, nothing beside them.
TEST(BulletinWhole, FullDiskDuringEitherBulletinKeepsThePreviousOnes) {
  REQUIRE_ROOT("to mount a small tmpfs as the home");
  BbsHome bbs;
  Mount home(bbs.home(), "size=4m");
  if (!home.ok()) GTEST_SKIP() << "cannot mount a tmpfs: " << home.error();
  PrepareHome(bbs);
  // 5,000 names: about 26 pages of ANSI bulletin and 17 of plain one.
  const BigLog big = NamesOfToday(5000);
  bbs.WriteFile("home/VEXALIST.DAT", big.log);
  for (long pages : {0L, 4L, 12L, 24L, 30L, 36L, 40L}) {
    SCOPED_TRACE(std::to_string(pages) + " pages free");
    bbs.WriteFile("home/VEXA-5.ANS", kOldAnsi);
    bbs.WriteFile("home/VEXA-5.ASC", kOldPlain);
    ASSERT_TRUE(FillLeaving(bbs, "home/FILLER", pages));
    const RunResult r = bbs.Run(kVexapost, {"5"});
    ExpectReportAfterCreating(bbs, r, kDiskWriteError);
    ExpectOldBulletins(bbs);
    ExpectNothingBeside(bbs, {"CONFER.CFG", "VEXALIST.DAT", "upload", "FILLER"});
    bbs.Remove("home/FILLER");
  }
  const RunResult r = bbs.Run(kVexapost, {"5"});
  EXPECT_EQ(r.out.find(kReport), std::string::npos) << r.out;
  ExpectWholeBulletins(bbs, big.bulletins);
}

// A run killed between the link of its new bulletin and the rename leaves it at the temporary
// name; the next run removes it. One that a live run holds is left alone.
TEST(BulletinWhole, KilledBetweenLinkAndRenameLeavesNothingAfterTheNextRun) {
  if (std::string(VEXA_TEST_EMULATOR).size() > 0) {
    GTEST_SKIP() << "strace cannot stop the program at its rename under an emulator";
  }
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace to kill at a rename";
  BbsHome bbs;
  PrepareHome(bbs);
  const BigLog big = NamesOfToday(300);
  bbs.WriteFile("home/VEXALIST.DAT", big.log);
  bbs.WriteFile("home/VEXA-5.ANS", kOldAnsi);
  bbs.WriteFile("home/VEXA-5.ASC", kOldPlain);
  // The first rename is the ANSI bulletin's: the kill lands with its new file linked.
  const RunResult killed =
      bbs.Run("/usr/bin/strace", {"-f", "-qq", "-o", "/dev/null", "-e", "trace=rename", "-e",
                                  "inject=rename:signal=KILL:when=1", kVexapost, "5"});
  if (killed.err.find("Operation not permitted") != std::string::npos) {
    GTEST_SKIP() << "strace may not trace here: " << killed.err;
  }
  ASSERT_TRUE(bbs.Exists("home/VEXA-5.ANS.~new")) << killed.out << killed.err;
  ExpectOldBulletins(bbs);

  const RunResult next = bbs.Run(kVexapost, {"5"});
  EXPECT_EQ(next.out.find(kReport), std::string::npos) << next.out;
  ExpectWholeBulletins(bbs, big.bulletins);
  ExpectNothingBeside(bbs, {"CONFER.CFG", "VEXALIST.DAT", "upload"});

  // A live run's new file at the name: left alone, and the bulletin is made all the same.
  bbs.WriteFile("home/VEXA-5.ANS.~new", "a live run's");
  const int held = open(bbs.Path("home/VEXA-5.ANS.~new").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  bbs.WriteFile("home/VEXA-5.ANS", kOldAnsi);
  const RunResult beside = bbs.Run(kVexapost, {"5"});
  close(held);
  EXPECT_EQ(beside.out.find(kReport), std::string::npos) << beside.out;
  EXPECT_EQ(bbs.ReadFile("home/VEXA-5.ANS.~new"), "a live run's");
  ExpectWholeBulletins(bbs, big.bulletins);
  ExpectNothingBeside(bbs, {"CONFER.CFG", "VEXALIST.DAT", "upload", "VEXA-5.ANS.~new"});
}

std::string Acl(const std::string& path) {
  const std::string command = "getfacl --omit-header --absolute-names " + path + " 2>&1";
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    pclose(pipe);
  }
  return text;
}

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_ino;
}

// An account that an ACL lets write a bulletin keeps that right through a bulletin run, and the
// bulletin is still replaced whole (a new file, renamed over the old).
TEST(BulletinWhole, AclOfABulletinSurvivesARun) {
  BbsHome bbs;
  PrepareHome(bbs);
  bbs.WriteLog({LogRecord(Today(), 5, Stored("foo"))});
  bbs.WriteFile("home/VEXA-5.ANS", kOldAnsi);
  bbs.WriteFile("home/VEXA-5.ASC", kOldPlain);
  const std::string ansi = bbs.Path("home/VEXA-5.ANS");
  const std::string command = "setfacl -m u:1234:rw " + ansi + " 2>&1";
  if (std::system(command.c_str()) != 0) {
    GTEST_SKIP() << "setfacl (package acl) cannot set an ACL here: " << Acl(ansi);
  }
  const std::string before = Acl(ansi);
  ASSERT_NE(before.find("user:1234:rw-"), std::string::npos) << before;
  const ino_t old_inode = InodeOf(ansi);
  const RunResult r = bbs.Run(kVexapost, {"5"});
  EXPECT_EQ(r.out.find(kReport), std::string::npos) << r.out;
  ExpectWholeBulletins(bbs, Bulletins().Name(kMissingColour, Stored("foo"), true));
  EXPECT_EQ(Acl(ansi), before);
  EXPECT_NE(InodeOf(ansi), old_inode) << "written in place: readers could see it torn";
}

// An account that may add names to a 1777 home plants what it can at both temporary names every
// run knows (a FIFO, a directory, a file it holds under a lock, a link): root's bulletin run
// still replaces each bulletin whole, by a new file renamed over it, never in place where a
// reader could see it half written; and the planted names are left as they were.
TEST(BulletinWhole, NamesPlantedByAnotherAccountNeverSendABulletinInPlace) {
  REQUIRE_ROOT("to plant the names as another account in a 1777 home");
  constexpr int kPlanter = 4721;
  BbsHome bbs;
  PrepareHome(bbs);
  chmod(bbs.root().c_str(), 0755);
  ASSERT_EQ(chmod(bbs.home().c_str(), 01777), 0);
  bbs.WriteLog({LogRecord(Today(), 5, Stored("foo"))});
  bbs.WriteFile("home/VEXA-5.ANS", kOldAnsi);
  bbs.WriteFile("home/VEXA-5.ASC", kOldPlain);
  const std::string own = ".~" + std::to_string(geteuid());
  // What that account could plant, made here and given to it; its file held under its flock.
  const std::string at = bbs.home() + "/VEXA-5.";
  ASSERT_EQ(mkfifo((at + "ANS.~new").c_str(), 0666), 0);
  ASSERT_EQ(mkdir((at + "ANS" + own).c_str(), 0777), 0);
  ASSERT_EQ(symlink("/etc/passwd", (at + "ASC" + own).c_str()), 0);
  bbs.WriteFile("home/VEXA-5.ASC.~new", "held\n");
  for (const char* name : {"ANS.~new", "ASC.~new"}) {
    ASSERT_EQ(lchown((at + name).c_str(), kPlanter, kPlanter), 0);
  }
  for (const char* name : {"ANS", "ASC"}) {
    ASSERT_EQ(lchown((at + name + own).c_str(), kPlanter, kPlanter), 0);
  }
  const HeldLock held(at + "ASC.~new");
  const ino_t ansi_before = InodeOf(bbs.Path("home/VEXA-5.ANS"));
  const ino_t plain_before = InodeOf(bbs.Path("home/VEXA-5.ASC"));
  const RunResult r = bbs.Run(kVexapost, {"5"});
  EXPECT_EQ(r.out.find(kReport), std::string::npos) << r.out;
  ExpectWholeBulletins(bbs, Bulletins().Name(kMissingColour, Stored("foo"), true));
  EXPECT_NE(InodeOf(bbs.Path("home/VEXA-5.ANS")), ansi_before) << "ANSI bulletin written in place";
  EXPECT_NE(InodeOf(bbs.Path("home/VEXA-5.ASC")), plain_before) << "plain bulletin written in place";
  struct stat st {};
  ASSERT_EQ(lstat(bbs.Path("home/VEXA-5.ANS.~new").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(lstat(bbs.Path("home/VEXA-5.ASC" + own).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(bbs.ReadFile("home/VEXA-5.ASC.~new"), "held\n");
  ExpectNothingBeside(bbs, {"CONFER.CFG", "VEXALIST.DAT", "upload", "VEXA-5.ANS.~new",
                            "VEXA-5.ANS" + own, "VEXA-5.ASC.~new", "VEXA-5.ASC" + own});
}

// The shared-home recipe: a setgid home of group G, three accounts of G with umask 002 making
// the bulletin in turns and at once while a reader re-reads it: every read is one whole
// bulletin of one run.
TEST(BulletinWhole, ReadersSeeWholeBulletinsInASharedHome) {
  REQUIRE_ROOT("to run the bulletin maker as three accounts of one group");
  constexpr int kGroup = 4711;
  const int accounts[] = {4701, 4702, 4703};
  BbsHome bbs;
  PrepareHome(bbs);
  chmod(bbs.root().c_str(), 0755);
  chmod(bbs.work().c_str(), 0755);
  ASSERT_EQ(chown(bbs.home().c_str(), 0, kGroup), 0);
  ASSERT_EQ(chmod(bbs.home().c_str(), 02775), 0);
  // Three logs whose bulletins differ in length and in every name, across the 64 KiB a write
  // takes at a time.
  std::vector<BigLog> variants;
  std::set<std::string> whole;
  for (int v = 0; v < 3; ++v) {
    variants.push_back(NamesOfToday(3000 + 700 * v, std::string(1, static_cast<char>('A' + v))));
    whole.insert(variants.back().bulletins.Ansi());
  }
  auto put_log = [&](int v) {
    // Renamed into place, so that no run meets a log being written.
    bbs.WriteFile("home/NEXT.DAT", variants[static_cast<std::size_t>(v)].log);
    ASSERT_EQ(chown(bbs.Path("home/NEXT.DAT").c_str(), 0, kGroup), 0);
    ASSERT_EQ(chmod(bbs.Path("home/NEXT.DAT").c_str(), 0664), 0);
    ASSERT_EQ(rename(bbs.Path("home/NEXT.DAT").c_str(), bbs.Path("home/VEXALIST.DAT").c_str()), 0);
  };
  auto as = [&](int uid) {
    ChildOptions options;
    options.uid = uid;
    options.gid = kGroup;
    options.umask_bits = 002;
    return options;
  };
  put_log(0);
  ASSERT_EQ(bbs.RunWith(kVexapost, {"5"}, as(accounts[0])).exit_code, 0);
  ASSERT_EQ(bbs.ReadFile("home/VEXA-5.ANS"), variants[0].bulletins.Ansi());

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> bad{0};
  std::string first_bad;
  std::thread reader([&] {
    const std::string path = bbs.Path("home/VEXA-5.ANS");
    while (!done) {
      const ForkGate::Step step;
      std::ifstream in(path, std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(in), {}};
      ++reads;
      if (whole.count(text) == 0 && bad++ == 0) first_bad = std::to_string(text.size()) + " bytes";
    }
  });
  constexpr int kWaves = 100;
  int failed_runs = 0;
  for (int wave = 0; wave < kWaves; ++wave) {
    put_log(wave % 3);
    std::vector<RunningProgram> runs;
    for (int uid : accounts) runs.push_back(bbs.StartRun(kVexapost, {"5"}, as(uid)));
    for (RunningProgram& run : runs) {
      const RunResult r = run.Wait(60);
      if (r.exit_code != 0 || r.out.find(kReport) != std::string::npos) ++failed_runs;
    }
  }
  done = true;
  reader.join();
  EXPECT_EQ(failed_runs, 0);
  EXPECT_EQ(bad.load(), 0) << bad << " of " << reads
                           << " reads torn, empty or mixed; first: " << first_bad;
  struct stat st {};
  ASSERT_EQ(stat(bbs.Path("home/VEXA-5.ANS").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, static_cast<unsigned>(kGroup));
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  EXPECT_EQ(bbs.ReadFile("home/VEXA-5.ANS"), variants[(kWaves - 1) % 3].bulletins.Ansi());
  ExpectNothingBeside(bbs, {"CONFER.CFG", "VEXALIST.DAT", "upload"});
  std::cout << "[ readers  ] " << reads << " reads during " << kWaves * 3 << " runs\n";
}

}  // namespace
}  // namespace vexa::e2e
