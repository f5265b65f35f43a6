// The process as a whole: what every run sets up before it does anything else.
#pragma once

namespace vexa {

// Ignores SIGPIPE and SIGXFSZ for the rest of the run, so that a reader that has gone (a pipe
// or socket on standard output or the caller's line) and a file-size limit reach the code as
// failed writes (EPIPE, EFBIG) that it handles, instead of killing the run before its exit
// handling has written the node files back. Harmless when repeated.
void IgnoreRunSignals();

}  // namespace vexa
