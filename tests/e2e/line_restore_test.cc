// The caller's line as the BBS lent it, whichever way a run ends: a pseudo-terminal lent as
// "stdio" or as "fd:N", the run stopped by a signal while it waits for room on a line whose
// output the BBS has stopped. The BBS's own descriptor keeps its file status flags throughout,
// the tty gets back every field of its settings, and the BBS reads on from its blocking
// descriptor afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "tests/e2e/e2e_harness.h"

namespace vexa::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

enum class Lent { kStdio, kFd };

const char* LentName(Lent lent) { return lent == Lent::kStdio ? "stdio" : "fd:N"; }

// A BBS home whose node files (node 0) say a caller is on line on COM 1, dated in the past so
// that their write-back shows, with an activity log.
class LineRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The programs inherit these dispositions: a test run under nohup or in the background
    // must still hand them signals that are not ignored.
    for (int signal_number : kStopSignals) {
      struct sigaction fallback {};
      fallback.sa_handler = SIG_DFL;
      sigaction(signal_number, &fallback, &saved_[Index(signal_number)]);
    }
    NodeFiles node;
    node.local = false;
    bbs_.WriteNodeFiles(0, node);
    bbs_.MakeOld("home/PCEDOOR.DA0");
    bbs_.MakeOld("home/EXPRESS.CF0");
    bbs_.SetEnv("PCEXPRESS_LOG", bbs_.Path("activity.log"));
  }
  void TearDown() override {
    for (int signal_number : kStopSignals) {
      sigaction(signal_number, &saved_[Index(signal_number)], nullptr);
    }
  }

  static int Index(int signal_number) {
    for (int i = 0; i < 4; ++i) {
      if (kStopSignals[i] == signal_number) return i;
    }
    return 0;
  }

  ChildOptions LendTo(const PtyLine& line, Lent lent) {
    return lent == Lent::kStdio ? line.LendAsStdio(bbs_) : line.LendAsFd(bbs_);
  }

  // Starts the logger's usage screen (several lines) on a line whose output is stopped, and
  // returns once the program has taken the line (it clears HUPCL last) and is waiting for room.
  RunningProgram StartWaitingOnStoppedLine(const PtyLine& line, Lent lent, int bbs_flags) {
    line.StopOutput(true);
    RunningProgram run = bbs_.StartRun(kVexalist, {}, LendTo(line, lent));
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while ((line.Settings().c_cflag & HUPCL) && !run.Ended() && Clock::now() < deadline) {
      poll(nullptr, 0, 2);
    }
    EXPECT_FALSE(line.Settings().c_cflag & HUPCL) << "the program never took the line";
    EXPECT_EQ(line.BbsFlags(), bbs_flags) << "the BBS's description changed while lent";
    // Long enough for the first message to meet the stopped line: the run's result does not
    // depend on it, only on the signal coming before the run could end by itself.
    poll(nullptr, 0, 200);
    EXPECT_FALSE(run.Ended()) << "the run did not wait for room on the stopped line";
    return run;
  }

  void ExpectNodeFilesWrittenBack() {
    for (const char* name : {"home/PCEDOOR.DA0", "home/EXPRESS.CF0"}) {
      struct stat info {};
      ASSERT_EQ(stat(bbs_.Path(name).c_str(), &info), 0);
      EXPECT_GT(info.st_mtime, kPast) << name << " was not written back";
    }
  }

  // The activity log's last line.
  std::string LastActivity() {
    const std::string log = bbs_.ReadFile("activity.log");
    const std::size_t end = log.empty() ? 0 : log.size() - 1;
    const std::size_t start = log.rfind('\n', end == 0 ? 0 : end - 1);
    return log.substr(start == std::string::npos ? 0 : start + 1);
  }

  BbsHome bbs_;

 private:
  struct sigaction saved_[4]{};
};

// The BBS reads on from its blocking descriptor: a read that waits for the caller's line and
// gets it, where a description left non-blocking fails at once with EAGAIN.
void ExpectBbsReadsOn(const PtyLine& line) {
  tcflush(line.bbs(), TCIFLUSH);
  auto read_back = std::async(std::launch::async, [&line] {
    char got[64] = {};
    const ssize_t n = read(line.bbs(), got, sizeof got);
    return n < 0 ? std::string(std::strerror(errno)) : std::string(got, static_cast<size_t>(n));
  });
  poll(nullptr, 0, 100);
  ASSERT_EQ(write(line.caller(), "go\n", 3), 3);
  if (read_back.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the BBS's read never returned";
    ASSERT_EQ(write(line.caller(), "\n\n\n", 3), 3);  // frees the read whatever the settings
  }
  const std::string got = read_back.get();
  EXPECT_EQ(got.substr(0, 2), "go") << got;
}

