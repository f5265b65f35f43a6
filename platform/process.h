// The process as a whole: what every run sets up before it does anything else.
#pragma once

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

// "SIGTERM" for SIGTERM, and so on for the four; "signal N" for any other.
std::string SignalName(int signal_number);

}  // namespace vexa
