// The end-to-end harness: a fresh BBS home in a temporary directory, node files, CONFER.CFG and
// upload logs written byte by byte (never through the programs' own encoders), and the real
// programs run in it with a clean environment. A failed test keeps its directory and says
// where it is.
//
//   BbsHome bbs;
//   bbs.WriteLog({LogRecord(Today(), 5, "FOO     .ZIP")});
//   RunResult r = bbs.Run(kVexalist, {"5", "bar.zip"});
//   EXPECT_EQ(r.exit_code, 0);
//   EXPECT_EQ(bbs.ReadFile("home/VEXALIST.DAT"), ...);
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Skips the test, saying why, where it does not run as root (CI does): a test that must switch
// accounts, mount or write a sysctl is reported as skipped elsewhere, never passed.
#define REQUIRE_ROOT(why)                                                              \
  do {                                                                                 \
    if (geteuid() != 0)                                                                \
      GTEST_SKIP() << "needs root " << why << " (running as uid " << geteuid() << ")"; \
  } while (false)

namespace vexa::e2e {

inline constexpr const char* kVexalist = VEXALIST_PATH;
inline constexpr const char* kVexapost = VEXAPOST_PATH;
// The time, in seconds since the epoch, that BbsHome::MakeOld dates files to (2001).
inline constexpr long long kPast = 1000000000;

struct RunResult {
  int exit_code = -1;  // the program's exit code; 128 + signal when it was killed
  std::string out;     // standard output: the local screen as plain text lines
  std::string err;
  double seconds = 0;  // wall time from the start to the end seen
};

// One program run of RunTogether.
struct Invocation {
  std::string program;
  std::vector<std::string> args;
};

// The path at which account `uid`:`gid` (-1: the test's own) can run `program`: the program
// itself where that account may search every directory above it, else a copy in a directory
// every account may enter, made once per test process (a build folder in a 0700 home). Runs
// with ChildOptions::uid start through it; a program named in the arguments of such a run
// (a tracer's) must be passed through it by the test.
std::string RunnablePath(const std::string& program, int uid, int gid);

// Today's and yesterday's date stamps (YYYY-MM-DD), computed from the clock independently of
// the programs' own rule.
std::string Today();
std::string Yesterday();
std::string DaysAgo(int days);

// The 26 bytes of an upload-log record, laid out by hand.
std::string LogRecord(const std::string& date, std::int16_t conference,
                      const std::string& file_name);

// A rewrite's journal in a log, read by hand from its trailer, the log's last 48 bytes: "VEXAJRN2"
// (or an earlier version's "VEXAJRNL"), the old size S, the count M, the records' hash, the
// state, the trailer's own hash. `settled` is the log it stands for: the first S bytes while it is
// "WRITING ", the first 26M once it is "FRONT   ", the M records of a "COMPLETE" one (at the first
// multiple of 26 at or past the first 64 KiB boundary past S + 26, the trailer 48 bytes or more
// past their room, inside one 512-byte sector, the file off a multiple of 26; an earlier
// version's at S + 26, the trailer right behind their room), an earlier version's "MOVETAIL" read
// as its two pieces. Nullopt for a log holding none.
// The trailer's hashes are not checked: a test that reads a journal knows it was written whole.
struct JournalByHand {
  std::string magic;
  std::string state;
  std::uint64_t old_size = 0;
  std::uint64_t count = 0;
  std::string settled;
};
std::optional<JournalByHand> ReadJournalByHand(const std::string& log);

// A CONFER.CFG record (718 bytes) with a name, an upload directory in `slot`.
std::string ConferenceRecordBytes(const std::string& name, const std::string& upload_dir,
                                  std::uint16_t slot = 0);

// Node files built from the documented offsets.
struct NodeFiles {
  std::int16_t minutes_left = 60;
  bool ansi = true;
  bool local = true;
  std::uint8_t com_port = 1;
  std::uint8_t port_type = 0;
};
std::string DoorInfoBytes(const NodeFiles& node);  // 1704 bytes
std::string BbsConfigBytes();                      // 15211 bytes, BbsColors filled

// How one run's child process starts, beyond the home's own settings: how it meets its caller
// (descriptors lent, its standard input and output), its signals, a clock of its own (TZ),
// another account, a file-size limit, a umask. Each field left at its default changes nothing.
// Every run of the harness starts through these: a run of its own, a run among others, a timed
// or a killed run.
struct ChildOptions {
  // Set in this run's environment, over the home's variables of the same name ("TZ").
  std::map<std::string, std::string> env;
  // The account the program runs as (supplementary groups dropped, then setgid and setuid
  // before the exec); -1 keeps the test's. The work directory must be searchable for it.
  int uid = -1;
  int gid = -1;
  // Descriptors the program inherits at their own numbers, as a BBS lends a caller's socket
  // ("fd:N"). Every other descriptor of the test beyond the standard three is closed in the
  // program, so that closing the test's end of a line is a hang-up the program sees and a lock
  // the test holds stays the test's alone.
  std::vector<int> inherit_fds;
  // The program's standard input and output (a pseudo-terminal's slave, a socket) instead of
  // /dev/null and the captured output; RunResult::out then stays empty.
  int stdin_fd = -1;
  int stdout_fd = -1;
  // SIGPIPE and SIGXFSZ at their default actions and unblocked in the program, whatever the
  // test inherited, so that a program that does not guard against them dies of them.
  bool default_signals = false;
  // The program's file-size limit (RLIMIT_FSIZE, soft and hard) in bytes, when not negative. It
  // holds for every file the program writes, its captured output among them.
  long long file_size_limit = -1;
  // The program's umask; -1 keeps the test's.
  int umask_bits = -1;
};

// A run as account `uid` (of group `gid`, by default its own number), umask 022: a numeric
// account without a passwd line, as the tests' other accounts are.
ChildOptions AsAccount(int uid, int gid = -1);

// A program started and not yet waited for; killed and reaped when dropped unwaited.
class RunningProgram {
 public:
  RunningProgram(RunningProgram&& other) noexcept;
  RunningProgram& operator=(RunningProgram&&) = delete;
  ~RunningProgram();
  // Whether the program has ended; never waits.
  bool Ended();
  // Sends the program `signal_number` (SIGTERM, SIGHUP, ...) without waiting.
  void Signal(int signal_number) const;
  // Waits for the end; after `timeout_seconds` the program is killed and the test fails.
  RunResult Wait(int timeout_seconds = 30);

