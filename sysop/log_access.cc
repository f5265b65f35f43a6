/*
 * Reads the upload log in two ways, both of which number records through Logged and take
 * kReadPastEof as the end of a torn log, not as a failure. ScanUploadLog opens the log, visits its
 * records while it is open and closes it. LogForListing splits the work: Open either copies the
 * records aside or leaves the log open, and ForEachRecord hands them out from whichever source
 * Open left. held_ carries that choice between the two calls, so Open has to come first.
 */
#include "sysop/log_access.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/dos_error.h"
#include "platform/dos_path.h"
#include "platform/entry_facts.h"
#include "platform/shared_file.h"
#include "sysop/log_reading.h"
#include "uploadlog/upload_log.h"

namespace vexa::sysop {

LogAccess AccessOf(OpenStatus status) {
  switch (status) {
    case OpenStatus::kOpened:
      return LogAccess::kDone;
    case OpenStatus::kNotFound:
      return LogAccess::kAbsent;
    case OpenStatus::kLocked:
      return LogAccess::kHeld;
    default:
      return LogAccess::kRefused;
  }
}

// Turns a zero-based index into the number and byte offset shown to callers: with 26-byte records,
// index 1 gives number 2 at offset 26.
LoggedRecord Logged(const RecordView& view, std::uint64_t index) {
  return LoggedRecord{index + 1,         index * kUploadRecordSize, view.bytes(),
                      view.date(),       view.conference(),         view.file_name()};
}

// The index is counted outside the try block, so the count of whole records survives the exception
// that a torn tail ends the reading with.
std::uint64_t VisitWholeRecords(UploadLog& log,
                                const std::function<void(const LoggedRecord&)>& visit) {
  std::uint64_t index = 0;
  try {
    log.ForEachRecord([&](const RecordView& view) {
      visit(Logged(view, index));
      ++index;
      return true;
    });
  } catch (const RunTimeFailure& failure) {
    // The log's reader stops at a torn last record once every whole one is visited.
    if (failure.code() != kReadPastEof) throw;
  }
  return index;
}

// A torn tail gives kNone here, since it is reported through torn_bytes instead.
RewriteLeft RewriteLeftBy(LogTail tail) {
  switch (tail) {
    case LogTail::kRewriteToFinish:
      return RewriteLeft::kToFinish;
    case LogTail::kRewriteToDiscard:
      return RewriteLeft::kToUndo;
    default:
      return RewriteLeft::kNone;
  }
}

namespace {

// Gives 0 when there are no facts for the path, so a missing log is never too large to copy and
// the open that follows reports why it failed.
std::uint64_t SizeOf(const std::string& path) {
  const std::optional<EntryFacts> facts = FactsOf(path);
  return facts ? facts->size : 0;
}

// The reading scan, the log left open and held: `visit_all` gets the open log and gives the
// number of whole records.
template <typename VisitAll>
LogSummary ScanHeld(UploadLog& log, const std::string& log_path, VisitAll&& visit_all) {
  LogSummary scan;
  scan.access = AccessOf(log.OpenForReading(log_path, kLogMode));
  if (scan.access != LogAccess::kDone) return scan;
  scan.rewrite = RewriteLeftBy(log.tail());
  scan.records = visit_all(log);
  // Asked while the log is still held, so that no writer can have changed it meanwhile.
  if (log.tail() == LogTail::kTorn) scan.torn_bytes = SizeOf(log_path) % kUploadRecordSize;
  return scan;
}

// The same, and the log closed.
template <typename VisitAll>
LogSummary Scan(const std::string& log_path, VisitAll&& visit_all) {
  UploadLog log;
  const LogSummary scan = ScanHeld(log, log_path, visit_all);
  log.Close();
  return scan;
}

}  // namespace

// The name is appended as it stands, so home_dir must already end in a separator.
std::string UploadLogPath(const std::string& home_dir) {
  return ResolveDosPath(home_dir + std::string(kUploadLogName));
}
std::string UploadLogBackupPath(const std::string& home_dir) {
  return ResolveDosPath(home_dir + std::string(kUploadLogBackupName));
}
std::string_view UploadLogName() { return kUploadLogName; }
std::string_view UploadLogBackupName() { return kUploadLogBackupName; }

Days TodayAndYesterday() {
  const DateStamps stamps = ComputeDateStamps();
  return {stamps.today, stamps.yesterday};
}

LogSummary ScanUploadLog(const std::string& log_path,
                         const std::function<void(const LoggedRecord&)>& visit) {
  return Scan(log_path, [&](UploadLog& log) { return VisitWholeRecords(log, visit); });
}

// Records read back from the scratch file at a time.
constexpr std::size_t kReadBackRecords = 10000;

LogForListing::LogForListing() : LogForListing(Bounds()) {}
LogForListing::LogForListing(Bounds bounds) : bounds_(bounds) {}
// Defined here because the header only declares UploadLog, and unique_ptr needs the whole type to
// delete it.
LogForListing::~LogForListing() = default;

LogSummary LogForListing::Open(const std::string& log_path) {
  const std::uint64_t size = SizeOf(log_path);
  // Strictly greater, so an empty log is copied even when copy_bytes is 0.
  held_ = size > bounds_.copy_bytes;
  records_ = 0;
  memory_.clear();
  spilled_.reset();
  log_ = std::make_unique<UploadLog>();
  // A shared lock: an account that may only read the log can list it.
  LogSummary summary;
  summary.access = AccessOf(log_->OpenForReading(log_path, ShareMode::kDenyNone));
  if (summary.access != LogAccess::kDone) {
    // Without this, ForEachRecord would try to read a log that was never opened; now it finds
    // nothing copied and gives 0.
    held_ = false;
    return summary;
  }
  summary.rewrite = RewriteLeftBy(log_->tail());
  if (log_->tail() == LogTail::kTorn) summary.torn_bytes = SizeOf(log_path) % kUploadRecordSize;
  // The log stays open with records still 0; ForEachRecord counts them and closes it.
  if (held_) return summary;
  // The file's size may include journal or torn bytes, so this is only an upper estimate, capped
  // at the memory bound.
  memory_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, bounds_.memory_bytes)));
  try {
    log_->ForEachBlock([&](const unsigned char* records, std::size_t count) {
      SetAside(records, count);
      return true;
    });
  } catch (const RunTimeFailure& failure) {
    if (failure.code() != kReadPastEof) throw;  // a torn last record, as VisitWholeRecords
  }
  log_->Close();
  log_.reset();  // and its read block with it
  summary.records = records_;
  return summary;
}

