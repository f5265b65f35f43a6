#include "platform/caller_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/system_calls.h"
#include "platform/testing/scoped_temp_dir.h"

namespace vexa {
namespace {

using std::chrono::steady_clock;

double SecondsSince(steady_clock::time_point start) {
  return std::chrono::duration<double>(steady_clock::now() - start).count();
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Opens COM `port` with PCEXPRESS_COM<port> set to `value` for the open only.
std::unique_ptr<CallerLine> OpenWith(int port, const std::string& value, int* status,
                                     LineOpenRequest request = {}) {
  const std::string name = "PCEXPRESS_COM" + std::to_string(port);
  setenv(name.c_str(), value.c_str(), 1);
  request.com_port = port;
  auto line = OpenCallerLine(request, status);
  unsetenv(name.c_str());
  return line;
}

void SendAll(CallerLine& line, const std::vector<std::uint8_t>& bytes) {
  line.SendAll(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// More than any line's buffers hold, in a pattern whose every offset differs from its
// neighbours', so that a lost, repeated or reordered piece shows.
std::string LongText() {
  std::string text(4 << 20, '\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return text;
}

std::string AsText(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Reads up to `want` bytes from `fd`, giving up after `timeout_ms` without new data.
std::vector<std::uint8_t> ReadFrom(int fd, size_t want, int timeout_ms = 2000) {
  std::vector<std::uint8_t> got;
  std::uint8_t buffer[4096];
  while (got.size() < want) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) <= 0 || !(ready.revents & POLLIN)) break;
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, want - got.size()));
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

// Writes to `fd` until the line's buffers are full and stay full: a pseudo-terminal moves what
// it holds on to the other side a moment later, making room again.
void Fill(int fd) {
  std::vector<char> block(4096, 'x');
  for (int quiet_rounds = 0; quiet_rounds < 2;) {
    ssize_t total = 0;
    for (;;) {
      ssize_t n = send(fd, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno == ENOTSOCK) n = write(fd, block.data(), block.size());
      if (n <= 0) break;
      total += n;
    }
    quiet_rounds = total == 0 ? quiet_rounds + 1 : 0;
    poll(nullptr, 0, 20);
  }
}

int PendingInput(int fd) {
  int pending = -1;
  ioctl(fd, FIONREAD, &pending);
  return pending;
}

// Waits until `fd` has `count` bytes of input pending: a pseudo-terminal delivers them a moment
// after they were written.
bool AwaitPendingInput(int fd, int count) {
  auto start = steady_clock::now();
  while (PendingInput(fd) < count) {
    if (SecondsSince(start) > 2) return false;
    poll(nullptr, 0, 5);
  }
  return true;
}

struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave_path = ptsname(master);
  }
  ~Pty() {
    if (master >= 0) close(master);
  }
  int OpenSlave(int flags = O_NONBLOCK) const {
    return open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | flags);
  }
  int master = -1;
  std::string slave_path;
};

// The caller's side of a line, in each form the BBS can hand it to the door.
enum class Kind { kPtyPath, kPtyDescriptor, kSocket };

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kPtyPath:
      return "PtyPath";
    case Kind::kPtyDescriptor:
      return "PtyDescriptor";
    case Kind::kSocket:
      return "Socket";
  }
  return "";
}

void PrintTo(Kind kind, std::ostream* out) { *out << KindName(kind); }

struct Caller {
  explicit Caller(Kind kind) {
    if (kind == Kind::kSocket) {
      int pair[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
      line_value = "fd:" + std::to_string(pair[0]);
      side = pair[0];  // the line's own descriptor, looked at only while the line is open
      peer = socket_peer = pair[1];
      return;
    }
    if (kind == Kind::kPtyPath) line_value = pty.slave_path;
    if (kind == Kind::kPtyDescriptor) {
      // Blocking, as the BBS would hand it over; the line closes it.
      line_value = "fd:" + std::to_string(pty.OpenSlave(0));
    }
    peer = pty.master;
    side = own_side = pty.OpenSlave();
  }
  ~Caller() {
    if (own_side >= 0) close(own_side);
    if (socket_peer >= 0) close(socket_peer);
  }
  void HangUp() {
    int& end = socket_peer >= 0 ? socket_peer : pty.master;
    close(end);
    end = -1;
    peer = -1;
  }

  Pty pty;
  std::string line_value;
  int peer = -1;  // the caller's end
  int side = -1;  // a descriptor onto the line's own side, to fill it or look at its input
  int own_side = -1;
  int socket_peer = -1;
};

class CallerLineTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    caller_ = std::make_unique<Caller>(GetParam());
    ASSERT_FALSE(caller_->line_value.empty());
    int status = -1;
    line_ = OpenWith(1, caller_->line_value, &status);
    ASSERT_NE(line_, nullptr) << "status " << status;
    EXPECT_EQ(status, 0);
  }
  void TearDown() override { line_.reset(); }

  std::unique_ptr<Caller> caller_;
  std::unique_ptr<CallerLine> line_;
};

