// The system-call table as a test found it, put back when the guard is dropped, however the test
// leaves: a fault injected for one test never leaks into the next.
//
//   ScopedSystemCalls calls;
//   Sys().fdatasync = [](int) { return errno = EIO, -1; };
#pragma once

#include "platform/system_calls.h"

namespace vexa {

class ScopedSystemCalls {
 public:
  ScopedSystemCalls() : saved_(Sys()) {}
  ~ScopedSystemCalls() { Sys() = saved_; }
  ScopedSystemCalls(const ScopedSystemCalls&) = delete;
  ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

 private:
  SystemCalls saved_;
};

}  // namespace vexa
