// A log holding the journal of a rewrite in place, laid out by hand for tests: what a crash
// leaves behind the records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uploadlog/log_journal.h"
#include "uploadlog/upload_record.h"

namespace vexa {

// The records as the log stores them, one after the other.
inline std::string BytesOf(const std::vector<UploadRecord>& records) {
  std::string bytes;
  for (const auto& r : records) {
    unsigned char b[kUploadRecordSize];
    EncodeUploadRecord(r, b);
    bytes.append(reinterpret_cast<char*>(b), sizeof b);
  }
  return bytes;
}

// The 48-byte trailer: `magic`, the old size, the count, the records' hash, the state, the
// trailer's own hash.
inline std::string JournalTrailerBytes(const std::string& magic, std::uint64_t old_size,
                                       std::uint64_t count, std::uint64_t hash,
                                       const std::string& state) {
  std::string trailer = magic;
  for (std::uint64_t value : {old_size, count, hash}) {
    for (int i = 0; i < 8; ++i) trailer += static_cast<char>(value >> (8 * i));
  }
  trailer += state;
  JournalHash own;
  own.Add(reinterpret_cast<const unsigned char*>(trailer.data()), trailer.size());
  for (int i = 0; i < 8; ++i) trailer += static_cast<char>(own.Value() >> (8 * i));
  return trailer;
}

// A log holding the journal of a rewrite in place, laid out by hand: the old records, unused bytes
// up to the journal's place (26 of them in an `earlier` version's layout, "VEXAJRNL"; past the
// next 64 KiB boundary in today's, "VEXAJRN2"), room for old/26 + 1 new records (the first
// `written` of `fresh` there), then the trailer.
inline std::string WithJournal(const std::vector<UploadRecord>& old_records,
                               const std::vector<UploadRecord>& fresh, bool complete,
                               std::size_t written, bool earlier = true) {
  const std::string old_bytes = BytesOf(old_records);
  std::string journal = BytesOf(fresh);
  JournalHash hash;
  hash.Add(reinterpret_cast<const unsigned char*>(journal.data()), journal.size());
  journal.resize(written * kUploadRecordSize);
  std::string file = old_bytes;
  file.resize(JournalRecordsAt(old_bytes.size(), earlier), '\0');
  file += journal;
  file.resize(JournalTrailerAt(old_bytes.size(), earlier), '\0');
  return file + JournalTrailerBytes(earlier ? "VEXAJRNL" : "VEXAJRN2", old_bytes.size(),
                                    complete ? fresh.size() : 0, complete ? hash.Value() : 0,
                                    complete ? "COMPLETE" : "WRITING ");
}

// A log whose new records stand at its front, marked so by a FRONT trailer behind a journal's
// room for an old log of `old_size` bytes; the bytes between hold `between`, cut short or
// padded with zeros (what the cut was to free).
inline std::string WithFrontMark(const std::vector<UploadRecord>& fresh, std::uint64_t old_size,
                                 const std::string& between = "") {
  std::string file = BytesOf(fresh) + between;
  file.resize(JournalTrailerAt(old_size), '\0');
  return file + JournalTrailerBytes("VEXAJRN2", old_size, fresh.size(), 0, "FRONT   ");
}

// A log holding a complete MOVETAIL journal (log_journal.h), laid out by hand: the old records,
// the upload's record at their end, the new log's first J bytes behind it, then the trailer. The
// new log is the old log's last `kept` records and `upload`.
inline std::string WithTailMoveJournal(const std::vector<UploadRecord>& old_records,
                                       std::size_t kept, const UploadRecord& upload) {
  std::string old_bytes;
  for (const auto& r : old_records) {
    unsigned char b[kUploadRecordSize];
    EncodeUploadRecord(r, b);
    old_bytes.append(reinterpret_cast<char*>(b), sizeof b);
  }
  unsigned char upload_bytes[kUploadRecordSize];
  EncodeUploadRecord(upload, upload_bytes);
  const std::size_t old_size = old_bytes.size();
  const std::size_t count = kept + 1;
  const std::string fresh = old_bytes.substr(old_size - kept * kUploadRecordSize) +
                            std::string(reinterpret_cast<char*>(upload_bytes), sizeof upload_bytes);
  const std::size_t from = old_size + kUploadRecordSize - count * kUploadRecordSize;
  const std::size_t front = fresh.size() > from ? fresh.size() - from : 0;
  std::string file = old_bytes + fresh.substr(fresh.size() - kUploadRecordSize) + fresh.substr(0, front);
  JournalHash hash;
  hash.Add(reinterpret_cast<const unsigned char*>(file.data()) + old_size, file.size() - old_size);
  file.resize(old_size * 2 + 52, '\0');
  std::string trailer = "VEXAJRNL";
  for (std::uint64_t value : {static_cast<std::uint64_t>(old_size), static_cast<std::uint64_t>(count),
                              hash.Value()}) {
    for (int i = 0; i < 8; ++i) trailer += static_cast<char>(value >> (8 * i));
  }
  trailer += "MOVETAIL";
  JournalHash own;
  own.Add(reinterpret_cast<const unsigned char*>(trailer.data()), trailer.size());
  for (int i = 0; i < 8; ++i) trailer += static_cast<char>(own.Value() >> (8 * i));
  return file + trailer;
}

}  // namespace vexa
