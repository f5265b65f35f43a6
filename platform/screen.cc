#include "platform/screen.h"

namespace vexa {}  // namespace vexa
