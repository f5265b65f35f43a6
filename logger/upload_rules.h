// The upload logger's rules over the log: recording an upload (a duplicate refused, the log cut
// to yesterday's records when the day has changed) and removing one. They say what happened;
// the program turns that into its messages and activity notes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "uploadlog/upload_log.h"

namespace vexa {

// The log and its backup, as host paths, and the mode every open of them uses.
struct LogPlace {
  std::string log_path;
  std::string backup_path;
  ShareMode share_mode = ShareMode::kDenyWrite;
};

// An upload as the command line names it.
struct Upload {
  std::int16_t conference = 0;  // 1 to 200
  std::string file_name;        // as NormaliseFileName makes it
};

enum class RecordOutcome {
  kRecorded,
  kDuplicate,         // the log holds the upload's FileName in its Conference: nothing written
  kLogNotCreated,     // the log could neither be opened nor created
  kBackupNotCreated,  // the day change's backup could not be created: the log is unchanged
};

// Records `upload` in the log at `place` through `log`: opens the log, or creates it when it is
// missing (joining the log another logger created in the same instant), completes a rewrite an
// earlier run left unfinished, and only then reads the date stamps from `date_stamps`, so that a
// run that waited for the log across midnight works in the day it got it. A duplicate anywhere
// in the log refuses the upload. When no record is dated today or later, the day has changed:
// the log keeps yesterday's records only, with the upload, rewritten through the backup.
// Otherwise the upload is appended. A recorded upload is flushed to the disk and the log closed;
// after a refusal the log is left open, still held, for the caller to let go.
RecordOutcome RecordUpload(UploadLog& log, const LogPlace& place, const Upload& upload,
                           const std::function<DateStamps()>& date_stamps);

enum class RemoveOutcome {
  kRemoved,           // every record of the upload's FileName and Conference is gone
  kNotInLog,          // the log held none: rewritten all the same, unchanged
  kLogNotFound,       // the log could not be opened
  kBackupNotCreated,  // the backup could not be created: the log is unchanged
};

// Removes `upload` from the log at `place` through `log`, rewritten through the backup after an
// unfinished rewrite is completed. The log is closed afterwards, unless the backup could not be
// created.
RemoveOutcome RemoveUpload(UploadLog& log, const LogPlace& place, const Upload& upload);

}  // namespace vexa
