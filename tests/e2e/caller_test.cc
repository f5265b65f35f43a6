// Both programs with a caller on line: the test is the caller, at the other end of a socket lent
// as "fd:N", of a pseudo-terminal whose slave is named by path, or of the programs' standard
// input and output. It checks every byte the caller receives and what the local screen shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/e2e_harness.h"

namespace vexa::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReadLimitMs = 10000;
const std::string kAnsiDuplicate =
    "  \x1b[0m\x1b[0;37mFile already exists in database! Aborting...\r\n";
const std::string kPlainDuplicate = "  File already exists in database! Aborting...\r\n";
const std::string kDeleting = "  \x1b[0m\x1b[0;37mDeleting FOO.ZIP from conference 5\r\n";
const std::string kNoCarrierExit = "No carrier..., Exiting with error level 99.\n";

// The local screen right after the banner: its last corner, then `message` on the next line.
std::string AfterBanner(const std::string& message) { return kBoxCorner + message + "\n"; }

int MinuteOfDay() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return t.tm_hour * 60 + t.tm_min;
}

// The caller's line. The test holds the caller's end and also the program's end, as the BBS
// keeps its own copy of a line it lends to a door.
class Line {
 public:
  enum class Kind { kSocket, kPty };

  explicit Line(Kind kind) : kind_(kind) {
    if (kind == Kind::kSocket) {
      int ends[2];
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
      caller_ = ends[0];
      program_ = ends[1];
    } else {
      caller_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      EXPECT_GE(caller_, 0);
      EXPECT_EQ(grantpt(caller_), 0);
      EXPECT_EQ(unlockpt(caller_), 0);
      slave_path_ = ptsname(caller_);
      program_ = open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      EXPECT_GE(program_, 0) << slave_path_;
      // A line that would hang up on close, so that keeping it up is the program's doing.
      termios t{};
      EXPECT_EQ(tcgetattr(program_, &t), 0);
      t.c_cflag |= HUPCL;
      EXPECT_EQ(tcsetattr(program_, TCSANOW, &t), 0);
    }
    fcntl(caller_, F_SETFL, fcntl(caller_, F_GETFL) | O_NONBLOCK);
  }
  ~Line() {
    if (caller_ >= 0) close(caller_);
    if (program_ >= 0) close(program_);
  }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  Kind kind() const { return kind_; }
  const char* KindName() const { return kind_ == Kind::kSocket ? "socket" : "pty"; }

  // The line as PCEXPRESS_COM1 names it: a socket lent as "fd:N", a pty's slave by its path.
  std::string Name() const { return kind_ == Kind::kSocket ? FdName() : slave_path_; }
  std::string FdName() const { return "fd:" + std::to_string(program_); }
  ChildOptions Lent() const {
    ChildOptions options;
    if (kind_ == Kind::kSocket) options.inherit_fds = {program_};
    return options;
  }
  ChildOptions LentAsFd() const {
    ChildOptions options;
    options.inherit_fds = {program_};
    return options;
  }
  ChildOptions AsStdio() const {
    ChildOptions options;
    options.stdin_fd = program_;
    options.stdout_fd = program_;
    return options;
  }

  // The program's socket takes as few bytes unread as the kernel allows (some 4.5 KB of buffer,
  // a few writes), so that the program waits for room early in a long output.
  void ShrinkSendBuffer() {
    int smallest = 1;  // raised to the kernel's minimum
    EXPECT_EQ(setsockopt(program_, SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest), 0);
  }

  // The caller hangs up: a socket's end or the pty's master closed.
  void HangUp() {
    close(caller_);
    caller_ = -1;
  }

