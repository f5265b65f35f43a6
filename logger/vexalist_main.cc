// VEXALIST, the upload logger: check.bat calls it after every upload as
// "VEXALIST <conference> <filename>" to record the upload, or with "-d" to remove it again.
#include <string>

#include "door/activity_log.h"
#include "door/door.h"
#include "door/text.h"
#include "uploadlog/upload_log.h"

namespace vexa {
namespace {

constexpr std::string_view kTitle = "Vexarium v1.0";
constexpr std::string_view kCredit = "Upload logger for Linux BBSes";

const DoorProgram kProgram{101, AtColorVariant::kUploadLogger,
                           " Valid command line switches for all doors written with PCEKiT V2.66"};

constexpr std::string_view kUsage1 =
    "  @X07Usage: VEXALIST [conferencenumber] [filename] to add a file!";
constexpr std::string_view kUsage2 =
    "  or   : VEXALIST [conferencenumber] [filename] [-d] to delete a file!";
constexpr std::string_view kUsage3 = "  E.g. : VEXALIST %4 %2 (in the top of your check.bat)";
constexpr std::string_view kDuplicate = "  @X07File already exists in database! Aborting...";

std::string IllegalConference(const std::string& typed) {
  return "  @X07Illegal conferencenumber (" + typed + ")! Valid: 1-200! Aborting!";
}
std::string CantCreate(std::string_view name) {
  return "  @X07Can't create " + Door().settings.home_dir + std::string(name) + "! Aborting...";
}
std::string CantFindLog() {
  return "  @X07Can't find " + Door().settings.home_dir + std::string(kUploadLogName) +
         "! Aborting...";
}
std::string Deleting(const std::string& name, const std::string& conference) {
  return "  @X07Deleting " + name + " from conference " + conference;
}

struct LoggerRun {
  std::int16_t conference = 0;
  std::string file_name;
  std::string log_path;
  std::string backup_path;
};

[[noreturn]] void StopWith(const std::string& message) {
  NoteMessage(message);
  ShowBanner(kTitle, kCredit);
  PrintLine(message);
  EndRun(0);
}

void RecordUpload(const LoggerRun& run) {
  UploadLog log;
  bool log_created = false;
  OpenStatus opened = log.Open(run.log_path, CurrentShareMode());
  if (opened != OpenStatus::kOpened) {
    OpenStatus created = log.Create(run.log_path, CurrentShareMode());
    if (created == OpenStatus::kOpened) {
      log_created = true;
    } else if (opened == OpenStatus::kNotFound &&
               (created == OpenStatus::kExists || created == OpenStatus::kLocked)) {
      // Another logger created the log in the same instant, or locked the one we had just
      // created: its upload goes in there, and ours must join it rather than be lost.
      if (log.Open(run.log_path, CurrentShareMode()) != OpenStatus::kOpened) {
        StopWith(CantCreate(kUploadLogName));
      }
    } else {
      StopWith(CantCreate(kUploadLogName));
    }
  }

  if (!log_created) log.CompleteInterruptedRewrite(run.backup_path, CurrentShareMode());
  // Read only now that the log is ours: a run that waited for it across midnight works in the
  // day it got it, as the run that held it did.
  const DateStamps stamps = ComputeDateStamps();
  const UploadRecord upload{stamps.today, run.conference, run.file_name};
  bool recorded = false;
  if (!log_created) {
    // Any record of today decides, not the last record alone: a node whose clock is behind may
    // have appended an older date after today's records, and must not make the next upload cut
    // them; a later date (this node's clock is behind) never cuts either.
    const LogScan scan = log.ScanForUpload(upload);
    if (scan.duplicate) {
      NoteOutcome("duplicate refused");
      StopWith(std::string(kDuplicate));
    }
    if (!scan.dated_today_or_later) {
      const std::string& yesterday = stamps.yesterday;
      // The upload goes into the rewritten log before it replaces the old one: a run cut short
      // at any instant leaves the old log or the new one with the upload, never the day's cut
      // without it.
      if (log.RewriteThroughBackup(
              run.backup_path, CurrentShareMode(),
              [&yesterday](const RecordView& record) { return record.date() == yesterday; },
              upload) != UploadLog::RewriteResult::kDone) {
        StopWith(CantCreate(kUploadLogBackupName));
      }
      recorded = true;
    }
  }
  if (!recorded) log.Append(upload);
  log.Sync();
  log.Close();
  NoteOutcome("recorded");
}

void RemoveUpload(const LoggerRun& run) {
  std::string typed = Arg(2).substr(0, 12);
  ShowBanner(kTitle, kCredit);
  PrintLine(Deleting(UpperStr(typed), Arg(1)));
  UploadLog log;
  if (log.Open(run.log_path, CurrentShareMode()) != OpenStatus::kOpened) {
    StopWith(CantFindLog());
  }
  log.CompleteInterruptedRewrite(run.backup_path, CurrentShareMode());
  const LoggerRun* r = &run;
  int removed = 0;  // for the activity log
  if (log.RewriteThroughBackup(
          run.backup_path, CurrentShareMode(), [r, &removed](const RecordView& record) {
            const bool keep =
                record.file_name() != r->file_name || record.conference() != r->conference;
            removed += keep ? 0 : 1;
            return keep;
          }) != UploadLog::RewriteResult::kDone) {
    StopWith(CantCreate(kUploadLogBackupName));
  }
  log.Close();
  NoteOutcome(removed > 0 ? "removed" : "not in the log");
}

void RunLogger() {
  NoteFileName(UpperStr(Arg(2)));
  Door().settings.first_switch_index = 10;
  DoorInit();
  SetShareMode(true, false);
  LoggerRun run;

  if (Arg(1) == "-?" || Arg(1) == "/?" || Arg(2).empty()) {
    Door().settings.ansi_enabled = true;
    NoteMessage(kUsage1);
    ShowBanner(kTitle, kCredit);
    PrintLine(kUsage1);
    PrintLine(kUsage2);
    PrintText("\r\n");
    PrintLine(kUsage3);
    EndRun(0);
  }
  int conference = ConferenceNumberOf(Arg(1));
  if (conference < 1 || conference > 200) StopWith(IllegalConference(Arg(1)));
  run.conference = static_cast<std::int16_t>(conference);
  run.file_name = NormaliseFileName(Arg(2));
  run.log_path = HostPath(Door().settings.home_dir + std::string(kUploadLogName));
  run.backup_path = HostPath(Door().settings.home_dir + std::string(kUploadLogBackupName));

  if (UpperStr(Arg(3)) == "-D") {
    RemoveUpload(run);
  } else {
    RecordUpload(run);
  }
}

}  // namespace
}  // namespace vexa

int main(int argc, char** argv) {
  return vexa::RunDoor(vexa::kProgram, argc, argv, &vexa::RunLogger);
}
