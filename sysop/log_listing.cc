/*
 * Prints the upload log to standard output as an aligned table, CSV or one JSON object, and turns
 * what it met into an exit code. ListLog opens the log, gives up with 2 if it cannot be read, then
 * drives a Listing through Start, one Add per record visited, and Finish. Listing sends its pieces
 * to a shared ListingOutput and keeps two counts, records listed and records odd, which the
 * closing part and the exit code draw on. Messages about the run itself go through PrintError,
 * apart from the listing.
 */
#include "sysop/log_listing.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "sysop/log_access.h"
#include "sysop/output.h"
#include "sysop/record_check.h"

namespace vexa::sysop {
namespace {

// ANSI terminal sequences, written in the text format alone and when the request asks for colour.
// Whatever sets a colour must be followed by kPlain, or the terminal keeps it for the lines after.
constexpr std::string_view kOddColour = "\x1b[33m";
constexpr std::string_view kAlarmColour = "\x1b[1;31m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kPlain = "\x1b[0m";

// A CSV field, quoted when it holds a comma, a quote or a line end.
void AddCsvField(ListingOutput& out, std::string_view text) {
  // Inside quotes a quote is doubled: a"b,c becomes "a""b,c".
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

// Bytes in hexadecimal, as Hex gives them.
void AddHex(ListingOutput& out, RecordBytes bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Sized for exactly one record and sent out whole, so `bytes` must be kUploadRecordSize long; a
  // shorter run would send unset characters. The byte 0x2a gives '2' from its high half and 'a'
  // from its low half.
  char hex[2 * kUploadRecordSize];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    hex[2 * i] = kDigits[bytes[i] >> 4];
    hex[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  out.Add(std::string_view(hex, sizeof hex));
}

// Whether a text goes into a JSON string as it stands: nothing in it to escape.
bool JsonAsItStands(std::string_view text) {
  for (char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would pass
    // for control characters.
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// Writes one listing in the requested format. It keeps references to the request and the output,
// so both must outlive it.
class Listing {
 public:
  Listing(const ListRequest& request, ListingOutput& out) : request_(request), out_(out) {}

  void Start() {
    switch (request_.format) {
      case ListFormat::kText:
        if (request_.colour) out_.Add(kBold);
        // The headings stand over the widths Text uses: 7 for the number, 10 for the offset, two
        // blanks, 10 for the date, 6 for the conference, two blanks, the name. Change both
        // together.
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

  // Every record of the log, in order: the odd ones counted, those the filter keeps listed.
  void Add(const LoggedRecord& record) {
    // Judged before the filter, so the odd count covers records the filter hides. A filter that is
    // not set lets everything through; with both set, a record must match both.
    const Oddities odd = FindOddities(record.bytes, record.date, record.conference);
    if (odd.any()) ++odd_;
    if ((request_.conference && record.conference != *request_.conference) ||
        (request_.date && record.date != *request_.date)) {
      return;
    }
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
    // Raised after the entry is written, because Json takes a count of zero to mean the first
    // entry.
    ++listed_;
  }

  // `records`: the whole records of the log.
  void Finish(std::uint64_t records, std::uint64_t torn_bytes) {
    // The torn bytes start right behind the whole records: with 3 records of 26 bytes, at offset
    // 78.
    const std::uint64_t torn_offset = records * kUploadRecordSize;
    switch (request_.format) {
      case ListFormat::kText:
        out_.AddNumber(listed_);
        out_.Add(listed_ == 1 ? " record listed" : " records listed");
        // With 1 of 3 records listed and 2 odd, the line reads "1 record listed of 3; 2 odd in the
        // log".
        if (listed_ != records) {
          out_.Add(" of ");
          out_.AddNumber(records);
        }
        if (odd_ != 0) {
          out_.Add("; ");
          out_.AddNumber(odd_);
          out_.Add(" odd in the log");
        }
        out_.Add('\n');
        if (torn_bytes != 0) {
          if (request_.colour) out_.Add(kAlarmColour);
          out_.Add("torn tail: ");
          out_.AddNumber(torn_bytes);
          out_.Add(" bytes at offset ");
          out_.AddNumber(torn_offset);
          out_.Add(
              " behind the last whole record; the doors fail on it until "
              "`vexarium repair` cuts it");
          if (request_.colour) out_.Add(kPlain);
          out_.Add('\n');
        }
        break;
      case ListFormat::kCsv:
        // Kept out of the CSV itself, which holds nothing but its heading and record rows.
        if (torn_bytes != 0) {
          PrintError("vexarium: torn tail: " + std::to_string(torn_bytes) + " bytes at offset " +
                     std::to_string(torn_offset) + "\n");
        }
        break;
      case ListFormat::kJson: {
        nlohmann::json tail = {{"record_count", records},
                               {"listed", listed_},
                               {"odd", odd_},
                               {"torn_bytes", torn_bytes}};
        if (torn_bytes != 0) tail["torn_offset"] = torn_offset;
        // The dump is an object of its own, such as {"listed":2,"odd":0,...}. Without its opening
        // brace it continues the object Start opened, and its closing brace ends that object.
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
    if (odd.any() && request_.colour) out_.Add(kOddColour);
    out_.AddNumber(record.number, 7);
    out_.AddNumber(record.offset, 10);
    out_.Add("  ");
    out_.AddPadded(Readable(record.date), 10);
    out_.AddSigned(record.conference, 6);
    out_.Add("  ");
    if (odd.any()) {
      // Padded so that the "odd:" notes line up; a sound row ends at its name and needs no
      // padding.
      out_.AddPadded(ReadableName(record.file_name), 12);
      out_.Add("  odd: ");
      out_.Add(odd.Describe());
      out_.Add("; bytes ");
      AddHex(out_, record.bytes);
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
    AddHex(out_, record.bytes);
    out_.Add('\n');
  }

  // An entry as nlohmann::json writes it (its keys in order, no blanks); a sound record whose
  // texts need no escape, the common one, written here directly.
  void Json(const LoggedRecord& record, const Oddities& odd) {
    // A comma goes before each entry but the first, so none trails the last one.
    if (listed_ != 0) out_.Add(',');
    const std::string date = Readable(record.date);
    const std::string field = Readable(record.file_name);
    const std::string name = ReadableName(record.file_name);
    if (!odd.any() && JsonAsItStands(date) && JsonAsItStands(field)) {
      // The keys stand in alphabetical order, the order nlohmann::json dumps them in, so both
      // branches give entries of the same shape. A key added or renamed here must change in the
      // object below too.
      out_.Add("{\"conference\":");
      out_.AddSigned(record.conference);
      out_.Add(",\"date\":\"");
      out_.Add(date);
      out_.Add("\",\"field\":\"");
      out_.Add(field);
      out_.Add("\",\"name\":\"");
      out_.Add(name);
      out_.Add("\",\"odd\":false,\"offset\":");
      out_.AddNumber(record.offset);
      out_.Add(",\"record\":");
      out_.AddNumber(record.number);
      out_.Add('}');
      return;
    }
    nlohmann::json entry = {{"record", record.number},
                            {"offset", record.offset},
                            {"date", date},
                            {"conference", record.conference},
                            {"name", name},
                            {"field", field},
                            {"odd", odd.any()}};
    if (odd.any()) {
      entry["oddities"] = odd.Describe();
      entry["bytes"] = Hex(record.bytes);
    }
    out_.Add(entry.dump());
  }

  const ListRequest& request_;
  ListingOutput& out_;
  std::uint64_t listed_ = 0;
  std::uint64_t odd_ = 0;
};

}  // namespace

int ListLog(const ListRequest& request) {
  const std::string path = UploadLogPath(request.home_dir);
  LogForListing log;
  const LogSummary summary = log.Open(path);
  switch (summary.access) {
    case LogAccess::kDone:
      break;
    case LogAccess::kAbsent:
      // No log before the first upload: an empty listing, and a word on where it was looked for.
      PrintError("vexarium: no upload log at " + path +
                 " (the logger makes it at the first upload)\n");
      break;
    case LogAccess::kHeld:
      PrintError("vexarium: " + path + " stayed held by another run; try again\n");
      return 2;
    case LogAccess::kRefused:
      PrintError("vexarium: cannot open " + path + " (no read permission, or not a file)\n");
      return 2;
  }
  if (log.held()) {
    PrintError("vexarium: " + path +
               " is too long to be set aside: the doors wait for it until this listing ends\n");
  }
  ListingOutput out;
  Listing listing(request, out);
  listing.Start();
  // Returning false once the output has failed spares reading the rest of a log nobody receives.
  const std::uint64_t records = log.ForEachRecord([&](const LoggedRecord& record) {
    listing.Add(record);
    return !out.failed();
  });
  listing.Finish(records, summary.torn_bytes);
  // Checked before the log's state, so a listing that could not be written gives 2 even when the
  // log is odd or torn.
  if (!out.Flush()) {
    PrintError("vexarium: standard output cannot take the listing\n");
    return 2;
  }
  // Speaks for the log, not for the rows shown: a listing filtered to conference 5 still gives 1
  // when the one odd record is in conference 2.
  return listing.odd() != 0 || summary.torn_bytes != 0 ? 1 : 0;
}

}  // namespace vexa::sysop
