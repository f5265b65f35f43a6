// Which file system holds a directory, and the options it is mounted with: what the sysop's
// check needs to say whether nodes on several hosts can share the home (docs/several-hosts.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vexa {

enum class FileSystemKind {
  kOther,
  kExt4,  // ext2, ext3 and ext4 share one magic number
  kXfs,
  kBtrfs,
  kTmpfs,
  kNfs,
  kSmb,  // cifs and smb3
  kFuse,
  kVirtiofs,  // a FUSE file system to the kernel; told apart by its mount's type
  k9p,
};

struct FileSystemFacts {
  FileSystemKind kind = FileSystemKind::kOther;
  std::uint64_t magic = 0;     // statfs f_type
  std::string type;            // the mount's type ("nfs4", "cifs"), empty when not found
  std::string options;         // its per-mount and per-super-block options, comma-separated
  std::string mount_point;     // where it is mounted
};

// The file system holding `path` (statfs), and, from `mountinfo` (the kernel's table of this
// process's mounts), the mount it lies under. Nothing when statfs refuses.
std::optional<FileSystemFacts> FileSystemOf(const std::string& path,
                                            const std::string& mountinfo = "/proc/self/mountinfo");

// The kind's name as the sysop knows it ("ext4", "NFS", "SMB/CIFS").
const char* FileSystemName(FileSystemKind kind);

// Whether `options` holds the option `name` (alone or as name=value).
bool HasMountOption(const std::string& options, const std::string& name);

}  // namespace vexa
