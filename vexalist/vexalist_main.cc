// VEXALIST, the upload logger: check.bat calls it after every upload as
// "VEXALIST <conference> <filename>" to record the upload, or with "-d" to remove it again.
#include <string>

#include "door/activity_log.h"
#include "door/caller_port.h"
#include "door/door.h"
#include "door/text.h"
#include "vexalist/upload_rules.h"
#include "platform/dos_path.h"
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

// The command line as the BBS gave it: "VEXALIST <conference> <filename> [-d]".
struct CommandLine {
  std::string conference;  // as typed, for the messages
  std::string file_name;   // as typed
  bool remove = false;
};

CommandLine ReadCommandLine() { return CommandLine{Arg(1), Arg(2), UpperStr(Arg(3)) == "-D"}; }

[[noreturn]] void StopWith(const std::string& message) {
  NoteMessage(message);
  ShowBanner(kTitle, kCredit);
  PrintLine(message);
  EndRun(0);
}

// What the run met in the log beyond its job, in the activity log's words.
void NoteWhatTheLogHeld(const LogNotes& notes) {
  if (notes.settled == LogTail::kRewriteToFinish) {
    NoteDetail("finished a rewrite an earlier run left cut short");
  } else if (notes.settled == LogTail::kRewriteToDiscard) {
    NoteDetail("undid a rewrite an earlier run left unfinished");
  }
  if (!notes.later_date.empty()) {
    NoteDetail("a record is dated " + notes.later_date + ", after this node's today " +
               notes.today + ": a clock is off");
  }
  if (notes.cut_later != 0) {
    NoteDetail("the day change cut " + std::to_string(notes.cut_later) +
               (notes.cut_later == 1 ? " record" : " records") + " dated after today");
  }
}

void Record(const LogPlace& place, const Upload& upload) {
  UploadLog log;
  LogNotes notes;
  const RecordOutcome outcome = RecordUpload(
      log, place, upload, [] { return ComputeDateStamps(); }, &notes);
  NoteWhatTheLogHeld(notes);
  switch (outcome) {
    case RecordOutcome::kRecorded:
      NoteOutcome("recorded");
      return;
    case RecordOutcome::kDuplicate:
      NoteOutcome("duplicate refused");
      // Let go before the message: it may wait on the caller's line (flow control, a slow
      // modem), and every other node's upload would wait with it. The refusal wrote nothing.
      log.Close();
      StopWith(std::string(kDuplicate));
    case RecordOutcome::kLogNotCreated:
      // A stop that ended the wait for the log ends the run as a stop does, not as a hung log.
      EndRunIfStopped(Door());
      if (log.met_no_locks()) NoteDetail(kNoLocksNote);
      StopWith(CantCreate(kUploadLogName));
  }
}

void Remove(const CommandLine& command, const LogPlace& place, const Upload& upload) {
  ShowBanner(kTitle, kCredit);
  PrintLine(Deleting(UpperStr(command.file_name.substr(0, 12)), command.conference));
  UploadLog log;
  LogNotes notes;
  const RemoveOutcome outcome = RemoveUpload(log, place, upload, &notes);
  NoteWhatTheLogHeld(notes);
  switch (outcome) {
    case RemoveOutcome::kRemoved:
      NoteOutcome("removed");
      return;
    case RemoveOutcome::kNotInLog:
      NoteOutcome("not in the log");
      return;
    case RemoveOutcome::kLogNotFound:
      EndRunIfStopped(Door());
      if (log.met_no_locks()) NoteDetail(kNoLocksNote);
      StopWith(CantFindLog());
  }
}

void RunLogger() {
  const CommandLine command = ReadCommandLine();
  NoteFileName(UpperStr(command.file_name));
  Door().settings.first_switch_index = 10;
  DoorInit();
  SetShareMode(true, false);

  if (command.conference == "-?" || command.conference == "/?" || command.file_name.empty()) {
    Door().settings.ansi_enabled = true;
    NoteMessage(kUsage1);
    ShowBanner(kTitle, kCredit);
    PrintLine(kUsage1);
    PrintLine(kUsage2);
    PrintText("\r\n");
    PrintLine(kUsage3);
    return;  // the run's plain end: no unwinding to pay for on the usage screen
  }
  int conference = ConferenceNumberOf(command.conference);
  if (conference < 1 || conference > 200) StopWith(IllegalConference(command.conference));
  const Upload upload{static_cast<std::int16_t>(conference), NormaliseFileName(command.file_name)};
  const std::string& home = Door().settings.home_dir;
  const std::string log_path = ResolveDosPath(home + std::string(kUploadLogName));
  // Beside the log, by its exact name: it is only ever a name of this run's own for an instant,
  // so no search of the home for another spelling of it is needed.
  const LogPlace place{
      log_path, log_path.substr(0, log_path.rfind('/') + 1) + std::string(kUploadLogBackupName),
      CurrentShareMode()};

  if (command.remove) {
    Remove(command, place, upload);
  } else {
    Record(place, upload);
  }
}

}  // namespace
}  // namespace vexa

int main(int argc, char** argv) {
  return vexa::RunDoor(vexa::kProgram, argc, argv, &vexa::RunLogger);
}