  // Everything the program sends until it has ended and the line has gone quiet.
  std::string ReadToEnd(RunningProgram& run) {
    std::string got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kReadLimitMs);
    auto last_news = Clock::now();
    bool ended = false;
    while (Clock::now() < deadline) {
      if (ReadSome(got, 20)) {
        last_news = Clock::now();
        continue;
      }
      if (!ended && run.Ended()) {
        ended = true;  // and read once more: its last bytes may have come after the poll
        last_news = Clock::now();
        continue;
      }
      // A pty moves written bytes to the master side a moment later; a socket has them at once.
      const auto settle = std::chrono::milliseconds(kind_ == Kind::kPty ? 250 : 0);
      if (ended && Clock::now() - last_news >= settle) return got;
    }
    ADD_FAILURE() << "the caller's line did not go quiet; received: " << Printable(got);
    return got;
  }

  // What the program sends until `needle` has arrived.
  std::string ReadUntil(const std::string& needle) {
    std::string got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kReadLimitMs);
    while (got.find(needle) == std::string::npos) {
      if (Clock::now() > deadline) {
        ADD_FAILURE() << "never received " << Printable(needle) << "; got " << Printable(got);
        break;
      }
      ReadSome(got, 20);
    }
    return got;
  }

  // After the run the line is still up: no hang-up on the caller's side, and bytes still pass
  // from the caller to the BBS's copy. A pty the door opened by path is left with HUPCL clear;
  // one the BBS lent gets its own settings back, HUPCL as the BBS set it.
  void ExpectStillUp(bool lent = false) {
    SCOPED_TRACE(KindName());
    pollfd state{caller_, static_cast<short>(POLLIN | POLLRDHUP), 0};
    EXPECT_EQ(poll(&state, 1, 50), 0) << "the caller's end saw " << state.revents;
    if (kind_ == Kind::kPty) {
      EXPECT_EQ(HangsUpOnClose(), lent) << (lent ? "the BBS's HUPCL was not given back"
                                                 : "closing the line would drop it");
    }
    // A whole line, as a tty given back its canonical settings passes only whole lines on.
    const std::string bytes = "ok\n";
    ASSERT_EQ(kind_ == Kind::kSocket ? send(caller_, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                                     : write(caller_, bytes.data(), bytes.size()),
              static_cast<ssize_t>(bytes.size()));
    pollfd ready{program_, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 1000), 1);
    char got[16] = {};
    ssize_t n = read(program_, got, sizeof got);
    EXPECT_EQ(std::string(got, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), bytes);
  }

  // A pty's HUPCL, which the test sets and a program that opens the line clears.
  bool HangsUpOnClose() const {
    termios t{};
    EXPECT_EQ(tcgetattr(program_, &t), 0);
    return (t.c_cflag & HUPCL) != 0;
  }

  static std::string Printable(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes) {
      if (c >= 32 && c < 127 && c != '\\') {
        text += static_cast<char>(c);
      } else {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        text += escaped;
      }
    }
    return text;
  }

 private:
  // Appends what has arrived within `wait_ms`; false when nothing did.
  bool ReadSome(std::string& got, int wait_ms) {
    pollfd state{caller_, POLLIN, 0};
    if (poll(&state, 1, wait_ms) <= 0 || !(state.revents & POLLIN)) return false;
    char buffer[4096];
    ssize_t n = read(caller_, buffer, sizeof buffer);
    if (n <= 0) return false;
    got.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  Kind kind_;
  int caller_ = -1;
  int program_ = -1;
  std::string slave_path_;
};

// A BBS home whose node files (node 0) say a caller is on line on COM 1, both dated in the past
// so that their write-back shows.
class CallerTest : public ::testing::Test {
 protected:
  void WriteNodeFiles(bool ansi, bool local = false, std::uint8_t com_port = 1) {
    NodeFiles node;
    node.ansi = ansi;
    node.local = local;
    node.com_port = com_port;
    door_info_ = DoorInfoBytes(node);
    bbs_.WriteNodeFiles(0, node);
    bbs_.MakeOld("home/PCEDOOR.DA0");
    bbs_.MakeOld("home/EXPRESS.CF0");
  }

  RunningProgram Start(const std::string& program, const std::vector<std::string>& args,
                       const std::string& com1, const ChildOptions& options) {
    bbs_.SetEnv("PCEXPRESS_COM1", com1);
    minute_at_start_ = MinuteOfDay();
    return bbs_.StartRun(program, args, options);
  }

  // Both node files rewritten: the BBS configuration as it was, the door information with the
  // minutes left lowered by at most the minutes the run took.
  void ExpectNodeFilesWrittenBack() {
    const int most = (MinuteOfDay() - minute_at_start_ + 1440) % 1440;
    std::string written = bbs_.ReadFile("home/PCEDOOR.DA0");
    ASSERT_EQ(written.size(), door_info_.size());
    auto left = static_cast<std::int16_t>(static_cast<unsigned char>(written[1317]) |
                                          static_cast<unsigned char>(written[1318]) << 8);
    EXPECT_GE(left, 60 - most);
    EXPECT_LE(left, 60);
    std::string expected = door_info_;
    expected[1317] = written[1317];
    expected[1318] = written[1318];
    EXPECT_EQ(written, expected);
    EXPECT_EQ(bbs_.ReadFile("home/EXPRESS.CF0"), BbsConfigBytes());
    for (const char* name : {"home/PCEDOOR.DA0", "home/EXPRESS.CF0"}) {
      struct stat info {};
      ASSERT_EQ(stat(bbs_.Path(name).c_str(), &info), 0);
      EXPECT_GT(info.st_mtime, kPast) << name << " was not written back";
    }
  }

