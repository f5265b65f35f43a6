// The hot loops' view of a record: its fields compared by whole words, not texts, for the scans
// that look at every record of a log. Internal to uploadlog/.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "uploadlog/date_stamps.h"
#include "uploadlog/upload_record.h"

namespace vexa::record_loads {

inline std::uint64_t Load8(const unsigned char* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}
inline std::uint32_t Load4(const unsigned char* bytes) {
  std::uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}
// Eight bytes as a number that orders as the bytes do as text.
inline std::uint64_t LoadOrdered8(const unsigned char* b) {
  return std::uint64_t{b[0]} << 56 | std::uint64_t{b[1]} << 48 | std::uint64_t{b[2]} << 40 |
         std::uint64_t{b[3]} << 32 | std::uint64_t{b[4]} << 24 | std::uint64_t{b[5]} << 16 |
         std::uint64_t{b[6]} << 8 | b[7];
}
inline std::uint16_t LoadOrdered2(const unsigned char* b) {
  return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

// A date's length byte and its ten characters, to compare with a record's first eleven bytes.
class DateWords {
  // The date's last four bytes, loaded beside the first eight (length byte and seven characters).
  static constexpr std::size_t kBackAt = kConferenceAt - 4;

 public:
  explicit DateWords(std::string_view day) : day_(day) {
    unsigned char bytes[kConferenceAt] = {static_cast<unsigned char>(kDateCapacity)};
    std::memcpy(bytes + kDateAt, day.data(), std::min(day.size(), kDateCapacity));
    front_ = Load8(bytes);
    back_ = Load4(bytes + kBackAt);
    ordered_front_ = LoadOrdered8(bytes + kDateAt);
    ordered_back_ = LoadOrdered2(bytes + kDateAt + 8);
    whole_ = day.size() == kDateCapacity;
  }
  // Whether the record is dated this day, in two loads.
  bool Dates(const unsigned char* record) const {
    return whole_ && Load8(record) == front_ && Load4(record + kBackAt) == back_;
  }
  // Whether the record's Date sorts after this day as text.
  bool RecordIsLater(const unsigned char* record) const {
    if (whole_ && record[kDateLengthAt] == kDateCapacity) {
      const std::uint64_t front = LoadOrdered8(record + kDateAt);
      if (front != ordered_front_) return front > ordered_front_;
      return LoadOrdered2(record + kDateAt + 8) > ordered_back_;
    }
    return RecordView(RecordBytes(record, kUploadRecordSize)).date() > day_;
  }
  const std::string& day() const { return day_; }

 private:
  std::string day_;
  std::uint64_t front_ = 0;
  std::uint32_t back_ = 0;
  std::uint64_t ordered_front_ = 0;
  std::uint16_t ordered_back_ = 0;
  bool whole_ = false;
};

// Where a record's Date stands against the log's day: the day itself, the next day (a node whose
// clock is ahead), after both, or before the day. Only a real stamp of the day or the next
// keeps the log from its day change. The common answers take a few loads.
enum class DayPlace { kEarlier, kToday, kTomorrow, kLater };

class DayTest {
 public:
  explicit DayTest(std::string_view today) : today_(today), tomorrow_(DayAfter(today)) {}
  DayPlace Place(const unsigned char* record) const {
    if (today_.Dates(record)) return DayPlace::kToday;
    if (!today_.RecordIsLater(record)) {
      return LongDate(record) && DateOf(record) == today_.day() ? DayPlace::kToday
                                                                 : DayPlace::kEarlier;
    }
    return tomorrow_.Dates(record) || (LongDate(record) && DateOf(record) == tomorrow_.day())
               ? DayPlace::kTomorrow
               : DayPlace::kLater;
  }
  static std::string_view DateOf(const unsigned char* record) {
    return RecordView(RecordBytes(record, kUploadRecordSize)).date();
  }
  // A length byte past its field counts the field: such a date is compared as text.
  static bool LongDate(const unsigned char* record) {
    return record[kDateLengthAt] > kDateCapacity;
  }

 private:
  DateWords today_;
  DateWords tomorrow_;
};

// The records of one upload's FileName and Conference: the bytes from the conference to the end
// of the name in two loads when the name fills its field, as the logger's always does.
class UploadMatch {
 public:
  explicit UploadMatch(const UploadRecord& upload) {
    EncodeUploadRecord(upload, wanted_);
    front_ = Load8(wanted_ + kConferenceAt);
    back_ = Load8(wanted_ + kUploadRecordSize - 8);
    full_ = wanted_[kNameLengthAt] == kNameCapacity;
  }
  bool full() const { return full_; }
  bool Matches(const unsigned char* record) const {
    if (full_) {
      return (Load8(record + kConferenceAt) == front_ &&
              Load8(record + kUploadRecordSize - 8) == back_) ||
             // A length byte past the field counts the field: compared by the texts.
             (record[kNameLengthAt] > kNameCapacity && SameTexts(record));
    }
    return SameTexts(record);
  }

 private:
  bool SameTexts(const unsigned char* record) const {
    const RecordView have(RecordBytes(record, kUploadRecordSize));
    const RecordView want(RecordBytes(wanted_, kUploadRecordSize));
    return have.conference() == want.conference() && have.file_name() == want.file_name();
  }
  unsigned char wanted_[kUploadRecordSize];
  std::uint64_t front_ = 0;
  std::uint64_t back_ = 0;
  bool full_ = false;
};

}  // namespace vexa::record_loads