TEST_F(LineRestoreTest, PtyIsAsTheBbsLentItAfterATerminationSignalMidOutput) {
  struct Ending {
    int signal_number;
    int exit_code;
    const char* outcome;  // how the activity log's line ends
  };
  // A SIGHUP is the caller hanging up: the next message finds no carrier.
  const Ending endings[] = {
      {SIGTERM, 143, "stopped by SIGTERM\n"},
      {SIGHUP, 99, "lost carrier\n"},
      {SIGINT, 130, "stopped by SIGINT\n"},
      {SIGQUIT, 131, "stopped by SIGQUIT\n"},
  };
  for (Lent lent : {Lent::kStdio, Lent::kFd}) {
    for (const Ending& ending : endings) {
      SCOPED_TRACE(std::string(LentName(lent)) + ", " + strsignal(ending.signal_number));
      PtyLine line;
      const termios before = line.Settings();
      const int bbs_flags = line.BbsFlags();
      ASSERT_FALSE(bbs_flags & O_NONBLOCK);
      bbs_.MakeOld("home/PCEDOOR.DA0");
      bbs_.MakeOld("home/EXPRESS.CF0");

      RunningProgram run = StartWaitingOnStoppedLine(line, lent, bbs_flags);
      run.Signal(ending.signal_number);
      RunResult r = run.Wait(10);
      line.StopOutput(false);

      EXPECT_EQ(r.exit_code, ending.exit_code) << r.out;
      EXPECT_EQ(SettingsDifference(before, line.Settings()), "");
      EXPECT_EQ(line.BbsFlags(), bbs_flags);
      ExpectBbsReadsOn(line);
      ExpectNodeFilesWrittenBack();
      const std::string activity = LastActivity();
      EXPECT_NE(activity.find(" exit=" + std::to_string(ending.exit_code) + " "), std::string::npos)
          << activity;
      EXPECT_TRUE(activity.ends_with(ending.outcome)) << activity;
      if (lent == Lent::kFd && ending.signal_number == SIGHUP) {
        EXPECT_TRUE(r.out.ends_with("No carrier..., Exiting with error level 99.\n")) << r.out;
      }
    }
  }
}

// A SIGKILL gives the door no way out: the tty keeps the settings the door gave it, which only
// the BBS can put back, but the BBS's descriptor never had its flags changed, so it reads on.
TEST_F(LineRestoreTest, SigkillLeavesTheBbsDescriptorsFlagsAsTheyWere) {
  for (Lent lent : {Lent::kStdio, Lent::kFd}) {
    SCOPED_TRACE(LentName(lent));
    PtyLine line;
    const termios before = line.Settings();
    const int bbs_flags = line.BbsFlags();
    RunningProgram run = StartWaitingOnStoppedLine(line, lent, bbs_flags);
    run.Signal(SIGKILL);
    RunResult r = run.Wait(10);
    line.StopOutput(false);
    EXPECT_EQ(r.exit_code, 128 + SIGKILL);
    EXPECT_EQ(line.BbsFlags(), bbs_flags);
    EXPECT_NE(SettingsDifference(before, line.Settings()), "") << "the line's settings are raw";
    ASSERT_EQ(tcsetattr(line.bbs(), TCSANOW, &before), 0);
    ExpectBbsReadsOn(line);
  }
}

// A pipe cannot be opened anew: the door borrows the BBS's description, and a stop gives its
// flags back. The pipe is full, so the door waits for room in it.
TEST_F(LineRestoreTest, PipeOnStandardOutputGetsItsFlagsBackAfterSigterm) {
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  const int reader = pipe_ends[0];
  const int writer = pipe_ends[1];
  const int bbs_flags = fcntl(writer, F_GETFL);
  // Filled through the BBS's own description, made non-blocking only for the filling.
  ASSERT_EQ(fcntl(writer, F_SETFL, bbs_flags | O_NONBLOCK), 0);
  const std::string block(4096, 'x');
  while (write(writer, block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(fcntl(writer, F_SETFL, bbs_flags), 0);

  bbs_.SetEnv("PCEXPRESS_COM1", "stdio");
  ChildOptions options;
  options.stdout_fd = writer;
  RunningProgram run = bbs_.StartRun(kVexalist, {}, options);
  // The door borrows the description: the flag it sets shows on the BBS's descriptor.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!(fcntl(writer, F_GETFL) & O_NONBLOCK) && !run.Ended() && Clock::now() < deadline) {
    poll(nullptr, 0, 2);
  }
  poll(nullptr, 0, 200);
  ASSERT_FALSE(run.Ended()) << "the run did not wait for room in the full pipe";
  run.Signal(SIGTERM);
  RunResult r = run.Wait(10);
  EXPECT_EQ(r.exit_code, 143);
  EXPECT_EQ(fcntl(writer, F_GETFL), bbs_flags);
  ExpectNodeFilesWrittenBack();
  EXPECT_TRUE(LastActivity().ends_with("stopped by SIGTERM\n")) << LastActivity();
  close(reader);
  close(writer);
}

}  // namespace
}  // namespace vexa::e2e
