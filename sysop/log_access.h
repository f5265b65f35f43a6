// Everything vexarium reads of the upload log, in one place: the reading scan and the listing's
// copy, through the log's own code (its opens, locks and record views); the repair is
// log_repair.h. The rest of the program sees only the plain records below, so that a change to
// the log's code is met here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/scratch_file.h"
#include "uploadlog/upload_record.h"

namespace vexa {
class UploadLog;
}  // namespace vexa

namespace vexa::sysop {

// One record as it stands in the log, viewing the reader's bytes: valid only during the visit.
struct LoggedRecord {
  std::uint64_t number = 0;  // from 1
  std::uint64_t offset = 0;  // in bytes
  RecordBytes bytes;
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

// What a reading of the log found, beside its records.
struct LogSummary {
  LogAccess access = LogAccess::kDone;
  RewriteLeft rewrite = RewriteLeft::kNone;
  std::uint64_t records = 0;     // whole records
  std::uint64_t torn_bytes = 0;  // bytes behind the last whole record
};

// Opens the log as the doors do (deny-write, their attempts and waits), hands every whole
// record to `visit` in order without copying it (the records a rewrite cut short will leave,
// as the bulletin maker reads them), and closes the log.
LogSummary ScanUploadLog(const std::string& log_path,
                         const std::function<void(const LoggedRecord&)>& visit);

// The log read for a listing, under a shared lock (an account that may only read the log can
// list it), its whole records as the bulletin maker reads them. They are copied aside, in memory
// and past that in a scratch file, and the log closed before the first is handed out, so that a
// slow reader of the listing (a pager, a pipe) never keeps the doors waiting. A log larger than
// the copy may take is not copied: it stays held, and so do the doors, until its last record is
// handed out, so that neither memory nor the temporary directory fills whatever its size.
class LogForListing {
 public:
  struct Bounds {
    std::size_t memory_bytes = 1u << 20;   // of records held in memory
    std::uint64_t copy_bytes = 64u << 20;  // of the log's file copied aside in all
  };
  LogForListing();
  explicit LogForListing(Bounds bounds);
  ~LogForListing();
  LogForListing(const LogForListing&) = delete;
  LogForListing& operator=(const LogForListing&) = delete;
  // Opens the log and, unless it is too large, copies its records aside and closes it. A held
  // log's records are counted by ForEachRecord, not here.
  LogSummary Open(const std::string& log_path);
  // Whether the log is still held: too large to be copied aside.
  bool held() const { return held_; }
  // Hands every whole record to `visit` in the log's order until it returns false, closes the
  // log, and gives the number handed out: all the log's whole records unless `visit` stopped.
  // A scratch file that cannot be read back throws RunTimeFailure.
  std::uint64_t ForEachRecord(const std::function<bool(const LoggedRecord&)>& visit);

 private:
  void SetAside(const unsigned char* records, std::size_t count);

  Bounds bounds_;
  std::unique_ptr<UploadLog> log_;
  bool held_ = false;
  std::uint64_t records_ = 0;             // copied aside
  std::string memory_;                    // the first of them
  std::unique_ptr<ScratchFile> spilled_;  // the rest
};

}  // namespace vexa::sysop
