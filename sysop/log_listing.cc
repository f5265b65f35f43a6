#include "sysop/log_listing.h"

#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <nlohmann/json.hpp>

#include "platform/entry_facts.h"
#include "platform/process.h"
#include "sysop/bytes16.h"
#include "sysop/log_access.h"
#include "sysop/output.h"
#include "sysop/record_check.h"

namespace vexa::sysop {
namespace {

constexpr std::string_view kOddColour = "\x1b[33m";
constexpr std::string_view kAlarmColour = "\x1b[1;31m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kPlain = "\x1b[0m";

// A CSV field, quoted when it holds a comma, a quote or a line end.
void AddCsvField(ListingOutput& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.Add(text);
    return;
  }
  out.Add('"');
  for (char c : text) {
    if (c == '"') out.Add('"');
    out.Add(c);
  }
  out.Add('"');
}

// A name field's blanks, eight bytes at a time.
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

inline std::uint64_t HasByte(std::uint64_t word, unsigned char byte) {
  const std::uint64_t t = word ^ (kOnes * byte);
  return (t - kOnes) & ~t & kHighBits;
}

// The name field's bytes as two words: 0 to 7, and 4 to 11.
struct NameWords {
  explicit NameWords(std::string_view name) {
    std::memcpy(&front, name.data(), 8);
    std::memcpy(&back, name.data() + 4, 8);
  }
  bool AnyBlank() const { return (HasByte(front, ' ') | HasByte(back, ' ')) != 0; }
  std::uint64_t front;
  std::uint64_t back;
};

// Of a record's bytes 10 to 25, the lanes of its name field (bytes 14 to 25).
constexpr Bytes16 kNameLanes = {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff,
                                0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// Whether a name field (in the lanes above) holds a byte the format's common line cannot carry as
// it is: one that is not printable ASCII, or one CSV quotes or JSON escapes; sixteen lanes at a
// time.
template <ListFormat kFormat>
[[gnu::always_inline]] inline bool NameNeedsTheGeneralLine(const unsigned char* record) {
  const Bytes16 tail = Load16(record + 10);
  // Below 32 or above 126: one more is below 33 when read as signed (128 to 256 wrap below 0).
  Bytes16 bad = Lanes(reinterpret_cast<Test16>(tail + 1) < 33);
  if constexpr (kFormat == ListFormat::kCsv) {
    bad |= Lanes(tail == ',') | Lanes(tail == '"');
  } else if constexpr (kFormat == ListFormat::kJson) {
    bad |= Lanes(tail == '"') | Lanes(tail == '\\');
  }
  return AnySet(bad & kNameLanes);
}

// The name of printable ASCII without its filling blanks, as ReadableName gives it, at `at`;
// gives the end.
[[gnu::noinline]] char* PutTrimmedName(char* at, std::string_view name) {
  auto put = [&at](std::string_view part) {
    const std::size_t end = part.find_last_not_of(' ');
    if (end == std::string_view::npos) return false;
    std::memcpy(at, part.data(), end + 1);
    at += end + 1;
    return true;
  };
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) {
    put(name);
    return at;
  }
  put(name.substr(0, dot));
  char* before_dot = at;
  *at++ = '.';
  if (!put(name.substr(dot + 1))) at = before_dot;
  return at;
}

// Of a word's bytes, the high bit of each that is not a blank.
inline std::uint64_t NotBlankBytes(std::uint64_t word) {
  const std::uint64_t t = word ^ (kOnes * ' ');
  return (((t & ~kHighBits) + ~kHighBits) | t) & kHighBits;
}

// The same for a full name field. The logger's 8.3 form (a dot at 8, none before) is cut in
// place: the blanks behind the name's last character and behind the extension's. A name with no
// blank and no dot at its end is itself.
[[gnu::always_inline]] inline char* PutPlainName(char* at, std::string_view name,
                                                 const NameWords& words) {
  // The last kept byte found by counting from the word's top: the name's first byte is its
  // lowest on a little-endian machine.
  if (std::endian::native == std::endian::little && name[8] == '.' &&
      !HasByte(words.front, '.')) {
    const std::uint64_t kept = NotBlankBytes(words.front);
    std::memcpy(at, name.data(), 8);
    at += kept == 0 ? 0 : (63 - std::countl_zero(kept)) / 8 + 1;
    const std::size_t extension = name[11] != ' ' ? 3 : name[10] != ' ' ? 2 : name[9] != ' ' ? 1 : 0;
    std::memcpy(at, name.data() + 8, 4);
    return extension == 0 ? at : at + 1 + extension;
  }
  if (!words.AnyBlank() && name[11] != '.') {
    std::memcpy(at, name.data(), 12);
    return at + 12;
  }
  return PutTrimmedName(at, name);
}

// Bytes in hexadecimal as Hex gives them, at `at`; gives the end.
constexpr auto kHexPairs = [] {
  std::array<char, 512> pairs{};
  constexpr char kDigits[] = "0123456789abcdef";
  for (int b = 0; b < 256; ++b) {
    pairs[2 * b] = kDigits[b >> 4];
    pairs[2 * b + 1] = kDigits[b & 15];
  }
  return pairs;
}();
template <std::size_t kCount>
[[gnu::always_inline]] inline char* PutHex(char* at, const unsigned char* bytes) {
  unsigned char held[kCount];  // a copy the writes at `at` cannot touch, read once
  std::memcpy(held, bytes, kCount);
#pragma GCC unroll 16
  for (std::size_t i = 0; i < kCount; ++i) {
    std::memcpy(at + 2 * i, kHexPairs.data() + 2 * std::size_t{held[i]}, 2);
  }
  return at + 2 * kCount;
}

// Sixteen bytes in hexadecimal, as PutHex gives them, at `at` (32 bytes).
[[gnu::always_inline]] inline void PutHex16(char* at, const unsigned char* bytes) {
  const Bytes16 all = Load16(bytes);
  const auto digits = [](Bytes16 nibbles) {
    return nibbles + '0' + (Lanes(nibbles > 9) & static_cast<unsigned char>('a' - '0' - 10));
  };
  const Bytes16 high = digits(all >> 4);
  const Bytes16 low = digits(all & 15);
#if defined(__clang__)
  const Bytes16 first = __builtin_shufflevector(high, low, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5,
                                                21, 6, 22, 7, 23);
  const Bytes16 second = __builtin_shufflevector(high, low, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28,
                                                 13, 29, 14, 30, 15, 31);
#else
  const Bytes16 first = __builtin_shuffle(
      high, low, Bytes16{0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23});
  const Bytes16 second = __builtin_shuffle(
      high, low, Bytes16{8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31});
#endif
  std::memcpy(at, &first, 16);
  std::memcpy(at + 16, &second, 16);
}

// A CSV line's bytes in hexadecimal: the date's length byte and field, which the records of a
// day share, kept from the record before; the last sixteen bytes at once.
class RecordHex {
 public:
  [[gnu::always_inline]] char* Put(char* at, const unsigned char* record) {
    if (std::memcmp(record, front_, kFront) != 0) {
      std::memcpy(front_, record, kFront);
      PutHex<kFront>(front_hex_, record);
    }
    constexpr std::size_t kBack = kLogRecordSize - 16;  // the front's last byte again
    std::memcpy(at, front_hex_, 2 * kBack);
    PutHex16(at + 2 * kBack, record + kBack);
    return at + 2 * kLogRecordSize;
  }

