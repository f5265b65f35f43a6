#include "platform/file_system_kind.h"

#include <fcntl.h>
#include <sys/statfs.h>

#include <cerrno>
#include <sstream>
#include <vector>

#include "platform/system_calls.h"

namespace vexa {
namespace {

// The magic numbers of <linux/magic.h> (and fs/cifs for SMB), spelled out here since the
// header's names differ between kernel versions.
constexpr std::uint64_t kExt4Magic = 0xEF53;
constexpr std::uint64_t kXfsMagic = 0x58465342;
constexpr std::uint64_t kBtrfsMagic = 0x9123683E;
constexpr std::uint64_t kTmpfsMagic = 0x01021994;
constexpr std::uint64_t kNfsMagic = 0x6969;
constexpr std::uint64_t kCifsMagic = 0xFF534D42;
constexpr std::uint64_t kSmb2Magic = 0xFE534D42;
constexpr std::uint64_t kFuseMagic = 0x65735546;
constexpr std::uint64_t kV9fsMagic = 0x01021997;

FileSystemKind KindOf(std::uint64_t magic) {
  switch (magic) {
    case kExt4Magic: return FileSystemKind::kExt4;
    case kXfsMagic: return FileSystemKind::kXfs;
    case kBtrfsMagic: return FileSystemKind::kBtrfs;
    case kTmpfsMagic: return FileSystemKind::kTmpfs;
    case kNfsMagic: return FileSystemKind::kNfs;
    case kCifsMagic:
    case kSmb2Magic: return FileSystemKind::kSmb;
    case kFuseMagic: return FileSystemKind::kFuse;
    case kV9fsMagic: return FileSystemKind::k9p;
    default: return FileSystemKind::kOther;
  }
}

// mountinfo escapes a space, tab, newline and backslash in a path as \ooo.
std::string Unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string octal = field.substr(i + 1, 3);
      if (octal.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(octal, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool Within(const std::string& path, const std::string& mount_point) {
  if (mount_point == "/") return true;
  return path.compare(0, mount_point.size(), mount_point) == 0 &&
         (path.size() == mount_point.size() || path[mount_point.size()] == '/');
}

// The text of the mount table at `mountinfo`; as much as could be read, none when it cannot be
// opened.
std::string ReadMountTable(const std::string& mountinfo) {
  std::string text;
  const int fd = Sys().open(mountinfo.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return text;
  char block[16384];
  for (;;) {
    const ssize_t got = Sys().read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(block, static_cast<std::size_t>(got));
  }
  Sys().close(fd);
  return text;
}

// The mount, of the lines in `mountinfo`, that `path` (absolute, links resolved) lies under:
// the longest mount point that holds it, the last mounted where two are the same.
void FindMount(const std::string& path, const std::string& mountinfo, FileSystemFacts* facts) {
  std::istringstream in(ReadMountTable(mountinfo));
  std::string line;
  std::size_t best = 0;
  bool found = false;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string part; fields >> part;) parts.push_back(part);
    std::size_t dash = 0;
    while (dash < parts.size() && parts[dash] != "-") ++dash;
    if (parts.size() < 6 || dash + 3 > parts.size()) continue;
    const std::string point = Unescape(parts[4]);
    if (!Within(path, point) || (found && point.size() < best)) continue;
    best = point.size();
    found = true;
    facts->mount_point = point;
    facts->type = parts[dash + 1];
    facts->options = parts[5] + "," + parts[dash + 3];
  }
}

}  // namespace

std::optional<FileSystemFacts> FileSystemOf(const std::string& path, const std::string& mountinfo) {
  struct statfs st;
  if (Sys().statfs(path.c_str(), &st) != 0) return std::nullopt;
  FileSystemFacts facts;
  facts.magic = static_cast<std::uint64_t>(static_cast<std::uint32_t>(st.f_type));
  facts.kind = KindOf(facts.magic);
  // The home's path as the doors form it: absolute in every set-up the check accepts.
  FindMount(path, mountinfo, &facts);
  if (facts.kind == FileSystemKind::kFuse && facts.type == "virtiofs") {
    facts.kind = FileSystemKind::kVirtiofs;
  }
  // A faked or unknown magic number: the mount's type still tells a network file system.
  if (facts.kind == FileSystemKind::kOther) {
    if (facts.type.rfind("nfs", 0) == 0) facts.kind = FileSystemKind::kNfs;
    if (facts.type == "cifs" || facts.type == "smb3") facts.kind = FileSystemKind::kSmb;
    if (facts.type == "9p") facts.kind = FileSystemKind::k9p;
    if (facts.type == "virtiofs") facts.kind = FileSystemKind::kVirtiofs;
  }
  return facts;
}

const char* FileSystemName(FileSystemKind kind) {
  switch (kind) {
    case FileSystemKind::kExt4: return "ext4";
    case FileSystemKind::kXfs: return "XFS";
    case FileSystemKind::kBtrfs: return "Btrfs";
    case FileSystemKind::kTmpfs: return "tmpfs";
    case FileSystemKind::kNfs: return "NFS";
    case FileSystemKind::kSmb: return "SMB/CIFS";
    case FileSystemKind::kFuse: return "FUSE";
    case FileSystemKind::kVirtiofs: return "virtiofs";
    case FileSystemKind::k9p: return "9P";
    case FileSystemKind::kOther: break;
  }
  return "an unknown file system";
}

bool HasMountOption(const std::string& options, const std::string& name) {
  std::istringstream in(options);
  for (std::string option; std::getline(in, option, ',');) {
    if (option == name || option.rfind(name + "=", 0) == 0) return true;
  }
  return false;
}

}  // namespace vexa
