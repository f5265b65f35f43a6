/*
 * Answers two questions about paths: whether something other than a directory stands at one, and
 * where the running executable lies.
 */
#include "platform/file_system.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system_calls.h"

namespace vexa {

bool IsExistingNonDirectory(const std::string& host_path) {
  struct stat info {};
  return Sys().stat(host_path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::string ProgramPath(const char* argv0) {
  char buffer[PATH_MAX];
  ssize_t length = Sys().readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink writes no ending NUL, so the returned length bounds the string.
  if (length > 0) return std::string(buffer, static_cast<std::size_t>(length));
  return argv0 != nullptr ? std::string(argv0) : std::string();
}

}  // namespace vexa