  void WriteConferencesAndSettings(int conferences) {
    std::string bytes;
    for (int n = 1; n <= conferences; ++n) {
      bytes += ConferenceRecordBytes("Conf " + std::to_string(n), bbs_.root() + "/upload/");
    }
    bbs_.WriteFile("home/CONFER.CFG", bytes);
    bbs_.WriteFile("work/VEXAPOST.INI",
                   "Today=@X0F\r\nYesterday=@X0B\r\nMissing=@X0C\r\nListYesterday=Y\r\n"
                   "ListMissing=Y\r\n");
  }

  BbsHome bbs_;
  std::string door_info_;
  int minute_at_start_ = 0;
};

const Line::Kind kBothKinds[] = {Line::Kind::kSocket, Line::Kind::kPty};

TEST_F(CallerTest, CallerReceivesExactlyTheMessagesAndTheLineStaysUp) {
  struct Case {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    bool ansi;
    std::string to_caller;
    std::string local_text;  // what the local screen shows
    bool opens_line;         // the help screen ends the run before the node files are read
  };
  const std::vector<Case> cases = {
      {"duplicate, ANSI",
       kVexalist,
       {"5", "foo.zip"},
       true,
       kAnsiDuplicate,
       AfterBanner("  File already exists in database! Aborting..."),
       true},
      {"duplicate, no ANSI",
       kVexalist,
       {"5", "foo.zip"},
       false,
       kPlainDuplicate,
       AfterBanner("  File already exists in database! Aborting..."),
       true},
      {"removal",
       kVexalist,
       {"5", "foo.zip", "-d"},
       true,
       kDeleting,
       AfterBanner("  Deleting FOO.ZIP from conference 5"),
       true},
      {"recording", kVexalist, {"5", "bar.zip"}, true, "", "", true},
      {"switch help", kVexalist, WithSwitches({"5", "bar.zip"}, {"-?"}), true, "",
       "\n -?  This help screen switch\n\n \xe2\x94\x80", false},
      // The bulletin maker always renders its colour codes, whatever the caller's terminal.
      {"bulletin maker",
       kVexapost,
       {"500"},
       false,
       "  \x1b[0;37mIllegal conferencenumber (500)! Valid: 1-200! Aborting!\r\n",
       AfterBanner("  Illegal conferencenumber (500)! Valid: 1-200! Aborting!"),
       true},
  };
  for (const Case& c : cases) {
    for (Line::Kind kind : kBothKinds) {
      Line line(kind);
      SCOPED_TRACE(std::string(c.what) + " over a " + line.KindName());
      bbs_.WriteLog({Foo(Yesterday())});
      WriteNodeFiles(c.ansi);
      RunningProgram run = Start(c.program, c.args, line.Name(), line.Lent());
      std::string received = line.ReadToEnd(run);
      RunResult r = run.Wait();
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(received, c.to_caller) << Line::Printable(received);
      if (c.local_text.empty()) {
        EXPECT_EQ(r.out, "");
      } else {
        EXPECT_NE(r.out.find(c.local_text), std::string::npos) << r.out;
        EXPECT_LE(CountOf(r.out, kBoxCorner), 1) << r.out;
      }
      if (c.opens_line) {
        ExpectNodeFilesWrittenBack();
        line.ExpectStillUp();
      } else {
        EXPECT_EQ(bbs_.ReadFile("home/PCEDOOR.DA0"), door_info_);
        if (kind == Line::Kind::kPty) {
          EXPECT_TRUE(line.HangsUpOnClose()) << "the line was opened";
        }
      }
    }
  }
}