TEST_P(CallerLineTest, EveryByteValueArrivesUntranslated) {
  std::vector<std::uint8_t> bytes;
  for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<std::uint8_t>(value));
  bytes.insert(bytes.end(), {'\n', 0x1A, 0x7F, '\r', '\n'});
  auto received = std::async(std::launch::async, ReadFrom, caller_->peer, bytes.size() + 1, 300);
  SendAll(*line_, bytes);
  EXPECT_EQ(received.get(), bytes);
  EXPECT_FALSE(line_->ReplacesLocalScreen());
}

TEST_P(CallerLineTest, CarrierIsTheOtherSideBeingOpen) {
  EXPECT_TRUE(line_->CarrierPresent());
  SendAll(*line_, {'h', 'i'});
  EXPECT_EQ(ReadFrom(caller_->peer, 2).size(), 2u);
  EXPECT_TRUE(line_->CarrierPresent());

  caller_->HangUp();
  EXPECT_FALSE(line_->CarrierPresent());
  EXPECT_FALSE(line_->CarrierPresent()) << "a hang-up is not forgotten";
}

TEST_P(CallerLineTest, LineWhoseCallerHasGoneTakesAndDropsEveryByte) {
  Fill(caller_->side);
  EXPECT_EQ(line_->Send("x"), 0u) << "the line is full while the caller does not read";

  caller_->HangUp();
  auto start = steady_clock::now();
  EXPECT_EQ(line_->Send(std::string(2000, 'x')), 2000u);
  SendAll(*line_, std::vector<std::uint8_t>(2000, 'x'));
  line_->GiveUpTimeSlice();
  EXPECT_LT(SecondsSince(start), 1.0);
  EXPECT_TRUE(line_->TransmitterEmpty()) << "nothing will ever drain to a caller who has gone";
}

TEST_P(CallerLineTest, DrainGivesUpAfterTenTicksWhenTheCallerDoesNotRead) {
  Fill(caller_->side);
  auto start = steady_clock::now();
  line_->DrainOutput(10);
  EXPECT_LT(SecondsSince(start), 1.5);
  EXPECT_TRUE(line_->CarrierPresent());
}

TEST_P(CallerLineTest, DiscardInputDropsWhatTheCallerTyped) {
  ASSERT_EQ(write(caller_->peer, "abc", 3), 3);
  ASSERT_TRUE(AwaitPendingInput(caller_->side, 3));
  line_->DiscardInput();
  EXPECT_EQ(PendingInput(caller_->side), 0);
  EXPECT_TRUE(line_->CarrierPresent());
}

TEST_P(CallerLineTest, GiveUpTimeSliceWaitsInsteadOfSpinning) {
  Fill(caller_->side);
  ASSERT_EQ(line_->Send("x"), 0u);
  const double cpu_before = CpuSeconds();
  auto start = steady_clock::now();
  for (int i = 0; i < 4; ++i) line_->GiveUpTimeSlice();
  const double waited = SecondsSince(start);
  EXPECT_GE(waited, 0.15);
  EXPECT_LT(CpuSeconds() - cpu_before, waited / 2);
}

TEST_P(CallerLineTest, ClosedLineHasNoCarrierAndDropsBytes) {
  line_->Close();
  EXPECT_FALSE(line_->CarrierPresent());
  EXPECT_EQ(line_->Send("x"), 1u);
  line_->Close();
  EXPECT_TRUE(ReadFrom(caller_->peer, 1, 100).empty());
}