 private:
  friend class BbsHome;
  using TimePoint = std::chrono::steady_clock::time_point;
  RunningProgram(int pid, TimePoint started, std::string out_path, std::string err_path);
  // Waits until `deadline`, then kills the program and fails the test, naming it as `what`.
  RunResult WaitUntil(TimePoint deadline, const std::string& what);
  // Sends SIGKILL without waiting; the exit status then tells whether it ended the program.
  void Kill() const;
  // The exit code, the wall time and the captured output of an ended program.
  RunResult Collect();

  int pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
  TimePoint started_;
  TimePoint ended_at_;
  std::string out_path_;
  std::string err_path_;
};

class BbsHome {
 public:
  BbsHome();
  ~BbsHome();
  BbsHome(const BbsHome&) = delete;
  BbsHome& operator=(const BbsHome&) = delete;

  // The temporary root; "home" below it is the BBS home (PCEXPRESS), "work" the current
  // directory of every run.
  const std::string& root() const { return root_; }
  std::string home() const { return root_ + "/home"; }
  std::string work() const { return root_ + "/work"; }
  // A path below the root: "home/VEXALIST.DAT".
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

  void WriteFile(const std::string& relative, const std::string& bytes) const;
  std::string ReadFile(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  void MakeDir(const std::string& relative) const;
  void Remove(const std::string& relative) const;
  // Dates a file below the root (a link itself, not its target) to kPast, so that a rewrite
  // shows in its modification time.
  void MakeOld(const std::string& relative) const;
  // The names in a directory below the root, sorted.
  std::vector<std::string> List(const std::string& relative) const;

  void WriteLog(const std::vector<std::string>& records) const;  // home/VEXALIST.DAT
  std::string Log() const { return ReadFile("home/VEXALIST.DAT"); }
  void WriteNodeFiles(int node, const NodeFiles& files) const;

  // The value PCEXPRESS gets; by default home() + "/".
  void SetHomeValue(const std::string& value) { home_value_ = value; }
  // Extra environment variables for every run (PCEXPRESS_DRIVE_C and the like); a variable set
  // to the empty text is passed as empty.
  void SetEnv(const std::string& name, const std::string& value) { env_[name] = value; }
  void UnsetHome() { unset_home_ = true; }

  // Runs a program with `args` in work() with a clean environment (PATH, HOME, TERM=dumb,
  // PCEXPRESS and the extras only), stdin from /dev/null, and a time limit after which it is
  // killed (then the test fails).
  RunResult Run(const std::string& program, const std::vector<std::string>& args,
                int timeout_seconds = 30) const;
  // Starts one run per argument list at the same moment and waits for all of them.
  std::vector<RunResult> RunConcurrently(const std::string& program,
                                         const std::vector<std::vector<std::string>>& arg_lists,
                                         int timeout_seconds = 60) const;
  // Starts a run as Run does, with `options` applied in the child, and returns at once, so
  // that the test can talk to the program as its caller while it runs.
  RunningProgram StartRun(const std::string& program, const std::vector<std::string>& args,
                          const ChildOptions& options) const;
  // Starts runs of different programs at the same moment, waits for all of them and times each.
  std::vector<RunResult> RunTogether(const std::vector<Invocation>& runs,
                                     int timeout_seconds = 60) const;
  // Starts a run and sends it SIGKILL `delay` after the start, unless it has ended by then (its
  // exit code then tells which: 128 + 9 when the kill ended it).
  RunResult RunKilledAfter(const std::string& program, const std::vector<std::string>& args,
                           std::chrono::microseconds delay, int timeout_seconds = 30) const;

  // Runs a program with `options` and waits for it; RunResult::seconds is its wall time.
  RunResult RunWith(const std::string& program, const std::vector<std::string>& args,
                    const ChildOptions& options, int timeout_seconds = 30) const;

 private:
  // The clean environment of every run, with `extra` set over it.
  std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& extra) const;
  // The one place a child starts: every run of the harness forks and execs here.
  RunningProgram Launch(const std::string& program, const std::vector<std::string>& args,
                        const ChildOptions& options) const;

