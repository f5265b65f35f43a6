// The state of a door run: the program, its command line, its settings, the node files' records,
// the local screen and the caller's line. The parts of the door environment that act on it take
// it as a parameter; door.h gives the run's one instance.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "door/activity_log.h"
#include "door/color_codes.h"
#include "door/conference.h"
#include "door/door_settings.h"
#include "door/node_file_layout.h"
#include "platform/caller_line.h"
#include "platform/screen.h"
#include "platform/shared_file.h"

namespace vexa {

// What differs between the two programs' door environments.
struct DoorProgram {
  int node_file_attempts = 21;  // 21 in VEXAPOST, 101 in VEXALIST
  AtColorVariant at_colors = AtColorVariant::kBulletinMaker;
  std::string_view help_version_line;  // the help screen's second line
};

struct DoorState {
  DoorProgram program;
  std::vector<std::string> args;  // args[0] is the program's path: see RunProgramPath
  // While set, args[0] is the program as started and its path is looked up when first needed:
  // most runs never need it, and the look-up in /proc costs more than any other start-up call.
  bool program_path_pending = false;
  DoorSettings settings;
  // No initialisers of their own: the state is only ever value-initialised (door.cc), which
  // zeroes them once already; a second pass over these 17 KB would be the start-up's largest cost.
  std::array<unsigned char, kDoorInfoSize> door_info;
  std::array<unsigned char, kBbsConfigSize> bbs_config;
  std::string door_info_path;  // host paths of the node files, resolved once at start-up
  std::string bbs_config_path;
  std::array<std::string, 4> bbs_colors;  // inserted by |51 to |54 and @X91 to @X94
  ShareMode share_mode = ShareMode::kDenyWrite;
  Screen screen;
  std::unique_ptr<CallerLine> line;  // present while the caller's port is open
  bool exit_armed = false;
  ConferenceLookups conferences;
  ActivityNotes activity;  // what the run's activity-log line will say
};

// The running program's path, args[0], looked up now if it is still pending.
const std::string& RunProgramPath(DoorState& door);

// The open mode DOS's sharing flags ask for: what other openers may still do.
constexpr ShareMode ShareModeFor(bool allow_read, bool allow_write) {
  return allow_read ? (allow_write ? ShareMode::kDenyNone : ShareMode::kDenyWrite)
                    : (allow_write ? ShareMode::kDenyRead : ShareMode::kDenyReadWrite);
}

}  // namespace vexa
