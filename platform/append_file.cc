#include "platform/append_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_open.h"
#include "platform/system_calls.h"

namespace vexa {

bool AppendInOneWrite(const std::string& host_path, std::string_view bytes) {
  // O_NONBLOCK: a FIFO without a reader fails at once instead of holding up the run.
  const int fd = posix::OpenRetryingEintr(
      host_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) return false;
  ssize_t written;
  do {
    written = Sys().write(fd, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  Sys().close(fd);
  return written == static_cast<ssize_t>(bytes.size());
}

}  // namespace vexa