 private:
  static constexpr std::size_t kFront = 11;
  unsigned char front_[kFront] = {};
  char front_hex_[2 * kFront] = {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0',
                                 '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'};
};

// The piece of a common record's line that holds its number and offset: `before`, one of them
// right-aligned in its columns, `between`, the other, `after`. It is kept from one record to the
// next, since a listing's records follow each other: the number goes up by 1 and the offset by
// 26, their last two digits changed in place.
class RunningNumbers {
 public:
  struct Layout {
    std::string_view before;
    int first_width;  // the least columns of each number: more when its digits need them
    std::string_view between;
    int second_width;
    std::string_view after;
    bool offset_first;
  };
  explicit RunningNumbers(const Layout& layout) : layout_(layout) {}

  // The piece for the record of this number at `at` (kRoom bytes free); gives the end.
  static constexpr std::size_t kRoom = 96;
  [[gnu::always_inline]] char* Put(char* at, std::uint64_t number) {
    if (!(number == number_ + 1 && Step(first_, layout_.offset_first ? kLogRecordSize : 1) &&
          Step(second_, layout_.offset_first ? 1 : kLogRecordSize))) {
      LayOut(number);
    }
    number_ = number;
    std::memcpy(at, text_, 32);  // the text's and the CSV's piece in one go
    if (size_ > 32) std::memcpy(at + 32, text_ + 32, kRoom - 32);
    return at + size_;
  }