// A text longer than the line holds: Send takes what fits at once and then nothing, never
// waiting (a lent pty is a blocking descriptor), and a full line is no hang-up. The rest goes
// once the caller reads, every byte in its place.
TEST_P(CallerLineTest, SendTakesWhatFitsWithoutWaitingAndTheRestOnceTheCallerReads) {
  const std::string text = LongText();
  alarm(10);  // a send that blocks would wait for ever: end the test instead
  std::size_t taken = 0;
  // A pseudo-terminal moves what it holds on a moment later, making room again.
  for (int refused = 0; refused < 2;) {
    std::size_t took = line_->Send(std::string_view(text).substr(taken));
    taken += took;
    refused = took == 0 ? refused + 1 : 0;
    poll(nullptr, 0, 20);
  }
  alarm(0);
  EXPECT_GT(taken, 0u);
  EXPECT_LT(taken, text.size());
  EXPECT_TRUE(line_->CarrierPresent()) << "a full line is no hang-up";

  auto received = std::async(std::launch::async, ReadFrom, caller_->peer, text.size(), 2000);
  line_->SendAll(std::string_view(text).substr(taken));
  EXPECT_TRUE(AsText(received.get()) == text) << "the caller's bytes differ from the text";
  EXPECT_TRUE(line_->CarrierPresent());
}

TEST_P(CallerLineTest, SendAllWaitsInPollWhileTheCallerDoesNotRead) {
  const std::string text = LongText();
  auto received = std::async(std::launch::async, [this, &text] {
    poll(nullptr, 0, 300);
    return ReadFrom(caller_->peer, text.size(), 2000);
  });
  const double cpu_before = CpuSeconds();
  auto start = steady_clock::now();
  line_->SendAll(text);
  const double waited = SecondsSince(start);
  EXPECT_TRUE(AsText(received.get()) == text) << "the caller's bytes differ from the text";
  EXPECT_GE(waited, 0.25) << "the line took more than it holds";
  EXPECT_LT(CpuSeconds() - cpu_before, waited / 2) << "the wait spun";
}

