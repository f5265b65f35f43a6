// The one way platform/ opens a file the BBS's users may have put there: the home directory may
// be writable by accounts the program must not trust, and a FIFO or a device must never hang or
// feed a run. Internal to platform/.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace vexa::posix {

// Opens the regular file at `path` with open(2) `flags` (O_CLOEXEC is added). A symbolic link
// at `path` is followed only when it belongs to the running account or to the owner of the
// directory it stands in (the rule of Linux's fs.protected_symlinks); a FIFO, device, socket or
// directory is refused (the open never blocks, and a link's target is looked at before it is
// opened). Returns the descriptor, or -errno: -ENOENT for a missing file
// (without O_CREAT), -EACCES for a link that may not be followed or a file that is not regular.
// `opened`, when given, receives the open file's fstat.
int OpenRegular(const std::string& path, int flags, mode_t create_mode = 0666,
                struct stat* opened = nullptr);

// Whether the symbolic link at `path`, described by `link` (its lstat), may be followed.
bool LinkMayBeFollowed(const std::string& path, const struct stat& link);

// The directory part of a host path ("." for a bare name).
std::string DirectoryOf(const std::string& path);

// Flushes the directory's entries to the disk, so that a rename or a removal in it is there
// after a crash. 0 or an errno value.
int SyncDirectory(const std::string& directory);

// open(2) and close(2) with EINTR handled.
int OpenRetryingEintr(const char* path, int flags, mode_t mode = 0666);

}  // namespace vexa::posix
