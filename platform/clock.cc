/*
 * Reads seconds through Sys() and splits them into local date and time fields.
 */
#include "platform/clock.h"

#include <ctime>

#include "platform/system_calls.h"

namespace vexa {

LocalDateTime ReadClock() {
  std::time_t now = Sys().time();
  std::tm local{};
  localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  return LocalDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour,        local.tm_min,     local.tm_sec};
}

}  // namespace vexa
