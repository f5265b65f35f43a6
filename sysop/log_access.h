// Everything vexarium does with the upload log, in one place: the reading scan and the repair,
// through the log's own code (its opens, locks, record views and rewrite). The rest of the
// program sees only the plain records below, so that a change to the log's code is met here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/scratch_file.h"

namespace vexa::sysop {

inline constexpr std::size_t kLogRecordSize = 26;

// One record as it stands in the log, viewing the scan's block: valid only during the visit.
struct LoggedRecord {
  std::uint64_t number = 0;  // from 1
  std::uint64_t offset = 0;  // in bytes
  std::span<const unsigned char, kLogRecordSize> bytes;
  std::string_view date;  // the counted characters (a length past the field counts the field)
  std::int16_t conference = 0;
  std::string_view file_name;  // likewise
};

enum class LogAccess {
  kDone,
  kAbsent,   // no log at the path
  kHeld,     // another run held it through all the doors' attempts
  kRefused,  // the OS refused it (permissions, read-only, not a file)
};

// The log's and its backup's host paths in the home directory (HomeDir as the doors form it).
std::string UploadLogPath(const std::string& home_dir);
std::string UploadLogBackupPath(const std::string& home_dir);
std::string_view UploadLogName();
std::string_view UploadLogBackupName();

// Today's and yesterday's date stamps, by the doors' rule and this machine's clock.
struct Days {
  std::string today;
  std::string yesterday;
};
Days TodayAndYesterday();

// A rewrite of the doors' that a crash cut short, as the log holds it.
enum class RewriteLeft {
  kNone,
  kToFinish,  // its journal is complete: the next writer finishes it
  kToUndo,    // its journal was still being written: the next writer cuts it away
};

struct LogScan {
  LogAccess access = LogAccess::kDone;
  RewriteLeft rewrite = RewriteLeft::kNone;
  std::uint64_t records = 0;     // whole records
  std::uint64_t torn_bytes = 0;  // bytes behind the last whole record
};

// Opens the log as the doors do (deny-write, their attempts and waits), hands every whole
// record to `visit` in order without copying it (the records a rewrite cut short will leave,
// as the bulletin maker reads them), and lets the log go.
LogScan ScanUploadLog(const std::string& log_path,
                      const std::function<void(const LoggedRecord&)>& visit);

// The records a scan takes aside while the log is held, handed out once it is let go: in memory
// up to a few MiB, then in a scratch file, so that memory stays the same whatever the log's size.
// A record whose length byte and date are those of the record before (most are: a log's records
// come day by day) is kept without them, 16 bytes instead of 27.
class RecordsAside {
 public:
  // `numbered`: the records taken are not all the log's records in order (a filtered listing),
  // so each keeps its number; otherwise they are numbered from 1 as they come.
  explicit RecordsAside(bool numbered);
  ~RecordsAside();
  RecordsAside(const RecordsAside&) = delete;
  RecordsAside& operator=(const RecordsAside&) = delete;

  void Take(std::span<const unsigned char, kLogRecordSize> bytes, std::uint64_t number) {
    if (kHeldBytes - held_ < kLongestEntry) Spill();
    unsigned char* at = entries_.get() + held_;
    const bool same_front = std::memcmp(bytes.data(), front_, kFrontSize) == 0;
    *at++ = same_front ? kSameFront : kWhole;
    if (numbered_) {
      std::memcpy(at, &number, sizeof number);
      at += sizeof number;
    }
    if (same_front) {
      std::memcpy(at, bytes.data() + kFrontSize, kLogRecordSize - kFrontSize);
      at += kLogRecordSize - kFrontSize;
    } else {
      std::memcpy(at, bytes.data(), kLogRecordSize);
      at += kLogRecordSize;
      std::memcpy(front_, bytes.data(), kFrontSize);
    }
    held_ = static_cast<std::size_t>(at - entries_.get());
  }
  // Hands every record taken to `visit`, in order, as the scan handed it (its fields read by the
  // log's own code); once. A scratch file that cannot be read back throws RunTimeFailure.
  template <typename Visit>
  void ForEach(Visit&& visit);

 private:
  // An entry: its kind, the number when numbered, then the record or its bytes behind the front.
  static constexpr unsigned char kSameFront = 0;
  static constexpr unsigned char kWhole = 1;
  static constexpr std::size_t kFrontSize = 11;  // the date's length byte and its field
  static constexpr std::size_t kLongestEntry = 1 + sizeof(std::uint64_t) + kLogRecordSize;
  static constexpr std::size_t kHeldBytes = 4u << 20;
  static constexpr std::size_t kReadBackBytes = 1u << 20;

