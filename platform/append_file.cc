#include "platform/append_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_open.h"
#include "platform/system_calls.h"

namespace vexa {

bool AppendInOneWrite(const std::string& host_path, std::string_view bytes) {
  // Under the rules of every other open: a link of another account's, a FIFO or a device, or a
  // planted second name is never written through. The umask decides the new file's mode.
  const int fd = posix::OpenRegular(host_path, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (fd < 0) return false;
  ssize_t written;
  do {
    written = Sys().write(fd, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  Sys().close(fd);
  return written == static_cast<ssize_t>(bytes.size());
}

}  // namespace vexa
