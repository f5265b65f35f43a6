// The door run: its one set of door state, as the BBS's doors have (tests start a fresh one with
// StartDoorRun), start-up and exit handling, and the calls the programs make on the run's
// state. The jobs behind them take the state as a parameter: node_files.h, caller_port.h,
// output.h, banner.h, failure_report.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "door/door_state.h"
#include "door/run_end.h"

namespace vexa {

// The run's door state.
DoorState& Door();

// Starts a fresh door state for a run of `program` with these arguments (argv[0] first).
void StartDoorRun(const DoorProgram& program, std::vector<std::string> args);

// Runs a door program's body from start-up to exit code: every end of the run (the body's
// return, EndRun, a run-time failure, running out of memory) goes through DoorExit exactly once.
int RunDoor(const DoorProgram& program, int argc, char** argv, void (*body)());

// The argument at `index` (1-based, as ParamStr), empty when absent.
const std::string& Arg(int index);

void DoorInit();
// Chooses the open mode of every later open of a record file.
void SetShareMode(bool allow_read, bool allow_write);
ShareMode CurrentShareMode();

// Message output: translation, the caller, the local screen. Ends the run with 99 when the
// caller's carrier is gone and carrier checking is on.
void PrintLine(std::string_view text);
void PrintText(std::string_view text);
void NewLine();
void SetColor(int foreground, int background);
// Writes to the local screen only.
void WriteLocal(std::string_view text);
void ShowBanner(std::string_view title, std::string_view credit);
// Clears the caller's screen (unless local) and the local screen.
void ClearScreen();

bool FileExists(std::string_view dos_path);

// The caller's minutes left now.
std::int16_t MinutesLeft();

// The activity notes of the run's door state (activity_log.h).
void NoteFileName(std::string_view name);
void NoteOutcome(std::string_view outcome);
void NoteMessage(std::string_view message);
void NoteDetail(std::string_view detail);

// Looks conference n up in the home's CONFER.CFG (conference.h), in the mode SetShareMode(true,
// false) chooses; the record in force is door.conferences.current.
void LookupConference(DoorState& door, std::uint8_t n);
// The same on the run's door state, and the record in force there.
void LookupConference(std::uint8_t n);
const ConferenceRecord& CurrentConference();

// Writes "\r\n" + text + bell, "Error code: " + code, to the local screen only, and ends the
// run with `code`.
[[noreturn]] void ExitWithError(int code, std::string_view text);

// Exit handling: writes the node files back, prints the run-time failure report, shuts the port
// and restores the local screen; returns the run's exit code. `failure_code` is the run-time
// failure the run is ending with, or -1.
int DoorExit(int exit_code, int failure_code);

}  // namespace vexa