  std::string root_;
  std::string home_value_;
  bool unset_home_ = false;
  std::map<std::string, std::string> env_;
  mutable int started_ = 0;  // runs begun, naming their output files
};

// Counts the occurrences of `needle` in `haystack`.
int CountOf(const std::string& haystack, const std::string& needle);

// --- What the tests share about the programs' texts, records and bulletins ---------------------

// The banner's last character and its line end as the local screen shows it, in UTF-8.
inline constexpr const char* kBoxCorner = "\xe2\x94\x98\n";
inline constexpr const char* kDiskWriteError = "  I/O ERROR: Disk write error";
// The door switches as the switch help screen lists them.
inline constexpr const char* kSwitchHelpLines =
    " -A  Force no ANSI color switch\n"
    " -C  Force no carrier checking switch\n"
    " -D  Force no direct screen writes switch\n"
    " -L  Force local mode switch\n"
    " -N  Node number switch\n"
    " -T  Time limit override switch\n"
    " -Q  Local quiet mode switch\n"
    " -?  This help screen switch\n";
// The line end of every bulletin line, and the colours kBulletinSettings gives each day.
inline const std::string kReset = "\x1b[0m\r\n";
inline const std::string kTodayColour = "\x1b[1;37m";      // @X0F
inline const std::string kYesterdayColour = "\x1b[1;36m";  // @X0B
inline const std::string kMissingColour = "\x1b[1;31m";    // @X0C
inline const std::string kBulletinSettings =
    "Today colour=@X0F\r\nYesterday colour=@X0B\r\nMissing colour=@X0C\r\n"
    "List yesterday=Y\r\nList missing=Y\r\n";

// A run's arguments with door switches from place 10 on.
std::vector<std::string> WithSwitches(std::vector<std::string> args,
                                      const std::vector<std::string>& switches);
// The text without its bells: a failure message rings one.
std::string WithoutBells(std::string text);
// Sets PCEXPRESS_COM1 to COM8 to a path that is no device, so that no run can reach a real port.
void NoRealPorts(BbsHome& bbs);
// "1.234 s", for failure messages.
std::string Seconds(double seconds);

// The record of FOO.ZIP, the upload most tests record, on `date` in `conference`.
std::string Foo(const std::string& date, int conference = 5);
// "ab" -> "AB      .ZIP", the stored form of "ab.zip".
std::string Stored(const std::string& base);
// The log's whole records, and the fields of one.
std::vector<std::string> Records(const std::string& log);
std::string DateOf(const std::string& record);
int ConferenceOf(const std::string& record);
std::string NameOf(const std::string& record);

// The two bulletins expected for names in log order, six places to a line.
class Bulletins {
 public:
  // A name written in `colour`; the plain bulletin shows it in lower case when it is missing.
  Bulletins& Name(const std::string& colour, const std::string& name, bool missing = false);
  // A missing name that keeps its place but is not written.
  Bulletins& Place();
  std::string Ansi() const { return ansi_ + (places_ != 0 ? kReset + "\r\n" : ""); }
  std::string Plain() const { return plain_ + "\r\n\r\n"; }

