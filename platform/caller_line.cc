#include "platform/caller_line.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <string>
#include <string_view>

#include "platform/environment.h"
#include "platform/posix_open.h"
#include "platform/process.h"

namespace vexa {
namespace {

static_assert(kNoSuchComPort == ENXIO);

constexpr int kTimeSliceMs = 50;
constexpr int kDrainPollMs = 10;
constexpr double kTimerTicksPerSecond = 18.2;

// Set by SIGHUP, which on a controlling terminal is the caller hanging up.
volatile std::sig_atomic_t g_hangup_signalled = 0;

void NoteHangUp(int) { g_hangup_signalled = 1; }

void PrepareSignals() {
  // A caller gone from a socket or pipe must show as a failed write, not end the run. The
  // door ignores these from its start; a line opened outside a door run needs it all the same.
  IgnoreRunSignals();
  // Cleared first: a hang-up signalled before this line opened belonged to no line of ours.
  g_hangup_signalled = 0;
  struct sigaction action {};
  action.sa_handler = NoteHangUp;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &action, nullptr);
}

enum class Kind { kTty, kSocket, kPipe, kOther };

Kind KindOf(int fd) {
  if (isatty(fd)) return Kind::kTty;
  struct stat st {};
  if (fstat(fd, &st) == 0) {
    if (S_ISSOCK(st.st_mode)) return Kind::kSocket;
    if (S_ISFIFO(st.st_mode)) return Kind::kPipe;
  }
  return Kind::kOther;
}

// One descriptor of the line. Standard input and output are two; every other line is one
// descriptor for both directions.
struct End {
  int fd = -1;
  Kind kind = Kind::kOther;
  bool modem = false;    // a serial port whose modem lines answer (a pseudo-terminal's do not)
  bool restore = false;  // a tty lent by the BBS: its settings go back at close
  bool made_nonblocking = false;  // O_NONBLOCK set by the line, cleared again at close
  termios saved{};
};

void ChangeTermios(const End& end, void (*change)(termios&)) {
  if (end.kind != Kind::kTty) return;
  termios settings{};
  if (tcgetattr(end.fd, &settings) != 0) return;
  change(settings);
  tcsetattr(end.fd, TCSANOW, &settings);
}

class DescriptorLine : public CallerLine {
 public:
  // `owned`: the descriptor is the door's to close. `lent`: the BBS set the descriptor up and
  // gets its tty settings back.
  DescriptorLine(const LineOpenRequest& request, int in_fd, int out_fd, bool owned, bool lent)
      : owned_(owned) {
    settings_.request = request;
    ends_[0].fd = in_fd;
    ends_[1].fd = out_fd;
    end_count_ = in_fd == out_fd ? 1 : 2;
    for (End& end : Ends()) {
      end.kind = KindOf(end.fd);
      if (end.kind != Kind::kTty) continue;
      int bits = 0;
      end.modem = ioctl(end.fd, TIOCMGET, &bits) == 0;
      if (end.modem && (bits & TIOCM_CD)) carrier_seen_ = true;
      end.restore = lent && tcgetattr(end.fd, &end.saved) == 0;
    }
    if (!request.fossil && request.base_address != 0 && request.irq != 0) UseCustomUart();
    for (const End& end : Ends()) ChangeTermios(end, [](termios& t) { cfmakeraw(&t); });
    // A whole text is written at once, so the write must never block: a blocking write to a full
    // line would wait for a caller who never reads, deaf to the hang-up. A socket is asked
    // per send (MSG_DONTWAIT) and keeps its flags.
    End& out = ends_[end_count_ - 1];
    if (out.kind != Kind::kSocket) {
      int flags = fcntl(out.fd, F_GETFL);
      if (flags >= 0 && !(flags & O_NONBLOCK) && fcntl(out.fd, F_SETFL, flags | O_NONBLOCK) == 0) {
        out.made_nonblocking = true;
      }
    }
  }

  ~DescriptorLine() override { Close(); }

