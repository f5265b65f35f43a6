#include "logger/upload_rules.h"

namespace vexa {

RecordOutcome RecordUpload(UploadLog& log, const LogPlace& place, const Upload& upload,
                           const std::function<DateStamps()>& date_stamps) {
  const ShareMode mode = place.share_mode;
  bool log_created = false;
  OpenStatus opened = log.Open(place.log_path, mode);
  if (opened != OpenStatus::kOpened) {
    OpenStatus created = log.Create(place.log_path, mode);
    if (created == OpenStatus::kOpened) {
      log_created = true;
    } else if (opened == OpenStatus::kNotFound &&
               (created == OpenStatus::kExists || created == OpenStatus::kLocked)) {
      // Another logger created the log in the same instant, or locked the one we had just
      // created: its upload goes in there, and ours must join it rather than be lost.
      if (log.Open(place.log_path, mode) != OpenStatus::kOpened) {
        return RecordOutcome::kLogNotCreated;
      }
    } else {
      return RecordOutcome::kLogNotCreated;
    }
  }

  if (!log_created) log.CompleteInterruptedRewrite(place.backup_path, mode);
  // Read only now that the log is ours: a run that waited for it across midnight works in the
  // day it got it, as the run that held it did.
  const DateStamps stamps = date_stamps();
  const UploadRecord record{stamps.today, upload.conference, upload.file_name};
  bool recorded = false;
  if (!log_created) {
    // Any record of today decides, not the last record alone: a node whose clock is behind may
    // have appended an older date after today's records, and must not make the next upload cut
    // them; a later date (this node's clock is behind) never cuts either.
    const std::string& today = stamps.today;
    const std::string& yesterday = stamps.yesterday;
    const auto keep_yesterday = [&yesterday](const RecordView& kept) {
      return kept.date() == yesterday;
    };
    // A log whose last record is of today needs no cut, only the duplicate scan. Otherwise the
    // cut is likely, and one pass does the scan and the cut together: it gives up (leaving the
    // log as it was) at a duplicate or at a record of today or later, and the scan then decides.
    // The upload goes into the rewritten log before it replaces the old one: a run cut short at
    // any instant leaves the old log or the new one with the upload, never the day's cut
    // without it.
    bool scan_needed = true;
    if (!log.LastRecordDatedFrom(today)) {
      const UploadLog::RewriteResult cut = log.RewriteThroughBackup(
          place.backup_path, mode, keep_yesterday, record,
          [&record, &today](const RecordView& seen) {
            return seen.date() >= today ||
                   (seen.conference() == record.conference && seen.file_name() == record.file_name);
          });
      if (cut == UploadLog::RewriteResult::kDone) {
        recorded = true;
        scan_needed = false;
      } else if (cut == UploadLog::RewriteResult::kBackupNotCreated) {
        // A duplicate is told before a backup that could not be made, as the scan comes first.
        const LogScan scan = log.ScanForUpload(record);
        if (scan.duplicate) return RecordOutcome::kDuplicate;
        if (!scan.dated_today_or_later) return RecordOutcome::kBackupNotCreated;
        scan_needed = false;
      }
    }
    if (scan_needed) {
      const LogScan scan = log.ScanForUpload(record);
      if (scan.duplicate) return RecordOutcome::kDuplicate;
      // A log that holds no record of today after all (a clock-behind node's older date came
      // last) is cut after the scan, as it always was.
      if (!scan.dated_today_or_later) {
        if (log.RewriteThroughBackup(place.backup_path, mode, keep_yesterday, record) !=
            UploadLog::RewriteResult::kDone) {
          return RecordOutcome::kBackupNotCreated;
        }
        recorded = true;
      }
    }
  }
  if (!recorded) log.Append(record);
  log.Sync();
  log.Close();
  return RecordOutcome::kRecorded;
}

RemoveOutcome RemoveUpload(UploadLog& log, const LogPlace& place, const Upload& upload) {
  if (log.Open(place.log_path, place.share_mode) != OpenStatus::kOpened) {
    return RemoveOutcome::kLogNotFound;
  }
  log.CompleteInterruptedRewrite(place.backup_path, place.share_mode);
  int removed = 0;
  if (log.RewriteThroughBackup(
          place.backup_path, place.share_mode, [&upload, &removed](const RecordView& record) {
            const bool keep =
                record.file_name() != upload.file_name || record.conference() != upload.conference;
            removed += keep ? 0 : 1;
            return keep;
          }) != UploadLog::RewriteResult::kDone) {
    return RemoveOutcome::kBackupNotCreated;
  }
  log.Close();
  return removed > 0 ? RemoveOutcome::kRemoved : RemoveOutcome::kNotInLog;
}

}  // namespace vexa
