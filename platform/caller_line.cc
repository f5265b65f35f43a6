#include "platform/caller_line.h"

namespace vexa {}  // namespace vexa