 private:
  // Where a number stands in the piece, and the value of its last two digits.
  struct Digits {
    int end = 0;
    int columns = 0;
    unsigned last_two = 0;
    bool two_or_more = false;  // a number of one digit (the first few) is laid out anew
  };

  // Adds `step` to a number: its last two digits as a pair, a carry past them through the nines.
  // False when it outgrows its columns.
  [[gnu::always_inline]] bool Step(Digits& digits, unsigned step) {
    if (!digits.two_or_more) return false;
    char* const tens = text_ + digits.end - 2;
    digits.last_two += step;
    const bool carry = digits.last_two >= 100;
    if (carry) digits.last_two -= 100;
    std::memcpy(tens, kDigitPairs + 2 * digits.last_two, 2);
    if (!carry) return true;
    for (char* at = tens - 1; at >= text_ + digits.end - digits.columns; --at) {
      if (*at == ' ') {
        *at = '1';
        return true;
      }
      if (*at != '9') {
        ++*at;
        return true;
      }
      *at = '0';
    }
    return false;
  }
  [[gnu::noinline]] void LayOut(std::uint64_t number) {
    const std::uint64_t offset = (number - 1) * kLogRecordSize;
    char* at = Put(text_, layout_.before);
    at = PutNumber(at, layout_.offset_first ? offset : number, layout_.first_width, first_);
    at = Put(at, layout_.between);
    at = PutNumber(at, layout_.offset_first ? number : offset, layout_.second_width, second_);
    at = Put(at, layout_.after);
    size_ = static_cast<std::size_t>(at - text_);
  }
  char* PutNumber(char* at, std::uint64_t value, int width, Digits& digits) {
    digits.columns = std::max(width, DecimalDigits(value));
    at = PutDecimal(at, value, digits.columns);
    digits.end = static_cast<int>(at - text_);
    digits.last_two = static_cast<unsigned>(value % 100);
    digits.two_or_more = value >= 10;
    return at;
  }
  static char* Put(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
  }

