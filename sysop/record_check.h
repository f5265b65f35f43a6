// What makes an upload-log record odd: anything the logger never writes. The logger writes a
// 10-character date of a real day, a conference from 1 to 200 and a 12-character name; a record
// that is otherwise was written by something else (a crash, a tool, a disk fault) and is shown
// as it stands.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "uploadlog/upload_record.h"

namespace vexa::sysop {

// Whether `date` is a DateStamp (YYYY-MM-DD, digits and dashes) of a real calendar day.
bool IsCalendarDateStamp(std::string_view date);

struct Oddities {
  int date_length = kDateCapacity;  // the length byte as stored
  int name_length = kNameCapacity;
  bool malformed_date = false;
  bool conference_out_of_range = false;

  bool date_length_past_field() const { return date_length > int{kDateCapacity}; }
  bool name_length_past_field() const { return name_length > int{kNameCapacity}; }
  bool bytes_behind_date() const { return date_length < int{kDateCapacity}; }
  bool bytes_behind_name() const { return name_length < int{kNameCapacity}; }
  bool any() const {
    return malformed_date || conference_out_of_range || date_length != int{kDateCapacity} ||
           name_length != int{kNameCapacity};
  }
  // "date length 11 past its field; ..." for the listing; empty for a sound record.
  std::string Describe() const;
};

// The oddities of a record, from its bytes and the date text the log's reader counts.
Oddities FindOddities(RecordBytes bytes, std::string_view date, std::int16_t conference);

// A text as a sysop reads it: control bytes as "_" (as the bulletin writes them), the PC's
// characters above 127 in UTF-8.
std::string Readable(std::string_view text);
// The name as a sysop reads it: FOO.ZIP for the blank-filled FOO     .ZIP.
std::string ReadableName(std::string_view file_name);
// Bytes in hexadecimal, two lower-case digits each.
std::string Hex(std::span<const unsigned char> bytes);

}  // namespace vexa::sysop
