#include "bulletin/listed_records.h"

#include <cstring>

#include "platform/record_bytes.h"

namespace vexa {

void ListedRecords::Add(std::uint64_t index, const RecordView& record) {
  if (buffer_.size() + kEntrySize > kBufferEntries * kEntrySize) {
    spill_.Append(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  unsigned char entry[kEntrySize];
  RecordWriter(std::span<unsigned char>(entry, kEntrySize)).PutNumber(0, 8, index);
  std::memcpy(entry + 8, record.bytes().data(), kUploadRecordSize);
  buffer_.insert(buffer_.end(), entry, entry + kEntrySize);
}

std::optional<ListedRecords::Entry> ListedRecords::Next() {
  if (!handing_back_) {
    handing_back_ = true;
    if (spill_.size() > 0) {
      // All of them go through the scratch file, in order: what is still in memory comes last.
      spill_.Append(buffer_.data(), buffer_.size());
      buffer_.clear();
    }
  }
  if (read_at_ == buffer_.size()) {
    // None went to the scratch file: memory held them all.
    if (spill_.size() == 0) return std::nullopt;
    buffer_.resize(kBufferEntries * kEntrySize);
    buffer_.resize(spill_.Read(buffer_.data(), buffer_.size()));
    read_at_ = 0;
    if (buffer_.empty()) return std::nullopt;
  }
  const unsigned char* at = buffer_.data() + read_at_;
  read_at_ += kEntrySize;
  return Entry{RecordReader(std::span<const unsigned char>(at, kEntrySize)).Number(0, 8),
               RecordView(RecordBytes(at + 8, kUploadRecordSize))};
}

}  // namespace vexa
