/*
 * Records the changes a run makes to files under one root, then works out which disk contents a
 * power cut could have left and writes such a state into a directory. The recorder's constructor
 * takes a snapshot of the tree and swaps hooks into the Sys() table; each hook makes the real call
 * and notes an event, and Finish puts the table back and hands over the record. BuildCutStates
 * replays those events through a model of cached and flushed data, and LayOut creates one
 * resulting state on a real file system. The hooks find their recorder through a single global, so
 * one recorder can be active at a time. Files are known throughout by their index in the record's
 * inode list.
 */
#include "platform/testing/disk_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <unordered_set>

#include "platform/system_calls.h"

namespace vexa {
namespace {

// The unit in which the model lets data reach the disk: a sector lands whole or not at all,
// independently of its neighbours.
constexpr std::uint64_t kSector = 512;
// Truncate rounds a shorter size up to this boundary to find how far the zeroed tail runs.
constexpr std::uint64_t kBlock = 4096;

// Table entries are plain function pointers with no room for context, so the hooks reach their
// recorder here. It is set from the end of the constructor until Finish, and the hooks use it
// without a null check.
DiskRecorder* g_recorder = nullptr;

const SystemCalls& Real() { return RealSystemCalls(); }

// The name list is a run of NUL-terminated strings, so each step skips one name and its NUL: for
// "user.a" and "user.b" the size is 14 and `at` goes 0, 7, 14. A failed listing returns -1 and
// leaves the map empty; a value that cannot be read into the buffer is left out.
std::map<std::string, std::string> XattrsOf(const std::string& path) {
  std::map<std::string, std::string> xattrs;
  char names[4096];
  const ssize_t size = ::llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    char value[4096];
    const ssize_t length = ::lgetxattr(path.c_str(), names + at, value, sizeof value);
    if (length >= 0) xattrs[names + at] = std::string(value, static_cast<std::size_t>(length));
  }
  return xattrs;
}

// Keeps the permission, setuid, setgid and sticky bits and drops the file type, so 0100644 becomes
// 0644. Extended attributes are not part of a stat and stay empty for the caller to fill.
FileAttributes AttributesOf(const struct stat& st) {
  FileAttributes attributes;
  attributes.mode = st.st_mode & 07777;
  attributes.owner = st.st_uid;
  attributes.group = st.st_gid;
  return attributes;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Null means the descriptor is not followed: it was opened outside the root, before recording
// began, or on something other than a regular file or directory. A directory has an entry with
// inode -1.
DiskRecorder::Open* OpenOf(int fd) {
  auto it = g_recorder->open_.find(fd);
  return it == g_recorder->open_.end() ? nullptr : &it->second;
}

// The inode's attributes as they stand now: what the last note gave it, else what it began with.
FileAttributes CurrentAttributes(int inode) {
  const DiskRecord& record = g_recorder->record_;
  // Each attribute event carries the full set rather than a difference, so the newest one for this
  // inode is enough and the search runs backwards.
  for (auto it = record.events.rbegin(); it != record.events.rend(); ++it) {
    if (it->kind == DiskEvent::kAttributes && it->inode == inode) return it->attributes;
  }
  return record.inodes[static_cast<std::size_t>(inode)].attributes;
}

// Follows the descriptor if it lands inside the root, and notes a name event when the call created
// the file and a truncate event when it emptied an existing one. A new file opened with O_TRUNC
// gets only the name event, as there was nothing to cut.
int RecordingOpen(const char* path, int flags, mode_t mode) {
  const std::string relative = g_recorder->Relative(path);
  // O_TMPFILE contains the O_DIRECTORY bit, so all of its bits must match; a test for non-zero
  // would also take a plain directory open for an unnamed file.
  const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
  struct stat before;
  // This has to be asked before the real open, which may create the file. An unnamed file counts
  // as existing so that no name event is noted for it; a later linkat gives it its name.
  const bool existed = relative.empty() || unnamed || ::lstat(path, &before) == 0;
  const int fd = Real().open(path, flags, mode);
  if (fd < 0 || relative.empty()) return fd;
  struct stat st;
  if (::fstat(fd, &st) != 0) return fd;
  if (S_ISDIR(st.st_mode)) {
    // Inode -1 marks a directory: the write and attribute hooks pass it by, and RecordFlush turns
    // its fsync into a directory flush.
    g_recorder->open_[fd] = {-1, relative};
    return fd;
  }
  if (!S_ISREG(st.st_mode)) return fd;
  const int inode = g_recorder->InodeOf(st);
  g_recorder->open_[fd] = {inode, relative};
  if (!existed) {
    DiskEvent event;
    event.kind = DiskEvent::kName;
    event.call = "open";
    event.inode = inode;
    event.path = relative;
    g_recorder->Note(event);
    g_recorder->current_names_[relative] = inode;
  }
  if ((flags & O_TRUNC) != 0 && existed) {
    DiskEvent event;
    event.kind = DiskEvent::kTruncate;
    event.call = "open O_TRUNC";
    event.inode = inode;
    event.size = 0;
    g_recorder->Note(event);
  }
  return fd;
}

// The entry goes before the real close, because the kernel may hand out the same number again as
// soon as the descriptor is closed.
int RecordingClose(int fd) {
  g_recorder->open_.erase(fd);
  return Real().close(fd);
}

// Notes what the call accepted, not what was asked for: a write of 1000 bytes that returns 512
// gives an event of 512 bytes. An error or a zero return changes nothing and gives no event.
void NoteWrite(const DiskRecorder::Open& open, const char* call, const void* data, ssize_t n,
               std::uint64_t offset) {
  if (n <= 0) return;
  DiskEvent event;
  event.kind = DiskEvent::kWrite;
  event.call = call;
  event.inode = open.inode;
  event.offset = offset;
  event.bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(n));
  g_recorder->Note(event);
}

ssize_t RecordingWrite(int fd, const void* data, size_t size) {
  const DiskRecorder::Open* open = OpenOf(fd);
  if (open == nullptr || open->inode < 0) return Real().write(fd, data, size);
  std::uint64_t offset = 0;
  // The position must be read before the write, which moves it. With O_APPEND the kernel writes at
  // the end of the file whatever the position is, so the size is taken instead.
  if ((::fcntl(fd, F_GETFL) & O_APPEND) != 0) {
    struct stat st;
    if (::fstat(fd, &st) == 0) offset = static_cast<std::uint64_t>(st.st_size);
  } else {
    offset = static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_CUR));
  }
  const ssize_t n = Real().write(fd, data, size);
  NoteWrite(*open, "write", data, n, offset);
  return n;
}

