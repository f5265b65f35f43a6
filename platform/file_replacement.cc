#include "platform/file_replacement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos_error.h"
#include "platform/extended_attributes.h"
#include "platform/posix_open.h"
#include "platform/system_calls.h"

namespace vexa {

int MakeUnnamedFileBeside(const std::string& path, unsigned mode, bool* no_locks) {
  *no_locks = false;
  const std::string directory = posix::DirectoryOf(path);
  const int fd = posix::OpenRetryingEintr(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC,
                                          static_cast<mode_t>(mode));
  if (fd < 0) return -1;
  // Nobody else can reach a file without a name: only a file system without locks refuses.
  while (Sys().flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    *no_locks = errno == ENOLCK || errno == EOPNOTSUPP;
    if (*no_locks) break;
    Sys().close(fd);
    return -1;
  }
  return fd;
}

bool GiveIdentity(int fd, int old_fd, OwnerRule rule) {
  struct stat now;
  struct stat old;
  if (Sys().fstat(fd, &now) != 0 || Sys().fstat(old_fd, &old) != 0) return false;
  if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
      Sys().fchown(fd, old.st_uid, old.st_gid) != 0) {
    if (rule == OwnerRule::kKept) return false;
    if (now.st_gid != old.st_gid && Sys().fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
      return false;
    }
  }
  // After the chown, which may have cleared set-id bits; before the attributes, since an access
  // ACL then sets the group bits to its mask, as the old file's are.
  if (Sys().fchmod(fd, old.st_mode & 07777) != 0) return false;
  return CopyExtendedAttributes(old_fd, fd);
}

int PutNewFileInPlace(int fd, bool unnamed, const std::string& temporary, const std::string& path,
               bool sync_directory) {
  while (Sys().fsync(fd) != 0) {
    if (errno != EINTR) ThrowOsFailure(errno, "sync " + temporary, IoDirection::kWriting);
  }
  if (unnamed) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (Sys().linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      return errno;
    }
  }
  if (Sys().rename(temporary.c_str(), path.c_str()) != 0) {
    const int err = errno;
    Sys().unlink(temporary.c_str());
    return err;
  }
  if (sync_directory) {
    if (const int err = posix::SyncDirectory(posix::DirectoryOf(path)); err != 0) {
      ThrowOsFailure(err, "sync the directory of " + path, IoDirection::kWriting);
    }
  }
  return 0;
}

}  // namespace vexa
