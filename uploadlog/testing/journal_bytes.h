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

// A log holding the journal of a rewrite in place, laid out by hand: the old records, 26 unused
// bytes, room for old/26 + 1 new records (the first `written` of `fresh` there), then the trailer:
// "VEXAJRNL", the old size, the count, the records' hash, the state, the trailer's own hash.
inline std::string WithJournal(const std::vector<UploadRecord>& old_records,
                        const std::vector<UploadRecord>& fresh, bool complete,
                        std::size_t written) {
  const std::string old_bytes = BytesOf(old_records);
  std::string journal = BytesOf(fresh);
  JournalHash hash;
  hash.Add(reinterpret_cast<const unsigned char*>(journal.data()), journal.size());
  journal.resize(written * kUploadRecordSize);
  std::string file = old_bytes + std::string(26, '\0') + journal;
  file.resize(old_bytes.size() * 2 + 52, '\0');
  std::string trailer = "VEXAJRNL";
  for (std::uint64_t value : {static_cast<std::uint64_t>(old_bytes.size()),
                              static_cast<std::uint64_t>(complete ? fresh.size() : 0),
                              complete ? hash.Value() : 0}) {
    for (int i = 0; i < 8; ++i) trailer += static_cast<char>(value >> (8 * i));
  }
  trailer += complete ? "COMPLETE" : "WRITING ";
  JournalHash own;
  own.Add(reinterpret_cast<const unsigned char*>(trailer.data()), trailer.size());
  for (int i = 0; i < 8; ++i) trailer += static_cast<char>(own.Value() >> (8 * i));
  return file + trailer;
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