ssize_t RecordingPwrite(int fd, const void* data, size_t size, off_t offset) {
  const ssize_t n = Real().pwrite(fd, data, size, offset);
  if (const DiskRecorder::Open* open = OpenOf(fd); open != nullptr && open->inode >= 0) {
    NoteWrite(*open, "pwrite", data, n, static_cast<std::uint64_t>(offset));
  }
  return n;
}

// Only the new size is noted; whether it cuts or extends the file is settled at replay, in
// FileModel::Truncate.
int RecordingFtruncate(int fd, off_t size) {
  const int result = Real().ftruncate(fd, size);
  if (const DiskRecorder::Open* open = OpenOf(fd); result == 0 && open && open->inode >= 0) {
    DiskEvent event;
    event.kind = DiskEvent::kTruncate;
    event.call = "ftruncate";
    event.inode = open->inode;
    event.size = static_cast<std::uint64_t>(size);
    g_recorder->Note(event);
  }
  return result;
}

// Shared by both flush hooks. The real flush runs first, and only a successful one on a followed
// descriptor is noted.
int RecordFlush(int fd, bool full, int (*call)(int)) {
  const int result = call(fd);
  const DiskRecorder::Open* open = OpenOf(fd);
  if (result != 0 || open == nullptr) return result;
  DiskEvent event;
  event.call = full ? "fsync" : "fdatasync";
  if (open->inode < 0) {
    // fdatasync on a directory gives no event, so the replay goes on treating the names as not yet
    // flushed.
    if (!full) return result;
    event.kind = DiskEvent::kDirectoryFlush;
    event.path = open->path;
  } else {
    event.kind = full ? DiskEvent::kFullFlush : DiskEvent::kDataFlush;
    event.inode = open->inode;
  }
  // The counter moves only for flushes that are noted, directory flushes included. The one whose
  // number equals drop_flush_ is marked as dropped: it did happen for the run, but the replay acts
  // as if it never reached the disk.
  event.dropped = g_recorder->flushes_++ == g_recorder->drop_flush_;
  g_recorder->Note(event);
  return result;
}

int RecordingFsync(int fd) { return RecordFlush(fd, true, Real().fsync); }
int RecordingFdatasync(int fd) { return RecordFlush(fd, false, Real().fdatasync); }

// The name and value pointers are either both given or both null. Starting from CurrentAttributes
// carries over the extended attributes, which fstat does not report. Mode, owner and group come
// from fstat rather than the caller's arguments, since fchown may be given -1 for "unchanged" and
// may clear the setuid bits.
void NoteAttributes(int fd, const char* call, const std::string* xattr_name,
                    const std::string* xattr_value) {
  const DiskRecorder::Open* open = OpenOf(fd);
  struct stat st;
  if (open == nullptr || open->inode < 0 || ::fstat(fd, &st) != 0) return;
  DiskEvent event;
  event.kind = DiskEvent::kAttributes;
  event.call = call;
  event.inode = open->inode;
  event.attributes = CurrentAttributes(open->inode);
  const FileAttributes now = AttributesOf(st);
  event.attributes.mode = now.mode;
  event.attributes.owner = now.owner;
  event.attributes.group = now.group;
  if (xattr_name != nullptr) event.attributes.xattrs[*xattr_name] = *xattr_value;
  g_recorder->Note(event);
}

int RecordingFchmod(int fd, mode_t mode) {
  const int result = Real().fchmod(fd, mode);
  if (result == 0) NoteAttributes(fd, "fchmod", nullptr, nullptr);
  return result;
}

int RecordingFchown(int fd, uid_t owner, gid_t group) {
  const int result = Real().fchown(fd, owner, group);
  if (result == 0) NoteAttributes(fd, "fchown", nullptr, nullptr);
  return result;
}

int RecordingFsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  const int result = Real().fsetxattr(fd, name, value, size, flags);
  if (result == 0) {
    const std::string key = name;
    const std::string bytes(static_cast<const char*>(value), size);
    NoteAttributes(fd, "fsetxattr", &key, &bytes);
  }
  return result;
}

// A rename is noted only when both ends lie inside the root.
int RecordingRename(const char* from, const char* to) {
  const int result = Real().rename(from, to);
  const std::string relative_from = g_recorder->Relative(from);
  const std::string relative_to = g_recorder->Relative(to);
  if (result != 0 || relative_from.empty() || relative_to.empty()) return result;
  DiskEvent event;
  event.kind = DiskEvent::kRename;
  event.call = "rename";
  event.path = relative_from;
  event.to = relative_to;
  g_recorder->Note(event);
  auto& names = g_recorder->current_names_;
  // A source that is not in the map, such as a symbolic link, leaves the map of regular files as
  // it was.
  if (auto it = names.find(relative_from); it != names.end()) {
    names[relative_to] = it->second;
    names.erase(relative_from);
  }
  return result;
}

// Only the name goes. The inode's record stays, because an open descriptor can still write to the
// file and an earlier cut can still show it under its name.
int RecordingUnlink(const char* path) {
  const int result = Real().unlink(path);
  const std::string relative = g_recorder->Relative(path);
  if (result != 0 || relative.empty()) return result;
  DiskEvent event;
  event.kind = DiskEvent::kUnlink;
  event.call = "unlink";
  event.path = relative;
  g_recorder->Note(event);
  g_recorder->current_names_.erase(relative);
  return result;
}

// Finds the inode being named in one of two ways: through /proc/self/fd/N, the usual way to name
// an O_TMPFILE file, or by looking up the source path. For "/proc/self/fd/7" the 14-character
// prefix is skipped and 7 is looked up among the open descriptors.
int RecordingLinkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  const int result = Real().linkat(from_dir, from, to_dir, to, flags);
  const std::string relative_to = g_recorder->Relative(to);
  if (result != 0 || relative_to.empty() || to_dir != AT_FDCWD) return result;
  int inode = -1;
  constexpr std::string_view kSelf = "/proc/self/fd/";
  if (std::string_view(from).starts_with(kSelf)) {
    const DiskRecorder::Open* open = OpenOf(std::atoi(from + kSelf.size()));
    if (open != nullptr) inode = open->inode;
  } else if (from_dir == AT_FDCWD) {
    auto it = g_recorder->current_names_.find(g_recorder->Relative(from));
    if (it != g_recorder->current_names_.end()) inode = it->second;
  }
  // An unknown source, or a descriptor of a directory, has no file number to record.
  if (inode < 0) return result;
  DiskEvent event;
  event.kind = DiskEvent::kName;
  event.call = "linkat";
  event.inode = inode;
  event.path = relative_to;
  g_recorder->Note(event);
  g_recorder->current_names_[relative_to] = inode;
  return result;
}

}  // namespace

// Takes the snapshot first and installs the hooks last. Relative compares absolute, normalised
// paths with the stored root as text, so the root must be absolute and is brought to the same form
// here, without a trailing slash.
DiskRecorder::DiskRecorder(const std::string& root) {
  if (g_recorder != nullptr) throw std::logic_error("one disk recorder at a time");
  record_.root = std::filesystem::path(root).lexically_normal().string();
  while (record_.root.size() > 1 && record_.root.back() == '/') record_.root.pop_back();
  namespace fs = std::filesystem;
  for (auto it = fs::recursive_directory_iterator(record_.root); it != fs::end(it); ++it) {
    const std::string path = it->path().string();
    // The extra one skips the slash: under root "/t/d", "/t/d/a/b" becomes "a/b".
    const std::string relative = path.substr(record_.root.size() + 1);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      record_.symbolic_links[relative] = fs::read_symlink(it->path()).string();
      record_.paths.insert(relative);
    } else if (S_ISDIR(st.st_mode)) {
      // The iterator reports a directory before what is in it, so parents come first in this list;
      // LayOut relies on that for its mkdir calls.
      record_.directories.push_back({relative, AttributesOf(st)});
    } else if (S_ISREG(st.st_mode)) {
      // Must be asked before InodeOf, which registers the inode. A second hard link to the same
      // file then only adds a name, and the contents are read once.
      const bool known = inode_of_.count({st.st_dev, st.st_ino}) != 0;
      const int inode = InodeOf(st);
      if (!known) {
        record_.inodes[static_cast<std::size_t>(inode)].bytes = ReadAll(path);
        record_.inodes[static_cast<std::size_t>(inode)].attributes.xattrs = XattrsOf(path);
      }
      record_.names[relative] = inode;
      record_.paths.insert(relative);
    }
  }
  // record_.names stays as the starting point for the replay, while this copy follows the run so
  // that linkat can look up a source path.
  current_names_ = record_.names;
  // The table in force is saved, not the real one, so swaps made before recording come back in
  // Finish. While recording, the hooks themselves call the real functions and bypass such earlier
  // swaps; entries not replaced below keep them.
  saved_calls_ = new SystemCalls(Sys());
  g_recorder = this;
  SystemCalls& calls = Sys();
  calls.open = RecordingOpen;
  calls.close = RecordingClose;
  calls.write = RecordingWrite;
  calls.pwrite = RecordingPwrite;
  calls.ftruncate = RecordingFtruncate;
  calls.fsync = RecordingFsync;
  calls.fdatasync = RecordingFdatasync;
  calls.fchmod = RecordingFchmod;
  calls.fchown = RecordingFchown;
  calls.fsetxattr = RecordingFsetxattr;
  calls.rename = RecordingRename;
  calls.unlink = RecordingUnlink;
  calls.linkat = RecordingLinkat;
}

