// The door environment: start-up, home directory, message output to the local screen and the
// caller, the node files, exit handling and the run-time failure report. One set of door state
// per run, as the BBS's doors have; tests start a fresh one with StartDoorRun.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/color_codes.h"
#include "platform/caller_line.h"
#include "platform/screen.h"
#include "platform/shared_file.h"

namespace vexa {

// Door information record, PCEDOOR.DA<node>: 1704 bytes, the BBS's layout. Fixed offsets:
//   1306  1  COM port, 1 to 8
//   1317  2  caller's minutes left, signed 16-bit little-endian
//   1319  1  non-zero when the caller uses ANSI
//   1383  1  non-zero when the BBS runs the door for the local console
//   1384  1  port type; 3 is the FOSSIL driver
// The macros read further fields: docs/node-files.md.
inline constexpr std::size_t kDoorInfoSize = 1704;
inline constexpr std::size_t kDoorInfoComPort = 1306;
inline constexpr std::size_t kDoorInfoMinutesLeft = 1317;
inline constexpr std::size_t kDoorInfoAnsi = 1319;
inline constexpr std::size_t kDoorInfoLocal = 1383;
inline constexpr std::size_t kDoorInfoPortType = 1384;

// BBS configuration record, EXPRESS.CF<node>: 15211 bytes. Fixed offsets:
//   1920  4 x 11  BbsColors 1 to 4: a length byte and up to 10 characters each
//   5053  1       IRQ of a non-standard COM port, 0 for the standard one
//   5054  2       base address of a non-standard COM port, little-endian, 0 for the standard one
inline constexpr std::size_t kBbsConfigSize = 15211;
inline constexpr std::size_t kBbsConfigColors = 1920;
inline constexpr std::size_t kBbsConfigColorSize = 11;
inline constexpr std::size_t kBbsConfigIrq = 5053;
inline constexpr std::size_t kBbsConfigBaseAddress = 5054;

// What differs between the two programs' door environments.
struct DoorProgram {
  int node_file_attempts = 21;  // 21 in VEXAPOST, 101 in VEXALIST
  AtColorVariant at_colors = AtColorVariant::kBulletinMaker;
  std::string_view help_version_line;  // the help screen's second line
};

struct DoorSettings {
  std::uint8_t first_switch_index = 1;
  std::uint8_t node_number = 0;
  std::string home_dir;
  bool ansi_enabled = false;
  bool local_mode = true;
  bool carrier_check = true;
  bool quiet_mode = false;
  bool time_tracking = true;
  bool direct_screen_writes = true;
  bool door_info_loaded = false;
  bool bbs_config_loaded = false;
  std::int16_t time_left_at_start = 0;
  int start_hour = 0;
  int start_minute = 0;
  std::uint8_t start_text_attr = 0x07;
  int start_text_mode = 3;
};

struct DoorState {
  DoorProgram program;
  std::vector<std::string> args;  // args[0] is the program's path
  DoorSettings settings;
  std::array<unsigned char, kDoorInfoSize> door_info{};
  std::array<unsigned char, kBbsConfigSize> bbs_config{};
  std::string door_info_path;  // host paths of the node files, resolved once at start-up
  std::string bbs_config_path;
  std::array<std::string, 4> bbs_colors;  // inserted by |51 to |54 and @X91 to @X94
  ShareMode share_mode = ShareMode::kDenyWrite;
  Screen screen;
  std::unique_ptr<CallerLine> line;  // present while the caller's port is open
  bool exit_armed = false;
};

// The run's door state.
DoorState& Door();

// Starts a fresh door state for a run of `program` with these arguments (argv[0] first).
void StartDoorRun(const DoorProgram& program, std::vector<std::string> args);

// Runs a door program's body from start-up to exit code: every end of the run (the body's
// return, EndRun, a run-time failure, running out of memory) goes through DoorExit exactly once.
int RunDoor(const DoorProgram& program, int argc, char** argv, void (*body)());

// Ends the run with `exit_code`; DoorExit runs on the way out.
[[noreturn]] void EndRun(int exit_code);

// The argument at `index` (1-based, as ParamStr), empty when absent; and their count.
const std::string& Arg(int index);
int ArgCount();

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
// The host path for a file named by a DOS path (HomeDir + name and the like).
std::string HostPath(std::string_view dos_path);

std::int16_t MinutesLeft();
// The minutes-left rule on given clock readings.
std::int16_t MinutesLeftAt(std::int16_t time_left_at_start, int start_hour, int start_minute,
                           int now_hour, int now_minute);

// Writes "\r\n" + text + bell, "Error code: " + code, to the local screen only, and ends the
// run with `code`.
[[noreturn]] void ExitWithError(int code, std::string_view text);

// The run-time failure report's error line for `code`.
std::string ErrorLineText(std::uint8_t code);

// Exit handling; returns the run's exit code. `failure_code` is the run-time failure the run
// is ending with, or -1.
int DoorExit(int exit_code, int failure_code);

}  // namespace vexa
