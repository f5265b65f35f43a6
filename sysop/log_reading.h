// The pieces of reading the upload log through its own code that the listing (log_access.cc) and
// the repair (log_repair.cc) share. Internal to sysop/.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/shared_file.h"
#include "sysop/log_access.h"
#include "uploadlog/upload_log.h"

namespace vexa::sysop {

// The doors' share mode for the log: read and write access, others denied writing.
inline constexpr ShareMode kLogMode = ShareMode::kDenyWrite;

LogAccess AccessOf(OpenStatus status);
// The record `view`, the log's record number `index` + 1.
LoggedRecord Logged(const RecordView& view, std::uint64_t index);
// Visits the open log's whole records; the bytes of a torn last record are left for the caller
// to count. Gives the number visited.
std::uint64_t VisitWholeRecords(UploadLog& log,
                                const std::function<void(const LoggedRecord&)>& visit);
RewriteLeft RewriteLeftBy(LogTail tail);

}  // namespace vexa::sysop
