// Facts about the entries of a BBS home that the sysop's check looks at: what an entry is, who
// owns it and who may write it, the umask, and whether standard output is a terminal. Nothing
// here opens or changes a file the doors use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vexa {

enum class EntryKind { kRegular, kDirectory, kCharacterDevice, kOther };

struct EntryFacts {
  EntryKind kind = EntryKind::kOther;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;  // permission bits, set-id and sticky bits
  std::uint64_t size = 0;
};

// The entry at host path `path`, a symbolic link followed; nothing when there is none.
std::optional<EntryFacts> FactsOf(const std::string& path);

// Whether the running account may read and write the entry, by its permission bits, owner and
// group and the account's groups (root may always).
bool RunningAccountMayReadWrite(const EntryFacts& entry);

// The umask this process runs with, from /proc/self/status; nothing where it cannot be read.
std::optional<std::uint32_t> CurrentUmask();

// Whether standard output is a terminal.
bool StandardOutputIsTerminal();

}  // namespace vexa