TEST_P(CallerLineTest, HangUpWhileSendAllWaitsEndsTheWait) {
  const std::string text = LongText();
  auto sent = std::async(std::launch::async, [this, &text] { line_->SendAll(text); });
  ASSERT_EQ(sent.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the line took the whole text unread";
  caller_->HangUp();
  EXPECT_EQ(sent.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  sent.get();
  EXPECT_FALSE(line_->CarrierPresent());
}

INSTANTIATE_TEST_SUITE_P(Kinds, CallerLineTest,
                         ::testing::Values(Kind::kPtyPath, Kind::kPtyDescriptor, Kind::kSocket),
                         [](const auto& info) { return KindName(info.param); });

termios SlaveSettings(const Pty& pty) {
  termios settings{};
  int fd = pty.OpenSlave();
  EXPECT_GE(fd, 0);
  EXPECT_EQ(tcgetattr(fd, &settings), 0);
  close(fd);
  return settings;
}

void SetHupcl(const Pty& pty) {
  int fd = pty.OpenSlave();
  termios settings{};
  tcgetattr(fd, &settings);
  settings.c_cflag |= HUPCL;
  tcsetattr(fd, TCSANOW, &settings);
  close(fd);
}

// The door's own sequence on a serial device: the line stays up for the BBS afterwards.
TEST(CallerLineTty, DoorLeavesTheLineRawWithDtrKeptAtClose) {
  Pty pty;
  ASSERT_FALSE(pty.slave_path.empty());
  SetHupcl(pty);
  ASSERT_TRUE(SlaveSettings(pty).c_cflag & HUPCL);

  LineOpenRequest request;
  request.base_address = 0x2F8;  // a pseudo-terminal refuses a custom UART; that is not fatal
  request.irq = 3;
  int status = -1;
  auto line = OpenWith(3, pty.slave_path, &status, request);
  ASSERT_NE(line, nullptr) << "status " << status;
  ASSERT_TRUE(line->CarrierPresent());
  line->RaiseDtr();
  line->RaiseRts();
  line->EnableHardwareFlowControl(4000, 500);
  line->KeepDtrOnClose();
  SendAll(*line, {'b', 'y', 'e', '\n'});
  if (line->CarrierPresent() && !line->TransmitterEmpty()) line->DrainOutput(10);
  line->DiscardInput();

  const LineSettings kept = line->Settings();
  EXPECT_EQ(kept.request.com_port, 3);
  EXPECT_EQ(kept.request.base_address, 0x2F8);
  EXPECT_EQ(kept.request.irq, 3);
  EXPECT_EQ(kept.request.fifo_trigger, 8);
  EXPECT_EQ(kept.request.receive_buffer, 5000);
  EXPECT_EQ(kept.request.transmit_buffer, 5000);
  EXPECT_TRUE(kept.hardware_flow_control);
  EXPECT_EQ(kept.flow_high_mark, 4000);
  EXPECT_EQ(kept.flow_low_mark, 500);
  EXPECT_TRUE(kept.keep_dtr_on_close);

  line->Close();
  EXPECT_EQ(ReadFrom(pty.master, 5), (std::vector<std::uint8_t>{'b', 'y', 'e', '\n'}));
  const termios after = SlaveSettings(pty);
  EXPECT_FALSE(after.c_cflag & HUPCL);
  EXPECT_TRUE(after.c_cflag & CRTSCTS);
  EXPECT_FALSE(after.c_oflag & OPOST);
  EXPECT_FALSE(after.c_lflag & (ICANON | ECHO | ISIG));
}

TEST(CallerLineTty, WithoutKeepDtrTheDeviceKeepsHupcl) {
  Pty pty;
  SetHupcl(pty);
  int status = -1;
  auto line = OpenWith(1, pty.slave_path, &status);
  ASSERT_NE(line, nullptr) << "status " << status;
  line->Close();
  EXPECT_TRUE(SlaveSettings(pty).c_cflag & HUPCL);
}

// Every field of a tty's settings, so that a difference names itself.
void ExpectSameSettings(const termios& before, const termios& after) {
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
  for (int i = 0; i < NCCS; ++i) EXPECT_EQ(after.c_cc[i], before.c_cc[i]) << "c_cc[" << i << "]";
}

// Settings no door would choose, so that one put back from the door's defaults shows.
void SetOddSettings(const Pty& pty) {
  int fd = pty.OpenSlave();
  termios settings{};
  tcgetattr(fd, &settings);
  settings.c_cflag |= HUPCL;
  settings.c_iflag |= IXON | ICRNL;
  settings.c_cc[VMIN] = 3;
  settings.c_cc[VTIME] = 7;
  settings.c_cc[VINTR] = 2;
  cfsetspeed(&settings, B2400);
  tcsetattr(fd, TCSANOW, &settings);
  close(fd);
}

// The tty cannot be opened anew (another account's, held exclusively): every open fails.
class RefusedOpens {
 public:
  RefusedOpens() : saved_(Sys()) {
    Sys().open = [](const char*, int, mode_t) {
      errno = EACCES;
      return -1;
    };
  }
  ~RefusedOpens() { Sys() = saved_; }

 private:
  SystemCalls saved_;
};

// A tty the BBS lends by descriptor, blocking as the BBS uses it: the line writes through a file
// description of its own, so the BBS's never turns non-blocking, not even while the door has it;
// where no description of its own can be opened, the BBS's is borrowed and given back. Either
// way the settings go back exactly, and the line never waits in a write.
TEST(CallerLineTty, LentTtyKeepsTheBbsFlagsAndGetsItsSettingsBackExactly) {
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "the tty cannot be opened anew" : "opened anew");
    Pty pty;
    ASSERT_FALSE(pty.slave_path.empty());
    SetOddSettings(pty);
    const termios before = SlaveSettings(pty);
    const int lent = pty.OpenSlave(0);
    ASSERT_GE(lent, 0);
    const int bbs_copy = dup(lent);
    const int bbs_flags = fcntl(bbs_copy, F_GETFL);
    ASSERT_FALSE(bbs_flags & O_NONBLOCK);

    int status = -1;
    std::unique_ptr<CallerLine> line;
    {
      std::optional<RefusedOpens> refusal;
      if (refused) refusal.emplace();
      line = OpenWith(1, "fd:" + std::to_string(lent), &status);
    }
    ASSERT_NE(line, nullptr) << "status " << status;
    line->EnableHardwareFlowControl(4000, 500);
    line->KeepDtrOnClose();
    EXPECT_FALSE(SlaveSettings(pty).c_oflag & OPOST) << "raw while the door has it";
    EXPECT_EQ((fcntl(bbs_copy, F_GETFL) & O_NONBLOCK) != 0, refused);

    alarm(10);  // a write that blocks would wait for ever: end the test instead
    Fill(pty.OpenSlave());
    EXPECT_EQ(line->Send("x"), 0u) << "a full line takes nothing and never waits";
    alarm(0);
    line->Close();

    ExpectSameSettings(before, SlaveSettings(pty));
    EXPECT_EQ(fcntl(bbs_copy, F_GETFL), bbs_flags);
    EXPECT_EQ(fcntl(lent, F_GETFD), -1) << "the door's copy of the descriptor is closed";
    // The BBS reads on: its blocking descriptor waits for the caller's bytes and gets them.
    tcflush(pty.master, TCIFLUSH);
    ASSERT_EQ(write(pty.master, "go\n", 3), 3);
    char got[8] = {};
    EXPECT_EQ(read(bbs_copy, got, sizeof got), 3) << strerror(errno);
    close(bbs_copy);
  }
}

