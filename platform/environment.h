// The program's environment, as DOS gave it: names looked up in upper case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexa {

// The value of environment variable `name`, or nothing when it is not set.
std::optional<std::string> GetEnvironment(std::string_view name);

// Sets environment variable `name` for this run and the programs it starts.
void SetEnvironment(const std::string& name, const std::string& value);

}  // namespace vexa
