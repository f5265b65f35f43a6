// A log holding the journal of a rewrite in place, laid out by hand for tests: what a crash
// leaves behind the records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uploadlog/log_journal.h"
#include "uploadlog/upload_record.h"

namespace vexa {

// A log holding the journal of a rewrite in place, laid out by hand: the old records, 26 unused
// bytes, room for old/26 + 1 new records (the first `written` of `fresh` there), then the trailer:
// "VEXAJRNL", the old size, the count, the records' hash, the state, the trailer's own hash.
inline std::string WithJournal(const std::vector<UploadRecord>& old_records,
                        const std::vector<UploadRecord>& fresh, bool complete,
                        std::size_t written) {
  auto bytes_of = [](const std::vector<UploadRecord>& records) {
    std::string bytes;
    for (const auto& r : records) {
      unsigned char b[kUploadRecordSize];
      EncodeUploadRecord(r, b);
      bytes.append(reinterpret_cast<char*>(b), sizeof b);
    }
    return bytes;
  };
  const std::string old_bytes = bytes_of(old_records);
  std::string journal = bytes_of(fresh);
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

}  // namespace vexa
