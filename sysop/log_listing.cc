#include "sysop/log_listing.h"

#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>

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
void AddCsvField(HeldOutput& out, std::string_view text) {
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

bool PrintableAscii(std::string_view text) {
  for (char c : text) {
    if (c < 32 || c > 126) return false;
  }
  return true;
}

// `value` in decimal, right-aligned in `width` columns, at `at`; gives the end.
char* PutRight(char* at, long long value, int width) {
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const int n = static_cast<int>(end - digits);
  for (int pad = width - n; pad > 0; --pad) *at++ = ' ';
  std::memcpy(at, digits, static_cast<std::size_t>(n));
  return at + n;
}

// The name of printable ASCII without its filling blanks, as ReadableName gives it, at `at`;
// gives the end.
char* PutPlainName(char* at, std::string_view name) {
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

class Listing {
 public:
  Listing(const ListRequest& request, HeldOutput& out) : request_(request), out_(out) {}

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

  void Record(const LoggedRecord& record) {
    const Oddities odd = FindOddities(record.bytes, record.date, record.conference);
    if (odd.any()) ++odd_;
    if (request_.conference && record.conference != *request_.conference) return;
    if (request_.date && record.date != *request_.date) return;
    ++listed_;
    switch (request_.format) {
      case ListFormat::kText:
        Text(record, odd);
        break;
      case ListFormat::kCsv:
        Csv(record, odd);
        break;
      case ListFormat::kJson:
        Json(record, odd);
        break;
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

 private:
  void Text(const LoggedRecord& record, const Oddities& odd) {
    if (!odd.any() && PrintableAscii(record.date) && PrintableAscii(record.file_name)) {
      // The common record, its line made in place and added whole.
      char line[96];
      char* at = PutRight(line, static_cast<long long>(record.number), 7);
      at = PutRight(at, static_cast<long long>(record.offset), 10);
      *at++ = ' ';
      *at++ = ' ';
      std::memcpy(at, record.date.data(), record.date.size());
      at += record.date.size();
      at = PutRight(at, record.conference, 6);
      *at++ = ' ';
      *at++ = ' ';
      at = PutPlainName(at, record.file_name);
      *at++ = '\n';
      out_.Add(std::string_view(line, static_cast<std::size_t>(at - line)));
      return;
    }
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

  void Csv(const LoggedRecord& record, const Oddities& odd) {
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

  void Json(const LoggedRecord& record, const Oddities& odd) {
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
    if (listed_ > 1) out_.Add(',');
    out_.Add(entry.dump());
  }

  const ListRequest& request_;
  HeldOutput& out_;
  std::uint64_t listed_ = 0;
  std::uint64_t odd_ = 0;
};

}  // namespace

int ListLog(const ListRequest& request) {
  const std::string path = UploadLogPath(request.home_dir);
  HeldOutput out;
  Listing listing(request, out);
  listing.Start();
  const LogScan scan =
      ScanUploadLog(path, [&](const LoggedRecord& record) { listing.Record(record); });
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
  listing.Finish(scan);
  if (!out.PrintToStandardOutput()) {
    PrintError("vexarium: standard output cannot take the listing\n");
    return 2;
  }
  return listing.odd() != 0 || scan.torn_bytes != 0 ? 1 : 0;
}

}  // namespace vexa::sysop
