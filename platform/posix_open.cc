#include "platform/posix_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_calls.h"

namespace vexa::posix {

int OpenRetryingEintr(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = Sys().open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool LinkMayBeFollowed(const std::string& path, const struct stat& link) {
  const uid_t self = geteuid();
  if (link.st_uid == self) return true;
  if (self == 0) return false;
  struct stat directory;
  return Sys().stat(DirectoryOf(path).c_str(), &directory) == 0 && directory.st_uid == link.st_uid;
}

bool FileWithLinksMayBeWritten(const std::string& path, const struct stat& file) {
  if (file.st_nlink <= 1) return true;
  const uid_t self = geteuid();
  if (self != 0 && file.st_uid == self) return true;
  struct stat directory;
  return Sys().stat(DirectoryOf(path).c_str(), &directory) == 0 &&
         directory.st_uid == file.st_uid && (directory.st_mode & 022) == 0;
}

int SyncDirectory(const std::string& directory) {
  const int fd = OpenRetryingEintr(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  // EINVAL: a file system that has nothing to sync for a directory.
  while (Sys().fsync(fd) != 0 && errno != EINVAL) {
    if (errno != EINTR) {
      err = errno;
      break;
    }
  }
  Sys().close(fd);
  return err;
}

namespace {

// The open both OpenRegular and OpenUnverified make: `flags` as given, with the link rule.
int OpenFollowingByRule(const std::string& path, int flags, mode_t create_mode) {
  // Never blocks on a FIFO, never makes a terminal ours; a regular file ignores both, so the
  // descriptor keeps them. A device or FIFO at the path itself is looked at by the caller; only
  // root can put a device node there, and opening a FIFO this way does nothing.
  const int base = flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  int fd = OpenRetryingEintr(path.c_str(), base | O_NOFOLLOW, create_mode);
  if (fd < 0 && errno == ELOOP) {
    struct stat link;
    if (Sys().lstat(path.c_str(), &link) != 0) return -errno;
    if (!S_ISLNK(link.st_mode)) return -ELOOP;
    if (!LinkMayBeFollowed(path, link)) return -EACCES;
    // What a link leads to is looked at before it is opened: a device is never opened.
    struct stat target;
    if (Sys().stat(path.c_str(), &target) == 0) {
      if (!S_ISREG(target.st_mode)) return -EACCES;
    } else if (errno != ENOENT || !(flags & O_CREAT)) {
      return -errno;
    }
    fd = OpenRetryingEintr(path.c_str(), base, create_mode);
    if (fd < 0) return -errno;
    // The link we judged must be the one we went through.
    struct stat again;
    if (Sys().lstat(path.c_str(), &again) != 0 || again.st_dev != link.st_dev ||
        again.st_ino != link.st_ino) {
      Sys().close(fd);
      return -EACCES;
    }
  } else if (fd < 0) {
    // ENXIO: a FIFO without a reader opened for writing, or a socket.
    return errno == ENXIO ? -EACCES : -errno;
  }
  return fd;
}

}  // namespace

int OpenUnverified(const std::string& path, int flags) {
  return OpenFollowingByRule(path, flags & ~(O_CREAT | O_TRUNC), 0);
}

int OpenRegular(const std::string& path, int flags, mode_t create_mode, struct stat* opened,
                int will_write) {
  if (will_write < 0) will_write = (flags & O_ACCMODE) != O_RDONLY;
  // Cut only once the file is known to be one this run may write.
  const bool truncate = (flags & O_TRUNC) != 0;
  flags &= ~O_TRUNC;
  const int fd = OpenFollowingByRule(path, flags, create_mode);
  if (fd < 0) return fd;
  struct stat st;
  if (Sys().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (will_write && !FileWithLinksMayBeWritten(path, st))) {
    Sys().close(fd);
    return -EACCES;
  }
  if (truncate && st.st_size != 0) {
    while (Sys().ftruncate(fd, 0) != 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      Sys().close(fd);
      return -err;
    }
    st.st_size = 0;
  }
  if (opened != nullptr) *opened = st;
  return fd;
}

}  // namespace vexa::posix
