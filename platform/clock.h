// The clock: local date and time, read when a run needs it.
#pragma once

namespace vexa {

struct LocalDateTime {
  int year = 0;
  int month = 0;   // 1 to 12
  int day = 0;     // 1 to 31
  int hour = 0;    // 0 to 23
  int minute = 0;  // 0 to 59
  int second = 0;  // 0 to 60
};

// The current local date and time.
LocalDateTime ReadClock();

}  // namespace vexa
