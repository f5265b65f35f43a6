#include "platform/process.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <string>

namespace vexa {

void IgnoreRunSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

namespace {

volatile std::sig_atomic_t g_stop_signal = 0;
volatile std::sig_atomic_t g_hang_up = 0;

constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// Only flags: whatever the run was doing goes on to the door's next wait or output, which ends
// the run.
void NoteStopSignal(int signal_number) {
  if (signal_number == SIGHUP) {
    g_hang_up = 1;
  } else if (g_stop_signal == 0) {
    g_stop_signal = signal_number;
  }
}

}  // namespace

void CatchStopSignals() {
  struct sigaction note {};
  note.sa_handler = NoteStopSignal;
  sigemptyset(&note.sa_mask);
  // One handler at a time: the flags are set in one order.
  for (int signal_number : kStopSignals) sigaddset(&note.sa_mask, signal_number);
  note.sa_flags = SA_RESTART;
  for (int signal_number : kStopSignals) {
    // A signal ignored when the program started stays ignored: a run under nohup, or an event
    // started in the background, asked not to be stopped by it.
    struct sigaction before {};
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &note, nullptr);
  }
}

NotedSignals StopSignals() { return {g_stop_signal, g_hang_up != 0 ? SIGHUP : 0}; }

void ForgetStopSignals() {
  g_stop_signal = 0;
  g_hang_up = 0;
}

bool StopNoted() { return g_stop_signal != 0 || g_hang_up != 0; }

bool PauseUnlessStopped(std::chrono::nanoseconds pause) {
  // The stop signals are held back while the flags are looked at, and let in only by ppoll's
  // own atomic change of the mask: one that comes between the look and the sleep wakes the
  // sleep instead of being slept through.
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal_number : kStopSignals) sigaddset(&stops, signal_number);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &stops, &before);
  const auto end = std::chrono::steady_clock::now() + pause;
  bool stopped = StopNoted();
  while (!stopped) {
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) break;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec timeout{static_cast<std::time_t>(seconds.count()),
                           static_cast<long>((left - seconds).count())};
    // A signal the caller keeps blocked stays blocked: `before` is the mask it had.
    if (ppoll(nullptr, 0, &timeout, &before) == 0 || errno != EINTR) break;
    // Interrupted: by a stop signal, or by another one, after which the pause goes on.
    stopped = StopNoted();
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return !stopped;
}

namespace {

// How often a blocking call under CallWithin is interrupted to look at the clock and the stops.
constexpr std::chrono::milliseconds kTick{10};

void NoteTick(int) {}

timespec TimespecOf(std::chrono::nanoseconds span) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span);
  return {static_cast<std::time_t>(seconds.count()), static_cast<long>((span - seconds).count())};
}

}  // namespace

int CallWithin(std::chrono::nanoseconds limit, const std::function<int()>& blocking_call) {
  // A real-time signal of the calling thread's own timer, its handler without SA_RESTART: that
  // is what cuts the blocking call short.
  const int tick = SIGRTMIN;
  static const bool handled = [tick] {
    struct sigaction note {};
    note.sa_handler = NoteTick;
    sigemptyset(&note.sa_mask);
    return sigaction(tick, &note, nullptr) == 0;
  }();
  if (!handled) return ENOSYS;
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = tick;
  event._sigev_un._tid = gettid();
  timer_t timer;
  if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return ENOSYS;
  sigset_t ticks;
  sigemptyset(&ticks);
  sigaddset(&ticks, tick);
  sigset_t before;
  pthread_sigmask(SIG_UNBLOCK, &ticks, &before);
  const auto end = std::chrono::steady_clock::now() + limit;
  itimerspec every{};
  every.it_value = TimespecOf(std::min<std::chrono::nanoseconds>(
      std::max<std::chrono::nanoseconds>(limit, std::chrono::nanoseconds(1)), kTick));
  every.it_interval = TimespecOf(kTick);
  int result = ENOSYS;
  if (timer_settime(timer, 0, &every, nullptr) == 0) {
    for (;;) {
      if (StopNoted()) {
        result = EINTR;
        break;
      }
      if (blocking_call() == 0) {
        result = 0;
        break;
      }
      if (errno != EINTR) {
        result = errno;
        break;
      }
      if (std::chrono::steady_clock::now() >= end) {
        result = ETIMEDOUT;
        break;
      }
    }
  }
  timer_delete(timer);
  // A tick already sent is taken here, so that it cuts no later call short.
  pthread_sigmask(SIG_BLOCK, &ticks, nullptr);
  const timespec none{};
  while (sigtimedwait(&ticks, nullptr, &none) == tick) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return result;
}


std::string SignalName(int signal_number) {
  switch (signal_number) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "signal " + std::to_string(signal_number);
  }
}

}  // namespace vexa