  Layout layout_;
  // Long enough for the longest piece (two numbers of 20 digits and the JSON's names) and what
  // PutDecimal may write past its end.
  char text_[kRoom] = {};
  std::size_t size_ = 0;
  Digits first_;
  Digits second_;
  std::uint64_t number_ = UINT64_MAX - 1;  // no record's: the first record lays the piece out
};

// A conference of the logger's, 1 to 200: its digits, right-aligned in 6 columns with the text
// line's two blanks behind, and their count.
struct ConferenceText {
  char field[10];  // 8 used; the rest lets any count's digits be copied 4 bytes at a time
  int digits;
};
constexpr auto kConferenceTexts = [] {
  std::array<ConferenceText, 201> texts{};
  for (int conference = 0; conference <= 200; ++conference) {
    ConferenceText& text = texts[conference];
    for (char& c : text.field) c = ' ';
    text.digits = conference >= 100 ? 3 : conference >= 10 ? 2 : 1;
    for (int n = conference, at = 5; at >= 6 - text.digits; --at, n /= 10) {
      text.field[at] = static_cast<char>('0' + n % 10);
    }
  }
  return texts;
}();

char* Put(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// A common record's date: a stamp, ten characters.
char* PutStamp(char* at, std::string_view date) {
  std::memcpy(at, date.data(), 10);
  return at + 10;
}

// Where a common line holds the record's number and offset: text and CSV start with them, in
// that order; a JSON entry ends with them, in its keys' order.
RunningNumbers::Layout NumbersLayout(ListFormat format) {
  switch (format) {
    case ListFormat::kText:
      return {"", 7, "", 10, "  ", false};
    case ListFormat::kCsv:
      return {"", 0, ",", 0, ",", false};
    case ListFormat::kJson:
      break;
  }
  return {"\",\"odd\":false,\"offset\":", 0, ",\"record\":", 0, "}", true};
}

class Listing {
 public:
  Listing(const ListRequest& request, ListingOutput& out)
      : request_(request),
        out_(out),
        filtered_(request.conference.has_value() || request.date.has_value()),
        numbers_(NumbersLayout(request.format)) {}

  // Whether some records are left out: then each record Common does not take is passed through
  // Keep, which counts the odd ones among all, and only those it keeps are listed; otherwise
  // every such record is listed and counted as it is listed. A record Common takes is not odd.
  bool filtered() const { return filtered_; }
  bool Keep(const LoggedRecord& record) {
    if (odd_test_.Odd(record.bytes, record.conference)) ++odd_;
    return Wanted(record);
  }

  void Start() {
    switch (request_.format) {
      case ListFormat::kText:
        if (request_.colour) out_.Add(kBold);
        out_.Add(" record    offset  date        conf  name");
        if (request_.colour) out_.Add(kPlain);
        out_.Add('\n');
        break;
      case ListFormat::kCsv:
        out_.Add("record,offset,date,conference,name,odd,bytes\n");
        break;
      case ListFormat::kJson:
        out_.Add("{\"records\":[");
        break;
    }
  }

  // A record of the logger's: left out where the listing's filter leaves it out, else its line
  // made in place where the format's common line carries its name as it is; true for either. Any
  // other record is left to Record. A JSON entry has its comma before it, always: the listing's
  // first one is dropped as the entries are written.
  template <ListFormat kFormat>
  [[gnu::always_inline]] bool Common(const unsigned char* bytes, std::uint64_t number) {
    const auto conference = static_cast<std::int16_t>(bytes[11] | bytes[12] << 8);
    if (odd_test_.Odd(std::span<const unsigned char, kLogRecordSize>(bytes, kLogRecordSize),
                      conference)) {
      return false;
    }
    const LoggedRecord record{number,
                              (number - 1) * kLogRecordSize,
                              std::span<const unsigned char, kLogRecordSize>(bytes, kLogRecordSize),
                              std::string_view(reinterpret_cast<const char*>(bytes + 1), 10),
                              conference,
                              std::string_view(reinterpret_cast<const char*>(bytes + 14), 12)};
    if (filtered_ && !Wanted(record)) return true;
    if (NameNeedsTheGeneralLine<kFormat>(bytes)) return false;
    ++listed_;
    const NameWords name(record.file_name);
    if constexpr (kFormat == ListFormat::kText) {
      CommonText(record, name);
    } else if constexpr (kFormat == ListFormat::kCsv) {
      CommonCsv(record, name);
    } else {
      CommonJson(record, name);
    }
    return true;
  }

  // Any other record, in the general line of the request's format.
  template <ListFormat kFormat>
  [[gnu::noinline]] void Record(const LoggedRecord& record) {
    ++listed_;
    const Oddities odd = FindOddities(record.bytes, record.date, record.conference);
    if (odd.any() && !filtered_) ++odd_;
    if constexpr (kFormat == ListFormat::kText) {
      Text(record, odd);
    } else if constexpr (kFormat == ListFormat::kCsv) {
      Csv(record, odd);
    } else {
      Json(record, odd);
    }
  }

  void Finish(const LogScan& scan) {
    const std::uint64_t torn_offset = scan.records * kLogRecordSize;
    switch (request_.format) {
      case ListFormat::kText:
        out_.AddNumber(listed_);
        out_.Add(listed_ == 1 ? " record listed" : " records listed");
        if (listed_ != scan.records) {
          out_.Add(" of ");
          out_.AddNumber(scan.records);
        }
        if (odd_ != 0) {
          out_.Add("; ");
          out_.AddNumber(odd_);
          out_.Add(" odd in the log");
        }
        out_.Add('\n');
        if (scan.torn_bytes != 0) {
          if (request_.colour) out_.Add(kAlarmColour);
          out_.Add("torn tail: ");
          out_.AddNumber(scan.torn_bytes);
          out_.Add(" bytes at offset ");
          out_.AddNumber(torn_offset);
          out_.Add(" behind the last whole record; the doors fail on it until "
                   "`vexarium repair` cuts it");
          if (request_.colour) out_.Add(kPlain);
          out_.Add('\n');
        }
        break;
      case ListFormat::kCsv:
        if (scan.torn_bytes != 0) {
          PrintError("vexarium: torn tail: " + std::to_string(scan.torn_bytes) +
                     " bytes at offset " + std::to_string(torn_offset) + "\n");
        }
        break;
      case ListFormat::kJson: {
        nlohmann::json tail = {{"record_count", scan.records},
                               {"listed", listed_},
                               {"odd", odd_},
                               {"torn_bytes", scan.torn_bytes}};
        if (scan.torn_bytes != 0) tail["torn_offset"] = torn_offset;
        const std::string text = tail.dump();
        out_.Add("],");
        out_.Add(std::string_view(text).substr(1));  // the object's fields after the records
        out_.Add('\n');
        break;
      }
    }
  }

  std::uint64_t odd() const { return odd_; }
  std::uint64_t listed() const { return listed_; }
  // A share's records, listed beside this listing: counted in its end.
  void Count(std::uint64_t listed, std::uint64_t odd) {
    listed_ += listed;
    odd_ += odd;
  }

 private:
  bool Wanted(const LoggedRecord& record) const {
    return (!request_.conference || record.conference == *request_.conference) &&
           (!request_.date || record.date == *request_.date);
  }

  static char* PutConference(char* at, std::int16_t conference) {
    const ConferenceText& text = kConferenceTexts[static_cast<std::size_t>(conference)];
    std::memcpy(at, text.field + 6 - text.digits, 4);
    return at + text.digits;
  }

  // The common record's lines, the same bytes as the general ones below give.
  [[gnu::always_inline]] void CommonText(const LoggedRecord& record, const NameWords& name) {
    char* at = numbers_.Put(out_.Room(kCommonLineRoom), record.number);
    at = PutStamp(at, record.date);
    std::memcpy(at, kConferenceTexts[static_cast<std::size_t>(record.conference)].field, 8);
    at += 8;
    at = PutPlainName(at, record.file_name, name);
    *at++ = '\n';
    out_.Commit(at);
  }

  [[gnu::always_inline]] void CommonCsv(const LoggedRecord& record, const NameWords& name) {
    char* at = numbers_.Put(out_.Room(kCommonLineRoom), record.number);
    at = PutStamp(at, record.date);
    *at++ = ',';
    at = PutConference(at, record.conference);
    *at++ = ',';
    at = PutPlainName(at, record.file_name, name);
    at = Put(at, ",,");
    at = hex_.Put(at, record.bytes.data());
    *at++ = '\n';
    out_.Commit(at);
  }

  // As nlohmann::json writes the general entry: its keys in order, no blanks.
  [[gnu::always_inline]] void CommonJson(const LoggedRecord& record, const NameWords& name) {
    char* at = out_.Room(kCommonLineRoom);
    *at++ = ',';
    at = Put(at, "{\"conference\":");
    at = PutConference(at, record.conference);
    at = Put(at, ",\"date\":\"");
    at = PutStamp(at, record.date);
    at = Put(at, "\",\"field\":\"");
    std::memcpy(at, record.file_name.data(), 12);  // the whole field
    at += 12;
    at = Put(at, "\",\"name\":\"");
    at = PutPlainName(at, record.file_name, name);
    at = numbers_.Put(at, record.number);
    out_.Commit(at);
  }

  // The general lines: an odd record, or a name the common lines cannot carry as it is.
  [[gnu::noinline]] void Text(const LoggedRecord& record, const Oddities& odd) {
    if (odd.any() && request_.colour) out_.Add(kOddColour);
    out_.AddNumber(record.number, 7);
    out_.AddNumber(record.offset, 10);
    out_.Add("  ");
    out_.AddPadded(Readable(record.date), 10);
    out_.AddSigned(record.conference, 6);
    out_.Add("  ");
    if (odd.any()) {
      out_.AddPadded(ReadableName(record.file_name), 12);
      out_.Add("  odd: ");
      out_.Add(odd.Describe());
      out_.Add("; bytes ");
      out_.Add(Hex(record.bytes));
      if (request_.colour) out_.Add(kPlain);
    } else {
      out_.Add(ReadableName(record.file_name));
    }
    out_.Add('\n');
  }

  [[gnu::noinline]] void Csv(const LoggedRecord& record, const Oddities& odd) {
    out_.AddNumber(record.number);
    out_.Add(',');
    out_.AddNumber(record.offset);
    out_.Add(',');
    AddCsvField(out_, Readable(record.date));
    out_.Add(',');
    out_.AddSigned(record.conference);
    out_.Add(',');
    AddCsvField(out_, ReadableName(record.file_name));
    out_.Add(',');
    AddCsvField(out_, odd.Describe());
    out_.Add(',');
    out_.Add(Hex(record.bytes));
    out_.Add('\n');
  }

  [[gnu::noinline]] void Json(const LoggedRecord& record, const Oddities& odd) {
    nlohmann::json entry = {{"record", record.number},
                            {"offset", record.offset},
                            {"date", Readable(record.date)},
                            {"conference", record.conference},
                            {"name", ReadableName(record.file_name)},
                            {"field", Readable(record.file_name)},
                            {"odd", odd.any()}};
    if (odd.any()) {
      entry["oddities"] = odd.Describe();
      entry["bytes"] = Hex(record.bytes);
    }
    out_.Add(',');
    out_.Add(entry.dump());
  }

  // Room for the longest common line (a JSON entry of 20-digit numbers is about 160 bytes).
  static constexpr std::size_t kCommonLineRoom = 256;

  const ListRequest& request_;
  ListingOutput& out_;
  const bool filtered_;
  OddRecordTest odd_test_;
  RunningNumbers numbers_;
  RecordHex hex_;
  std::uint64_t listed_ = 0;
  std::uint64_t odd_ = 0;
};

// Records a share holds: its lines (some 0.4 to 1.3 MiB) are written in one go. Large enough
// that handing a share over costs little beside making it, small enough that the buffers of the
// shares under way stay few: each page of them is a fresh page of memory the first time.
constexpr std::size_t kShareRecords = 8192;
// Room for a share of common lines in any format (a JSON entry is some 130 bytes), so that a
// share's output seldom grows; only the pages written are ever touched.
constexpr std::size_t kShareBytes = kShareRecords * 160;
// The longest a listing holds the log while it reads it in place: a door waits for the log about
// two seconds in all. A listing slower than that (a pager, a slow disk, a log of millions) has
// the records it has not reached taken aside and lets the log go.
constexpr auto kLongestHold = std::chrono::milliseconds(100);

// A share of the listing: a run of the log's records, made into its lines beside the thread that
// writes the shares in the log's order. Each on cache lines of its own: its lister writes its
// output's size at every line, which would otherwise stall the neighbours' listers.
struct alignas(128) Share {
  enum class State { kFree, kGiven, kListed };
  State state = State::kFree;
  RecordsAside::Run run;
  std::unique_ptr<unsigned char[]> room{new unsigned char[kShareRecords * kLogRecordSize]};
  ListingOutput out{ListingOutput::InMemory{kShareBytes}};
  std::uint64_t listed = 0;
  std::uint64_t odd = 0;
  std::exception_ptr failure;
};

template <ListFormat kFormat>
void ListShare(const ListRequest& request, Share& share) {
  // Every share starts as the listing's first line would: what a line carries from the one
  // before (the running numbers, the date's bytes, the last good date) is only kept to save work.
  Listing lines(request, share.out);
  const RecordsAside::Run& run = share.run;
  for (std::size_t i = 0; i < run.count; ++i) {
    if (lines.Common<kFormat>(run.records + i * kLogRecordSize, run.first + i + 1)) continue;
    const LoggedRecord record = RecordsAside::RecordOf(run, i);
    if (!lines.filtered() || lines.Keep(record)) lines.Record<kFormat>(record);
  }
  share.listed = lines.listed();
  share.odd = lines.odd();
}

void ListShare(const ListRequest& request, Share& share) {
  share.out.Clear();
  share.failure = nullptr;
  try {
    switch (request.format) {
      case ListFormat::kText:
        return ListShare<ListFormat::kText>(request, share);
      case ListFormat::kCsv:
        return ListShare<ListFormat::kCsv>(request, share);
      case ListFormat::kJson:
        return ListShare<ListFormat::kJson>(request, share);
    }
  } catch (...) {
    share.failure = std::current_exception();
  }
}

// The threads that make shares: each takes the next share given, in turn.
class ShareListers {
 public:
  ShareListers(unsigned threads, const ListRequest& request) : request_(request) {
    try {
      for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Serve(); });
    } catch (...) {
      Stop();
      throw;
    }
  }
  // Stops once the shares under way are made; those not begun are left.
  ~ShareListers() { Stop(); }
  void Give(Share& share) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      share.state = Share::State::kGiven;
      waiting_.push_back(&share);
    }
    given_.notify_one();
  }
  void AwaitListed(Share& share) {
    std::unique_lock<std::mutex> lock(mutex_);
    listed_.wait(lock, [&] { return share.state == Share::State::kListed; });
  }

 private:
  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      given_.wait(lock, [&] { return stop_ || !waiting_.empty(); });
      if (stop_) return;
      Share& share = *waiting_.front();
      waiting_.pop_front();
      lock.unlock();
      ListShare(request_, share);
      lock.lock();
      share.state = Share::State::kListed;
      listed_.notify_all();
    }
  }
  void Stop() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    given_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  const ListRequest& request_;
  std::mutex mutex_;
  std::condition_variable given_;
  std::condition_variable listed_;
  std::deque<Share*> waiting_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// Lists the log's records in shares, made by `listers` threads (on this one where there are
