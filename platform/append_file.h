// Appending a whole line to a log file that several nodes write at once.
#pragma once

#include <string>
#include <string_view>

namespace vexa {

// Appends `bytes` to the file at `host_path` (created with mode 0644 when missing) in a single
// write with O_APPEND, so that lines written by several processes at once never mix. False
// when the file cannot be opened or the write is refused or cut short; never throws.
bool AppendInOneWrite(const std::string& host_path, std::string_view bytes);

}  // namespace vexa
