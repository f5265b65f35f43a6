#include "platform/host_facts.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/timex.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/system_calls.h"

namespace vexa {
namespace {

// The first `limit` bytes of a file of /proc; empty when it cannot be read.
std::string ReadProcFile(const std::string& path, std::size_t limit) {
  const int fd = Sys().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  while (text.size() < limit) {
    const ssize_t n = Sys().read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  Sys().close(fd);
  return text;
}

}  // namespace

std::uint32_t RunningUid() { return geteuid(); }
std::uint32_t RunningGid() { return getegid(); }

std::optional<std::string> BecomeAccount(std::uint32_t uid, std::uint32_t gid,
                                         const std::vector<std::uint32_t>& groups) {
  const std::vector<gid_t> list(groups.begin(), groups.end());
  // Groups first, the user last: once the user is given up, nothing else may be changed.
  if (setgroups(list.size(), list.data()) != 0 || setresgid(gid, gid, gid) != 0 ||
      setresuid(uid, uid, uid) != 0) {
    return std::string(std::strerror(errno));
  }
  return std::nullopt;
}

bool RunningAccountMay(const std::string& path, PathAccess access) {
  int mode = R_OK;
  switch (access) {
    case PathAccess::kRead:
      mode = R_OK;
      break;
    case PathAccess::kReadWrite:
      mode = R_OK | W_OK;
      break;
    case PathAccess::kList:
      mode = R_OK | X_OK;
      break;
    case PathAccess::kCreateIn:
      mode = W_OK | X_OK;
      break;
  }
  return Sys().faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

std::optional<bool> ClockSynchronised() {
  struct timex facts {};
  const int state = Sys().adjtimex(&facts);
  if (state < 0) return std::nullopt;
  return state != TIME_ERROR && (facts.status & STA_UNSYNC) == 0;
}

std::vector<LockHolder> LockHoldersOf(const std::string& path) {
  struct stat info {};
  if (Sys().stat(path.c_str(), &info) != 0) return {};
  char id[64];
  // As /proc/locks names a file: major and minor in hexadecimal, the inode in decimal.
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  std::vector<LockHolder> holders;
  std::istringstream locks(ReadProcFile("/proc/locks", 1 << 20));
  for (std::string line; std::getline(locks, line);) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:131090 0 EOF"; a waiter's line has "->" after the
    // number.
    std::istringstream fields(line);
    std::string number, kind, advisory, direction, pid, file;
    fields >> number >> kind;
    if (kind == "->") continue;
    fields >> advisory >> direction >> pid >> file;
    if (kind != "FLOCK" || file != id) continue;
    // The table is read a page at a time while other processes lock and unlock: a line may come
    // twice.
    const int pid_number = std::atoi(pid.c_str());
    bool seen = false;
    for (const LockHolder& other : holders) seen = seen || other.pid == pid_number;
    if (seen) continue;
    LockHolder holder;
    holder.pid = pid_number;
    holder.shared = direction == "READ";
    if (holder.pid > 0) {
      const std::string proc = "/proc/" + std::to_string(holder.pid);
      holder.command = ReadProcFile(proc + "/comm", 256);
      while (!holder.command.empty() && holder.command.back() == '\n') holder.command.pop_back();
      const std::string status = ReadProcFile(proc + "/status", 1 << 16);
      const std::size_t at = status.find("\nUid:");
      if (at != std::string::npos) holder.uid = std::strtoul(status.c_str() + at + 5, nullptr, 10);
    }
    holders.push_back(holder);
  }
  return holders;
}

std::optional<int> StandardOutputColumns() {
  struct winsize size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

}  // namespace vexa
