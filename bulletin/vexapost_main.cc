// VEXAPOST, the bulletin maker: "VEXAPOST <conference> [-C]" writes VEXA-<conference>.ANS and
// VEXA-<conference>.ASC into the BBS home directory, listing the conference's uploads of today
// (and, when VEXAPOST.INI says so, of yesterday).
#include <string>

#include "bulletin/bulletin_settings.h"
#include "bulletin/compose.h"
#include "bulletin/listed_records.h"
#include "door/activity_log.h"
#include "door/caller_port.h"
#include "door/conference.h"
#include "door/door.h"
#include "door/text.h"
#include "platform/dos_error.h"
#include "platform/dos_path.h"
#include "platform/text_file.h"
#include "uploadlog/upload_log.h"

namespace vexa {
namespace {

constexpr std::string_view kTitle = "Make VEXA bull v1.1";
constexpr std::string_view kCredit = "Linux port of the Vexarium tools";

const DoorProgram kProgram{21, AtColorVariant::kBulletinMaker,
                           " Valid command line switches for all doors written with PCEKiT "
                           "Version 2.66"};

constexpr std::string_view kUsage = "  |07Usage: VEXAPOST [conferencenumber] <-C>";
constexpr std::string_view kNoSettings = "  |07Can not find VEXAPOST.INI";

std::string IllegalConference(const std::string& typed) {
  return "  |07Illegal conferencenumber (" + typed + ")! Valid: 1-200! Aborting!";
}
std::string CantCreateBulletins(const std::string& typed) {
  return "  |07Can not create VEXA-" + typed + ".ANS and .ASC Aborting!";
}
std::string CantOpenLog() {
  return "  |07Can not open " + Door().settings.home_dir + std::string(kUploadLogName) +
         "! Aborting!";
}
std::string Creating(const std::string& typed) {
  return "  |07Creating " + Door().settings.home_dir + "VEXA-" + typed + ".ANS/ASC...";
}

constexpr std::string_view kSettingsFile = "VEXAPOST.INI";
constexpr int kBulletinAttempts = 51;

class TextFileBulletin : public BulletinFile {
 public:
  explicit TextFileBulletin(TextFileWriter& file) : file_(file) {}
  void Write(std::string_view bytes) override { file_.Write(bytes); }
  void Close() override { file_.Close(); }

