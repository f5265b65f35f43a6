// The block reader every scan of the log goes through: 1 MiB of records a system call, handed on
// as raw bytes, so that the hot loops see no copy and no call per record. Internal to uploadlog/.
#pragma once

#include <algorithm>
#include <optional>

#include "platform/dos_error.h"
#include "uploadlog/upload_log.h"

namespace vexa {

// Records read per system call by a scan of the whole log: 1 MiB and a little. 40,960 records
// are 260 pages exactly, so that every block read starts and ends on a page of the page cache.
inline constexpr std::size_t kLogBlockRecords = 40960;
inline constexpr std::size_t kLogBlockSize = kLogBlockRecords * kUploadRecordSize;

template <typename VisitBlock>
void UploadLog::VisitBlocks(VisitBlock&& visit_block) {
  if (torn_) throw RunTimeFailure(kReadPastEof, "read past the end of " + path_);
  unsigned char* block = Block();
  for (;;) {
    if (file_.Position() >= records_end_ && !TakeNextPiece()) return;
    const std::uint64_t start = file_.Position();
    const std::size_t asked =
        static_cast<std::size_t>(std::min<std::uint64_t>(kLogBlockSize, records_end_ - start));
    const std::size_t n = file_.ReadUpTo(block, asked);
    const std::size_t whole = n - n % kUploadRecordSize;
    if (whole < n) {
      // Fewer bytes than asked for only at the end: the last record is torn. The whole ones
      // before it count first, as a reader going record by record sees them.
      file_.Seek(start + whole);
      torn_ = true;
    }
    // The visitor gives the number of records it took when it stops, nothing to go on.
    const std::optional<std::size_t> stopped = visit_block(block, whole / kUploadRecordSize);
    if (stopped) {
      file_.Seek(start + *stopped * kUploadRecordSize);
      torn_ = false;
      return;
    }
    if (torn_) throw RunTimeFailure(kReadPastEof, "read past the end of " + path_);
    if (n < asked) return;
  }
}

template <typename Visit>
void UploadLog::VisitRecords(Visit&& visit) {
  VisitBlocks([&](const unsigned char* records, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!visit(RecordView(RecordBytes(records + i * kUploadRecordSize, kUploadRecordSize)))) {
        return std::optional<std::size_t>(i + 1);
      }
    }
    return std::optional<std::size_t>();
  });
}

}  // namespace vexa