  std::size_t Send(std::string_view bytes) override {
    if (Gone() || bytes.empty()) return bytes.size();
    const End& out = Out();
    ssize_t written;
    do {
      // One attempt: a short count means the line is full, and asking again would only be
      // refused.
      written = out.kind == Kind::kSocket
                    ? send(out.fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                    : write(out.fd, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      // EPIPE, EIO, ECONNRESET and the like: a line that refuses bytes for good has no caller.
      hung_up_ = true;
      return bytes.size();
    }
    const std::size_t taken = written > 0 ? static_cast<std::size_t>(written) : 0;
    if (taken == bytes.size()) return taken;
    // The door is about to wait: make sure it does not wait for a caller who has gone.
    WatchForHangUp();
    return Gone() ? bytes.size() : taken;
  }

  void GiveUpTimeSlice() override {
    if (Gone()) return;
    // Woken early by room on the line or by its other side going; a modem's carrier is looked
    // at by the next send.
    const End& out = Out();
    pollfd ready{out.fd, static_cast<short>(POLLOUT | (out.kind == Kind::kSocket ? POLLRDHUP : 0)),
                 0};
    poll(&ready, 1, kTimeSliceMs);
  }

  bool CarrierPresent() override {
    WatchForHangUp();
    if (Gone()) return false;
    return !ends_[0].modem || carrier_detect_;
  }

  bool TransmitterEmpty() override {
    if (Gone()) return true;
    const End& out = Out();
    int queued = 0;
    switch (out.kind) {
      case Kind::kTty: {
        if (ioctl(out.fd, TIOCOUTQ, &queued) != 0) {
          if (errno == EIO) hung_up_ = true;
          return true;
        }
        if (queued > 0) return false;
        unsigned int line_status = 0;
        if (ioctl(out.fd, TIOCSERGETLSR, &line_status) == 0) {
          return (line_status & TIOCSER_TEMT) != 0;
        }
        return true;
      }
      case Kind::kSocket:
        return ioctl(out.fd, SIOCOUTQ, &queued) != 0 || queued == 0;
      case Kind::kPipe:
        return ioctl(out.fd, FIONREAD, &queued) != 0 || queued == 0;
      case Kind::kOther:
        return true;
    }
    return true;
  }

  void DrainOutput(int ticks) override {
    using Clock = std::chrono::steady_clock;
    const auto limit = std::chrono::duration<double>(std::max(ticks, 0) / kTimerTicksPerSecond);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
    while (!TransmitterEmpty()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        // Dropped as the UART's buffer was; what a socket holds the kernel still delivers.
        if (Out().kind == Kind::kTty) tcflush(Out().fd, TCOFLUSH);
        return;
      }
      poll(nullptr, 0, static_cast<int>(std::min<long long>(left, kDrainPollMs)));
    }
  }

  void DiscardInput() override {
    if (closed_) return;
    const End& in = ends_[0];
    if (in.kind == Kind::kTty) {
      tcflush(in.fd, TCIFLUSH);
      return;
    }
    if (in.kind != Kind::kSocket && in.kind != Kind::kPipe) return;
    // Only what is pending now: a caller who keeps typing must not keep the door reading.
    int pending = 0;
    if (ioctl(in.fd, FIONREAD, &pending) != 0) return;
    char scrap[512];
    while (pending > 0) {
      size_t want = std::min<size_t>(sizeof scrap, static_cast<size_t>(pending));
      ssize_t got = in.kind == Kind::kSocket ? recv(in.fd, scrap, want, MSG_DONTWAIT)
                                             : read(in.fd, scrap, want);
      if (got <= 0) return;
      pending -= static_cast<int>(got);
    }
  }

  void RaiseDtr() override { SetModemLine(TIOCM_DTR); }
  void RaiseRts() override { SetModemLine(TIOCM_RTS); }

  void EnableHardwareFlowControl(int high_mark, int low_mark) override {
    // The driver throttles its own buffer; the marks are kept for what they were.
    settings_.hardware_flow_control = true;
    settings_.flow_high_mark = high_mark;
    settings_.flow_low_mark = low_mark;
    if (closed_) return;
    for (const End& end : Ends()) ChangeTermios(end, [](termios& t) { t.c_cflag |= CRTSCTS; });
  }

  void KeepDtrOnClose() override {
    settings_.keep_dtr_on_close = true;
    if (closed_) return;
    for (const End& end : Ends()) ChangeTermios(end, [](termios& t) { t.c_cflag &= ~HUPCL; });
  }

  void Close() override {
    if (closed_) return;
    closed_ = true;
    for (int i = end_count_ - 1; i >= 0; --i) {
      const End& end = ends_[i];
      if (!end.restore) continue;
      termios settings = end.saved;
      if (settings_.keep_dtr_on_close) settings.c_cflag &= ~HUPCL;
      tcsetattr(end.fd, TCSANOW, &settings);
    }
    // The flag belongs to the open file that the BBS (or the shell) shares with the door.
    const End& out = Out();
    if (out.made_nonblocking) {
      int flags = fcntl(out.fd, F_GETFL);
      if (flags >= 0) fcntl(out.fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    // Never shutdown(2): the BBS's copy of a socket must stay connected. The standard
    // descriptors stay open for whatever the program still prints.
    if (owned_ && ends_[0].fd > STDERR_FILENO) close(ends_[0].fd);
  }

  bool ReplacesLocalScreen() const override { return Out().fd == STDOUT_FILENO; }

  LineSettings Settings() const override { return settings_; }

 private:
  struct EndRange {
    End* first;
    End* last;
    End* begin() const { return first; }
    End* end() const { return last; }
  };
  EndRange Ends() { return {ends_, ends_ + end_count_}; }
  const End& Out() const { return ends_[end_count_ - 1]; }

  bool Gone() const { return closed_ || hung_up_ || g_hangup_signalled != 0; }

  // Looks for every sign that the caller has gone and remembers it: the modem's carrier
  // dropping once it was up, the other side of a pseudo-terminal, pipe or socket closed.
  void WatchForHangUp() {
    if (Gone()) return;
    for (End& end : Ends()) {
      if (end.modem && &end == &ends_[0]) {
        int bits = 0;
        if (ioctl(end.fd, TIOCMGET, &bits) != 0) {
          // A serial port the kernel has hung up answers EIO from then on.
          if (errno == EIO) hung_up_ = true;
        } else {
          carrier_detect_ = (bits & TIOCM_CD) != 0;
          // A carrier never seen is a line wired without one (checked by the door, or not);
          // one that drops is a caller gone.
          if (carrier_detect_) carrier_seen_ = true;
          if (!carrier_detect_ && carrier_seen_) hung_up_ = true;
        }
      }
      short events = POLLIN;
      if (end.kind == Kind::kSocket) events |= POLLRDHUP;
      pollfd state{end.fd, events, 0};
      if (poll(&state, 1, 0) <= 0) continue;
      if (state.revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) {
        hung_up_ = true;
      } else if (end.kind == Kind::kSocket && (state.revents & POLLIN)) {
        char peek;
        ssize_t got = recv(end.fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got == 0 || (got < 0 && (errno == ECONNRESET || errno == ENOTCONN))) hung_up_ = true;
      }
      if (hung_up_) return;
    }
  }

  void SetModemLine(int line) {
    if (closed_) return;
    for (const End& end : Ends()) {
      if (end.modem) ioctl(end.fd, TIOCMBIS, &line);
    }
  }

  // The BBS's own UART settings; only root may change them, and a refusal leaves the port as the
  // kernel knows it.
  void UseCustomUart() {
    for (const End& end : Ends()) {
      if (!end.modem) continue;
      serial_struct serial{};
      if (ioctl(end.fd, TIOCGSERIAL, &serial) != 0) continue;
      serial.port = settings_.request.base_address;
      serial.irq = settings_.request.irq;
      ioctl(end.fd, TIOCSSERIAL, &serial);
    }
  }

  End ends_[2];
  int end_count_ = 1;
  bool owned_ = false;
  bool closed_ = false;
  bool hung_up_ = false;
  bool carrier_seen_ = false;
  bool carrier_detect_ = true;
  LineSettings settings_;
};

// The descriptor named by "fd:N", or -1 when the text is no descriptor number.
int ParseDescriptor(const std::string& text) {
  int fd = -1;
  const char* first = text.data();
  const char* last = first + text.size();
  auto [end, error] = std::from_chars(first, last, fd);
  if (error != std::errc() || end != last || first == last || fd < 0) return -1;
  return fd;
}

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// The status of a line that names something no caller can be on, or 0. A regular file would
// take the caller's output over its own bytes; a disk is no serial line either. A directory
// answers as open(2) does when asked to write one.
int RefusalOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return ENOTTY;
  return 0;
}

}  // namespace

void CallerLine::SendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    bytes.remove_prefix(Send(bytes));
    if (!bytes.empty()) GiveUpTimeSlice();
  }
}

