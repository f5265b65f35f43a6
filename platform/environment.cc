/*
 * Reads variables as copies and sets them, replacing existing values, through the C library.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace vexa {

std::optional<std::string> GetEnvironment(std::string_view name) {
  // A view need not end in NUL, hence the temporary string.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void SetEnvironment(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace vexa