std::string RunTimeFailureReport(const std::string& program) {
  // Code page 437's horizontal line, as the caller gets it.
  auto repeated = [](int n) { return std::string(static_cast<std::size_t>(n), '\xc4'); };
  const std::vector<std::string> lines = {
      "",
      "  PCEKiT has intercepted a run-time error!",
      "",
      "  Exception: Your computer has attempted to execute an invalid",
      "  instruction due to an error in one of your programs,",
      "  namely: " + program,
      "",
      "  This is NOT a PCEKiT error, but PCEKiT is reporting the error so",
      "  you will know what program caused the error and so you can take",
      "  appropriate steps to prevent this same error from occuring again.",
      "",
      "  Please write down the information below and contact the publisher",
      "  of " + program + " so they may correct the problem. ",
      "  It might also be a good idea to write down WHEN this error occures,",
      "  it may be valuable information for the programmer.",
      "",
      "  " + repeated(7) + "[ ERROR INFORMATION ]" + repeated(37),
      "  I/O ERROR: Disk read error, read past eof on Typed File",
      "  " + repeated(65),
      "",
  };
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

std::string RealPath(const char* path) {
  char resolved[PATH_MAX];
  return realpath(path, resolved) != nullptr ? resolved : path;
}

TEST_F(CallerTest, RunTimeFailureReportReachesTheCallerAfterAClearScreen) {
  struct Case {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    bool ansi;
    std::string before_report;
  };
  const std::vector<Case> cases = {
      {"torn log, ANSI", kVexalist, {"5", "bar.zip"}, true, "\x1b[0;37;40m"},
      // SetColor sends nothing without ANSI; the clear screen is sent all the same.
      {"torn log, no ANSI", kVexalist, {"5", "bar.zip"}, false, ""},
      {"conference past CONFER.CFG",
       kVexapost,
       {"5"},
       false,
       "  \x1b[0;37mCreating " + bbs_.home() + "/VEXA-5.ANS/ASC...\r\n\x1b[0;37;40m"},
  };
  for (const Case& c : cases) {
    for (Line::Kind kind : kBothKinds) {
      Line line(kind);
      SCOPED_TRACE(std::string(c.what) + " over a " + line.KindName());
      if (std::string(c.program) == kVexalist) {
        bbs_.WriteFile("home/VEXALIST.DAT", Foo(Yesterday()) + "X");  // 27 bytes
      } else {
        WriteConferencesAndSettings(3);
        bbs_.WriteLog({LogRecord(Today(), 1, "ONE     .ZIP")});
      }
      WriteNodeFiles(c.ansi);
      RunningProgram run = Start(c.program, c.args, line.Name(), line.Lent());
      std::string received = line.ReadToEnd(run);
      RunResult r = run.Wait();
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(received, c.before_report + "\x1b[2J" + RunTimeFailureReport(RealPath(c.program)))
          << Line::Printable(received);
      EXPECT_EQ(CountOf(received, "\xc4"), 7 + 37 + 65);
      EXPECT_EQ(CountOf(received, "\xe2\x94\x80"), 0) << "line characters sent as UTF-8";
      EXPECT_NE(r.out.find("  I/O ERROR: Disk read error, read past eof on Typed File"),
                std::string::npos)
          << r.out;
      ExpectNodeFilesWrittenBack();
      line.ExpectStillUp();
    }
  }
}

const std::string kUsageToCaller =
    "  \x1b[0m\x1b[0;37mUsage: VEXALIST [conferencenumber] [filename] to add a file!\r\n"
    "  or   : VEXALIST [conferencenumber] [filename] [-d] to delete a file!\r\n"
    "\r\n"
    "  E.g. : VEXALIST %4 %2 (in the top of your check.bat)\r\n";

// Texts of many times the few dozen bytes a socket holds when each byte is its own write reach
// a caller who reads nothing until the run has ended, byte for byte, and the run does not wait
// for that caller beyond the drain at close (0.549 s).
TEST_F(CallerTest, CallerWhoReadsOnlyAfterTheRunGetsEveryByteAndTheRunEndsPromptly) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string log;
    std::string to_caller;
  };
  const std::vector<Case> cases = {
      {"usage screen", {}, Foo(Yesterday()), kUsageToCaller},
      {"run-time failure report",
       {"5", "bar.zip"},
       Foo(Yesterday()) + "X",  // a torn log
       "\x1b[0;37;40m\x1b[2J" + RunTimeFailureReport(RealPath(kVexalist))},
  };
  enum class Lent { kFd, kPath, kStdio };
  struct Variant {
    const char* what;
    Line::Kind kind;
    Lent lent;
  };
  const Variant variants[] = {{"socket as fd:N", Line::Kind::kSocket, Lent::kFd},
                              {"pty by path", Line::Kind::kPty, Lent::kPath},
                              {"socket as stdio", Line::Kind::kSocket, Lent::kStdio}};
  for (const Case& c : cases) {
    for (const Variant& v : variants) {
      SCOPED_TRACE(std::string(c.what) + " over a " + v.what);
      Line line(v.kind);
      bbs_.WriteFile("home/VEXALIST.DAT", c.log);
      WriteNodeFiles(true);
      const auto start = Clock::now();
      RunningProgram run = v.lent == Lent::kStdio
                               ? Start(kVexalist, c.args, "stdio", line.AsStdio())
                               : Start(kVexalist, c.args, line.Name(), line.Lent());
      while (!run.Ended() && Clock::now() - start < std::chrono::seconds(5)) {
        poll(nullptr, 0, 10);
      }
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      EXPECT_LT(seconds, 0.549 + 1.0) << "the run waited for the caller to read";
      std::string received = line.ReadToEnd(run);
      RunResult r = run.Wait();
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(received, c.to_caller) << Line::Printable(received);
      ExpectNodeFilesWrittenBack();
      line.ExpectStillUp();
    }
  }
}

