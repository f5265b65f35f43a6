// The BBS macros of messages ("@USERNAME@" and 35 more), filled from the node files, BBS.DAT,
// CONFER.CFG and the clock.
#pragma once

#include <string>
#include <string_view>

#include "door/door_state.h"

namespace vexa {

// Replaces macros from the start of the text as long as every "@" found next opens a known
// macro; stops at the first "@" that does not, leaving it and the rest as they are.
// Values come from `door`'s node files and conference lookups, BBS.DAT and the clock. A @CLS@
// calls `clear_screen` at once (the output's ClearScreen: the output stands above the macros).
std::string ExpandMacros(DoorState& door, std::string_view text,
                         void (*clear_screen)(DoorState& door));

}  // namespace vexa