// The door's own description is of the very tty it was lent, and only the line's: it is closed
// with the line, leaving the process with the descriptors it had.
TEST(CallerLineTty, LentTtyIsOpenedAnewAndClosedWithTheLine) {
  Pty pty;
  const int lent = pty.OpenSlave(0);
  ASSERT_GE(lent, 0);
  const auto open_descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  const auto before = open_descriptors();
  int status = -1;
  auto line = OpenWith(1, "fd:" + std::to_string(lent), &status);
  ASSERT_NE(line, nullptr) << "status " << status;
  EXPECT_EQ(open_descriptors(), before + 1) << "the lent descriptor and one of the line's own";
  SendAll(*line, {'h', 'i'});
  EXPECT_EQ(ReadFrom(pty.master, 2), (std::vector<std::uint8_t>{'h', 'i'}));
  line->Close();
  EXPECT_EQ(open_descriptors(), before - 1) << "both closed";
}

// Standard input and output on one terminal, in a child so the test's own stay as they are:
// one description of the line's own for both, the shell's flags and settings as they were.
TEST(CallerLineStdio, TerminalOnStandardInputAndOutputKeepsItsFlagsAndSettings) {
  Pty pty;
  SetOddSettings(pty);
  const termios before = SlaveSettings(pty);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int slave = pty.OpenSlave(0);
    if (slave < 0 || dup2(slave, STDIN_FILENO) < 0 || dup2(slave, STDOUT_FILENO) < 0) _exit(10);
    close(slave);
    const int shell_flags = fcntl(STDOUT_FILENO, F_GETFL);
    int status = -1;
    auto line = OpenWith(1, "stdio", &status);
    if (line == nullptr) _exit(11);
    if (!line->ReplacesLocalScreen()) _exit(12);
    if (fcntl(STDOUT_FILENO, F_GETFL) != shell_flags) _exit(13);
    SendAll(*line, {'o', 'k'});
    line->Close();
    if (fcntl(STDOUT_FILENO, F_GETFL) != shell_flags) _exit(14);
    if (fcntl(STDIN_FILENO, F_GETFD) == -1 || fcntl(STDOUT_FILENO, F_GETFD) == -1) _exit(15);
    _exit(0);
  }
  int child_status = 0;
  ASSERT_EQ(waitpid(child, &child_status, 0), child);
  ASSERT_TRUE(WIFEXITED(child_status));
  EXPECT_EQ(WEXITSTATUS(child_status), 0);
  EXPECT_EQ(ReadFrom(pty.master, 3, 300), (std::vector<std::uint8_t>{'o', 'k'}));
  ExpectSameSettings(before, SlaveSettings(pty));
}

// A pipe cannot be opened anew: the BBS's description is borrowed and its flags given back.
TEST(CallerLineStdio, PipeOnStandardOutputGetsItsFlagsBack) {
  int to_bbs[2];
  ASSERT_EQ(pipe2(to_bbs, O_CLOEXEC), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (dup2(to_bbs[1], STDOUT_FILENO) < 0) _exit(10);
    const int shell_flags = fcntl(STDOUT_FILENO, F_GETFL);
    int status = -1;
    auto line = OpenWith(1, "stdio", &status);
    if (line == nullptr) _exit(11);
    SendAll(*line, {'o', 'k'});
    line->Close();
    _exit(fcntl(STDOUT_FILENO, F_GETFL) == shell_flags ? 0 : 12);
  }
  close(to_bbs[1]);
  int child_status = 0;
  ASSERT_EQ(waitpid(child, &child_status, 0), child);
  ASSERT_TRUE(WIFEXITED(child_status));
  EXPECT_EQ(WEXITSTATUS(child_status), 0);
  EXPECT_EQ(ReadFrom(to_bbs[0], 3, 300), (std::vector<std::uint8_t>{'o', 'k'}));
  close(to_bbs[0]);
}

