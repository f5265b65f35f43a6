/*
 * Judges upload-log records and turns their raw bytes into text for a sysop. FindOddities puts the
 * two stored length bytes and two verdicts into an Oddities, and Describe puts these into words.
 * The record itself is only read. Readable, ReadableName and Hex stand apart from this and keep no
 * state.
 */
#include "sysop/record_check.h"

#include "bulletin/compose.h"
#include "platform/dos_path.h"
#include "platform/screen.h"
#include "uploadlog/date_stamps.h"

namespace vexa::sysop {

bool IsCalendarDateStamp(std::string_view date) { return IsWellFormedStamp(date); }

Oddities FindOddities(RecordBytes bytes, std::string_view date, std::int16_t conference) {
  Oddities odd;
  odd.date_length = bytes[kDateLengthAt];
  odd.name_length = bytes[kNameLengthAt];
  odd.malformed_date = !IsCalendarDateStamp(date);
  // The value is signed, so 0 and -3 both fail the lower bound.
  odd.conference_out_of_range = conference < 1 || conference > 200;
  return odd;
}

std::string Oddities::Describe() const {
  std::string text;
  auto add = [&](const std::string& part) {
    if (!text.empty()) text += "; ";
    text += part;
  };
  // A length byte is past its field, short of it or right, so each field adds one part at most: 11
  // is past the date's 10 bytes, 8 leaves bytes behind it.
  if (date_length_past_field()) {
    add("date length " + std::to_string(date_length) + " past its " +
        std::to_string(kDateCapacity) + "-byte field");
  } else if (bytes_behind_date()) {
    add("date of " + std::to_string(date_length) + " characters, bytes behind it");
  }
  if (malformed_date) add("malformed date");
  if (conference_out_of_range) add("conference outside 1 to 200");
  if (name_length_past_field()) {
    add("name length " + std::to_string(name_length) + " past its " +
        std::to_string(kNameCapacity) + "-byte field");
  } else if (bytes_behind_name()) {
    add("name of " + std::to_string(name_length) + " characters, bytes behind it");
  }
  return text;
}

std::string Readable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : ShownFileName(text)) {
    // Where char is signed, 0x84 would be negative, pass the test below 128 and go out
    // unconverted.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 128) {
      out += c;
    } else {
      out += Cp437ToUtf8(byte);
    }
  }
  return out;
}

std::string ReadableName(std::string_view file_name) {
  return Readable(DropFillingBlanks(file_name));
}

std::string Hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High half first: 0x7f gives 7, then f.
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace vexa::sysop
