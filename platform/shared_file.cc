#include "platform/shared_file.h"

namespace vexa {}  // namespace vexa
