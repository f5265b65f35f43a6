#include "sysop/log_access.h"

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

// Names for the bytes cut from a torn log, tried in order: the first that is free is taken.
std::vector<std::string> TornTailNames() {
  std::vector<std::string> names{"VEXALIST.TRN"};
  for (int i = 1; i <= 99; ++i) {
    names.push_back(std::string("VEXALIST.T") + static_cast<char>('0' + i / 10) +
                    static_cast<char>('0' + i % 10));
  }
  return names;
}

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

std::uint64_t SizeOf(const std::string& path) {
  const std::optional<EntryFacts> facts = FactsOf(path);
  return facts ? facts->size : 0;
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
  LogScan scan;
  UploadLog log;
  scan.access = AccessOf(log.Open(log_path, kLogMode));
  if (scan.access != LogAccess::kDone) return scan;
  scan.records = VisitWholeRecords(log, visit);
  // Asked while the log is still held, so that no writer can have changed it meanwhile.
  scan.torn_bytes = SizeOf(log_path) - scan.records * kUploadRecordSize;
  log.Close();
  return scan;
}

RepairReport RepairUploadLog(const RepairRequest& request) {
  RepairReport report;
  const std::string log_path = UploadLogPath(request.home_dir);
  const std::string backup_path = UploadLogBackupPath(request.home_dir);

  // The torn tail: cut through the log's file itself, held as the doors hold it.
  {
    SharedFile file;
    report.access = AccessOf(file.OpenExisting(log_path, kLogMode, kUploadLogAttempts));
    if (report.access != LogAccess::kDone) return report;
    // Looked for only once the log is held: a running rewrite has its backup there.
    if (FactsOf(backup_path)) {
      report.backup_present = true;
      return report;
    }
    const std::uint64_t size = file.Size();
    report.torn_bytes = size % kUploadRecordSize;
    if (report.torn_bytes != 0 && !request.dry_run) {
      std::vector<unsigned char> tail(report.torn_bytes);
      file.Seek(size - report.torn_bytes);
      file.Read(tail.data(), tail.size());
      for (const std::string& name : TornTailNames()) {
        const std::string path = ResolveDosPath(request.home_dir + name);
        SharedFile saved;
        const OpenStatus created = saved.CreateNew(path, kLogMode);
        if (created == OpenStatus::kExists || created == OpenStatus::kLocked) continue;
        if (created != OpenStatus::kOpened) break;
        saved.Write(tail.data(), tail.size());
        saved.Sync();
        saved.Close();
        report.torn_saved_as = path;
        break;
      }
      if (report.torn_saved_as.empty()) {
        report.torn_not_saved = true;
        return report;
      }
      file.Truncate(size - report.torn_bytes);
      file.Sync();
    }
    file.Close();
  }

  // The odd records, counted and, when asked, dropped by the log's own rewrite. Each step holds
  // the log whole, and the keep test looks at every record afresh, so a run that slips in
  // between them changes nothing of what this one decides.
  UploadLog log;
  report.rewrite_access = AccessOf(log.Open(log_path, kLogMode));
  if (report.rewrite_access != LogAccess::kDone) return report;
  report.records = VisitWholeRecords(log, [&](const LoggedRecord& record) {
    if (request.odd(record)) ++report.odd_records;
  });
  if (request.drop_odd && !request.dry_run && report.odd_records != 0) {
    if (FactsOf(backup_path)) {
      report.backup_present = true;
      return report;
    }
    std::uint64_t index = 0;
    const UploadLog::RewriteResult result = log.RewriteThroughBackup(
        backup_path, kLogMode, [&](const RecordView& view) {
          return !request.odd(Logged(view, index++));
        });
    report.odd_dropped = result == UploadLog::RewriteResult::kDone;
    report.backup_not_created = result == UploadLog::RewriteResult::kBackupNotCreated;
  }
  log.Close();
  return report;
}

}  // namespace vexa::sysop