std::unique_ptr<CallerLine> OpenCallerLine(const LineOpenRequest& request, int* status) {
  *status = 0;
  if (request.com_port < 1 || request.com_port > 8) {
    *status = kNoSuchComPort;
    return nullptr;
  }
  const std::string name = "PCEXPRESS_COM" + std::to_string(request.com_port);
  const std::string device =
      GetEnvironment(name).value_or("/dev/ttyS" + std::to_string(request.com_port - 1));

  int in_fd = -1;
  int out_fd = -1;
  bool owned = true;
  bool lent = true;
  if (device == "stdio") {
    in_fd = STDIN_FILENO;
    out_fd = STDOUT_FILENO;
    owned = false;
    if (!IsOpen(in_fd) || !IsOpen(out_fd)) {
      *status = EBADF;
      return nullptr;
    }
  } else if (device.starts_with("fd:")) {
    in_fd = out_fd = ParseDescriptor(device.substr(3));
    if (in_fd < 0 || !IsOpen(in_fd)) {
      *status = EBADF;
      return nullptr;
    }
    // Refused, it stays open: the descriptor is the BBS's until the door takes it as its line.
    struct stat st {};
    if (fstat(in_fd, &st) == 0 && (*status = RefusalOf(st)) != 0) return nullptr;
  } else {
    // Looked at before the open, so that a file the door may not write gets the same answer
    // as one it may, and a disk is never opened at all.
    struct stat st {};
    if (stat(device.c_str(), &st) == 0 && (*status = RefusalOf(st)) != 0) return nullptr;
    // Never blocking: not on a FIFO without a reader, not on a modem line without carrier.
    in_fd = out_fd =
        posix::OpenRetryingEintr(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (in_fd < 0) {
      *status = errno;
      return nullptr;
    }
    // What was opened, should the path have been replaced since it was looked at.
    if (fstat(in_fd, &st) == 0 && (*status = RefusalOf(st)) != 0) {
      close(in_fd);
      return nullptr;
    }
    lent = false;
  }
  PrepareSignals();
  try {
    return std::make_unique<DescriptorLine>(request, in_fd, out_fd, owned, lent);
  } catch (...) {
    if (!lent) close(in_fd);
    throw;
  }
}

}  // namespace vexa
