// The one way out of a door run: EndRun throws DoorEnd, which RunDoor catches, so that every end
// of a run passes DoorExit.
#pragma once

#include "door/door_state.h"

namespace vexa {

struct DoorEnd {
  int exit_code;
};

// Ends the run with `exit_code`; DoorExit runs on the way out.
[[noreturn]] inline void EndRun(int exit_code) { throw DoorEnd{exit_code}; }

// The exit code of a run ended by a termination signal: 128 + its number, as a shell reports a
// program the signal killed.
inline constexpr int kStoppedExitBase = 128;

// Ends the run when a termination signal has come (SIGTERM, SIGINT, SIGQUIT, and a SIGHUP
// while no caller's line is open; with a line, a SIGHUP is the caller hanging up, which the
// carrier check acts on). Called by every wait and output of the door.
void EndRunIfStopped(DoorState& door);

}  // namespace vexa
