#include "platform/dos_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/environment.h"
#include "platform/system_calls.h"

namespace vexa {
namespace {

// Linux stamps a directory with a coarse clock: an entry added within the same tick as our read
// leaves the stamp unchanged. A table read this soon after the stamp may therefore lack entries.
constexpr std::int64_t kRacyWindowNs = 1'000'000'000;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// DOS folds ASCII letters only; bytes above 127 are compared as they are.
std::string FoldCase(std::string_view name) { return UpperStr(name); }

std::int64_t Nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// `name` inside host directory `dir`; an empty `dir` is the current directory.
std::string Join(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// The one spelling of a host directory used to open it and to key its table.
std::string DirectoryKey(const std::string& dir) {
  if (dir.empty()) return ".";
  std::size_t end = dir.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  return dir.substr(0, end + 1);
}

// A directory's entry names by their folded form, in three flat arrays: a lookup hashes the name,
// probes the slots and compares the names it meets, with no node or string of its own per name
// to reach through (a bulletin asks once for every record it lists).
class NameIndex {
 public:
  void Add(std::string_view name) {
    entries_.push_back({0, static_cast<std::uint32_t>(arena_.size()),
                        static_cast<std::uint32_t>(name.size()), 0});
    arena_.append(name);
    arena_.push_back('\0');  // so that a name can be handed to the OS as it stands
  }
  // Builds the slots once every name is added; the variants of one folded name are chained in
  // byte order.
  void Finish() {
    std::size_t size = 8;
    while (size < 2 * entries_.size()) size *= 2;
    slots_.assign(size, 0);
    const std::size_t mask = size - 1;
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
      Entry& entry = entries_[i];
      entry.hash = FoldedHash(NameOf(entry));
      for (std::size_t slot = entry.hash & mask;; slot = (slot + 1) & mask) {
        if (slots_[slot] == 0) {
          slots_[slot] = i + 1;
          break;
        }
        const Entry& head = entries_[slots_[slot] - 1];
        if (head.hash != entry.hash || !SameFolded(NameOf(head), NameOf(entry))) continue;
        std::uint32_t* link = &slots_[slot];
        while (*link != 0 && NameOf(entries_[*link - 1]) < NameOf(entry)) {
          link = &entries_[*link - 1].next;
        }
        entry.next = *link;
        *link = i + 1;
        break;
      }
    }
  }
  // Calls `visit` with each variant of `name`'s folded form, in byte order, until it returns
  // true; whether one did. Each variant is NUL-terminated where it stands.
  template <typename Visitor>
  bool Visit(std::string_view name, Visitor visit) const {
    if (slots_.empty()) return false;
    const std::uint64_t hash = FoldedHash(name);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = hash & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
      const Entry& head = entries_[slots_[slot] - 1];
      if (head.hash != hash || !SameFolded(NameOf(head), name)) continue;
      for (std::uint32_t at = slots_[slot]; at != 0; at = entries_[at - 1].next) {
        if (visit(NameOf(entries_[at - 1]))) return true;
      }
      return false;
    }
    return false;
  }

 private:
  struct Entry {
    std::uint64_t hash;
    std::uint32_t offset;  // in arena_
    std::uint32_t length;
    std::uint32_t next;  // 1 + the index of the next variant in byte order; 0 for none
  };
  std::string_view NameOf(const Entry& entry) const {
    return std::string_view(arena_).substr(entry.offset, entry.length);
  }
  // FNV-1a over the folded bytes.
  static std::uint64_t FoldedHash(std::string_view name) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(AsciiUpper(c))) * 0x100000001b3u;
    return hash;
  }
  static bool SameFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    }
    return true;
  }

  std::string arena_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // 1 + the index of the first variant; 0 for an empty slot
};

struct DirectoryTable {
  // The directory itself, so that a name in it is looked at without walking its path again.
  // Kept for the run, as the tables are.
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  timespec mtime{};
  std::int64_t read_ns = 0;
  NameIndex names;
};

