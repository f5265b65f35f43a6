/*
 * Collects what stat tells about a path, judges access from those facts, and reads process state
 * such as the umask. RunningAccountMayReadWrite works on facts already gathered by FactsOf and
 * does not look at the file again, so its answer is only as fresh as they are.
 */
#include "platform/entry_facts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "platform/system_calls.h"

namespace vexa {

std::optional<EntryFacts> FactsOf(const std::string& path) {
  struct stat info {};
  if (Sys().stat(path.c_str(), &info) != 0) return std::nullopt;
  // Kinds not tested for below, such as sockets and pipes, keep the default kOther.
  EntryFacts facts;
  if (S_ISREG(info.st_mode)) {
    facts.kind = EntryKind::kRegular;
  } else if (S_ISDIR(info.st_mode)) {
    facts.kind = EntryKind::kDirectory;
  } else if (S_ISCHR(info.st_mode)) {
    facts.kind = EntryKind::kCharacterDevice;
  }
  facts.owner = info.st_uid;
  facts.group = info.st_gid;
  facts.mode = info.st_mode & 07777;
  facts.size = static_cast<std::uint64_t>(info.st_size);
  return facts;
}

bool RunningAccountMayReadWrite(const EntryFacts& entry) {
  const uid_t uid = geteuid();
  if (uid == 0) return true;
  // The first class that fits decides alone, as in the kernel: an owner facing mode 0066 is
  // refused although everybody else may read and write.
  if (entry.owner == uid) return (entry.mode & 0600) == 0600;
  bool in_group = entry.group == getegid();
  if (!in_group) {
    // A size of 0 only asks for the count, which then sizes the buffer.
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    const int got = groups.empty() ? 0 : getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) in_group = in_group || groups[i] == entry.group;
  }
  if (in_group) return (entry.mode & 060) == 060;
  return (entry.mode & 06) == 06;
}

// Read from /proc because umask() can report the mask only by changing it.
std::optional<std::uint32_t> CurrentUmask() {
  const int fd = Sys().open("/proc/self/status", O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::string status;
  char buffer[4096];
  for (;;) {
    const ssize_t n = Sys().read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    status.append(buffer, static_cast<std::size_t>(n));
  }
  Sys().close(fd);
  // The leading newline ties the key to the start of a line.
  constexpr std::string_view kKey = "\nUmask:";
  const std::size_t at = status.find(kKey);
  if (at == std::string::npos) return std::nullopt;
  std::uint32_t mask = 0;
  bool digits = false;
  for (std::size_t i = at + kKey.size(); i < status.size() && status[i] != '\n'; ++i) {
    const char c = status[i];
    if (c == ' ' || c == '\t') continue;
    if (c < '0' || c > '7') return std::nullopt;
    // The digits are octal: `0022` builds up 0, 0, 2, 18, which is 022.
    mask = mask * 8 + static_cast<std::uint32_t>(c - '0');
    digits = true;
  }
  if (!digits) return std::nullopt;
  return mask;
}

bool StandardOutputIsTerminal() { return Sys().isatty(STDOUT_FILENO) == 1; }

}  // namespace vexa