 private:
  TextFileWriter& file_;
};

// The directory part of a host path, where the bulletins stand.
std::string DirectoryOf(const std::string& host_path) {
  const std::size_t slash = host_path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : host_path.substr(0, slash);
}

[[noreturn]] void StopWith(std::string_view message) {
  NoteMessage(message);
  ShowBanner(kTitle, kCredit);
  PrintLine(message);
  EndRun(0);
}

// Creates both bulletins, each until it is created; false when either still fails after all
// attempts.
bool CreateBulletins(TextFileWriter& ansi, const std::string& ansi_path, TextFileWriter& plain,
                     const std::string& plain_path) {
  for (int attempt = 0; attempt < kBulletinAttempts; ++attempt) {
    if (!ansi.is_open()) ansi.Create(ansi_path);
    if (ansi.is_open() && !plain.is_open()) plain.Create(plain_path);
    if (ansi.is_open() && plain.is_open()) return true;
  }
  return false;
}

void RunBulletinMaker() {
  Door().settings.first_switch_index = 10;
  DoorInit();
  SetShareMode(true, false);
  // The messages' colour codes are always rendered, whatever the caller's terminal said.
  Door().settings.ansi_enabled = true;

  // The command line, read once. The conference is used as typed in the file names and
  // messages: "007" makes VEXA-007.ANS for conference 7.
  const std::string typed = Arg(1);
  const bool search_playpen = UpperStr(Arg(2)) == "-C";
  if (typed == "-?" || typed == "/?") StopWith(kUsage);
  // A number beyond 16 bits is illegal rather than wrapped: 65537 must not list conference 1.
  const int conference = ConferenceNumberOf(typed);
  if (conference < 1 || conference > 200) StopWith(IllegalConference(typed));
  NoteFileName("VEXA-" + typed + ".ANS/.ASC");

  const std::string& home = Door().settings.home_dir;
  TextFileWriter ansi_file;
  TextFileWriter plain_file;
  const std::string ansi_path = ResolveDosPath(home + "VEXA-" + typed + ".ANS");
  if (!CreateBulletins(ansi_file, ansi_path, plain_file,
                       ResolveDosPath(home + "VEXA-" + typed + ".ASC"))) {
    // A bulletin that was created is left empty, as created; the other keeps what it held.
    ansi_file.Close();
    StopWith(CantCreateBulletins(typed));
  }

  // Read only as far as the settings go: a huge file is never taken into memory whole.
  BulletinSettingsReader settings_reader;
  if (!ReadFileInChunks(ResolveDosPath(kSettingsFile), [&settings_reader](std::string_view chunk) {
        settings_reader.Feed(chunk);
        return !settings_reader.Done();
      })) {
    // The BBS finds both bulletins, empty, as the run created them.
    ansi_file.Close();
    plain_file.Close();
    StopWith(kNoSettings);
  }
  const BulletinSettings settings = settings_reader.Result();
  if (settings_reader.CutShort()) {
    NoteDetail("VEXAPOST.INI was read only to its first " +
               std::to_string(BulletinSettingsReader::kMostBytes >> 20) +
               " MiB: it has not ended its fifth setting line by then");
  }

  TextFileBulletin ansi(ansi_file);
  TextFileBulletin plain(plain_file);
  UploadLog log;
  if (log.OpenForReading(ResolveDosPath(home + std::string(kUploadLogName)), CurrentShareMode()) !=
      OpenStatus::kOpened) {
    // A stop that ended the wait for the log ends the run as a stop does, not as a held log.
    EndRunIfStopped(Door());
    if (log.met_no_locks()) NoteDetail(kNoLocksNote);
    NoteMessage(CantOpenLog());
    ShowBanner(kTitle, kCredit);
    PrintLine(CantOpenLog());
    // The BBS shows the bulletins all the same: leave them with an empty list.
    WriteEmptyBulletins(ansi, plain);
    EndRun(0);
  }
  ComposeRequest request;
  request.conference = static_cast<std::int16_t>(conference);
  // Read once the log is ours, as the logger does, so both agree on the day of the log's moment.
  const DateStamps stamps = ComputeDateStamps();
  request.today_stamp = stamps.today;
  request.yesterday_stamp = stamps.yesterday;
  request.search_playpen = search_playpen;
  request.settings = settings;
  request.colours = AnsiColoursOf(request.settings);

  // The records this bulletin lists are taken while the log is held; then the log is closed,
  // so that loggers on other nodes are not kept waiting while the files are looked up.
  // Where $TMPDIR cannot hold them, the records go beside the bulletins, then into memory.
  ListedRecords listed(DirectoryOf(ansi_path));
  std::uint64_t records = 0;
  try {
    records = TakeListedRecords(log, request, listed);
  } catch (const RunTimeFailure&) {
    // A torn log: the banner and the line the run began come before the failure report.
    log.Close();
    ShowBanner(kTitle, kCredit);
    PrintLine(Creating(typed));
    throw;
  }
  log.Close();

  ShowBanner(kTitle, kCredit);
  PrintLine(Creating(typed));

  // Looked up as the door's lookups are, in the mode SetShareMode(true, false) chose.
  HomeLookups lookups(Door().conferences, home, CurrentShareMode());
  const std::uint64_t names = ComposeBulletins(request, listed, records, lookups, ansi, plain);
  NoteOutcome("bulletin written with " + std::to_string(names) + (names == 1 ? " name" : " names"));
  // A run that fails meanwhile says it in its failure report instead.
  if (Door().conferences.held != 0) NoteDetail(ConferenceHeldNote(Door().conferences.held));
}

}  // namespace
}  // namespace vexa

int main(int argc, char** argv) {
  return vexa::RunDoor(vexa::kProgram, argc, argv, &vexa::RunBulletinMaker);
}
