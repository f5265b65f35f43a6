#include "platform/text_file.h"

namespace vexa {}  // namespace vexa
