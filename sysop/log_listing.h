// `vexarium log`: the upload log's records as a sysop reads them, in text, CSV or JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vexa::sysop {

enum class ListFormat { kText, kCsv, kJson };

struct ListRequest {
  std::string home_dir;  // HomeDir as the doors form it
  std::optional<std::int16_t> conference;
  std::optional<std::string> date;  // a DateStamp, compared with the records' dates as text
  ListFormat format = ListFormat::kText;
  bool colour = false;  // text for a terminal
};

// Lists the records and returns the exit code: 0 for a sound log (or none yet), 1 when a
// record is odd or the log is torn, 2 when the log cannot be read.
int ListLog(const ListRequest& request);

}  // namespace vexa::sysop