  // The record an entry holds, into `record` (its front kept from the entry before); gives the
  // entry's end.
  const unsigned char* Decode(const unsigned char* entry, unsigned char* record,
                              std::uint64_t* number) const {
    const unsigned char kind = *entry++;
    if (numbered_) {
      std::memcpy(number, entry, sizeof *number);
      entry += sizeof *number;
    } else {
      ++*number;
    }
    if (kind == kSameFront) {
      std::memcpy(record + kFrontSize, entry, kLogRecordSize - kFrontSize);
      return entry + kLogRecordSize - kFrontSize;
    }
    std::memcpy(record, entry, kLogRecordSize);
    return entry + kLogRecordSize;
  }
  void Spill();
  // Reads the scratch file from `offset` on into `into`, up to `size` bytes; fewer only at its end.
  std::size_t ReadBack(unsigned char* into, std::size_t size, std::uint64_t offset);
  std::uint64_t spilled_size() const;
  // A held record's fields, read in place as the log's RecordView reads them (upload_record.h
  // lays them out; the test holds the two to the same answers), so that a listing's loop over
  // millions of records makes no call for them.
  [[gnu::always_inline]] static LoggedRecord RecordAt(const unsigned char* bytes,
                                                      std::uint64_t number) {
    const auto counted = [bytes](std::size_t length_at, std::size_t capacity) {
      const std::size_t length = bytes[length_at] < capacity ? bytes[length_at] : capacity;
      return std::string_view(reinterpret_cast<const char*>(bytes + length_at + 1), length);
    };
    return LoggedRecord{number,
                        (number - 1) * kLogRecordSize,
                        std::span<const unsigned char, kLogRecordSize>(bytes, kLogRecordSize),
                        counted(0, 10),
                        static_cast<std::int16_t>(bytes[11] | bytes[12] << 8),
                        counted(13, 12)};
  }

  bool numbered_;
  std::size_t held_ = 0;  // bytes of entries in memory
  std::unique_ptr<unsigned char[]> entries_;
  unsigned char front_[kFrontSize] = {};  // of the last record taken
  std::unique_ptr<ScratchFile> spilled_;
};

template <typename Visit>
void RecordsAside::ForEach(Visit&& visit) {
  unsigned char record[kLogRecordSize] = {};  // the front as Take starts from
  std::uint64_t number = 0;
  if (spilled_) {
    // The scratch file a piece at a time: an entry cut at a piece's end is moved to the start
    // to be read whole with the next.
    std::unique_ptr<unsigned char[]> piece(new unsigned char[kLongestEntry + kReadBackBytes]);
    std::size_t kept = 0;
    for (std::uint64_t read = 0; read < spilled_size();) {
      const std::size_t got = ReadBack(piece.get() + kept, kReadBackBytes, read);
      read += got;
      const unsigned char* entry = piece.get();
      const unsigned char* const end = entry + kept + got;
      // Until the end, only entries that cannot run past what is read.
      const std::size_t whole = read < spilled_size()
                                    ? (kept + got > kLongestEntry ? kept + got - kLongestEntry : 0)
                                    : kept + got;
      while (entry < piece.get() + whole) {
        entry = Decode(entry, record, &number);
        visit(RecordAt(record, number));
      }
      kept = static_cast<std::size_t>(end - entry);
      std::memmove(piece.get(), entry, kept);
    }
  }
  const unsigned char* entry = entries_.get();
  const unsigned char* const end = entry + held_;
  while (entry < end) {
    entry = Decode(entry, record, &number);
    visit(RecordAt(record, number));
  }
}

// ScanUploadLog for a listing made once the log is let go: every whole record taken aside, or
// with `keep`, the records it keeps (it sees every record, in order).
LogScan TakeUploadLogAside(const std::string& log_path, RecordsAside& aside,
                           const std::function<bool(const LoggedRecord&)>& keep = nullptr);

struct RepairRequest {
  std::string home_dir;
  bool dry_run = false;
  bool drop_odd = false;
  // Which records `vexarium log` marks odd.
  std::function<bool(const LoggedRecord&)> odd;
};

struct RepairReport {
  LogAccess access = LogAccess::kDone;
  RewriteLeft rewrite = RewriteLeft::kNone;  // found (and, unless a dry run, settled)
  std::uint64_t torn_bytes = 0;  // found (and, unless a dry run, cut)
  std::string torn_saved_as;     // host path of the file holding the cut bytes
  bool torn_not_saved = false;   // no free name for them: nothing was cut
  std::uint64_t records = 0;     // whole records before any drop
  std::uint64_t odd_records = 0;
  bool odd_dropped = false;
};

// Mends the log under one hold of its lock: settles a rewrite a crash cut short as the doors do,
// cuts a torn tail to whole records (the cut bytes saved first in a new file beside the log,
// VEXALIST.TRN or VEXALIST.T01 to .T99, never over anything), then, with `drop_odd`, rewrites
// the log without its odd records through the log's own rewrite. A dry run takes the lock,
// looks and changes nothing.
RepairReport RepairUploadLog(const RepairRequest& request);

}  // namespace vexa::sysop
