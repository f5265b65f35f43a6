// The upload log's record, shared by the logger (which writes it) and the bulletin maker (which
// reads it), 26 bytes, multi-byte values little-endian:
//
//   offset  size  field
//   0       1     length of Date, 0 to 10 (the logger writes 10)
//   1       10    Date: a DateStamp, YYYY-MM-DD, the day the upload was recorded
//   11      2     Conference: signed 16-bit, 1 to 200
//   13      1     length of FileName, 0 to 12 (the logger writes 12)
//   14      12    FileName: upper case, blank-filled 8.3 ("FOO     .ZIP") or 12 characters
//
// Only the characters a length byte counts belong to a text; a length byte beyond its field
// counts the whole field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vexa {

// The table above, for every reader and writer of the record: nothing else restates it.
inline constexpr std::size_t kUploadRecordSize = 26;
inline constexpr std::size_t kDateLengthAt = 0;
inline constexpr std::size_t kDateAt = 1;
inline constexpr std::size_t kDateCapacity = 10;
inline constexpr std::size_t kConferenceAt = 11;
inline constexpr std::size_t kConferenceSize = 2;
inline constexpr std::size_t kNameLengthAt = 13;
inline constexpr std::size_t kNameAt = 14;
inline constexpr std::size_t kNameCapacity = 12;
static_assert(kDateAt == kDateLengthAt + 1 && kDateAt + kDateCapacity == kConferenceAt &&
              kConferenceAt + kConferenceSize == kNameLengthAt && kNameAt == kNameLengthAt + 1 &&
              kNameAt + kNameCapacity == kUploadRecordSize);

struct UploadRecord {
  std::string date;  // at most 10 characters
  std::int16_t conference = 0;
  std::string file_name;  // at most 12 characters

  bool operator==(const UploadRecord&) const = default;
};

using RecordBytes = std::span<const unsigned char, kUploadRecordSize>;

// Encodes a record into its 26 bytes; texts are cut to their fields, unused bytes are blanks.
void EncodeUploadRecord(const UploadRecord& record,
                        std::span<unsigned char, kUploadRecordSize> bytes);
UploadRecord DecodeUploadRecord(RecordBytes bytes);

// A record as it stands in the log: its fields read straight from its 26 bytes, which it views
// (they must outlive it), so that a scan of the whole log copies no record.
class RecordView {
 public:
  explicit RecordView(RecordBytes bytes) : bytes_(bytes) {}
  std::string_view date() const;
  std::int16_t conference() const;
  std::string_view file_name() const;
  RecordBytes bytes() const { return bytes_; }
  UploadRecord Decode() const { return DecodeUploadRecord(bytes_); }

 private:
  RecordBytes bytes_;
};

// The 12-character FileName of an uploaded file's name as typed: the first 12 characters, the
// name part (before the first dot) cut to 8 and blank-filled, ".", the extension cut to 3 and
// blank-filled; a name without a dot blank-filled to 12; upper case.
std::string NormaliseFileName(std::string_view argument);

}  // namespace vexa
