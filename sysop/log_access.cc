#include "sysop/log_access.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/dos_error.h"
#include "platform/dos_path.h"
#include "platform/entry_facts.h"
#include "platform/shared_file.h"
#include "uploadlog/upload_log.h"

namespace vexa::sysop {
namespace {

static_assert(kLogRecordSize == kUploadRecordSize);

// The doors' share mode for the log: read and write access, others denied writing.
constexpr ShareMode kLogMode = ShareMode::kDenyWrite;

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

LoggedRecord Logged(const RecordView& view, std::uint64_t index) {
  return LoggedRecord{index + 1,         index * kUploadRecordSize, view.bytes(),
                      view.date(),       view.conference(),         view.file_name()};
}

// Visits the open log's whole records; the bytes of a torn last record are left for the caller
// to count.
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

std::uint64_t SizeOf(const std::string& path) {
  const std::optional<EntryFacts> facts = FactsOf(path);
  return facts ? facts->size : 0;
}

// The reading scan, the log left open and held: `visit_all` gets the open log and gives the
// number of whole records.
template <typename VisitAll>
LogScan ScanHeld(UploadLog& log, const std::string& log_path, VisitAll&& visit_all) {
  LogScan scan;
  scan.access = AccessOf(log.OpenForReading(log_path, kLogMode));
  if (scan.access != LogAccess::kDone) return scan;
  scan.rewrite = RewriteLeftBy(log.tail());
  scan.records = visit_all(log);
  // Asked while the log is still held, so that no writer can have changed it meanwhile.
  if (log.tail() == LogTail::kTorn) scan.torn_bytes = SizeOf(log_path) % kUploadRecordSize;
  return scan;
}

// The same, and the log let go.
template <typename VisitAll>
LogScan Scan(const std::string& log_path, VisitAll&& visit_all) {
  UploadLog log;
  const LogScan scan = ScanHeld(log, log_path, visit_all);
  log.Close();
  return scan;
}

}  // namespace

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

LogScan ScanUploadLog(const std::string& log_path,
                      const std::function<void(const LoggedRecord&)>& visit) {
  return Scan(log_path, [&](UploadLog& log) { return VisitWholeRecords(log, visit); });
}

RecordsAside::RecordsAside(std::uint64_t first, std::size_t memory_bytes)
    : first_(first),
      capacity_(std::max(memory_bytes / kLogRecordSize, std::size_t{1}) * kLogRecordSize),
      // Not cleared: only the pages the records reach are ever touched.
      records_(capacity_) {}

RecordsAside::~RecordsAside() = default;

void RecordsAside::TakeBlock(const unsigned char* records, std::size_t count) {
  while (count != 0) {
    if (held_ == capacity_) Spill();
    const std::size_t n = std::min(count, (capacity_ - held_) / kLogRecordSize);
    std::memcpy(records_.data() + held_, records, n * kLogRecordSize);
    held_ += n * kLogRecordSize;
    taken_ += n;
    records += n * kLogRecordSize;
    count -= n;
  }
}

void RecordsAside::Spill() {
  if (!spilled_) spilled_ = std::make_unique<ScratchFile>();
  spilled_->Append(records_.data(), held_);
  held_ = 0;
}

RecordsAside::Run RecordsAside::NextRun(unsigned char* room, std::size_t most) {
  const std::uint64_t spilled = spilled_ ? spilled_->size() / kLogRecordSize : 0;
  Run run;
  if (spilled_given_ < spilled) {
    run.first = first_ + spilled_given_;
    run.count = static_cast<std::size_t>(std::min<std::uint64_t>(most, spilled - spilled_given_));
    const std::size_t size = run.count * kLogRecordSize;
    if (spilled_->ReadAt(room, size, spilled_given_ * kLogRecordSize) != size) {
      throw RunTimeFailure(kDeviceReadFault, "read back the listed records from a scratch file");
    }
    run.records = room;
    spilled_given_ += run.count;
    return run;
  }
  run.first = first_ + spilled + held_given_ / kLogRecordSize;
  run.count = std::min(most, (held_ - held_given_) / kLogRecordSize);
  run.records = records_.data() + held_given_;
  held_given_ += run.count * kLogRecordSize;
  return run;
}

// Its members go in the reverse of their order: the mapping before the log is closed, the watch
// for a log cut short last.
struct LogForListing::Held {
  // A program that ignores the log's lock (an editor, a shell's `>`) can cut the log short while
  // it is read in place.
  CutShortWatch watch{
      "vexarium: the upload log was cut short while it was read, by a program that does not "
      "take its lock; nothing was changed: list it again\n"};
  UploadLog log;
  UploadLog::MappedRecords mapped;
  // The next record to hand out: its run of the mapping's, its place in that run, and its
  // number in the log.
  int run = 0;
  std::uint64_t given = 0;
  std::uint64_t next = 0;
  // How far the records read for good reach: the run, and the end of the last one in it.
  int listed_run = -1;
  const unsigned char* listed_until = nullptr;
};

LogForListing::LogForListing() = default;
LogForListing::~LogForListing() = default;

LogScan LogForListing::Open(const std::string& log_path) {
  held_.reset();
  aside_.reset();
  auto held = std::make_unique<Held>();
  const LogScan scan = ScanHeld(held->log, log_path, [&](UploadLog& log) {
    std::uint64_t records = 0;
    if (log.MapRecords(held->mapped)) {
      for (int i = 0; i < held->mapped.run_count; ++i) records += held->mapped.runs[i].count;
      return records;
    }
    // Not a file that can be mapped: every record taken aside at once, as it is read.
    aside_ = std::make_unique<RecordsAside>();
    try {
      log.ForEachBlock([&](const unsigned char* block, std::size_t count) {
        aside_->TakeBlock(block, count);
        return true;
      });
    } catch (const RunTimeFailure& failure) {
      if (failure.code() != kReadPastEof) throw;  // a torn last record, as VisitWholeRecords
    }
    return aside_->taken();
  });
  if (scan.access == LogAccess::kDone && !aside_) held_ = std::move(held);
  return scan;
}

bool LogForListing::held() const { return held_ != nullptr; }

RecordsAside::Run LogForListing::NextRun(unsigned char* room, std::size_t most) {
  if (!held_) return aside_ ? aside_->NextRun(room, most) : RecordsAside::Run();
  Held& held = *held_;
  for (; held.run < held.mapped.run_count; ++held.run, held.given = 0) {
    const UploadLog::MappedRecords::Run& in = held.mapped.runs[held.run];
    if (held.given == in.count) continue;
    RecordsAside::Run run;
    run.records = in.records + held.given * kLogRecordSize;
    run.count = static_cast<std::size_t>(std::min<std::uint64_t>(most, in.count - held.given));
    run.first = held.next;
    held.given += run.count;
    held.next += run.count;
    return run;
  }
  return RecordsAside::Run();
}

void LogForListing::Listed(const RecordsAside::Run& run) {
  if (!held_ || run.count == 0) return;
  Held& held = *held_;
  const unsigned char* const end = run.records + run.count * kLogRecordSize;
  int in = 0;
  while (in < held.mapped.run_count &&
         !(run.records >= held.mapped.runs[in].records &&
           end <= held.mapped.runs[in].records + held.mapped.runs[in].count * kLogRecordSize)) {
    ++in;
  }
  if (in == held.mapped.run_count) return;  // not the mapping's
  if (in != held.listed_run) {
    // Into the next run: the one before is read to its end.
    if (held.listed_run >= 0) {
      const UploadLog::MappedRecords::Run& before = held.mapped.runs[held.listed_run];
      held.mapped.mapping.Forget(held.listed_until,
                                 before.records + before.count * kLogRecordSize);
    }
    held.listed_run = in;
    held.listed_until = held.mapped.runs[in].records;
  }
  // A megabyte at a time: the pages go in a few calls.
  if (end - held.listed_until >= (1 << 20)) {
    held.mapped.mapping.Forget(held.listed_until, end);
    held.listed_until = end;
  }
}

void LogForListing::LetGo() {
  if (!held_) return;
  const std::uint64_t first = held_->next;
  // A megabyte of records at a time, each let go from memory once copied, as a listing's are;
  // no store at all where every record was handed out already.
  constexpr std::size_t kBlock = (1u << 20) / kLogRecordSize;
  for (RecordsAside::Run run = NextRun(nullptr, kBlock); run.count != 0;
       run = NextRun(nullptr, kBlock)) {
    if (!aside_) aside_ = std::make_unique<RecordsAside>(first);
    aside_->TakeBlock(run.records, run.count);
    Listed(run);
  }
  held_.reset();  // unmapped, then closed: the lock goes with the descriptor
}

}  // namespace vexa::sysop
