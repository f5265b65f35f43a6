// What the sysop's check asks of the host beyond the home's entries: the account it runs as
// (and becoming the BBS's account, so that every open is tried as the doors will try it), what
// that account may do to a path, the kernel's word on the clock, who holds a file's lock, and the
// terminal's width.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexa {

// The effective user and group of this process.
std::uint32_t RunningUid();
std::uint32_t RunningGid();

// Makes this process, for the rest of its run, account `uid` with group `gid` and the
// supplementary `groups`. Only root may; the reason of a refusal (strerror) otherwise.
std::optional<std::string> BecomeAccount(std::uint32_t uid, std::uint32_t gid,
                                         const std::vector<std::uint32_t>& groups);

enum class PathAccess {
  kRead,       // read a file
  kReadWrite,  // read and write a file
  kList,       // read and search a directory (what a case-blind lookup needs)
  kCreateIn,   // add names to a directory
};
// Whether the running account may, by the kernel's own judgement (ACLs and read-only mounts
// counted).
bool RunningAccountMay(const std::string& path, PathAccess access);

// Whether the kernel holds the clock synchronised (adjtimex: not TIME_ERROR, no STA_UNSYNC);
// nothing where it cannot tell.
std::optional<bool> ClockSynchronised();

// A process that holds an flock on a file, from /proc/locks.
struct LockHolder {
  int pid = 0;
  std::string command;               // /proc/<pid>/comm, empty when it cannot be read
  std::optional<std::uint32_t> uid;  // the process's real user, when it can be read
  bool shared = false;               // LOCK_SH (a reader) rather than LOCK_EX
};
// Every holder of an flock on the file at host path `path`; empty when there is none or the
// kernel does not say.
std::vector<LockHolder> LockHoldersOf(const std::string& path);

// The columns of the terminal on standard output; nothing when it is no terminal.
std::optional<int> StandardOutputColumns();

}  // namespace vexa
