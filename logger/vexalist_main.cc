// VEXALIST, the upload logger: check.bat calls it after every upload as
// "VEXALIST <conference> <filename>" to record the upload, or with "-d" to remove it again.
#include <string>

#include "door/activity_log.h"
#include "door/door.h"
#include "door/text.h"
#include "logger/upload_rules.h"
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
// Names the file under home_dir as it is set, not the HostPath form that the log is opened by.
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

// The switch counts only as the third argument and in either case: "-d" becomes "-D" and matches,
// while anything else there leaves remove false and the upload is recorded.
CommandLine ReadCommandLine() { return CommandLine{Arg(1), Arg(2), UpperStr(Arg(3)) == "-D"}; }

// Never returns, which is why the switch cases in Record and Remove that call it need no break and
// RunLogger needs no else after its range check. EndRun gets 0 here for refusals and failures
// alike.
[[noreturn]] void StopWith(const std::string& message) {
  NoteMessage(message);
  ShowBanner(kTitle, kCredit);
  PrintLine(message);
  EndRun(0);
}

// Prints nothing when the upload is recorded; only a refusal or a failure shows the banner and a
// message, through StopWith.
void Record(const LogPlace& place, const Upload& upload) {
  // Held until the run ends: a refusal's message is printed while the log is still ours.
  UploadLog log;
  switch (RecordUpload(log, place, upload, [] { return ComputeDateStamps(); })) {
    case RecordOutcome::kRecorded:
      NoteOutcome("recorded");
      return;
    case RecordOutcome::kDuplicate:
      NoteOutcome("duplicate refused");
      StopWith(std::string(kDuplicate));
    case RecordOutcome::kLogNotCreated:
      StopWith(CantCreate(kUploadLogName));
    case RecordOutcome::kBackupNotCreated:
      StopWith(CantCreate(kUploadLogBackupName));
  }
}

void Remove(const CommandLine& command, const LogPlace& place, const Upload& upload) {
  ShowBanner(kTitle, kCredit);
  // Shows the typed name in capitals, cut to 12 characters, so "longfilename.zip" appears as
  // "LONGFILENAME". Matching in the log uses upload.file_name instead, the normalised form.
  PrintLine(Deleting(UpperStr(command.file_name.substr(0, 12)), command.conference));
  UploadLog log;
  switch (RemoveUpload(log, place, upload)) {
    case RemoveOutcome::kRemoved:
      NoteOutcome("removed");
      return;
    // The screen shows just the "Deleting" line in this case too; the difference from a real
    // removal is in the noted outcome.
    case RemoveOutcome::kNotInLog:
      NoteOutcome("not in the log");
      return;
    case RemoveOutcome::kLogNotFound:
      StopWith(CantFindLog());
    case RemoveOutcome::kBackupNotCreated:
      StopWith(CantCreate(kUploadLogBackupName));
  }
}

void RunLogger() {
  const CommandLine command = ReadCommandLine();
  NoteFileName(UpperStr(command.file_name));
  Door().settings.first_switch_index = 10;
  DoorInit();
  SetShareMode(true, false);

  // A missing filename also leads here, so "VEXALIST 5" gets the usage text before its conference
  // number is looked at.
  if (command.conference == "-?" || command.conference == "/?" || command.file_name.empty()) {
    // Set after DoorInit so that it overrides whatever the setting was by then, for the usage
    // text.
    Door().settings.ansi_enabled = true;
    NoteMessage(kUsage1);
    ShowBanner(kTitle, kCredit);
    PrintLine(kUsage1);
    PrintLine(kUsage2);
    PrintText("\r\n");
    PrintLine(kUsage3);
    EndRun(0);
  }
  // Kept as an int until the range check has passed, so the narrowing to int16_t below cannot
  // change the value: 200 goes on, 201 stops.
  int conference = ConferenceNumberOf(command.conference);
  if (conference < 1 || conference > 200) StopWith(IllegalConference(command.conference));
  const Upload upload{static_cast<std::int16_t>(conference), NormaliseFileName(command.file_name)};
  const std::string& home = Door().settings.home_dir;
  // Built after SetShareMode, because CurrentShareMode is copied into the place here and used for
  // every open of the log and its backup.
  const LogPlace place{HostPath(home + std::string(kUploadLogName)),
                       HostPath(home + std::string(kUploadLogBackupName)), CurrentShareMode()};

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
