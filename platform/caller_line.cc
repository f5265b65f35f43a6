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
#include <climits>
#include <string>
#include <string_view>

#include "platform/environment.h"
#include "platform/posix_open.h"
#include "platform/process.h"
#include "platform/system_calls.h"

namespace vexa {
namespace {

static_assert(kNoSuchComPort == ENXIO);

constexpr int kTimeSliceMs = 50;
constexpr int kDrainPollMs = 10;
constexpr double kTimerTicksPerSecond = 18.2;

void PrepareSignals() {
  // A caller gone from a socket or pipe must show as a failed write, not end the run, and a
  // SIGHUP (the caller hanging up) or a stop must reach the waits. The door sets these up from
  // its start; a line opened outside a door run needs them all the same.
  IgnoreRunSignals();
  CatchStopSignals();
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

// One descriptor of the line. Standard input and output are two, unless they are one tty;
// every other line is one descriptor for both directions.
struct End {
  int fd = -1;
  Kind kind = Kind::kOther;
  bool reopened = false;  // fd is the door's own file description of a lent tty, closed at close
  bool modem = false;     // a serial port whose modem lines answer (a pseudo-terminal's do not)
  bool restore = false;   // a tty lent by the BBS: its settings go back at close
  bool made_nonblocking = false;  // O_NONBLOCK set by the line, cleared again at close
  termios saved{};
};

// The descriptors the line was handed: a device the door opened itself, or the BBS's own ("fd:N",
// standard input and output), which the door may only borrow.
struct LineDescriptors {
  int in_fd = -1;
  int out_fd = -1;
  bool close_at_end = false;  // the device opened by path, or the "fd:N" the BBS lent
  bool lent = false;
};

// A file description of the door's own onto the tty behind the BBS's descriptor `lent`: its
// O_NONBLOCK then never reaches the BBS's open file, not even when the run is killed. Opened
// anew through /proc/self/fd (the very device, whatever /dev names now), else through the tty's
// name, and only taken when it is the same tty. -1 when neither opens.
int ReopenTty(int lent) {
  struct stat want {};
  if (Sys().fstat(lent, &want) != 0 || !S_ISCHR(want.st_mode)) return -1;
  std::string paths[2] = {"/proc/self/fd/" + std::to_string(lent), ""};
  char name[PATH_MAX];
  if (ttyname_r(lent, name, sizeof name) == 0) paths[1] = name;
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    // Never our controlling terminal, never waiting for a modem's carrier.
    const int fd =
        posix::OpenRetryingEintr(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat got {};
    if (Sys().fstat(fd, &got) == 0 && S_ISCHR(got.st_mode) && got.st_rdev == want.st_rdev &&
        isatty(fd)) {
      return fd;
    }
    Sys().close(fd);
  }
  return -1;
}

bool SameTty(int a, int b) {
  struct stat first {};
  struct stat second {};
  return isatty(a) && isatty(b) && Sys().fstat(a, &first) == 0 && Sys().fstat(b, &second) == 0 &&
         first.st_rdev == second.st_rdev;
}

void ChangeTermios(const End& end, void (*change)(termios&)) {
  if (end.kind != Kind::kTty) return;
  termios settings{};
  if (tcgetattr(end.fd, &settings) != 0) return;
  change(settings);
  tcsetattr(end.fd, TCSANOW, &settings);
}

class DescriptorLine : public CallerLine {
 public:
  DescriptorLine(const LineOpenRequest& request, const LineDescriptors& given)
      : given_(given), replaces_screen_(given.out_fd == STDOUT_FILENO) {
    settings_.request = request;
    ends_[0].fd = given.in_fd;
    ends_[1].fd = given.out_fd;
    // Standard input and output on one tty are one line: its settings are saved once.
    end_count_ = given.in_fd == given.out_fd || SameTty(given.in_fd, given.out_fd) ? 1 : 2;
    if (end_count_ == 1 && given.out_fd == STDOUT_FILENO) ends_[0].fd = given.out_fd;
    for (End& end : Ends()) {
      end.kind = KindOf(end.fd);
      if (end.kind != Kind::kTty) continue;
      if (given.lent) {
        // Where the tty cannot be opened anew (another account's, TIOCEXCL, a pty whose caller
        // has gone), the BBS's own description is borrowed and its flags given back at close.
        const int own = ReopenTty(end.fd);
        if (own >= 0) {
          end.fd = own;
          end.reopened = true;
        }
      }
      int bits = 0;
      end.modem = ioctl(end.fd, TIOCMGET, &bits) == 0;
      if (end.modem && (bits & TIOCM_CD)) carrier_seen_ = true;
      end.restore = given.lent && tcgetattr(end.fd, &end.saved) == 0;
    }
    if (!request.fossil && request.base_address != 0 && request.irq != 0) UseCustomUart();
    for (const End& end : Ends()) ChangeTermios(end, [](termios& t) { cfmakeraw(&t); });
    // A whole text is written at once, so the write must never block: a blocking write to a full
    // line would wait for a caller who never reads, deaf to the hang-up. A socket is asked
    // per send (MSG_DONTWAIT) and keeps its flags.
    End& out = ends_[end_count_ - 1];
    if (out.kind != Kind::kSocket && !out.reopened) {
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
      // Exactly as the BBS left them, HUPCL included: the BBS keeps its own copy open, so
      // closing ours never hangs the caller up.
      tcsetattr(end.fd, TCSANOW, &end.saved);
    }
    // The flag belongs to the open file that the BBS (or the shell) shares with the door.
    const End& out = Out();
    if (out.made_nonblocking) {
      int flags = fcntl(out.fd, F_GETFL);
      if (flags >= 0) fcntl(out.fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    for (const End& end : Ends()) {
      if (end.reopened) Sys().close(end.fd);
    }
    // Never shutdown(2): the BBS's copy of a socket must stay connected. The standard
    // descriptors stay open for whatever the program still prints.
    if (given_.close_at_end && given_.in_fd > STDERR_FILENO) Sys().close(given_.in_fd);
  }

  bool ReplacesLocalScreen() const override { return replaces_screen_; }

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

  bool Gone() const { return closed_ || hung_up_ || StopSignals().hang_up != 0; }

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
  LineDescriptors given_;
  bool replaces_screen_ = false;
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
    // A run being stopped waits for no caller: the door ends it right after.
    if (bytes.empty() || StopSignals().stop != 0) return;
    GiveUpTimeSlice();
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

  LineDescriptors given;
  if (device == "stdio") {
    given.in_fd = STDIN_FILENO;
    given.out_fd = STDOUT_FILENO;
    given.lent = true;
    if (!IsOpen(given.in_fd) || !IsOpen(given.out_fd)) {
      *status = EBADF;
      return nullptr;
    }
  } else if (device.starts_with("fd:")) {
    given.in_fd = given.out_fd = ParseDescriptor(device.substr(3));
    given.lent = true;
    if (given.in_fd < 0 || !IsOpen(given.in_fd)) {
      *status = EBADF;
      return nullptr;
    }
    // Refused, it stays open: the descriptor is the BBS's until the door takes it as its line.
    struct stat st {};
    if (fstat(given.in_fd, &st) == 0 && (*status = RefusalOf(st)) != 0) return nullptr;
    given.close_at_end = true;
  } else {
    // Looked at before the open, so that a file the door may not write gets the same answer
    // as one it may, and a disk is never opened at all.
    struct stat st {};
    if (stat(device.c_str(), &st) == 0 && (*status = RefusalOf(st)) != 0) return nullptr;
    // Never blocking: not on a FIFO without a reader, not on a modem line without carrier.
    given.in_fd = given.out_fd =
        posix::OpenRetryingEintr(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (given.in_fd < 0) {
      *status = errno;
      return nullptr;
    }
    // What was opened, should the path have been replaced since it was looked at.
    if (fstat(given.in_fd, &st) == 0 && (*status = RefusalOf(st)) != 0) {
      close(given.in_fd);
      return nullptr;
    }
    given.close_at_end = true;
  }
  PrepareSignals();
  try {
    return std::make_unique<DescriptorLine>(request, given);
  } catch (...) {
    if (!given.lent) close(given.in_fd);
    throw;
  }
}

}  // namespace vexa
