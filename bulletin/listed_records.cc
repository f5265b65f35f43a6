#include "bulletin/listed_records.h"

#include <cstring>

#include "platform/record_bytes.h"

namespace vexa {

void ListedRecords::Add(std::uint64_t index, const RecordView& record) {
  if (buffer_.size() + kEntrySize > kBufferEntries * kEntrySize) {
    spill_.Append(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  const std::size_t at = buffer_.size();
  buffer_.resize(at + kEntrySize);
  PutLittleEndian(buffer_.data() + at, 8, index);
  std::memcpy(buffer_.data() + at + 8, record.bytes().data(), kUploadRecordSize);
}

std::optional<UploadRecord> ListedRecords::Take(std::uint64_t index) {
  if (!handing_back_) {
    handing_back_ = true;
    if (spill_.size() > 0) {
      // All of them go through the scratch file, in order: what is still in memory comes last.
      spill_.Append(buffer_.data(), buffer_.size());
      buffer_.clear();
    }
  }
  if (read_at_ == buffer_.size()) {
    buffer_.resize(kBufferEntries * kEntrySize);
    buffer_.resize(spill_.Read(buffer_.data(), buffer_.size()));
    read_at_ = 0;
    if (buffer_.empty()) return std::nullopt;
  }
  if (LittleEndian(buffer_.data() + read_at_, 8) != index) return std::nullopt;
  const UploadRecord record =
      DecodeUploadRecord(RecordBytes(buffer_.data() + read_at_ + 8, kUploadRecordSize));
  read_at_ += kEntrySize;
  return record;
}

}  // namespace vexa
