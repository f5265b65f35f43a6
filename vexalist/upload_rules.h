// The upload logger's rules over the log: recording an upload (a duplicate refused, the log cut
// to yesterday's records when the day has changed) and removing one. They say what happened;
// the program turns that into its messages and activity notes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "uploadlog/upload_log.h"

namespace vexa {

// The log and the name of a rewrite's new log, as host paths, and the mode every open of them
// uses.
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

// What a run met in the log beyond its own job, for the sysop.
struct LogNotes {
  LogTail settled = LogTail::kNone;  // an earlier run's rewrite, finished or cut away
  std::string today;                 // the run's today, once the log was held
  std::string later_date;            // the first record dated after today: a clock off
  std::uint64_t cut_later = 0;       // records dated after today that the day change cut
};

enum class RecordOutcome {
  kRecorded,
  kDuplicate,      // the log holds the upload's FileName in its Conference: nothing written
  kLogNotCreated,  // the log could neither be opened nor created
};

// Records `upload` in the log at `place` through `log`, in these steps: open the log, or create
// it when it is missing (joining the log another logger created in the same instant); settle a
// rewrite an earlier run left cut short; only then read the date stamps from `date_stamps`, so
// that a run that waited for the log across midnight works in the day it got it; refuse a
// duplicate anywhere in the log; when no record is of today (or tomorrow, a clock ahead), cut
// the log to yesterday's records and the upload in one rewrite; otherwise append. A recorded
// upload is flushed to the disk and the log closed; after a refusal the log is left open, still
// held, for the caller to close (before it says anything to the caller).
RecordOutcome RecordUpload(UploadLog& log, const LogPlace& place, const Upload& upload,
                           const std::function<DateStamps()>& date_stamps,
                           LogNotes* notes = nullptr);

enum class RemoveOutcome {
  kRemoved,     // every record of the upload's FileName and Conference is gone
  kNotInLog,    // the log held none: rewritten all the same, unchanged
  kLogNotFound  // the log could not be opened
};

// Removes `upload` from the log at `place` through `log`, after an interrupted rewrite is
// settled. The log is closed afterwards.
RemoveOutcome RemoveUpload(UploadLog& log, const LogPlace& place, const Upload& upload,
                           LogNotes* notes = nullptr);

}  // namespace vexa