// none) and written here in the log's order: at most one a lister and two more under way, so that
// memory stays the same whatever the log's size (each share's buffer is fresh memory the first
// time it is written: more shares under way made no listing quicker). While the log is held its
// records are read in place; they are taken aside and the log let go once every share is made,
// at `let_go_by`, or before the first write that could wait on a reader of the output
// (`writes_may_wait`: a pipe, a terminal), whichever comes first. Stops early once the output
// fails.
void ListRecords(const ListRequest& request, LogForListing& log, Listing& listing,
                 ListingOutput& out, unsigned listers, bool writes_may_wait,
                 std::chrono::steady_clock::time_point let_go_by) {
  std::vector<Share> shares(listers == 0 ? 1 : listers + 2);
  std::optional<ShareListers> threads;
  if (listers != 0) threads.emplace(listers, request);
  std::uint64_t written = 0;  // shares, from the first
  std::uint64_t given = 0;
  const auto await = [&](Share& share) {
    if (threads) {
      threads->AwaitListed(share);
    } else if (share.state == Share::State::kGiven) {
      ListShare(request, share);
      share.state = Share::State::kListed;
    }
  };
  // Once no share under way reads the log in place.
  const auto let_go = [&] {
    if (!log.held()) return;
    for (std::uint64_t i = written; i < given; ++i) await(shares[i % shares.size()]);
    log.LetGo();
  };
  const auto write_next = [&] {
    Share& share = shares[written++ % shares.size()];
    await(share);
    if (writes_may_wait) let_go();
    if (share.failure) std::rethrow_exception(share.failure);
    std::string_view lines = share.out.gathered();
    // The listing's first JSON entry has no comma before it.
    if (request.format == ListFormat::kJson && share.listed != 0 && listing.listed() == 0) {
      lines.remove_prefix(1);
    }
    out.Write(lines);
    listing.Count(share.listed, share.odd);
    share.state = Share::State::kFree;
  };
  while (!out.failed()) {
    if (given - written == shares.size()) {
      write_next();
      continue;
    }
    if (log.held() && std::chrono::steady_clock::now() >= let_go_by) let_go();
    Share& share = shares[given % shares.size()];
    // Its last run is written, and every run before it: those pages are read for good.
    log.Listed(share.run);
    share.run = log.NextRun(share.room.get(), kShareRecords);
    if (share.run.count == 0) break;
    ++given;
    if (threads) {
      threads->Give(share);
    } else {
      share.state = Share::State::kGiven;
    }
  }
  // An output that failed takes nothing more: the log goes as it is, once the threads are done.
  if (out.failed()) return;
  let_go();
  while (written < given && !out.failed()) write_next();
}

