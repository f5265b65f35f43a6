// Small file-system facts the door environment needs beyond shared and text files.
#pragma once

#include <string>

namespace vexa {

// True when `host_path` names an existing entry that is not a directory.
bool IsExistingNonDirectory(const std::string& host_path);

// The program's own path as the OS reports it (the executable's full path), else `argv0`.
std::string ProgramPath(const char* argv0);

}  // namespace vexa
