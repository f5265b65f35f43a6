#include "sysop/record_check.h"

#include "bulletin/compose.h"
#include "platform/dos_path.h"
#include "platform/screen.h"

namespace vexa::sysop {
namespace {

constexpr std::size_t kDateLengthAt = 0;
constexpr std::size_t kNameLengthAt = 13;

int Digits(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

bool LeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

bool IsCalendarDateStamp(std::string_view date) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (date[i] < '0' || date[i] > '9') return false;
  }
  const int year = Digits(date.substr(0, 4));
  const int month = Digits(date.substr(5, 2));
  const int day = Digits(date.substr(8, 2));
  if (year == 0 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int last = month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
  return day <= last;
}

Oddities FindOddities(std::span<const unsigned char, 26> bytes, std::string_view date,
                      std::int16_t conference) {
  Oddities odd;
  odd.date_length = bytes[kDateLengthAt];
  odd.name_length = bytes[kNameLengthAt];
  odd.malformed_date = !IsCalendarDateStamp(date);
  odd.conference_out_of_range = conference < 1 || conference > 200;
  return odd;
}

std::string Oddities::Describe() const {
  std::string text;
  auto add = [&](const std::string& part) {
    if (!text.empty()) text += "; ";
    text += part;
  };
  if (date_length_past_field()) {
    add("date length " + std::to_string(date_length) + " past its 10-byte field");
  } else if (bytes_behind_date()) {
    add("date of " + std::to_string(date_length) + " characters, bytes behind it");
  }
  if (malformed_date) add("malformed date");
  if (conference_out_of_range) add("conference outside 1 to 200");
  if (name_length_past_field()) {
    add("name length " + std::to_string(name_length) + " past its 12-byte field");
  } else if (bytes_behind_name()) {
    add("name of " + std::to_string(name_length) + " characters, bytes behind it");
  }
  return text;
}

std::string Readable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : ShownFileName(text)) {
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
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace vexa::sysop
