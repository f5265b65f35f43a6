// Every system call platform/ makes on files and the clock goes through this one table, as
// SQLite's os_unix.c does with its aSyscall[]: tests swap an entry to inject a fault (a full
// disk, an I/O error, an interrupted or short call, a lock held elsewhere, a rename refused)
// or to set the clock, without root and without touching anything but this process. Internal to
// platform/ and its tests.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/timex.h>
#include <sys/types.h>

#include <ctime>

namespace vexa {

struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* data, size_t size);
  ssize_t (*write)(int fd, const void* data, size_t size);
  ssize_t (*pread)(int fd, void* data, size_t size, off_t offset);
  ssize_t (*pwrite)(int fd, const void* data, size_t size, off_t offset);
  int (*ftruncate)(int fd, off_t size);
  int (*fdatasync)(int fd);
  int (*fsync)(int fd);
  int (*flock)(int fd, int operation);
  int (*fstat)(int fd, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*lstat)(const char* path, struct stat* st);
  int (*fstatat)(int dir, const char* name, struct stat* st, int flags);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fchmod)(int fd, mode_t mode);
  ssize_t (*flistxattr)(int fd, char* names, size_t size);
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*linkat)(int from_dir, const char* from, int to_dir, const char* to, int flags);
  ssize_t (*readlink)(const char* path, char* target, size_t size);
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  int (*statfs)(const char* path, struct statfs* facts);
  // The clock: seconds since the epoch, read as local time by the clock's one reader.
  std::time_t (*time)();
  // The wall clock to the nanosecond, to tell whether a directory changed in the moment it was
  // read (file times are taken from it).
  int (*clock_gettime)(clockid_t clock, struct timespec* now);
  // Whether a descriptor is a terminal: the local screen shows colours only on one.
  int (*isatty)(int fd);
  // Whether the account may reach a path (AT_EACCESS: the effective ids, ACLs and read-only
  // mounts counted), and the kernel's clock discipline (its state: TIME_ERROR when unsynchronised).
  int (*faccessat)(int dir, const char* path, int mode, int flags);
  int (*adjtimex)(struct timex* facts);
};

// The table in force; starts out as the operating system's own calls.
SystemCalls& Sys();
// The operating system's own calls, for a test to put back or to call through.
const SystemCalls& RealSystemCalls();

}  // namespace vexa
