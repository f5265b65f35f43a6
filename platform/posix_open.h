// The one way platform/ opens a file the BBS's users may have put there: the home directory may
// be writable by accounts the program must not trust, and a FIFO or a device must never hang or
// feed a run. Internal to platform/.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace vexa::posix {

// Opens the regular file at `path` with open(2) `flags` (O_CLOEXEC is added). A symbolic link
// is followed only under LinkMayBeFollowed; a FIFO, device, socket or directory is refused (the
// open never blocks, and a link's target is looked at before it is opened). A file that will be
// written (`will_write`, by default whenever `flags` ask for write access) and has more than
// one hard link must pass FileWithLinksMayBeWritten; O_TRUNC is applied only once it has.
// Returns the descriptor, or -errno: -ENOENT for a missing file (without O_CREAT), -EACCES for
// a link that may not be followed, a file that is not regular or one whose other names are not
// to be trusted. `opened`, when given, receives the open file's fstat.
int OpenRegular(const std::string& path, int flags, mode_t create_mode = 0666,
                struct stat* opened = nullptr, int will_write = -1);

// OpenRegular's open alone, without its look at what was opened, for a file this run only
// reads and looks at again and again (CONFER.CFG, once for every log record): `flags` give the
// access only (no O_CREAT, no O_TRUNC). The open keeps what costs nothing: a link is followed
// only under LinkMayBeFollowed and only to a regular file (looked at before it is opened), the
// open never blocks, a socket is refused, and so is a directory when `flags` ask for write
// access. What stands at the path itself is not looked at: a FIFO or a device there (only root
// can make one) opens, and so does a file without write bits for root. The caller makes that
// look (fstat) before anything read from the descriptor may count. Returns as OpenRegular.
int OpenUnverified(const std::string& path, int flags);

// Whether the symbolic link at `path`, described by `link` (its lstat), may be followed: a link
// of the running account's or of the owner of the directory it stands in (Linux's
// fs.protected_symlinks rule, kept where the sysctl is off); root follows only root's links,
// since any other account's link could lead root's writes to root's own files.
bool LinkMayBeFollowed(const std::string& path, const struct stat& link);

// Whether the file at `path`, described by `file` (its fstat), may be written although it has
// more than one hard link: a second name may have been planted to lead the write out of the
// home (where fs.protected_hardlinks is off, anyone may link anyone's file). Only a file of the
// running account's (root excepted: every system file is root's), or of the directory's owner
// in a directory nobody else can add names to.
bool FileWithLinksMayBeWritten(const std::string& path, const struct stat& file);

// The directory part of a host path ("." for a bare name).
std::string DirectoryOf(const std::string& path);

// Flushes the directory's entries to the disk, so that a rename or a removal in it is there
// after a crash. 0 or an errno value.
int SyncDirectory(const std::string& directory);

// open(2) and close(2) with EINTR handled.
int OpenRetryingEintr(const char* path, int flags, mode_t mode = 0666);

}  // namespace vexa::posix
