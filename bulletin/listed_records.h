// The records a bulletin lists, put aside while the upload log is held and handed back in
// their order once it is closed, each with its place in the log (TakeListedRecords, compose.h).
// About 1 MiB of them stays in memory; the rest go to a scratch file, so that a bulletin of a
// million names needs no more memory than one of ten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/scratch_file.h"
#include "uploadlog/upload_log.h"

namespace vexa {

class ListedRecords {
 public:
  // `spill_fallback`: the host directory the scratch file uses when the temporary one refuses.
  explicit ListedRecords(std::string spill_fallback = "") : spill_(std::move(spill_fallback)) {}

  // Puts the log's record number `index` aside; indices come in increasing order.
  void Add(std::uint64_t index, const RecordView& record);
  // Once every record is added: the next record put aside, in their order, with its place in
  // the log; nothing once all are handed back. The record's bytes stay valid until the next call.
  struct Entry {
    std::uint64_t index;
    RecordView record;
  };
  std::optional<Entry> Next();

 private:
  //   offset  size  field
  //   0       8     the record's number in the log, little-endian
  //   8       26    the record's bytes, as the log holds them
  static constexpr std::size_t kEntrySize = 8 + kUploadRecordSize;
  static constexpr std::size_t kBufferEntries = 30840;  // 1 MiB and a little

  std::vector<unsigned char> buffer_;
  std::size_t read_at_ = 0;
  bool handing_back_ = false;
  ScratchFile spill_;
};

}  // namespace vexa
