// The one way out of a door run: EndRun throws DoorEnd, which RunDoor catches, so that every end
// of a run passes DoorExit.
#pragma once

namespace vexa {

struct DoorEnd {
  int exit_code;
};

// Ends the run with `exit_code`; DoorExit runs on the way out.
[[noreturn]] inline void EndRun(int exit_code) { throw DoorEnd{exit_code}; }

}  // namespace vexa