TEST_F(CallerTest, CallerHangingUpMidRunEndsItWith99) {
  struct Case {
    const char* what;
    Line::Kind kind;
    bool report;  // hang up in the run-time failure report, else while the log is waited for
  };
  // The report is sent over a socket that holds little unread, so that the caller hangs up
  // while the program waits for room: a pty or a socket of the usual size takes it whole first.
  const std::vector<Case> cases = {
      {"after message 8, socket", Line::Kind::kSocket, false},
      {"after message 8, pty", Line::Kind::kPty, false},
      {"in the run-time failure report", Line::Kind::kSocket, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = c.report ? Foo(Yesterday()) + "X" : Foo(Today());
    bbs_.WriteFile("home/VEXALIST.DAT", log);
    WriteNodeFiles(true);
    // Taken before the line exists, so that the holder keeps none of its ends.
    std::optional<HeldLock> lock;
    if (!c.report) lock.emplace(bbs_.Path("home/VEXALIST.DAT"));
    Line line(c.kind);
    if (c.report) line.ShrinkSendBuffer();
    RunningProgram run = Start(kVexalist,
                               c.report ? std::vector<std::string>{"5", "bar.zip"}
                                        : std::vector<std::string>{"5", "foo.zip", "-d"},
                               line.Name(), line.Lent());
    const std::string first = c.report ? "\x1b[0;37;40m\x1b[2J" : kDeleting;
    std::string received = line.ReadUntil(first);
    EXPECT_TRUE(received.starts_with(first)) << Line::Printable(received);
    line.HangUp();
    RunResult r = run.Wait();
    lock.reset();
    EXPECT_EQ(r.exit_code, 99);
    ASSERT_GE(r.out.size(), kNoCarrierExit.size());
    EXPECT_EQ(r.out.substr(r.out.size() - kNoCarrierExit.size()), kNoCarrierExit) << r.out;
    EXPECT_EQ(bbs_.Log(), log);
    ExpectNodeFilesWrittenBack();
  }
}

TEST_F(CallerTest, StartWithTheCallerGoneExits99) {
  for (Line::Kind kind : kBothKinds) {
    Line line(kind);
    SCOPED_TRACE(line.KindName());
    bbs_.Remove("home/VEXALIST.DAT");
    WriteNodeFiles(true);
    line.HangUp();
    // A pty's slave path goes with its master, so the slave is lent as a descriptor.
    RunningProgram run = Start(kVexalist, {"5", "foo.zip"}, line.FdName(), line.LentAsFd());
    RunResult r = run.Wait();
    EXPECT_EQ(r.exit_code, 99);
    EXPECT_EQ(WithoutBells(r.out), "\nNo carrier...\nError code: 99\n") << r.out;
    EXPECT_EQ(CountOf(r.out, "\a"), 1);
    EXPECT_FALSE(bbs_.Exists("home/VEXALIST.DAT"));
    ExpectNodeFilesWrittenBack();
  }
}

TEST_F(CallerTest, LineThatCannotBeOpenedExitsWithItsStatus) {
  struct Case {
    std::string com1;
    std::uint8_t com_port;
    int code;
  };
  const std::vector<Case> cases = {
      {"/nonexistent/tty", 1, 2},  // ENOENT
      {"fd:999", 1, 9},            // EBADF: not open in the program
      {"fd:x", 1, 9},
      {"/nonexistent/tty", 9, 6},  // no COM port 9: ENXIO
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.com1 + " on COM " + std::to_string(c.com_port));
    bbs_.Remove("home/VEXALIST.DAT");
    WriteNodeFiles(true, false, c.com_port);
    bbs_.SetEnv("PCEXPRESS_COM9", c.com1);
    RunResult r = Start(kVexalist, {"5", "foo.zip"}, c.com1, ChildOptions{}).Wait();
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(WithoutBells(r.out),
              "\nFailed to open port...\nError code: " + std::to_string(c.code) + "\n")
        << r.out;
    EXPECT_EQ(CountOf(r.out, "\a"), 1);
    EXPECT_FALSE(bbs_.Exists("home/VEXALIST.DAT"));
    ExpectNodeFilesWrittenBack();
  }
}