// Leaked on purpose: lookups may still run from exit handlers.
std::unordered_map<std::string, DirectoryTable>& Tables() {
  static auto& tables = *new std::unordered_map<std::string, DirectoryTable>;
  return tables;
}

std::uint64_t directory_reads = 0;

void ForgetTable(DirectoryTable& table) {
  if (table.fd >= 0) Sys().close(table.fd);
  table.fd = -1;
}

bool Describes(const DirectoryTable& table, const struct stat& st) {
  return table.device == st.st_dev && table.inode == st.st_ino &&
         table.mtime.tv_sec == st.st_mtim.tv_sec && table.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

bool IsRacy(const DirectoryTable& table) {
  return table.read_ns - Nanoseconds(table.mtime) < kRacyWindowNs;
}

// Reads directory `key`, whose state `st` was taken before this call, so that a change during
// the read leaves the table stale rather than wrongly current.
std::optional<DirectoryTable> ReadDirectory(const std::string& key, const struct stat& st) {
  ++directory_reads;
  DirectoryTable table;
  table.device = st.st_dev;
  table.inode = st.st_ino;
  table.mtime = st.st_mtim;
  timespec now{};
  Sys().clock_gettime(CLOCK_REALTIME, &now);
  table.read_ns = Nanoseconds(now);

  DIR* dir = Sys().opendir(key.c_str());
  if (dir == nullptr) return std::nullopt;
  // Only for a directory named from the root: "." follows the current directory.
  if (!key.empty() && key.front() == '/') {
    table.fd = Sys().open(key.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  }
  errno = 0;
  while (const dirent* entry = Sys().readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    table.names.Add(name);
  }
  const bool complete = errno == 0;
  Sys().closedir(dir);
  if (!complete) {
    if (table.fd >= 0) Sys().close(table.fd);
    return std::nullopt;
  }
  table.names.Finish();
  return table;
}

// The first case variant of `name` in directory `key`, in byte order, that `accept` takes.
// `directory_there`, when given, tells whether `key` is still a directory.
template <typename Accept>
std::optional<std::string> FindCaseVariant(const std::string& key, std::string_view name,
                                           Accept accept, bool* directory_there = nullptr) {
  auto& tables = Tables();
  struct stat st;
  if (Sys().stat(key.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (auto gone = tables.find(key); gone != tables.end()) {
      ForgetTable(gone->second);
      tables.erase(gone);
    }
    if (directory_there != nullptr) *directory_there = false;
    return std::nullopt;
  }

  auto search = [&](const DirectoryTable& table) -> std::optional<std::string> {
    std::optional<std::string> taken;
    table.names.Visit(name, [&](std::string_view variant) {
      std::string stored(variant);
      if (!accept(stored)) return false;
      taken = std::move(stored);
      return true;
    });
    return taken;
  };

  auto it = tables.find(key);
  bool just_read = false;
  if (it == tables.end() || !Describes(it->second, st)) {
    std::optional<DirectoryTable> table = ReadDirectory(key, st);
    if (!table) {
      tables.erase(key);
      return std::nullopt;
    }
    if (it != tables.end()) ForgetTable(it->second);
    it = tables.insert_or_assign(key, std::move(*table)).first;
    just_read = true;
  }
  std::optional<std::string> found = search(it->second);
  if (found || just_read || !IsRacy(it->second)) return found;

  // Only a miss pays for a second read, and only within the racy window after the stamp.
  std::optional<DirectoryTable> reread = ReadDirectory(key, st);
  ForgetTable(it->second);
  if (!reread) {
    tables.erase(it);
    return std::nullopt;
  }
  it->second = std::move(*reread);
  return search(it->second);
}

// The stored name of component `name` in host directory `dir`, or nothing when none matches.
std::optional<std::string> MatchComponent(const std::string& dir, std::string_view name) {
  // A NUL would cut the name at the OS and test another one.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  struct stat st;
  if (Sys().lstat(Join(dir, name).c_str(), &st) == 0) return std::string(name);
  return FindCaseVariant(DirectoryKey(dir), name, [&](const std::string& variant) {
    struct stat variant_st;
    return Sys().lstat(Join(dir, variant).c_str(), &variant_st) == 0;
  });
}

// The host directories of the upload directories' DOS paths, resolved once per run. Leaked on
// purpose, as the tables are.
struct ResolvedParent {
  std::string host_path;
  std::string key;  // its table's key
};
std::unordered_map<std::string, ResolvedParent>& ResolvedParents() {
  static auto& parents = *new std::unordered_map<std::string, ResolvedParent>;
  return parents;
}

// The size of `name` from what `table` knows of its directory: the exact spelling first, then
// its case variants in byte order, each that is there now and a regular file.
template <typename SizeOf>
std::optional<std::int32_t> SizeFromTable(const DirectoryTable& table, const std::string& name,
                                          SizeOf size_of) {
  const bool exact =
      table.names.Visit(name, [&](std::string_view variant) { return variant == name; });
  if (exact) {
    if (std::optional<std::int32_t> size = size_of(name)) return size;
  }
  std::optional<std::int32_t> size;
  table.names.Visit(name, [&](std::string_view variant) {
    if (variant == name) return false;
    size = size_of(std::string(variant));
    return size.has_value();
  });
  return size;
}

std::int32_t ClampedSize(const struct stat& st) {
  constexpr std::int64_t kLargest = INT32_MAX;
  return static_cast<std::int32_t>(std::min<std::int64_t>(st.st_size, kLargest));
}

}  // namespace

std::string ResolveDosPath(std::string_view dos_path) {
  std::string resolved;
  std::string_view rest = dos_path;
  if (rest.size() >= 2 && IsAsciiLetter(rest[0]) && rest[1] == ':') {
    std::string variable = "PCEXPRESS_DRIVE_" + FoldCase(rest.substr(0, 1));
    rest.remove_prefix(2);
    // An empty value counts as unset, as `SET X=` removes a variable on DOS.
    std::optional<std::string> mapped = GetEnvironment(variable);
    if (mapped && !mapped->empty()) {
      resolved = *mapped;
      std::size_t end = resolved.find_last_not_of('/');
      resolved.resize(end == std::string::npos ? 1 : end + 1);
    } else {
      resolved = "/";
    }
  } else if (!rest.empty() && IsSeparator(rest.front())) {
    resolved = "/";
  }
  const bool trailing_separator = !rest.empty() && IsSeparator(rest.back());

  bool matching = true;
  std::size_t pos = 0;
  while (pos < rest.size()) {
    while (pos < rest.size() && IsSeparator(rest[pos])) ++pos;
    std::size_t end = pos;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    if (end == pos) break;
    std::string_view component = rest.substr(pos, end - pos);
    pos = end;

    std::string name(component);
    if (matching && component != "." && component != "..") {
      std::optional<std::string> stored = MatchComponent(resolved, component);
      if (stored) {
        name = std::move(*stored);
      } else {
        // Nothing below a missing component can exist: the rest is kept as given.
        matching = false;
      }
    }
    resolved = Join(resolved, name);
  }
  if (trailing_separator && !resolved.empty() && resolved.back() != '/') resolved += '/';
  return resolved;
}

std::int32_t FileSizeOf(std::string_view directory_prefix, std::string_view entry_name) {
  for (char c : entry_name) {
    if (c == '\\' || c == '/' || c == '\0') return -1;  // a path, never one entry
  }
  // The entry follows the last separator, so a prefix without one is glued to the name as on
  // DOS. A drive letter counts only when the trusted prefix holds it, never from the name.
  // Kept from call to call: a bulletin asks once for every listed record.
  static std::string& parent_dos = *new std::string;
  static std::string& entry = *new std::string;
  const std::size_t last_separator = directory_prefix.find_last_of("\\/");
  if (!directory_prefix.empty() && last_separator == directory_prefix.size() - 1) {
    // The usual prefix, ending in its separator: the name is the whole entry.
    parent_dos.assign(directory_prefix);
    entry = DropFillingBlanks(entry_name);
  } else {
    std::size_t entry_start = 0;
    if (last_separator != std::string_view::npos) {
      entry_start = last_separator + 1;
    } else if (directory_prefix.size() >= 2 && IsAsciiLetter(directory_prefix[0]) &&
               directory_prefix[1] == ':') {
      entry_start = 2;
    }
    parent_dos.assign(directory_prefix.substr(0, entry_start));
    std::string glued(directory_prefix.substr(entry_start));
    glued.append(entry_name);
    entry = DropFillingBlanks(glued);
  }
  if (entry.empty() || entry == "." || entry == ".." || entry.find('\0') != std::string::npos) {
    return -1;
  }

  // The upload directory's DOS path is resolved once; a directory that is gone since is
  // resolved again, once.
  auto& parents = ResolvedParents();
  auto& tables = Tables();
  for (int pass = 0; pass < 2; ++pass) {
    auto known = parents.find(parent_dos);
    if (known == parents.end()) {
      std::string host_path = ResolveDosPath(parent_dos);
      std::string key = DirectoryKey(host_path);
      known =
          parents.emplace(parent_dos, ResolvedParent{std::move(host_path), std::move(key)}).first;
    }
    const std::string& parent = known->second.host_path;
    const std::string& key = known->second.key;
    // A regular file's size through the directory's descriptor, or by its path where the table
    // has none (a directory named relative to the current one).
    auto size_through = [&parent](int dir_fd,
                                  const std::string& name) -> std::optional<std::int32_t> {
      struct stat st;
      const int result = dir_fd >= 0 ? Sys().fstatat(dir_fd, name.c_str(), &st, 0)
                                     : Sys().stat(Join(parent, name).c_str(), &st);
      if (result == 0 && S_ISREG(st.st_mode)) return ClampedSize(st);
      return std::nullopt;
    };
    auto table = tables.find(key);
    if (table == tables.end()) {
      // No table yet: a name stored as given costs one stat and needs none.
      if (std::optional<std::int32_t> size = size_through(-1, entry)) return *size;
    } else {
      const int dir_fd = table->second.fd;
      if (std::optional<std::int32_t> size =
              SizeFromTable(table->second, entry, [&](const std::string& name) {
                return size_through(dir_fd, name);
              })) {
        // Known to the table: one stat of the name found, no look at the directory.
        return *size;
      }
    }
    // A miss: the table is read, or read again if the directory changed since; the search
    // goes through the descriptor of the table it reads.
    std::int32_t size = -1;
    bool directory_there = true;
    FindCaseVariant(
        key, entry,
        [&](const std::string& variant) {
          const auto read = tables.find(key);
          if (std::optional<std::int32_t> found =
                  size_through(read == tables.end() ? -1 : read->second.fd, variant)) {
            size = *found;
            return true;
          }
          return false;
        },
        &directory_there);
    if (size >= 0 || directory_there || pass == 1) return size;
    parents.erase(parent_dos);
  }
  return -1;
}

std::string DropFillingBlanks(std::string_view name) {
  auto drop_trailing_blanks = [](std::string_view text) {
    std::size_t end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
  };
  std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::string(drop_trailing_blanks(name));
  std::string result(drop_trailing_blanks(name.substr(0, dot)));
  std::string_view extension = drop_trailing_blanks(name.substr(dot + 1));
  if (!extension.empty()) {
    result += '.';
    result += extension;
  }
  return result;
}

std::uint64_t DirectoryReadCount() { return directory_reads; }

}  // namespace vexa
