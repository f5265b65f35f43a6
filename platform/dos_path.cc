#include "platform/dos_path.h"

namespace vexa {}  // namespace vexa
