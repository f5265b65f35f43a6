#include "sysop/log_repair.h"

#include <optional>
#include <vector>

#include "platform/dos_error.h"
#include "platform/dos_path.h"
#include "platform/entry_facts.h"
#include "platform/shared_file.h"
#include "uploadlog/upload_log.h"

namespace vexa::sysop {
namespace {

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
  return LoggedRecord{index + 1,   index * kUploadRecordSize, view.bytes(),
                      view.date(), view.conference(),         view.file_name()};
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

}  // namespace

RepairReport RepairUploadLog(const RepairRequest& request) {
  RepairReport report;
  const std::string log_path = UploadLogPath(request.home_dir);
  const std::string backup_path = UploadLogBackupPath(request.home_dir);

  // One hold of the log, as the doors take it, for every step.
  UploadLog log;
  report.access = AccessOf(log.Open(log_path, kLogMode));
  if (report.access != LogAccess::kDone) return report;
  report.rewrite = RewriteLeftBy(log.tail());
  if (request.dry_run) {
    if (log.tail() == LogTail::kTorn) report.torn_bytes = SizeOf(log_path) % kUploadRecordSize;
    if (report.rewrite == RewriteLeft::kNone) {
      report.records = VisitWholeRecords(log, [&](const LoggedRecord& record) {
        if (request.odd(record)) ++report.odd_records;
      });
    }
    log.Close();
    return report;
  }
  log.SettleInterruptedRewrite();

  // The torn tail, saved before it is cut.
  const std::string tail = log.TornTail();
  report.torn_bytes = tail.size();
  if (!tail.empty()) {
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
      log.Close();
      return report;
    }
    log.CutTornTail();
  }

  // The odd records, counted and, when asked, dropped by the log's own rewrite.
  report.records = VisitWholeRecords(log, [&](const LoggedRecord& record) {
    if (request.odd(record)) ++report.odd_records;
  });
  if (request.drop_odd && report.odd_records != 0) {
    std::uint64_t index = 0;
    report.odd_dropped =
        log.RewriteThroughBackup(backup_path, kLogMode, [&](const RecordView& view) {
          return request.odd(Logged(view, index++)) ? RewriteVerdict::kDrop : RewriteVerdict::kKeep;
        }) == UploadLog::RewriteResult::kDone;
  }
  log.Close();
  return report;
}

}  // namespace vexa::sysop