DiskRecorder::~DiskRecorder() {
  if (!finished_) Finish();
}

// Restores the table the first time only; a later call, or the destructor after it, finds
// finished_ set and leaves the table alone. The record is returned as a copy, so it outlives the
// recorder.
DiskRecord DiskRecorder::Finish() {
  if (!finished_) {
    finished_ = true;
    Sys() = *static_cast<SystemCalls*>(saved_calls_);
    delete static_cast<SystemCalls*>(saved_calls_);
    g_recorder = nullptr;
  }
  return record_;
}

void DiskRecorder::Note(DiskEvent event) {
  // `paths` gathers the names LayOut must unlink before it lays out a state. The path of a
  // directory flush is a directory, which unlink would refuse, so it is kept out.
  if (!event.path.empty() && event.kind != DiskEvent::kDirectoryFlush) {
    record_.paths.insert(event.path);
  }
  if (!event.to.empty()) record_.paths.insert(event.to);
  record_.events.push_back(std::move(event));
}

// Device and inode number together identify a file, whatever name it was reached by. The returned
// index is the file number used in events; a file first seen here begins with no bytes and the
// attributes it has now.
int DiskRecorder::InodeOf(const struct stat& st) {
  auto [it, added] =
      inode_of_.try_emplace({st.st_dev, st.st_ino}, static_cast<int>(record_.inodes.size()));
  if (added) record_.inodes.push_back({"", AttributesOf(st)});
  return it->second;
}

// Returns "." for the root itself, an empty string for an empty path or one outside the root, and
// otherwise the path below it. The work is on the text alone, so symbolic links are not resolved,
// and a relative path is taken from the current directory.
std::string DiskRecorder::Relative(const char* path) const {
  std::string absolute = path;
  if (absolute.empty()) return "";
  if (absolute[0] != '/') absolute = std::filesystem::current_path().string() + "/" + absolute;
  absolute = std::filesystem::path(absolute).lexically_normal().string();
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  if (absolute == record_.root) return ".";
  // The slash test keeps out siblings that share the prefix: with root "/t/d", "/t/d2/x" matches
  // the first four characters but has '2' where the slash should be.
  if (absolute.size() <= record_.root.size() + 1 ||
      absolute.compare(0, record_.root.size(), record_.root) != 0 ||
      absolute[record_.root.size()] != '/') {
    return "";
  }
  return absolute.substr(record_.root.size() + 1);
}

// Gives one line for a person to read, such as "write of file 3 at 512 (100 bytes)" or "open:
// a.txt names file 2".
std::string DescribeEvent(const DiskEvent& event) {
  std::string text = event.call;
  switch (event.kind) {
    case DiskEvent::kWrite:
      text += " of file " + std::to_string(event.inode) + " at " + std::to_string(event.offset) +
              " (" + std::to_string(event.bytes.size()) + " bytes)";
      break;
    case DiskEvent::kTruncate:
      text += " of file " + std::to_string(event.inode) + " to " + std::to_string(event.size);
      break;
    case DiskEvent::kAttributes: {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(event.attributes.mode));
      text += " of file " + std::to_string(event.inode) + " (mode " + mode + ", owner " +
              std::to_string(event.attributes.owner) + ")";
      break;
    }
    case DiskEvent::kDataFlush:
    case DiskEvent::kFullFlush:
      text += " of file " + std::to_string(event.inode);
      break;
    case DiskEvent::kName:
      text += ": " + event.path + " names file " + std::to_string(event.inode);
      break;
    case DiskEvent::kRename:
      text += " " + event.path + " -> " + event.to;
      break;
    case DiskEvent::kUnlink:
      text += " " + event.path;
      break;
    case DiskEvent::kDirectoryFlush:
      text += " of directory " + event.path;
      break;
  }
  if (event.dropped) text += " (kept from the disk)";
  return text;
}

// --- The states a cut may leave ----------------------------------------------------------------

namespace {

// One file as the disk may hold it at a cut: what was flushed, and every version since.
struct FileModel {
  std::string cache;    // the page cache: the file as the run sees it
  std::string durable;  // the bytes at the last flush, its size the durable size
  struct Version {
    std::string bytes;  // the whole sector
    int event;
  };
  std::map<std::uint64_t, std::vector<Version>> pending;  // sector -> versions since the flush
  // Sizes are kept as steps apart from the data, because the disk may hold a new size without the
  // newest contents, or the reverse.
  struct SizeStep {
    std::uint64_t size;
    int event;
    std::vector<std::pair<std::uint64_t, int>> needs;  // sectors and the version they must reach
  };
  std::vector<SizeStep> sizes;  // [0] is the durable size
  struct AttributeStep {
    FileAttributes attributes;
    int event;
  };
  std::vector<AttributeStep> attributes;  // [0] is durable