TEST(CallerLineSocket, TransmitterEmptyFollowsWhatTheCallerHasRead) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  int status = -1;
  auto line = OpenWith(1, "fd:" + std::to_string(pair[0]), &status);
  ASSERT_NE(line, nullptr) << "status " << status;
  EXPECT_TRUE(line->TransmitterEmpty());

  SendAll(*line, {'a', 'b', 'c'});
  EXPECT_FALSE(line->TransmitterEmpty());
  EXPECT_EQ(ReadFrom(pair[1], 3).size(), 3u);
  EXPECT_TRUE(line->TransmitterEmpty());

  Fill(pair[0]);
  auto start = steady_clock::now();
  line->DrainOutput(10);
  const double waited = SecondsSince(start);
  EXPECT_GE(waited, 0.5) << "ten ticks are 0.549 s";
  EXPECT_LT(waited, 1.5);
  line.reset();
  close(pair[1]);
}

// The BBS keeps its own copy of the caller's socket: closing the door's copy leaves the call up.
TEST(CallerLineSocket, CloseLeavesTheBbsConnectionUp) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  int doors_copy = dup(pair[0]);
  int status = -1;
  auto line = OpenWith(1, "fd:" + std::to_string(doors_copy), &status);
  ASSERT_NE(line, nullptr) << "status " << status;
  SendAll(*line, {'1'});
  line->Close();
  EXPECT_EQ(fcntl(doors_copy, F_GETFD), -1);

  ASSERT_EQ(write(pair[0], "2", 1), 1);
  EXPECT_EQ(ReadFrom(pair[1], 3, 300), (std::vector<std::uint8_t>{'1', '2'}));
  pollfd state{pair[1], POLLIN | POLLRDHUP, 0};
  EXPECT_EQ(poll(&state, 1, 0), 0) << "the caller saw a hang-up";
  close(pair[0]);
  close(pair[1]);
}

TEST(CallerLineSignals, SighupIsALostCarrierUntilForgotten) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  int status = -1;
  auto line = OpenWith(1, "fd:" + std::to_string(pair[0]), &status);
  ASSERT_NE(line, nullptr) << "status " << status;
  ASSERT_TRUE(line->CarrierPresent());

  raise(SIGHUP);
  EXPECT_FALSE(line->CarrierPresent());
  EXPECT_EQ(line->Send("x"), 1u);
  EXPECT_TRUE(ReadFrom(pair[1], 1, 100).empty());
  line->Close();

  // A hang-up before the line opens is a caller already gone, until a new run forgets it.
  Pty pty;
  auto next = OpenWith(1, pty.slave_path, &status);
  ASSERT_NE(next, nullptr) << "status " << status;
  EXPECT_FALSE(next->CarrierPresent());
  next.reset();
  ForgetStopSignals();
  next = OpenWith(1, pty.slave_path, &status);
  ASSERT_NE(next, nullptr) << "status " << status;
  EXPECT_TRUE(next->CarrierPresent());
  close(pair[1]);
}

