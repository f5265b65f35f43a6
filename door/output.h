// Message output of a door run: colour codes and macros translated, the text sent to the caller
// (unless the run is local) and written to the local screen.
#pragma once

#include <string_view>

#include "door/door_state.h"

namespace vexa {

// Translates and prints a text, cut to 255 characters, with or without a line end. Ends the
// run with 99 when the caller's carrier is gone and carrier checking is on.
void PrintLine(DoorState& door, std::string_view text);
void PrintText(DoorState& door, std::string_view text);
void NewLine(DoorState& door);
// Sets the colours on the caller's and the local screen when the caller takes ANSI.
void SetColor(DoorState& door, int foreground, int background);
// Writes to the local screen only.
void WriteLocal(DoorState& door, std::string_view text);
// Clears the caller's screen (unless local) and the local screen.
void ClearScreen(DoorState& door);

// Writes "\r\n" + text + bell, "Error code: " + code, to the local screen only, and ends the
// run with `code`.
[[noreturn]] void ExitWithError(DoorState& door, int code, std::string_view text);

}  // namespace vexa
