// The run's life: its one door state, start-up (switches, home directory, node files, port),
// the way out through DoorExit, and the run-state entry points the programs call. The jobs
// themselves are in node_files, caller_port, output, banner and failure_report, each given the
// state it works on.
#include "door/door.h"

#include <new>

#include "door/activity_log.h"
#include "door/banner.h"
#include "door/caller_port.h"
#include "door/color_codes.h"
#include "door/conference.h"
#include "door/failure_report.h"
#include "door/node_files.h"
#include "door/output.h"
#include "door/switches.h"
#include "platform/dos_error.h"
#include "platform/dos_path.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace vexa {
namespace {

// Made by the run's start, not before: a door state is some 20 KiB to clear.
std::unique_ptr<DoorState>& State() {
  // The pointer starts null and outlives every run. StartDoorRun swaps in a new state, which
  // destroys the old one, so a reference taken from Door() before that call must not be used after
  // it.
  static std::unique_ptr<DoorState> state;
  return state;
}

void FindHomeDir(DoorSettings& settings) {
  // Unset and empty are treated alike: home_dir stays empty and gets no separator, since a lone
  // one would name the root.
  std::string home = GetEnvironment("PCEXPRESS").value_or("");
  if (!home.empty() && home.back() != '\\' && home.back() != '/') {
    // A Linux-style value gets "/" so messages read naturally; a DOS-style one "\" as on DOS.
    bool linux_style = home.find('/') != std::string::npos && home.find('\\') == std::string::npos;
    // "/srv/bbs" becomes "/srv/bbs/", while "bbs", with no separator to judge by, counts as
    // DOS-style and becomes "bbs\".
    home += linux_style ? '/' : '\\';
  }
  // Not cut at DOS's 79 characters: on Linux a cut path names another directory.
  settings.home_dir = home;
}

// Returns only when the switch pass produced neither help nor an error. The note is made before
// EndRun because RunDoor writes the activity line once the body has ended.
void HandleSwitchOutcome(DoorState& door, const SwitchOutcome& outcome) {
  if (outcome.kind == SwitchOutcome::Kind::kHelp) {
    NoteOutcome(door.activity, "switch help shown");
    WriteLocal(door, SwitchHelpText(door.program.help_version_line));
    EndRun(0);
  }
  if (outcome.kind == SwitchOutcome::Kind::kError) {
    NoteMessage(door.activity, SwitchErrorText(outcome.error_number));
    WriteLocal(door, SwitchErrorText(outcome.error_number));
    EndRun(outcome.error_number);
  }
}

}  // namespace

DoorState& Door() {
  if (!State()) State() = std::make_unique<DoorState>();
  return *State();
}

void StartDoorRun(const DoorProgram& program, std::vector<std::string> args) {
  // make_unique value-initialises the state, which is what zeroes the two node file arrays that
  // have no initialisers.
  State() = std::make_unique<DoorState>();
  State()->program = program;
  State()->args = std::move(args);
}

int RunDoor(const DoorProgram& program, int argc, char** argv, void (*body)()) {
  IgnoreRunSignals();
  // A termination signal is only noted; the door's next wait or output ends the run here.
  ForgetStopSignals();
  // Catching starts only after old notes are dropped, so a signal left from an earlier run in this
  // process cannot end this one.
  CatchStopSignals();
  std::vector<std::string> args;
  // args[0] must exist even when argc is 0, because the switches and Arg count from 1.
  args.emplace_back(argc > 0 && argv[0] != nullptr ? argv[0] : "");
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  StartDoorRun(program, std::move(args));
  // Set after StartDoorRun, whose fresh state has the flag off; set earlier it would be lost.
  State()->program_path_pending = true;
  Door().screen.SetRenderer(MakeStdoutRenderer());

  int exit_code = 0;
  // -1 means no run-time failure; DoorExit prints its report for any value from 0 up.
  int failure_code = -1;
  try {
    body();
  } catch (const DoorEnd& end) {
    exit_code = end.exit_code;
  } catch (const RunTimeFailure& failure) {
    failure_code = failure.code();
    exit_code = failure_code;
  } catch (const std::bad_alloc&) {
    failure_code = kHeapOverflow;
    exit_code = failure_code;
  }
  // Only a run that reached DoorInit is armed. DoorExit disarms first, so a body that already
  // called it does not go through it twice.
  if (Door().exit_armed) exit_code = DoorExit(exit_code, failure_code);
  // DoorExit returns before ShutDownPort when the write-back fails or the run ends during the
  // report, so the line can still be open here.
  CloseLineLeftOpen(Door());
  // The path is passed as a function, so a pending look-up is made only if the callee asks for it.
  // The exit code is cut to one byte: 256 gives 0 and -1 gives 255.
  WriteActivityLine(Door().activity, Door().settings.node_number,
                    [] { return RunProgramPath(Door()); }, Arg(1), exit_code & 0xFF, failure_code);
  Door().screen.Finish();
  return exit_code & 0xFF;
}

