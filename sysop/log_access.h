// Everything vexarium reads of the upload log, in one place: the reading scan and the listing's
// hold, through the log's own code (its opens, locks and record views); the repair is
// log_repair.h. The rest of the program sees only the plain records below, so that a change to
// the log's code is met here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/large_block.h"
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

// The records a listing takes aside while the log is held, handed out once it is let go: in
// memory up to a fixed amount, then in a scratch file, so that memory stays the same whatever the
// log's size. They are the log's records in order from a given one, kept as they stand, so that a
// block of the log is taken in one copy and the records come back in runs that a listing can
// share out.
class RecordsAside {
 public:
  // `first`: the log's records before the first one taken. `memory_bytes`: what is held in
  // memory before the scratch file takes the rest.
  explicit RecordsAside(std::uint64_t first = 0, std::size_t memory_bytes = kMemoryBytes);
  ~RecordsAside();
  RecordsAside(const RecordsAside&) = delete;
  RecordsAside& operator=(const RecordsAside&) = delete;

  // `count` records in a row, behind those taken before.
  void TakeBlock(const unsigned char* records, std::size_t count);
  std::uint64_t taken() const { return taken_; }

  // A run of the log's records, in order: `count` records at `records`, the first the log's
  // record number `first` + 1.
  struct Run {
    const unsigned char* records = nullptr;
    std::size_t count = 0;
    std::uint64_t first = 0;
  };
  // The next run of at most `most` records: read from the scratch file into `room` (which has
  // room for `most` records), or in place in memory, valid until the records aside go. A count
  // of 0 at the end. A scratch file that cannot be read back throws RunTimeFailure.
  Run NextRun(unsigned char* room, std::size_t most);
  // The record of a run, its fields read in place as the log's RecordView reads them
  // (upload_record.h lays them out; the test holds the two to the same answers), so that a
  // listing's loop over millions of records makes no call for them.
  [[gnu::always_inline]] static LoggedRecord RecordOf(const Run& run, std::size_t i) {
    const unsigned char* bytes = run.records + i * kLogRecordSize;
    const std::uint64_t number = run.first + i + 1;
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

  // 32 MiB: a log of over a million records (far more than a day's uploads ever leave) is held
  // whole, and a longer one costs no more memory.
  static constexpr std::size_t kMemoryBytes = 32u << 20;

 private:
  void Spill();

  std::uint64_t first_;
  std::size_t capacity_;  // whole records' bytes held in memory
  std::size_t held_ = 0;  // bytes of records in memory
  std::uint64_t taken_ = 0;
  LargeBlock records_;
  std::unique_ptr<ScratchFile> spilled_;
  // How far NextRun has handed them out: records of the scratch file, bytes of memory.
  std::uint64_t spilled_given_ = 0;
  std::size_t held_given_ = 0;
};

// The log held for a listing: its records read in place, in the log's mapping, for as long as it
// is held, and those not handed out yet taken aside when it is let go, so that the listing itself
// holds it no longer than it takes to make it, and a slow reader of the output (a pager, a pipe)
// keeps it no longer than a short hold.
class LogForListing {
 public:
  LogForListing();
  ~LogForListing();
  LogForListing(const LogForListing&) = delete;
  LogForListing& operator=(const LogForListing&) = delete;

  // Opens the log as the doors do (deny-write, their attempts and waits); its whole records (as
  // the bulletin maker reads them) are then ready for NextRun. A log that cannot be mapped has
  // them all taken aside at once and is let go.
  LogScan Open(const std::string& log_path);
  bool held() const;

  // The next run of at most `most` records, in the log's order; a count of 0 at the end. A run
  // from the log's mapping may be read until LetGo; one taken aside is read into `room` (room
  // for `most` records) or stands in memory. Not to be called beside Listed or LetGo.
  RecordsAside::Run NextRun(unsigned char* room, std::size_t most);
  // Says that a run from the mapping, and every run given before it, are read for good: their
  // pages leave this process's memory, so that it stays flat whatever the log's size.
  void Listed(const RecordsAside::Run& run);
  // Takes the records not handed out yet aside and lets the log go; no run given from the
  // mapping may be read afterwards.
  void LetGo();

 private:
  struct Held;
  std::unique_ptr<Held> held_;
  std::unique_ptr<RecordsAside> aside_;
};

}  // namespace vexa::sysop