// Fills memory first and sends the rest to the scratch file. Once that file exists everything goes
// there, even if memory has room, because ForEachRecord reads memory first and the order would
// otherwise break.
void LogForListing::SetAside(const unsigned char* records, std::size_t count) {
  records_ += count;
  std::size_t bytes = count * kUploadRecordSize;
  if (!spilled_) {
    // Room is counted in whole records so that none is split between memory and scratch: a bound
    // of 26005 bytes holds 1000 records, and a first block of 1500 would spill 500.
    const std::size_t room = bounds_.memory_bytes > memory_.size()
                                 ? (bounds_.memory_bytes - memory_.size()) / kUploadRecordSize
                                 : 0;
    const std::size_t kept = std::min(bytes, room * kUploadRecordSize);
    memory_.append(reinterpret_cast<const char*>(records), kept);
    if (kept == bytes) return;
    records += kept;
    bytes -= kept;
    spilled_ = std::make_unique<ScratchFile>();
  }
  spilled_->Append(records, bytes);
}

std::uint64_t LogForListing::ForEachRecord(const std::function<bool(const LoggedRecord&)>& visit) {
  std::uint64_t index = 0;
  // Gives false once `visit` wants no more.
  const auto hand_out = [&](const unsigned char* records, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const RecordView view(RecordBytes(records + i * kUploadRecordSize, kUploadRecordSize));
      // The index advances before the answer is looked at, so the record on which `visit` stops is
      // counted: stopping at the third gives 3. It is shared by all blocks, which keeps the
      // numbering running on.
      if (!visit(Logged(view, index++))) return false;
    }
    return true;
  };
  // A held log can be handed out once: it is closed even when `visit` stops early, and a second
  // call finds nothing copied and gives 0.
  if (held_) {
    try {
      log_->ForEachBlock(hand_out);
    } catch (const RunTimeFailure& failure) {
      if (failure.code() != kReadPastEof) throw;
    }
    log_->Close();
    held_ = false;
    return index;
  }
  if (!hand_out(reinterpret_cast<const unsigned char*>(memory_.data()),
                memory_.size() / kUploadRecordSize) ||
      !spilled_) {
    return index;
  }
  // A whole number of records, so every read starts and ends on a record boundary.
  std::vector<unsigned char> block(kReadBackRecords * kUploadRecordSize);
  for (std::uint64_t at = 0; at < spilled_->size();) {
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), spilled_->size() - at));
    // A short read would leave old bytes in the block to be handed out as records.
    if (spilled_->ReadAt(block.data(), size, at) != size) {
      throw RunTimeFailure(kDeviceReadFault, "read back the listed records from a scratch file");
    }
    if (!hand_out(block.data(), size / kUploadRecordSize)) return index;
    at += size;
  }
  return index;
}

}  // namespace vexa::sysop
