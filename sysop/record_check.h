// What makes an upload-log record odd: anything the logger never writes. The logger writes a
// 10-character date of a real day, a conference from 1 to 200 and a 12-character name; a record
// that is otherwise was written by something else (a crash, a tool, a disk fault) and is shown
// as it stands.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sysop/bytes16.h"

namespace vexa::sysop {

// Whether `date` is a DateStamp (YYYY-MM-DD, digits and dashes) of a real calendar day.
bool IsCalendarDateStamp(std::string_view date);

struct Oddities {
  int date_length = 10;  // the length byte as stored
  int name_length = 12;
  bool malformed_date = false;
  bool conference_out_of_range = false;

  bool date_length_past_field() const { return date_length > 10; }
  bool name_length_past_field() const { return name_length > 12; }
  bool bytes_behind_date() const { return date_length < 10; }
  bool bytes_behind_name() const { return name_length < 12; }
  bool any() const {
    return malformed_date || conference_out_of_range || date_length != 10 || name_length != 12;
  }
  // "date length 11 past its field; ..." for the listing; empty for a sound record.
  std::string Describe() const;
};

// The oddities of a record, from its 26 bytes and the date text the log's reader counts.
Oddities FindOddities(std::span<const unsigned char, 26> bytes, std::string_view date,
                      std::int16_t conference);

// Whether FindOddities finds anything, for the records of a whole log: the logger's record is told
// by its length bytes and date against those of the last well-formed date seen, sixteen bytes at
// once, since a log's records come day by day; only a new date is looked at whole.
class OddRecordTest {
 public:
  // `conference` as the record's bytes hold it.
  [[gnu::always_inline]] bool Odd(std::span<const unsigned char, 26> bytes,
                                  std::int16_t conference) {
    if (AnySet((Load16(bytes.data()) ^ expected_) & kHeadLanes) && !NewDate(bytes.data())) {
      return true;
    }
    return conference < 1 || conference > 200;
  }

 private:
  // Whether the record holds the logger's length bytes and a well-formed date, which is then the
  // one remembered.
  bool NewDate(const unsigned char* record);

  // The date's length byte and characters, and the name's length byte.
  static constexpr Bytes16 kHeadLanes = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                         0xff, 0xff, 0xff, 0,    0,    0xff, 0,    0};
  // Any real day to start with: only a well-formed date is ever taken into it.
  Bytes16 expected_ = {10, '2', '0', '0', '0', '-', '0', '1', '-', '0', '1', 0, 0, 12, 0, 0};
};

// A text as a sysop reads it: control bytes as "_" (as the bulletin writes them), the PC's
// characters above 127 in UTF-8.
std::string Readable(std::string_view text);
// The name as a sysop reads it: FOO.ZIP for the blank-filled FOO     .ZIP.
std::string ReadableName(std::string_view file_name);
// Bytes in hexadecimal, two lower-case digits each.
std::string Hex(std::span<const unsigned char> bytes);

}  // namespace vexa::sysop
