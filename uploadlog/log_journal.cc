/*
 * Hashes a rewrite's journal and reads and writes the trailer describing it. The trailer holds two
 * hashes: one of its own first 40 bytes, checked here on reading, and one of the journal's bytes,
 * only handed on here. Reading and writing both move the file's position, so a caller in the
 * middle of a pass must restore it.
 */
#include "uploadlog/log_journal.h"

#include <bit>
#include <cstring>
#include <string_view>

#include "platform/record_bytes.h"

namespace vexa {
namespace {

constexpr std::string_view kMagic = "VEXAJRNL";
constexpr std::string_view kWriting = "WRITING ";
constexpr std::string_view kComplete = "COMPLETE";
constexpr std::string_view kMovesTail = "MOVETAIL";

// One load where the host is little-endian (the compiler keeps a loop over the bytes as one).
std::uint64_t LittleEndian8(const unsigned char* bytes) {
  std::uint64_t value = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&value, bytes, sizeof value);
  } else {
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  }
  return value;
}

std::uint64_t HashOf(const unsigned char* bytes, std::size_t size) {
  JournalHash hash;
  hash.Add(bytes, size);
  return hash.Value();
}

}  // namespace

void JournalHash::Mix(std::uint64_t word) {
  state_ = (state_ ^ word) * 0x9E3779B97F4A7C15ull;
  state_ ^= state_ >> 29;
}

// How the stream is cut into pieces does not change the hash, as bytes short of a word wait in
// pending_. Adding 3 bytes and then 10 completes one word with 5 of the 10 and leaves 5 waiting.
void JournalHash::Add(const unsigned char* bytes, std::size_t size) {
  total_ += size;
  while (pending_bytes_ != 0 && size != 0) {
    pending_ |= std::uint64_t{*bytes++} << (8 * pending_bytes_);
    --size;
    if (++pending_bytes_ == 8) {
      Mix(pending_);
      pending_ = 0;
      pending_bytes_ = 0;
    }
  }
  // Either nothing is pending here or size is 0, so these words start on the stream's own word
  // boundaries.
  for (; size >= 8; bytes += 8, size -= 8) Mix(LittleEndian8(bytes));
  for (; size != 0; --size) pending_ |= std::uint64_t{*bytes++} << (8 * pending_bytes_++);
}

std::uint64_t JournalHash::Value() const {
  // Finishing a copy leaves the running state open to more Add calls. At most 7 bytes are pending,
  // so the top byte is free for their count.
  JournalHash end = *this;
  end.Mix(end.pending_ ^ (std::uint64_t{end.pending_bytes_} << 56));
  end.Mix(total_);
  std::uint64_t h = end.state_;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}

std::optional<JournalTrailer> ReadJournalTrailer(SharedFile& file, std::uint64_t size) {
  constexpr std::uint64_t kOverhead = kUploadRecordSize * 2 + kJournalTrailerSize;  // 100
  // A log of S = 52 bytes gives 204, and 204 - 100 = 104 is a multiple of 52. The first test keeps
  // the unsigned subtraction from wrapping.
  if (size < kOverhead || (size - kOverhead) % (2 * kUploadRecordSize) != 0) return std::nullopt;
  unsigned char bytes[kJournalTrailerSize];
  file.Seek(size - kJournalTrailerSize);
  file.Read(bytes, sizeof bytes);
  const RecordReader reader{std::span<const unsigned char>(bytes)};
  if (std::memcmp(bytes, kMagic.data(), 8) != 0 || reader.Number(40, 8) != HashOf(bytes, 40)) {
    return std::nullopt;
  }
  JournalTrailer trailer;
  trailer.old_size = reader.Number(8, 8);
  trailer.records = reader.Number(16, 8);
  trailer.hash = reader.Number(24, 8);
  if (std::memcmp(bytes + 32, kComplete.data(), 8) == 0) {
    trailer.complete = true;
  } else if (std::memcmp(bytes + 32, kMovesTail.data(), 8) == 0) {
    trailer.complete = true;
    trailer.moves_tail = true;
  } else if (std::memcmp(bytes + 32, kWriting.data(), 8) != 0) {
    return std::nullopt;
  }
  // With S = 52 the records start at 78, room for 3 ends at 156, and the trailer's 48 bytes make
  // 204. A moved tail counts the upload, so it has at least one record.
  if (trailer.old_size % kUploadRecordSize != 0 ||
      JournalTrailerAt(trailer.old_size) + kJournalTrailerSize != size ||
      trailer.records > trailer.old_size / kUploadRecordSize + 1 ||
      (trailer.moves_tail && trailer.records == 0)) {
    return std::nullopt;
  }
  return trailer;
}

void WriteJournalTrailer(SharedFile& file, const JournalTrailer& trailer) {
  unsigned char bytes[kJournalTrailerSize] = {};
  std::memcpy(bytes, kMagic.data(), 8);
  RecordWriter writer{std::span<unsigned char>(bytes)};
  writer.PutNumber(8, 8, trailer.old_size);
  writer.PutNumber(16, 8, trailer.records);
  writer.PutNumber(24, 8, trailer.hash);
  const std::string_view state =
      !trailer.complete ? kWriting : trailer.moves_tail ? kMovesTail : kComplete;
  std::memcpy(bytes + 32, state.data(), 8);
  // Computed last, since it covers the numbers and the state put in above.
  writer.PutNumber(40, 8, HashOf(bytes, 40));
  file.Seek(JournalTrailerAt(trailer.old_size));
  file.Write(bytes, sizeof bytes);
}

}  // namespace vexa
