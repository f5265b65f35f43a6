// The run-time failure report: what the door kit printed, to the caller and the local screen,
// when a run ended by a run-time failure.
#pragma once

#include <cstdint>
#include <string>

#include "door/door_state.h"

namespace vexa {

// The report's error line for `code`: "  I/O ERROR: Disk write error" for 101.
std::string ErrorLineText(std::uint8_t code);

// Prints the whole report for `code` on a cleared screen; when lookups of the run found
// CONFER.CFG held, the report says so beneath its error line, and so does the activity line.
// Ends the run with 99 when the caller's carrier is gone meanwhile.
void PrintRunTimeFailureReport(DoorState& door, int code);

}  // namespace vexa