const std::string& RunProgramPath(DoorState& door) {
  if (door.args.empty()) door.args.emplace_back();
  if (door.program_path_pending) {
    door.args[0] = ProgramPath(door.args[0].c_str());
    // Cleared once the result is stored in args[0], so later calls return it without another
    // look-up.
    door.program_path_pending = false;
  }
  return door.args[0];
}

const std::string& Arg(int index) {
  // Static because a reference is returned; a local string would be gone by the time the caller
  // read it.
  static const std::string kEmpty;
  const auto& args = Door().args;
  if (index < 0 || static_cast<std::size_t>(index) >= args.size()) return kEmpty;
  return args[static_cast<std::size_t>(index)];
}


void DoorInit() {
  DoorState& door = Door();
  DoorSettings& settings = door.settings;
  // Armed before the switches are read, so a run ended by switch help or a switch error also
  // restores the screen through DoorExit.
  door.exit_armed = true;
  settings.start_text_attr = door.screen.attribute();
  settings.start_text_mode = door.screen.text_mode();

  HandleSwitchOutcome(
      door, ApplySwitchPass(door.args, settings.first_switch_index, SwitchPass::kFirst, settings));
  FindHomeDir(settings);
  LoadNodeFiles(door);
  HandleSwitchOutcome(
      door, ApplySwitchPass(door.args, settings.first_switch_index, SwitchPass::kSecond, settings));

  // Tested after both switch passes, so no switch can leave the door in remote mode without both
  // node files. A port is therefore opened only when both were loaded.
  if (!settings.door_info_loaded || !settings.bbs_config_loaded) settings.local_mode = true;
  if (settings.local_mode) {
    settings.carrier_check = false;
  } else {
    OpenDoorPort(door);
  }
  if (!settings.bbs_config_loaded) {
    // Complete sequences: a bare "\e[0;37" would swallow the next character on the caller's
    // terminal.
    door.bbs_colors = {ColorText(7) + "m", ColorText(9) + "m", ColorText(15) + "m",
                       ColorText(1) + "m"};
  }
}

void SetShareMode(bool allow_read, bool allow_write) {
  Door().share_mode = ShareModeFor(allow_read, allow_write);
}

ShareMode CurrentShareMode() { return Door().share_mode; }

void PrintLine(std::string_view text) { PrintLine(Door(), text); }
void PrintText(std::string_view text) { PrintText(Door(), text); }
void NewLine() { NewLine(Door()); }
void SetColor(int foreground, int background) { SetColor(Door(), foreground, background); }
void WriteLocal(std::string_view text) { WriteLocal(Door(), text); }
void ShowBanner(std::string_view title, std::string_view credit) {
  ShowBanner(Door().screen, title, credit);
}
void ClearScreen() { ClearScreen(Door()); }

bool FileExists(std::string_view dos_path) {
  return IsExistingNonDirectory(ResolveDosPath(dos_path));
}


std::int16_t MinutesLeft() { return MinutesLeft(Door().settings); }

void NoteFileName(std::string_view name) { NoteFileName(Door().activity, name); }
void NoteOutcome(std::string_view outcome) { NoteOutcome(Door().activity, outcome); }
void NoteMessage(std::string_view message) { NoteMessage(Door().activity, message); }
void NoteDetail(std::string_view detail) { NoteDetail(Door().activity, detail); }

void LookupConference(DoorState& door, std::uint8_t n) {
  // The mode set here stays in force after the look-up, for later opens as well.
  door.share_mode = ShareModeFor(true, false);
  LookupConference(door.conferences, door.settings.home_dir, door.share_mode, n);
}
void LookupConference(std::uint8_t n) { LookupConference(Door(), n); }
const ConferenceRecord& CurrentConference() { return Door().conferences.current; }

void ExitWithError(int code, std::string_view text) { ExitWithError(Door(), code, text); }

// The order matters: node files first, then the report while the line is still open, then the
// port, and the local screen last.
int DoorExit(int exit_code, int failure_code) {
  DoorState& door = Door();
  door.exit_armed = false;
  try {
    WriteBackNodeFiles(door);
  } catch (const RunTimeFailure& failure) {
    // A failed write-back replaces the exit code with its own and skips the report.
    return failure.code();
  }
  if (failure_code >= 0) {
    try {
      PrintRunTimeFailureReport(door, failure_code);
    } catch (const DoorEnd& end) {
      return end.exit_code;  // the caller hung up during the report
    }
    // A failure that was reported in full exits with 0: DoorExit(100, 100) returns 0, while
    // RunDoor still passes 100 to the activity line as the failure code.
    exit_code = 0;
  }
  ShutDownPort(door);
  if (door.screen.text_mode() != door.settings.start_text_mode) {
    door.screen.SetTextMode(door.settings.start_text_mode);
  }
  door.screen.SetAttribute(door.settings.start_text_attr);
  return exit_code;
}

}  // namespace vexa