TEST_F(CallerTest, QuietModeKeepsBellsFromTheLocalScreenOnly) {
  // The conference argument is quoted as typed, bell and all.
  const std::string to_caller =
      "  \x1b[0m\x1b[0;37mIllegal conferencenumber (\a5)! Valid: 1-200! Aborting!\r\n";
  for (bool quiet : {true, false}) {
    SCOPED_TRACE(quiet ? "-Q" : "without -Q");
    Line line(Line::Kind::kSocket);
    WriteNodeFiles(true);
    RunningProgram run = Start(kVexalist, WithSwitches({"\a5", "foo.zip"}, {quiet ? "-Q" : "-Z"}),
                               line.Name(), line.Lent());
    std::string received = line.ReadToEnd(run);
    RunResult r = run.Wait();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(received, to_caller) << Line::Printable(received);
    EXPECT_EQ(CountOf(r.out, "\a"), quiet ? 0 : 1) << r.out;
    EXPECT_NE(r.out.find("  Illegal conferencenumber (5)! Valid: 1-200! Aborting!\n"),
              std::string::npos)
        << r.out;
  }
}

TEST_F(CallerTest, NoCarrierCheckRunsToTheNormalEndWithTheCallerGone) {
  for (bool duplicate : {false, true}) {
    SCOPED_TRACE(duplicate ? "a message for the caller who has gone" : "a silent recording");
    Line line(Line::Kind::kSocket);
    if (duplicate) {
      bbs_.WriteLog({Foo(Today())});
    } else {
      bbs_.Remove("home/VEXALIST.DAT");
    }
    WriteNodeFiles(true);
    line.HangUp();
    RunResult r =
        Start(kVexalist, WithSwitches({"5", "foo.zip"}, {"-C"}), line.Name(), line.Lent()).Wait();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(bbs_.Log(), Foo(Today()));
    EXPECT_EQ(r.out.find("No carrier"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("File already exists in database!") != std::string::npos, duplicate)
        << r.out;
    ExpectNodeFilesWrittenBack();
  }
}

TEST_F(CallerTest, LocalModeNeverOpensTheLine) {
  for (bool by_switch : {true, false}) {
    SCOPED_TRACE(by_switch ? "-L" : "door information says local");
    bbs_.Remove("home/VEXALIST.DAT");
    WriteNodeFiles(true, !by_switch);
    std::vector<std::string> args = {"5", "foo.zip"};
    if (by_switch) args = WithSwitches(args, {"-L"});
    RunResult r = Start(kVexalist, args, "/nonexistent/tty", ChildOptions{}).Wait();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(bbs_.Log(), Foo(Today()));
    ExpectNodeFilesWrittenBack();
  }
}

TEST_F(CallerTest, StdioLineIsTheProgramsStandardInputAndOutput) {
  for (Line::Kind kind : kBothKinds) {
    Line line(kind);
    SCOPED_TRACE(line.KindName());
    bbs_.WriteLog({Foo(Today())});
    WriteNodeFiles(true);
    RunningProgram run = Start(kVexalist, {"5", "foo.zip"}, "stdio", line.AsStdio());
    std::string received = line.ReadToEnd(run);
    RunResult r = run.Wait();
    EXPECT_EQ(r.exit_code, 0);
    // The message and nothing else: no banner, no trace of the local screen.
    EXPECT_EQ(received, kAnsiDuplicate) << Line::Printable(received);
    EXPECT_EQ(r.err, "");
    ExpectNodeFilesWrittenBack();
    line.ExpectStillUp(/*lent=*/true);
  }
}

}  // namespace
}  // namespace vexa::e2e
