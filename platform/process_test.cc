#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace vexa {
namespace {

// What a child ended with: its exit code, or 128 + the signal that killed it.
int EndOf(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `body` in a child whose SIGPIPE and SIGXFSZ start at their default actions, whatever the
// test inherited, and whose own exit code tells the result.
template <typename Body>
int InChild(bool ignore_run_signals, Body body) {
  pid_t child = fork();
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    if (ignore_run_signals) IgnoreRunSignals();
    _exit(body());
  }
  return EndOf(child);
}

int WriteToPipeWithoutReader() {
  int fds[2];
  if (pipe(fds) != 0) return 90;
  close(fds[0]);
  char c = 'x';
  if (write(fds[1], &c, 1) != -1) return 91;
  return errno == EPIPE ? 0 : 92;
}

int WriteBeyondFileSizeLimit(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 90;
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = 4;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 93;
  const char bytes[8] = "1234567";
  // The first write is cut at the limit; the next, at the limit itself, is refused.
  if (write(fd, bytes, sizeof bytes) != 4) return 91;
  if (write(fd, bytes, sizeof bytes) != -1) return 94;
  return errno == EFBIG ? 0 : 92;
}

TEST(IgnoreRunSignalsTest, GoneReaderAndFileSizeLimitBecomeErrors) {
  const std::string path = ::testing::TempDir() + "process_test_fsize";
  struct Case {
    const char* what;
    int (*body)(const std::string&);
    int killed_by;
  };
  const Case cases[] = {
      {"pipe without reader", [](const std::string&) { return WriteToPipeWithoutReader(); },
       SIGPIPE},
      {"file-size limit", WriteBeyondFileSizeLimit, SIGXFSZ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without the call the signal ends the process: the fixture really raises it.
    EXPECT_EQ(InChild(false, [&] { return c.body(path); }), 128 + c.killed_by);
    EXPECT_EQ(InChild(true, [&] { return c.body(path); }), 0);
  }
  unlink(path.c_str());
}

// A blocking read of a pipe that a SIGTERM interrupts: restarted by the handler's SA_RESTART, it
// returns the bytes that come after, never EINTR; the signal is noted all the same.
int ReadThroughASignal() {
  int fds[2];
  if (pipe(fds) != 0) return 90;
  const pid_t parent = getpid();
  const pid_t sender = fork();
  if (sender == 0) {
    usleep(100 * 1000);
    kill(parent, SIGTERM);
    usleep(100 * 1000);
    (void)!write(fds[1], "x", 1);
    _exit(0);
  }
  char c = 0;
  const ssize_t n = read(fds[0], &c, 1);
  waitpid(sender, nullptr, 0);
  if (n != 1 || c != 'x') return 91;
  return StopSignals().stop == SIGTERM ? 0 : 92;
}

int CatchThenReadThroughASignal() {
  CatchStopSignals();
  return ReadThroughASignal();
}

int NoteSignalsInOrder() {
  signal(SIGINT, SIG_IGN);  // as under a shell's background job: stays ignored
  CatchStopSignals();
  raise(SIGHUP);
  if (StopSignals().stop != 0 || StopSignals().hang_up != SIGHUP) return 90;
  raise(SIGINT);
  raise(SIGQUIT);
  raise(SIGTERM);
  if (StopSignals().stop != SIGQUIT) return 91;
  ForgetStopSignals();
  if (StopSignals().stop != 0 || StopSignals().hang_up != 0) return 92;
  return SignalName(SIGTERM) == "SIGTERM" ? 0 : 93;
}

TEST(CatchStopSignalsTest, SignalsAreNotedAndFileCallsGoOn) {
  // Without the handlers the signal ends the process: the fixture really sends it.
  EXPECT_EQ(InChild(false, ReadThroughASignal), 128 + SIGTERM);
  EXPECT_EQ(InChild(false, CatchThenReadThroughASignal), 0);
}

TEST(CatchStopSignalsTest, FirstStopWinsAndAHangUpIsNotedApart) {
  EXPECT_EQ(InChild(false, NoteSignalsInOrder), 0);
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A pause that a SIGUSR1 (a handler of its own) interrupts at 50 ms and a SIGTERM at 150 ms:
// it sleeps through the first and ends at the second. After that it ends at once; once the
// signal is forgotten, it runs its time again.
int PauseThroughSignals() {
  CatchStopSignals();
  struct sigaction other {};
  other.sa_handler = [](int) {};
  sigemptyset(&other.sa_mask);
  sigaction(SIGUSR1, &other, nullptr);
  const pid_t parent = getpid();
  const pid_t sender = fork();
  if (sender == 0) {
    usleep(50 * 1000);
    kill(parent, SIGUSR1);
    usleep(100 * 1000);
    kill(parent, SIGTERM);
    _exit(0);
  }
  auto start = std::chrono::steady_clock::now();
  const bool full = PauseUnlessStopped(std::chrono::seconds(10));
  const double seconds = SecondsSince(start);
  waitpid(sender, nullptr, 0);
  if (full) return 90;
  if (seconds < 0.14 || seconds > 0.4) return 91;
  start = std::chrono::steady_clock::now();
  if (PauseUnlessStopped(std::chrono::seconds(10))) return 92;
  if (SecondsSince(start) > 0.01) return 93;
  ForgetStopSignals();
  start = std::chrono::steady_clock::now();
  if (!PauseUnlessStopped(std::chrono::milliseconds(30))) return 94;
  if (SecondsSince(start) < 0.03) return 95;
  return 0;
}

TEST(PauseUnlessStoppedTest, EndsAtAStopSignalAndSleepsThroughOthers) {
  EXPECT_EQ(InChild(false, PauseThroughSignals), 0);
}

// A blocking read of a pipe under CallWithin: it ends when the bytes come, when the limit
// passes, or soon after a stop signal; a stop noted before calls nothing at all.
int BlockingCallsWithinLimits() {
  CatchStopSignals();
  int fds[2];
  if (pipe(fds) != 0) return 90;
  char c = 0;
  auto read_one = [&] { return read(fds[0], &c, 1) == 1 ? 0 : -1; };
  auto start = std::chrono::steady_clock::now();
  if (CallWithin(std::chrono::milliseconds(100), read_one) != ETIMEDOUT) return 91;
  double seconds = SecondsSince(start);
  if (seconds < 0.1 || seconds > 0.3) return 92;
  const pid_t parent = getpid();
  const pid_t sender = fork();
  if (sender == 0) {
    usleep(30 * 1000);
    (void)!write(fds[1], "x", 1);
    usleep(100 * 1000);
    kill(parent, SIGTERM);
    _exit(0);
  }
  start = std::chrono::steady_clock::now();
  if (CallWithin(std::chrono::seconds(10), read_one) != 0 || c != 'x') return 93;
  if (SecondsSince(start) > 0.09) return 94;
  start = std::chrono::steady_clock::now();
  if (CallWithin(std::chrono::seconds(10), read_one) != EINTR) return 95;
  seconds = SecondsSince(start);
  waitpid(sender, nullptr, 0);
  if (seconds < 0.09 || seconds > 0.25) return 96;
  bool called = false;
  if (CallWithin(std::chrono::seconds(10), [&] { return called = true, 0; }) != EINTR || called) {
    return 97;
  }
  return 0;
}

TEST(CallWithinTest, EndsAtTheCallsEndTheLimitOrAStop) {
  EXPECT_EQ(InChild(false, BlockingCallsWithinLimits), 0);
}

// A process bound to fewer cores than the machine has counts only those (taskset's case).

}  // namespace
}  // namespace vexa
