// The caller's port of a run that is not local: opened at start-up from what the node files say,
// shut at exit leaving the caller connected.
#pragma once

#include "door/door_state.h"

namespace vexa {

// Opens the caller's line the node files name (FOSSIL or COM port, a non-standard port's IRQ
// and base address) with flow control, DTR and RTS raised. A port that cannot be opened ends
// the run with its status ("Failed to open port..."), a missing carrier with 99 when carrier
// checking is on.
void OpenDoorPort(DoorState& door);

// Drains what is still going out while the carrier holds, discards the input and closes the
// line with DTR kept up, so that the BBS gets the caller back. Nothing for a local run.
void ShutDownPort(DoorState& door);

// Closes a line that the exit handling did not get to shut (a failure writing a node file back,
// the caller or a stop ending the failure report), without waiting for its output: the BBS gets
// its line back as it lent it on every way out.
void CloseLineLeftOpen(DoorState& door);

}  // namespace vexa
