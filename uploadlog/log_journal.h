// The journal a rewrite in place keeps behind the log's records (the protocol: log_rewrite.cc).
// Its trailer, the file's last 48 bytes:
//
//   offset  size  field
//   0       8     magic: "VEXAJRN2" (written now) or "VEXAJRNL" (written by earlier versions)
//   8       8     S: the log's size before the rewrite, a multiple of 26
//   16      8     M: the number of new records (0 while they are being written)
//   24      8     JournalHash of the journal's bytes (below)
//   32      8     state: "WRITING " while the journal is written (the log is the first S bytes);
//                 once it is all there, "COMPLETE" (the new log is the M records at R);
//                 "FRONT   " once the new log stands at the file's start (its first 26M bytes);
//                 from earlier versions only, "MOVETAIL" (the old log's last records are the new
//                 log's, the upload behind them)
//   40      8     JournalHash of bytes 0 to 39
//
// all numbers little-endian. The journal's records stand at R, with room for S/26 + 1 of them.
//
// VEXAJRN2: R is the first multiple of 26 at or past the first 64 KiB boundary past S + 26. The
// cut that ends a rewrite (to 26M bytes, 26M <= S + 26) may zero the rest of its block on the disk
// before the cut itself is there; no block holds both bytes that cut may zero and a journal's byte,
// on any file system whose blocks (and pages) are at most 64 KiB. The trailer stands at the first
// place at least 48 bytes past the records' room that keeps it inside one 512-byte sector (so that
// a power cut leaves one whole version of it, never pieces of two) and the file off a multiple of
// 26 (so that no whole log is ever taken for a journal); being past an earlier version's trailer,
// it is never written over one.
//
// VEXAJRNL, an earlier version's: R = S + 26, so the file is 2S + 100 bytes, and the cut that
// settles it may zero its trailer or records; so its settling first writes a VEXAJRN2 trailer
// (WRITING, or FRONT once the new log is at the front), which no cut can zero. Its MOVETAIL kind:
// the new log is the old log's last M - 1 records, from A = S + 26 - 26M, and the upload's record,
// which stands at S, right behind them. Copied to the front, the records that land on bytes still
// to be copied from (the first J = 52M - 26 - S bytes of the new log, when that is more than
// nothing) are the journal's own, at S + 26. The hashed bytes are the upload's record and the J
// bytes, S to S + 26 + J. The rest is read where it stands, A + J to S + 26.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/shared_file.h"
#include "uploadlog/upload_record.h"

namespace vexa {

inline constexpr std::size_t kJournalTrailerSize = 48;
// The largest block a cut may zero on the disk ahead of itself: a journal starts past it.
inline constexpr std::uint64_t kJournalAlignment = 64 * 1024;

// Where a journal's records stand behind a log of `old_size` bytes, and where its trailer does:
// the journal written now, or (`earlier`) one an earlier version wrote.
constexpr std::uint64_t JournalRecordsAt(std::uint64_t old_size, bool earlier = false) {
  const std::uint64_t past = old_size + kUploadRecordSize;
  if (earlier) return past;
  const std::uint64_t aligned = (past + kJournalAlignment - 1) / kJournalAlignment * kJournalAlignment;
  return (aligned + kUploadRecordSize - 1) / kUploadRecordSize * kUploadRecordSize;
}
constexpr std::uint64_t JournalTrailerAt(std::uint64_t old_size, bool earlier = false) {
  const std::uint64_t room_end =
      JournalRecordsAt(old_size, earlier) + (old_size / kUploadRecordSize + 1) * kUploadRecordSize;
  if (earlier) return room_end;
  std::uint64_t at = room_end + kJournalTrailerSize;
  while (at % 512 > 512 - kJournalTrailerSize || (at + kJournalTrailerSize) % kUploadRecordSize == 0) {
    ++at;
  }
  return at;
}

// A 64-bit hash of a byte stream, fed in pieces of any size; eight bytes a step.
class JournalHash {
 public:
  void Add(const unsigned char* bytes, std::size_t size);
  std::uint64_t Value() const;

 private:
  void Mix(std::uint64_t word);
  std::uint64_t state_ = 0x243F6A8885A308D3ull;
  std::uint64_t pending_ = 0;
  unsigned pending_bytes_ = 0;
  std::uint64_t total_ = 0;
};

enum class JournalState { kWriting, kComplete, kFront, kMovesTail };

struct JournalTrailer {
  std::uint64_t old_size = 0;
  std::uint64_t records = 0;
  std::uint64_t hash = 0;
  JournalState state = JournalState::kWriting;
  bool earlier = false;  // laid out by an earlier version (VEXAJRNL)
  std::uint64_t records_at() const { return JournalRecordsAt(old_size, earlier); }
};

// Where the bytes of an earlier version's MOVETAIL journal behind a log of `old_size` bytes,
// whose new log has `records` records, stand: the J bytes of the new log's front kept in the
// journal, and the rest of the new log, read where it stands in the old.
struct TailMove {
  std::uint64_t front_bytes;  // J
  std::uint64_t rest_at;      // A + J
  std::uint64_t new_size;     // 26M
};
constexpr TailMove TailMoveOf(std::uint64_t old_size, std::uint64_t records) {
  const std::uint64_t new_size = records * kUploadRecordSize;
  const std::uint64_t from = old_size + kUploadRecordSize - new_size;  // A
  const std::uint64_t front = new_size > from ? new_size - from : 0;
  return {front, from + front, new_size};
}

// The trailer of a file of `size` bytes, when it ends with a well-formed one that fits its size.
std::optional<JournalTrailer> ReadJournalTrailer(SharedFile& file, std::uint64_t size);
// Writes `trailer` (VEXAJRN2) where a journal behind a log of trailer.old_size bytes keeps it.
void WriteJournalTrailer(SharedFile& file, const JournalTrailer& trailer);

}  // namespace vexa
