// Door switches: from argument FirstSwitchIndex on, "-X" or "/X" overrides what the node files
// say. Read in two passes, one before and one after the node files are loaded.
#pragma once

#include <string>
#include <vector>

#include "door/door_settings.h"

namespace vexa {

enum class SwitchPass { kFirst, kSecond };

struct SwitchOutcome {
  enum class Kind { kDone, kHelp, kError } kind = Kind::kDone;
  int error_number = 0;  // 1: wrong form, 2: bad -N value
};

// Applies one pass's switches among args[first_index..] (args[0] is the program) to
// `settings`. Stops at the first help request or error.
SwitchOutcome ApplySwitchPass(const std::vector<std::string>& args, int first_index,
                              SwitchPass pass, DoorSettings& settings);

// The help screen's and the bad-switch report's lines, each ending with CR LF.
std::string SwitchHelpText(std::string_view version_line);
std::string SwitchErrorText(int number);

}  // namespace vexa
