#include "platform/process.h"

#include <signal.h>

#include <csignal>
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