 private:
  void TakePlace();
  std::string ansi_ = kReset;
  std::string plain_ = "\r\n";
  int places_ = 0;
};

// A caller's line as a connected pair of Unix sockets: the caller's end stays the test's, the
// program's end is lent as "fd:N". Both ends are closed when it is dropped.
class SocketLine {
 public:
  SocketLine();
  ~SocketLine();
  SocketLine(const SocketLine&) = delete;
  SocketLine& operator=(const SocketLine&) = delete;
  int caller() const { return caller_; }
  int program() const { return program_; }
  // Names the program's end as `bbs`'s PCEXPRESS_COM1 and gives the options that lend it.
  ChildOptions LendTo(BbsHome& bbs) const;
  // The caller hangs up: its end is closed.
  void HangUp();

 private:
  int caller_ = -1;
  int program_ = -1;
};

// A caller's line as a pseudo-terminal, lent as a BBS lends a tty: the caller holds the master,
// the BBS the slave, blocking, with settings of its own (canonical, HUPCL, 2400 baud, odd control
// characters) so that whatever a door leaves changed shows. Both ends closed when it is dropped.
class PtyLine {
 public:
  PtyLine();
  ~PtyLine();
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;
  int caller() const { return caller_; }
  int bbs() const { return bbs_; }
  // The BBS's descriptor as the program's standard input and output ("stdio").
  ChildOptions LendAsStdio(BbsHome& bbs) const;
  // The BBS's descriptor inherited at its own number, named "fd:N" by `bbs`'s PCEXPRESS_COM1.
  ChildOptions LendAsFd(BbsHome& bbs) const;
  termios Settings() const;
  // The file status flags of the BBS's open file description (F_GETFL).
  int BbsFlags() const;
  // The BBS stops the line's output (or lets it go on), as a caller's XOFF would: a program
  // then cannot hand the line a byte and waits for room.
  void StopOutput(bool stop) const;

 private:
  int caller_ = -1;
  int bbs_ = -1;
};

// The fields in which two tty settings differ, named ("c_lflag, c_cc[VMIN]"); empty when none.
std::string SettingsDifference(const termios& before, const termios& after);

// Forks made while a thread of the test works beside the programs it started (a reader of the
// bulletins, say). Under a user-mode emulator (the arm64 suite's qemu) a fork made while another
// thread is busy inside the emulator can leave the child stuck on a lock of the emulator's that
// nobody in the child lets go; so such a thread works in steps, and a fork waits for the step
// under way and holds the next one back: the thread then waits in a plain system call.
class ForkGate {
 public:
  // One step of the thread beside the programs: no fork is made while it lasts.
  class Step {
   public:
    Step();
    ~Step();
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;
  };
  // fork(), once no step is under way.
  static pid_t Fork();
};

// The account a HeldLock's holder reads the file as: a shared lock, held by a reader of the home
// (a sysop's shell, a web server) of account `uid`, with no groups. Taking it needs root.
struct SharedBy {
  int uid;
};

// Holds an flock on a file from another process until dropped, as another node's program would;
// given `hold_for`, releases it by itself after that long, as a program that finishes its work.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path,
                    std::optional<std::chrono::milliseconds> hold_for = std::nullopt);
  // A shared lock, the file opened to be read, by the account `reader` names.
  HeldLock(const std::string& path, SharedBy reader);
  ~HeldLock();
  // The holder's process.
  int pid() const { return pid_; }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  void Hold(const std::string& path, std::optional<std::chrono::milliseconds> hold_for,
            std::optional<SharedBy> reader);
  pid_t pid_ = -1;
  int release_ = -1;
};

}  // namespace vexa::e2e
