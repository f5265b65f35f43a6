/*
 * Hashes a journal's bytes and reads or writes the 48-byte trailer that tells a log with a journal
 * from a plain one. The reader takes the file's last 48 bytes and accepts them only if the magic,
 * their own hash, the state and the layout worked out from the old size all agree. The hash of the
 * records is only handed on in the trailer, not compared here. The writer produces the current
 * format alone, at a place that depends on nothing but the old size.
 */
#include "uploadlog/log_journal.h"

#include <bit>
#include <cstring>
#include <string_view>

#include "platform/record_bytes.h"

namespace vexa {
namespace {

constexpr std::string_view kMagic = "VEXAJRN2";
constexpr std::string_view kEarlierMagic = "VEXAJRNL";
constexpr std::string_view kWriting = "WRITING ";
constexpr std::string_view kComplete = "COMPLETE";
constexpr std::string_view kFront = "FRONT   ";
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
  // The multiplier is odd, so this step and the shift below can both be undone: two different
  // states never merge on the same word.
  state_ = (state_ ^ word) * 0x9E3779B97F4A7C15ull;
  state_ ^= state_ >> 29;
}

void JournalHash::Add(const unsigned char* bytes, std::size_t size) {
  total_ += size;
  // Tops up the word an earlier call left unfinished, so the split into pieces does not change the
  // hash. After 3 bytes, a piece of 10 gives 5 to complete that word and leaves 5 pending.
  while (pending_bytes_ != 0 && size != 0) {
    pending_ |= std::uint64_t{*bytes++} << (8 * pending_bytes_);
    --size;
    if (++pending_bytes_ == 8) {
      Mix(pending_);
      pending_ = 0;
      pending_bytes_ = 0;
    }
  }
  for (; size >= 8; bytes += 8, size -= 8) Mix(LittleEndian8(bytes));
  for (; size != 0; --size) pending_ |= std::uint64_t{*bytes++} << (8 * pending_bytes_++);
}

std::uint64_t JournalHash::Value() const {
  // Finishing works on a copy, so more bytes can be added afterwards.
  JournalHash end = *this;
  // At most 7 bytes are pending, which leaves the top byte free for their count.
  end.Mix(end.pending_ ^ (std::uint64_t{end.pending_bytes_} << 56));
  end.Mix(total_);
  std::uint64_t h = end.state_;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}

std::optional<JournalTrailer> ReadJournalTrailer(SharedFile& file, std::uint64_t size) {
  // The smallest journal: an earlier version's behind an empty log.
  if (size < kUploadRecordSize * 2 + kJournalTrailerSize || size % kUploadRecordSize == 0) {
    // With S = 0 the earlier layout has records at 26, room for one, and the trailer at 52: 100
    // bytes.
    return std::nullopt;
  }
  unsigned char bytes[kJournalTrailerSize];
  file.Seek(size - kJournalTrailerSize);
  file.Read(bytes, sizeof bytes);
  const RecordReader reader{std::span<const unsigned char>(bytes)};
  JournalTrailer trailer;
  if (std::memcmp(bytes, kEarlierMagic.data(), 8) == 0) {
    trailer.earlier = true;
  } else if (std::memcmp(bytes, kMagic.data(), 8) != 0) {
    return std::nullopt;
  }
  if (reader.Number(40, 8) != HashOf(bytes, 40)) return std::nullopt;
  trailer.old_size = reader.Number(8, 8);
  trailer.records = reader.Number(16, 8);
  trailer.hash = reader.Number(24, 8);
  const unsigned char* state = bytes + 32;
  if (std::memcmp(state, kWriting.data(), 8) == 0) {
    trailer.state = JournalState::kWriting;
  } else if (std::memcmp(state, kComplete.data(), 8) == 0) {
    trailer.state = JournalState::kComplete;
  } else if (!trailer.earlier && std::memcmp(state, kFront.data(), 8) == 0) {
    trailer.state = JournalState::kFront;
  } else if (trailer.earlier && std::memcmp(state, kMovesTail.data(), 8) == 0) {
    trailer.state = JournalState::kMovesTail;
  } else {
    return std::nullopt;
  }
  // The old size must lead back to exactly this file size. For S = 78 the records stand at 65546,
  // the trailer at 65698, and the file must be 65746 bytes, with at most 4 records. Testing
  // old_size against size first keeps the layout sums from overflowing.
  if (trailer.old_size % kUploadRecordSize != 0 || trailer.old_size >= size ||
      JournalTrailerAt(trailer.old_size, trailer.earlier) + kJournalTrailerSize != size ||
      trailer.records > trailer.old_size / kUploadRecordSize + 1 ||
      (trailer.state == JournalState::kMovesTail && trailer.records == 0)) {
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
  const std::string_view state = trailer.state == JournalState::kComplete ? kComplete
                                 : trailer.state == JournalState::kFront  ? kFront
                                                                          : kWriting;
  std::memcpy(bytes + 32, state.data(), 8);
  // Comes last because it covers the 40 bytes filled in above, state included.
  writer.PutNumber(40, 8, HashOf(bytes, 40));
  // A later state for the same old size overwrites the earlier trailer in place.
  file.Seek(JournalTrailerAt(trailer.old_size));
  file.Write(bytes, sizeof bytes);
}

}  // namespace vexa
