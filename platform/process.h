// The process as a whole: what every run sets up before it does anything else.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace vexa {

// Ignores SIGPIPE and SIGXFSZ for the rest of the run, so that a reader that has gone (a pipe
// or socket on standard output or the caller's line) and a file-size limit reach the code as
// failed writes (EPIPE, EFBIG) that it handles, instead of killing the run before its exit
// handling has written the node files back. Harmless when repeated.
void IgnoreRunSignals();

// From now on SIGTERM (the BBS's "time's up"), SIGHUP, SIGINT and SIGQUIT only note that they
// came, so that the run leaves through its one way out, giving the caller's line back as the BBS
// lent it, instead of dying where it stands. The handlers restart every interrupted file call
// (SA_RESTART): a signal never turns a read, write or open into a failure, nor cuts a log
// rewrite short. A signal ignored at the start stays ignored. Harmless when repeated; keeps what
// was already noted.
void CatchStopSignals();
// The signals noted since the start or the last ForgetStopSignals: the first SIGTERM, SIGINT or
// SIGQUIT, and SIGHUP, the hang-up (which the caller's line takes as its caller gone); each 0
// when none came.
struct NotedSignals {
  int stop = 0;
  int hang_up = 0;
};
NotedSignals StopSignals();
void ForgetStopSignals();
// Whether a stop signal or a hang-up has been noted: a wait of the run is then no longer worth
// waiting out.
bool StopNoted();
// Sleeps for `pause`, or less: ends as soon as a stop signal or a hang-up is noted (at once when
// one was noted before), without a window in which one could come unseen. True when the pause
// ran its full time, false when a noted signal ended it.
bool PauseUnlessStopped(std::chrono::nanoseconds pause);
// Calls `blocking_call` (a system call without a timeout of its own, a blocking flock: 0, or -1
// and errno) over and over while it is interrupted, for at most `limit`: a timer of the calling
// thread interrupts it every few milliseconds, so that the limit and a noted stop signal or
// hang-up are looked at meanwhile. 0 when the call succeeded; ETIMEDOUT when the limit passed,
// EINTR when a stop was noted, ENOSYS where the thread can have no such timer (nothing was
// called), else the errno the call failed with.
int CallWithin(std::chrono::nanoseconds limit, const std::function<int()>& blocking_call);


// "SIGTERM" for SIGTERM, and so on for the four; "signal N" for any other.
std::string SignalName(int signal_number);

}  // namespace vexa