  // Bytes past the end of the file read as zero: of a 700-byte file, sector 1 holds 188 bytes and
  // 324 zeros.
  std::string SectorOf(const std::string& bytes, std::uint64_t sector) const {
    std::string out(kSector, '\0');
    if (sector * kSector < bytes.size()) {
      const std::size_t n = std::min<std::size_t>(kSector, bytes.size() - sector * kSector);
      out.replace(0, n, bytes, sector * kSector, n);
    }
    return out;
  }
  // New versions, from the cache, of the sectors `first` to `last`; gives each its index.
  std::vector<std::pair<std::uint64_t, int>> Touch(std::uint64_t first, std::uint64_t last,
                                                   int event) {
    std::vector<std::pair<std::uint64_t, int>> touched;
    for (std::uint64_t s = first; s <= last; ++s) {
      auto& versions = pending[s];
      versions.push_back({SectorOf(cache, s), event});
      // The index is the count after the push, so versions are numbered from 1 and 0 is left to
      // mean the flushed bytes.
      touched.push_back({s, static_cast<int>(versions.size())});
    }
    return touched;
  }
  void Write(std::uint64_t offset, const std::string& bytes, int event) {
    // With no bytes, `end - 1` below could fall before the offset, or wrap around at zero.
    if (bytes.empty()) return;
    const std::uint64_t old_size = cache.size();
    const std::uint64_t end = offset + bytes.size();
    if (end > cache.size()) cache.resize(end, '\0');
    cache.replace(offset, bytes.size(), bytes);
    // A write beyond the old end also creates the zeros in between, so the touched range starts at
    // the old end. With 100 bytes in the file, 10 bytes written at 2000 touch sectors 0 to 3.
    const std::uint64_t first = std::min(offset, end > old_size ? old_size : offset) / kSector;
    auto touched = Touch(first, (end - 1) / kSector, event);
    if (end > old_size) {
      SizeStep step{end, event, {}};
      for (const auto& [s, v] : touched) {
        // Only sectors reaching past the old end are tied to the new size. When 1500 bytes are
        // written at 0 over a 1024-byte file, sector 2 is needed, while sectors 0 and 1 may still
        // hold older data.
        if ((s + 1) * kSector > old_size) step.needs.push_back({s, v});
      }
      sizes.push_back(step);
    }
  }
  void Truncate(std::uint64_t size, int event) {
    const std::uint64_t old_size = cache.size();
    if (size < old_size) {
      // The rest of the cut's block reads zero in the cache at once, and may be written so
      // before the smaller size is.
      const std::uint64_t zero_end = std::min((size + kBlock - 1) / kBlock * kBlock, old_size);
      cache.resize(size);
      // Cutting 6000 bytes to 1000 gives a zero_end of 4096 and new versions of sectors 1 to 7. A
      // cut to a block boundary, or to zero, leaves no tail and touches nothing.
      if (zero_end > size) Touch(size / kSector, (zero_end - 1) / kSector, event);
      sizes.push_back({size, event, {}});
    } else if (size > old_size) {
      cache.resize(size, '\0');
      // Growing the file ties the new size to all the sectors from the old end on. A truncate to
      // the present size falls through both branches and leaves no step.
      SizeStep step{size, event, Touch(old_size / kSector, (size - 1) / kSector, event)};
      sizes.push_back(step);
    }
  }
  // Data and size become durable with either kind of flush; mode, owner and extended attributes
  // only with a full one. After fdatasync the attribute steps therefore stay open.
  void Flush(int event, bool full) {
    durable = cache;
    pending.clear();
    sizes = {{cache.size(), event, {}}};
    if (full) attributes = {{attributes.back().attributes, event}};
  }
  std::vector<int> PendingEvents() const {
    // The set puts the events in order and removes repeats: a write over three sectors that also
    // grows the file is listed once. The loops over sizes and attributes start at 1 because entry
    // 0 is already durable.
    std::set<int> events;
    for (const auto& [s, versions] : pending) {
      for (const Version& v : versions) events.insert(v.event);
    }
    for (std::size_t i = 1; i < sizes.size(); ++i) events.insert(sizes[i].event);
    for (std::size_t i = 1; i < attributes.size(); ++i) events.insert(attributes[i].event);
    return {events.begin(), events.end()};
  }
};

// What reaches the disk of one file: a version per sector (0 the flushed one), a size step and
// an attribute step.
struct FileChoice {
  std::map<std::uint64_t, int> versions;
  std::size_t size = 0;
  std::size_t attributes = 0;
};

// An empty choice is the flushed state: a sector missing from the map counts as version 0, and
// step 0 is the durable size and attributes.
FileChoice Least(const FileModel&) { return {}; }

// The newest version of each sector with the last size and attributes, which together give the
// file as the cache holds it.
FileChoice Most(const FileModel& file) {
  FileChoice choice;
  for (const auto& [s, versions] : file.pending)
    choice.versions[s] = static_cast<int>(versions.size());
  choice.size = file.sizes.size() - 1;
  choice.attributes = file.attributes.size() - 1;
  return choice;
}

// The file as a run stopped after `event` left it in the cache, its data as of `data_event`,
// its size and attributes as of `size_event`.
FileChoice AsOf(const FileModel& file, int data_event, int size_event) {
  FileChoice choice;
  for (const auto& [s, versions] : file.pending) {
    int chosen = 0;
    for (std::size_t v = 0; v < versions.size(); ++v) {
      // Versions are in event order, so the last match wins: for versions from events 3, 5 and 9,
      // a data_event of 5 chooses version 2, and one of -1 chooses 0.
      if (versions[v].event <= data_event) chosen = static_cast<int>(v + 1);
    }
    choice.versions[s] = chosen;
  }
  for (std::size_t i = 0; i < file.sizes.size(); ++i) {
    // Step 0 qualifies whatever its event, because after a flush it carries the flush's number,
    // which may be later than size_event.
    if (i == 0 || file.sizes[i].event <= size_event) choice.size = i;
  }
  for (std::size_t i = 0; i < file.attributes.size(); ++i) {
    if (i == 0 || file.attributes[i].event <= size_event) choice.attributes = i;
  }
  return choice;
}

// FNV-1a, with the running hash passed in so that calls can be chained. The cast matters where
// char is signed: a byte above 127 would otherwise flip the upper bits as well.
std::uint64_t Fnv(std::uint64_t hash, std::string_view bytes) {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

// Replays the events one by one and, before the first and after each, collects the states a cut at
// that moment may leave. It holds references to the record and the options, so both must outlive
// it.
class StateBuilder {
 public:
  StateBuilder(const DiskRecord& record, const CutStateOptions& options)
      : record_(record), options_(options) {
    for (const DiskRecord::Inode& inode : record.inodes) {
      FileModel file;
      file.cache = file.durable = inode.bytes;
      // Event -1 stands for "before the run", earlier than the first event, which is 0.
      file.sizes = {{inode.bytes.size(), -1, {}}};
      file.attributes = {{inode.attributes, -1}};
      files_.push_back(std::move(file));
    }
  }

  // For n events there are n + 1 cuts, and cut k means that the first k events have happened.
  // `built` receives the number of states tried, before duplicates are dropped. The result is
  // moved out, so a builder serves for one call.
  std::vector<CutState> Build(int* built) {
    Cut(0);
    for (std::size_t i = 0; i < record_.events.size(); ++i) {
      Apply(static_cast<int>(i));
      Cut(static_cast<int>(i) + 1);
    }
    if (built != nullptr) *built = built_;
    return std::move(states_);
  }

 private:
  void Apply(int index) {
    const DiskEvent& event = record_.events[static_cast<std::size_t>(index)];
    FileModel* file = event.inode >= 0 ? &files_[static_cast<std::size_t>(event.inode)] : nullptr;
    switch (event.kind) {
      case DiskEvent::kWrite:
        file->Write(event.offset, event.bytes, index);
        break;
      case DiskEvent::kTruncate:
        file->Truncate(event.size, index);
        break;
      case DiskEvent::kAttributes:
        file->attributes.push_back({event.attributes, index});
        break;
      case DiskEvent::kDataFlush:
      case DiskEvent::kFullFlush:
        // A dropped flush changes nothing in the model, so the data stays pending and later cuts
        // may still lose it.
        if (!event.dropped) file->Flush(index, event.kind == DiskEvent::kFullFlush);
        break;
      case DiskEvent::kName:
      case DiskEvent::kRename:
      case DiskEvent::kUnlink:
        names_.push_back(index);
        break;
      case DiskEvent::kDirectoryFlush:
        // Name changes are modelled as one ordered list of which a prefix is durable, and a
        // directory flush extends that prefix over the whole list, whichever directory it was.
        // Flushing a file does not move it, so a new file may be flushed and still have no name
        // after a cut.
        if (!event.dropped) durable_names_ = names_.size();
        break;
    }
  }

  // Picks the combinations to try: the extremes, each possible prefix of the names, each pending
  // file against the others, each pending event in turn, and random mixes. Many coincide, and Add
  // drops the repeats. A negative only_cut means every cut.
  void Cut(int cut) {
    if (options_.only_cut >= 0 && cut != options_.only_cut) return;
    const std::size_t count = files_.size();
    std::vector<FileChoice> least(count), most(count);
    std::vector<std::size_t> touched;
    for (std::size_t f = 0; f < count; ++f) {
      least[f] = Least(files_[f]);
      most[f] = Most(files_[f]);
      if (!files_[f].PendingEvents().empty()) touched.push_back(f);
    }
    const std::size_t all_names = names_.size();
    Add(cut, "flushed only", least, durable_names_);
    Add(cut, "everything", most, all_names);
    // Both ends are included: with 2 durable names out of 4, the prefixes tried are 2, 3 and 4.
    for (std::size_t p = durable_names_; p <= all_names; ++p) {
      Add(cut, "names to " + std::to_string(p) + ", data most", most, p);
      Add(cut, "names to " + std::to_string(p) + ", data least", least, p);
    }
    for (const std::size_t f : touched) {
      const std::string name = "file " + std::to_string(f);
      // One file far behind or far ahead of the rest shows up code that relies on the order in
      // which two files reach the disk without flushing between them.
      auto choices = most;
      choices[f] = least[f];
      Add(cut, name + " least, the rest most", choices, all_names);
      choices = least;
      choices[f] = most[f];
      Add(cut, name + " most, the rest least", choices, durable_names_);
      Add(cut, name + " most, the rest least, every name", choices, all_names);

      const std::vector<int> events = files_[f].PendingEvents();
      int previous = -1;
      for (const int e : events) {
        const std::string at = name + " after event " + std::to_string(e);
        choices = most;
        choices[f] = AsOf(files_[f], e, e);
        Add(cut, at, choices, all_names);
        Add(cut, at + ", names flushed only", choices, durable_names_);
        // Data and size are moved apart by one pending event, in both directions. Add still raises
        // the data to whatever the chosen size needs.
        choices[f] = AsOf(files_[f], e, previous);
        Add(cut, at + ", its size a step behind", choices, all_names);
        choices[f] = AsOf(files_[f], previous, e);
        Add(cut, at + ", its size ahead of its data", choices, all_names);
        const DiskEvent& event = record_.events[static_cast<std::size_t>(e)];
        if (event.kind == DiskEvent::kWrite && !event.bytes.empty()) {
          const std::uint64_t first = event.offset / kSector;
          const std::uint64_t last = (event.offset + event.bytes.size() - 1) / kSector;
          // A torn write: only its last or its first sector arrives. For 100 bytes at 1000 these
          // are sectors 2 and 1. The lookup below finds the sector, because an event that is still
          // pending has versions for all the sectors it wrote.
          for (const std::uint64_t lone : {last, first}) {
            choices[f] = AsOf(files_[f], previous, previous);
            const auto& versions = files_[f].pending.at(lone);
            for (std::size_t v = 0; v < versions.size(); ++v) {
              if (versions[v].event == e) choices[f].versions[lone] = static_cast<int>(v + 1);
            }
            Add(cut, at + ", its sector " + std::to_string(lone) + " alone", choices, all_names);
          }
        }
        previous = e;
      }
    }
    // Seeding from the cut as well makes the random choices of one cut independent of the others,
    // so a run with only_cut set draws the same ones again.
    std::mt19937_64 random(options_.seed * 1000003ULL + static_cast<unsigned>(cut));
    for (int n = 0; n < options_.random_per_cut; ++n) {
      std::vector<FileChoice> choices(count);
      for (const std::size_t f : touched) {
        const FileModel& file = files_[f];
        for (const auto& [s, versions] : file.pending) {
          // One more than the number of versions, so that 0, the flushed bytes, can be drawn too.
          choices[f].versions[s] = static_cast<int>(random() % (versions.size() + 1));
        }
        choices[f].size = random() % file.sizes.size();
        choices[f].attributes = random() % file.attributes.size();
      }
      const std::size_t names = durable_names_ + random() % (all_names - durable_names_ + 1);
      Add(cut, "random " + std::to_string(n), choices, names);
    }
  }

  // Turns one choice per file and a number of name events into a finished state. The choices are
  // taken by value because they are raised below to satisfy the size.
  void Add(int cut, const std::string& how, std::vector<FileChoice> choices,
           std::size_t name_count) {
    ++built_;
    CutState state;
    state.cut = cut;
    state.how = how;
    std::map<std::string, int> names = record_.names;
    for (std::size_t i = 0; i < name_count; ++i) {
      const DiskEvent& event = record_.events[static_cast<std::size_t>(names_[i])];
      if (event.kind == DiskEvent::kName) {
        names[event.path] = event.inode;
      } else if (event.kind == DiskEvent::kRename) {
        if (auto it = names.find(event.path); it != names.end()) {
          names[event.to] = it->second;
          names.erase(event.path);
        } else {
          // The source is not a known regular file, so there is no inode to move, but whatever
          // file the target named before is replaced all the same.
          names.erase(event.to);
        }
      } else {
        names.erase(event.path);
      }
    }
    // Grouping by inode brings hard links together and leaves out files that have no name at this
    // point, which nobody could find after a restart. So each file in a state has at least one
    // name.
    std::map<int, std::vector<std::string>> files;
    for (const auto& [path, inode] : names) files[inode].push_back(path);
    std::uint64_t hash = 14695981039346656037ULL;
    for (auto& [inode, paths] : files) {
      const FileModel& model = files_[static_cast<std::size_t>(inode)];
      FileChoice& choice = choices[static_cast<std::size_t>(inode)];
      // A size on the disk brings the data that set it.
      for (std::size_t i = 1; i <= choice.size; ++i) {
        for (const auto& [s, v] : model.sizes[i].needs) {
          // Needs are gathered from all the steps up to the chosen one, and the maximum keeps a
          // later version that was already picked.
          choice.versions[s] = std::max(choice.versions[s], v);
        }
      }
      CutState::File file;
      file.names = paths;
      const std::uint64_t size = model.sizes[choice.size].size;
      // Starts from the flushed bytes, cut or zero-filled to the chosen size, and lays the chosen
      // sector versions over them.
      file.bytes = model.durable;
      file.bytes.resize(size, '\0');
      for (const auto& [s, v] : choice.versions) {
        // Version 0 is already in place, and a sector beyond the size would not be visible. The
        // last sector may be partial: at size 1100, sector 2 gives 76 bytes.
        if (v == 0 || s * kSector >= size) continue;
        const std::size_t n = std::min<std::size_t>(kSector, size - s * kSector);
        file.bytes.replace(s * kSector, n,
                           model.pending.at(s)[static_cast<std::size_t>(v - 1)].bytes, 0, n);
      }
      file.attributes = model.attributes[choice.attributes].attributes;
      for (const std::string& path : paths) hash = Fnv(hash, path + '\n');
      char facts[64];
      // With 32-bit ids and a 64-bit size the longest line takes 56 bytes with its NUL, so the
      // buffer is never cut short.
      std::snprintf(facts, sizeof facts, "%o %u %u %zu\n", file.attributes.mode,
                    file.attributes.owner, file.attributes.group, file.bytes.size());
      hash = Fnv(hash, facts);
      for (const auto& [key, value] : file.attributes.xattrs) hash = Fnv(hash, key + '=' + value);
      hash = Fnv(hash, file.bytes);
      state.files.push_back(std::move(file));
    }
    state.hash = hash;
    // The hash covers names, attributes and contents but not the cut or its description, so equal
    // disks reached in different ways are kept once, under the first description. Symbolic links
    // are left out of it because they are the same in all the states.
    if (!seen_.insert(hash).second) return;
    for (const auto& link : record_.symbolic_links) state.symbolic_links.push_back(link);
    states_.push_back(std::move(state));
  }

  const DiskRecord& record_;
  const CutStateOptions& options_;
  // Indexed by the file number that events carry.
  std::vector<FileModel> files_;
  std::vector<int> names_;  // the events that change a name, in order
  // How many entries at the front of names_ a directory flush has made durable.
  std::size_t durable_names_ = 0;
  std::unordered_set<std::uint64_t> seen_;
  std::vector<CutState> states_;
  int built_ = 0;
};

// Stops the layout at the first failure with errno's text, so it belongs directly after the call
// it judges.
void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

std::vector<CutState> BuildCutStates(const DiskRecord& record, const CutStateOptions& options,
                                     int* built) {
  return StateBuilder(record, options).Build(built);
}

// The order matters: directories first, then the old names are cleared, then files, then symbolic
// links. The same root can be used for one state after another. The calls go straight to the
// system rather than through Sys(), so swapped entries have no effect here.
void LayOut(const DiskRecord& record, const CutState& state, const std::string& root) {
  for (const DiskRecord::Directory& dir : record.directories) {
    const std::string path = root + "/" + dir.path;
    // A directory left from an earlier layout is accepted; its owner and mode are set again below.
    if (::mkdir(path.c_str(), 0700) != 0) Check(errno == EEXIST, "mkdir " + path);
    [[maybe_unused]] const int given =
        ::chown(path.c_str(), dir.attributes.owner, dir.attributes.group);
    // The mode comes after the owner, because chown may clear the setuid and setgid bits, and
    // mkdir's own mode is subject to the umask.
    Check(::chmod(path.c_str(), dir.attributes.mode) == 0, "chmod " + path);
  }
  // This list holds the names from the snapshot and those from the events, so no file of an
  // earlier state is left behind. A name that state did not have gives ENOENT, which is fine.
  for (const std::string& relative : record.paths) {
    const std::string path = root + "/" + relative;
    if (::unlink(path.c_str()) != 0) Check(errno == ENOENT, "unlink " + path);
  }
  for (const CutState::File& file : state.files) {
    const std::string path = root + "/" + file.names.front();
    // The name was just cleared, so O_EXCL makes anything still there an error instead of letting
    // it be written over.
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    Check(fd >= 0, "create " + path);
    std::size_t done = 0;
    // write may take fewer bytes than it was given, so the loop goes on from where it stopped.
    while (done < file.bytes.size()) {
      const ssize_t n = ::write(fd, file.bytes.data() + done, file.bytes.size() - done);
      Check(n > 0, "write " + path);
      done += static_cast<std::size_t>(n);
    }
    // Another account's file where this account may give it away; its own otherwise.
    [[maybe_unused]] const int given = ::fchown(fd, file.attributes.owner, file.attributes.group);
    Check(::fchmod(fd, file.attributes.mode) == 0, "chmod " + path);
    for (const auto& [key, value] : file.attributes.xattrs) {
      ::fsetxattr(fd, key.c_str(), value.data(), value.size(), 0);
    }
    ::close(fd);
    // The remaining names become hard links, so the laid-out file again has one inode behind all
    // of them.
    for (std::size_t i = 1; i < file.names.size(); ++i) {
      const std::string other = root + "/" + file.names[i];
      Check(::link(path.c_str(), other.c_str()) == 0, "link " + other);
    }
  }
  for (const auto& [relative, target] : state.symbolic_links) {
    const std::string path = root + "/" + relative;
    Check(::symlink(target.c_str(), path.c_str()) == 0, "symlink " + path);
  }
}

}  // namespace vexa