// A stop signal ends a wait for a caller who does not read: the rest of the text is dropped,
// and the line is still there for the door to shut.
TEST(CallerLineSignals, StopSignalEndsTheWaitOfAFullLine) {
  Pty pty;
  int status = -1;
  auto line = OpenWith(1, pty.slave_path, &status);
  ASSERT_NE(line, nullptr) << "status " << status;
  const std::string text = LongText();
  auto sent = std::async(std::launch::async, [&line, &text] { line->SendAll(text); });
  ASSERT_EQ(sent.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "the line took the whole text unread";
  raise(SIGTERM);
  EXPECT_EQ(sent.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  sent.get();
  EXPECT_EQ(StopSignals().stop, SIGTERM);
  EXPECT_TRUE(line->CarrierPresent()) << "a stop is no hang-up";
  ForgetStopSignals();
}

TEST(CallerLineSignals, PipeWhoseReaderHasGoneIsAHangUpNotTheEndOfTheRun) {
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  int status = -1;
  auto line = OpenWith(1, "fd:" + std::to_string(pipe_fds[1]), &status);
  ASSERT_NE(line, nullptr) << "status " << status;
  struct sigaction broken_pipe {};
  sigaction(SIGPIPE, nullptr, &broken_pipe);
  EXPECT_EQ(broken_pipe.sa_handler, SIG_IGN) << "whatever else the program writes to";

  SendAll(*line, {'x'});
  EXPECT_EQ(ReadFrom(pipe_fds[0], 1), (std::vector<std::uint8_t>{'x'}));
  EXPECT_TRUE(line->CarrierPresent());
  close(pipe_fds[0]);
  SendAll(*line, {'y', 'z'});
  EXPECT_FALSE(line->CarrierPresent());
}

// The door's standard input and output as the line, in a child so the test's own stay as they
// are.
TEST(CallerLineStdio, StandardInputAndOutputAreTheLine) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(pair[1], STDIN_FILENO);
    dup2(pair[1], STDOUT_FILENO);
    int status = -1;
    auto line = OpenWith(1, "stdio", &status);
    if (line == nullptr) _exit(10);
    if (!line->ReplacesLocalScreen()) _exit(11);
    if (!line->CarrierPresent()) _exit(12);
    SendAll(*line, {'o', 'k'});
    line->Close();
    if (fcntl(STDIN_FILENO, F_GETFD) == -1 || fcntl(STDOUT_FILENO, F_GETFD) == -1) _exit(13);
    _exit(0);
  }
  close(pair[1]);
  int child_status = 0;
  ASSERT_EQ(waitpid(child, &child_status, 0), child);
  ASSERT_TRUE(WIFEXITED(child_status));
  EXPECT_EQ(WEXITSTATUS(child_status), 0);
  EXPECT_EQ(ReadFrom(pair[0], 3, 300), (std::vector<std::uint8_t>{'o', 'k'}));
  close(pair[0]);
}

TEST(CallerLineOpen, FailuresGiveTheirStatus) {
  // The ports out of range name a pseudo-terminal that would open: only the range check stops it.
  Pty pty;
  ASSERT_FALSE(pty.slave_path.empty());
  struct Case {
    int port;
    std::string value;
    int status;
  };
  const Case cases[] = {
      {0, pty.slave_path, kNoSuchComPort},
      {9, pty.slave_path, kNoSuchComPort},
      {2, "/nonexistent/tty", ENOENT},
      {1, "fd:999", EBADF},
      {1, "fd:", EBADF},
      {1, "fd:3x", EBADF},
      {1, "fd:-1", EBADF},
      {8, "fd:99999999999", EBADF},
  };
  for (const Case& c : cases) {
    int status = -1;
    EXPECT_EQ(OpenWith(c.port, c.value, &status), nullptr) << c.port << " " << c.value;
    EXPECT_EQ(status, c.status) << c.port << " " << c.value;
  }
}

// A line that names a file or a directory is a port that cannot be opened, and the file keeps
// its bytes: the caller's output once went over them.
TEST(CallerLineOpen, FileOrDirectoryIsNoLine) {
  const ScopedTempDir temp("caller_line_test");
  const std::string dir = temp.path();
  const std::string file = dir + "/COM1.TXT";
  const std::string read_only = dir + "/READONLY.TXT";
  const std::string link = dir + "/modem";
  const std::string bytes = "keep these bytes\r\n";
  for (const std::string& path : {file, read_only}) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  const int file_fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(file_fd, 0);
  ASSERT_GE(dir_fd, 0);

  struct Case {
    std::string value;
    int status;
  };
  const Case cases[] = {
      {file, ENOTTY},
      {read_only, ENOTTY},
      {link, ENOTTY},
      {dir, EISDIR},
      {dir + "/", EISDIR},
      {"fd:" + std::to_string(file_fd), ENOTTY},
      {"fd:" + std::to_string(dir_fd), EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    int status = -1;
    EXPECT_EQ(OpenWith(1, c.value, &status), nullptr);
    EXPECT_EQ(status, c.status);
  }
  // The BBS's descriptors stay as they were: open, at the start of the file.
  EXPECT_NE(fcntl(file_fd, F_GETFD), -1);
  EXPECT_NE(fcntl(dir_fd, F_GETFD), -1);
  EXPECT_EQ(lseek(file_fd, 0, SEEK_CUR), 0);
  for (const std::string& path : {file, read_only}) {
    std::string kept(64, '\0');
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    kept.resize(static_cast<std::size_t>(std::max<ssize_t>(read(fd, kept.data(), kept.size()), 0)));
    close(fd);
    EXPECT_EQ(kept, bytes) << path;
  }
  close(file_fd);
  close(dir_fd);
}

}  // namespace
}  // namespace vexa
