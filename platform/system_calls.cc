/*
 * Holds the table through which platform code reaches the operating system, in two copies: a
 * constant one whose entries forward straight to the C library, and a mutable one that callers get
 * from Sys(). A test overwrites entries in the mutable copy and later puts them back from the
 * constant one. Because the constant copy is not changed by a swap, a replacement entry can call
 * through it without ending up in itself.
 */
#include "platform/system_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/timex.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>

namespace vexa {
namespace {

// The entries are matched to the struct's fields by position alone, so the order here must follow
// the declaration. Neighbours such as fdatasync and fsync, or stat and lstat, share a signature,
// and swapping them would still compile. Captureless lambdas convert to plain function pointers;
// open needs one in any case, since the C function is variadic and the field is not.
const SystemCalls kReal = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int fd) { return ::close(fd); },
    [](int fd, void* data, size_t size) { return ::read(fd, data, size); },
    [](int fd, const void* data, size_t size) { return ::write(fd, data, size); },
    [](int fd, void* data, size_t size, off_t offset) { return ::pread(fd, data, size, offset); },
    [](int fd, const void* data, size_t size, off_t offset) {
      return ::pwrite(fd, data, size, offset);
    },
    [](int fd, off_t size) { return ::ftruncate(fd, size); },
    [](int fd) { return ::fdatasync(fd); },
    [](int fd) { return ::fsync(fd); },
    [](int fd, int operation) { return ::flock(fd, operation); },
    [](int fd, struct stat* st) { return ::fstat(fd, st); },
    [](const char* path, struct stat* st) { return ::stat(path, st); },
    [](const char* path, struct stat* st) { return ::lstat(path, st); },
    [](int dir, const char* name, struct stat* st, int flags) {
      return ::fstatat(dir, name, st, flags);
    },
    [](int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); },
    [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
    [](int fd, char* names, size_t size) { return ::flistxattr(fd, names, size); },
    [](int fd, const char* name, void* value, size_t size) {
      return ::fgetxattr(fd, name, value, size);
    },
    [](int fd, const char* name, const void* value, size_t size, int flags) {
      return ::fsetxattr(fd, name, value, size, flags);
    },
    [](const char* from, const char* to) { return ::rename(from, to); },
    [](const char* path) { return ::unlink(path); },
    [](int from_dir, const char* from, int to_dir, const char* to, int flags) {
      return ::linkat(from_dir, from, to_dir, to, flags);
    },
    [](const char* path, char* target, size_t size) { return ::readlink(path, target, size); },
    [](const char* path) { return ::opendir(path); },
    [](DIR* dir) { return ::readdir(dir); },
    [](DIR* dir) { return ::closedir(dir); },
    [](const char* path, struct statfs* facts) { return ::statfs(path, facts); },
    [] { return std::time(nullptr); },
    [](clockid_t clock, struct timespec* now) { return ::clock_gettime(clock, now); },
    [](int fd) { return ::isatty(fd); },
    [](int dir, const char* path, int mode, int flags) {
      return ::faccessat(dir, path, mode, flags);
    },
    [](struct timex* facts) { return ::adjtimex(facts); },
};

}  // namespace

SystemCalls& Sys() {
  // A function-local static is set up on the first call, so the copy is made once and later calls
  // return the same table with its swaps. Nothing here locks the entries against a swap on another
  // thread.
  static SystemCalls table = kReal;
  return table;
}

const SystemCalls& RealSystemCalls() { return kReal; }

}  // namespace vexa
