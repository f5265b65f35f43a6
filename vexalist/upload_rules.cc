#include "vexalist/upload_rules.h"

namespace vexa {
namespace {

// Opens the log, or creates it when it is missing; false when neither can be done. `created`
// tells which.
bool OpenOrCreate(UploadLog& log, const LogPlace& place, bool* created) {
  const ShareMode mode = place.share_mode;
  *created = false;
  const OpenStatus opened = log.Open(place.log_path, mode);
  if (opened == OpenStatus::kOpened) return true;
  const OpenStatus made = log.Create(place.log_path, mode);
  if (made == OpenStatus::kOpened) {
    *created = true;
    return true;
  }
  // Another logger created the log in the same instant, or locked the one we had just created:
  // its upload goes in there, and ours must join it rather than be lost.
  return opened == OpenStatus::kNotFound &&
         (made == OpenStatus::kExists || made == OpenStatus::kLocked) &&
         log.Open(place.log_path, mode) == OpenStatus::kOpened;
}

}  // namespace

RecordOutcome RecordUpload(UploadLog& log, const LogPlace& place, const Upload& upload,
                           const std::function<DateStamps()>& date_stamps, LogNotes* notes) {
  LogNotes ignored;
  LogNotes& said = notes != nullptr ? *notes : ignored;
  bool created = false;
  if (!OpenOrCreate(log, place, &created)) return RecordOutcome::kLogNotCreated;
  if (!created) said.settled = log.SettleInterruptedRewrite();

  // Read only now that the log is ours: a run that waited for it across midnight works in the
  // day it got it, as the run that held it did.
  const DateStamps stamps = date_stamps();
  said.today = stamps.today;
  const UploadRecord record{stamps.today, upload.conference, upload.file_name};
  bool recorded = false;
  if (!created && !log.LastRecordDatedTodayOrTomorrow(stamps.today)) {
    // The day has likely changed. One pass does the duplicate scan and the cut: it stops (the
    // log as it was) at a duplicate or at a record of today or tomorrow, and the scan decides.
    // The upload goes into the rewritten log before it replaces the old one, so a run cut short
    // anywhere leaves the old log or the new one with the upload, never the cut without it.
    UploadLog::DayCutNotes cut;
    recorded = log.CutForNewDay(place.backup_path, place.share_mode, record, stamps.yesterday,
                                &cut) == UploadLog::RewriteResult::kDone;
    if (recorded) {
      said.later_date = cut.later_date;
      said.cut_later = cut.cut_later;
    }
  }
  if (!recorded && !created) {
    // Any record of today decides, not the last record alone: a node whose clock is behind may
    // have appended an older date after today's records, and must not make the next upload cut
    // them.
    const LogScan scan = log.ScanForUpload(record);
    said.later_date = scan.later_date;
    if (scan.duplicate) return RecordOutcome::kDuplicate;
  }
  if (!recorded) {
    log.Append(record);
    // The reported upload is on the disk before the run says so; a rewrite has flushed its own.
    log.Sync();
  }
  log.Close();
  return RecordOutcome::kRecorded;
}

RemoveOutcome RemoveUpload(UploadLog& log, const LogPlace& place, const Upload& upload,
                           LogNotes* notes) {
  if (log.Open(place.log_path, place.share_mode) != OpenStatus::kOpened) {
    return RemoveOutcome::kLogNotFound;
  }
  const LogTail settled = log.SettleInterruptedRewrite();
  if (notes != nullptr) notes->settled = settled;
  const std::uint64_t removed = log.RemoveRecordsOf(
      place.backup_path, place.share_mode, UploadRecord{"", upload.conference, upload.file_name});
  log.Close();
  return removed > 0 ? RemoveOutcome::kRemoved : RemoveOutcome::kNotInLog;
}

}  // namespace vexa