// Threads to list with: one a core but one, up to 8, so that the writer and the kernel's work on
// the pages (faults, pages let go) have a core of their own; on two or three cores one a core,
// since the writer mostly waits; none on a single core or for a log of one share.
unsigned ListerThreads(std::uint64_t records) {
  static const unsigned cores = UsableCores();
  if (cores <= 1 || records <= kShareRecords) return 0;
  return std::min(cores < 4 ? cores : cores - 1, 8u);
}

}  // namespace

int ListLog(const ListRequest& request) {
  const std::string path = UploadLogPath(request.home_dir);
  ListingOutput out;
  Listing listing(request, out);
  LogForListing log;
  const LogScan scan = log.Open(path);
  const auto let_go_by = std::chrono::steady_clock::now() + kLongestHold;
  switch (scan.access) {
    case LogAccess::kDone:
      break;
    case LogAccess::kAbsent:
      // No log before the first upload: an empty listing, and a word on where it was looked for.
      PrintError("vexarium: no upload log at " + path + " (the logger makes it at the first "
                 "upload)\n");
      break;
    case LogAccess::kHeld:
      PrintError("vexarium: " + path + " stayed held by another run; try again\n");
      return 2;
    case LogAccess::kRefused:
      PrintError("vexarium: cannot open " + path +
                 " (permissions, a read-only file, or not a file)\n");
      return 2;
  }
  listing.Start();
  ListRecords(request, log, listing, out, ListerThreads(scan.records),
              StandardOutputMayWaitOnReader(), let_go_by);
  listing.Finish(scan);
  if (!out.Flush()) {
    PrintError("vexarium: standard output cannot take the listing\n");
    return 2;
  }
  return listing.odd() != 0 || scan.torn_bytes != 0 ? 1 : 0;
}

}  // namespace vexa::sysop
