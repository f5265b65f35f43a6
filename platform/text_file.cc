#include "platform/text_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dos_error.h"
#include "platform/file_replacement.h"
#include "platform/posix_open.h"
#include "platform/system_calls.h"

namespace vexa {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
// Links followed from a bulletin's name to the file itself, as the kernel's own limit.
constexpr int kMostLinks = 40;

constexpr std::string_view kSharedTemporary = ".~new";
// How long a run waits for a live run to rename its new file away from the shared name: that
// takes a moment, so a name still held after this belongs to a stopped run.
constexpr int kBusyAttempts = 25;
constexpr auto kBusyPause = std::chrono::milliseconds(20);

// The temporary names every run knows, in the order they are tried: a dead run's leftover at
// them is found and removed by the next run.
std::vector<std::string> TemporaryNames(const std::string& path) {
  return {path + std::string(kSharedTemporary), path + ".~" + std::to_string(geteuid())};
}

// Past those, names with a random part, taken only where free: an account that may add names to
// the directory can plant something at both known names, but cannot take these ahead of a run,
// so it never sends a bulletin in place (where readers could see it half written).
constexpr int kRandomNames = 16;
std::string RandomTemporaryName(const std::string& path) {
  static std::mt19937_64 engine{std::random_device{}()};
  char part[17];
  std::snprintf(part, sizeof part, "%016llx", static_cast<unsigned long long>(engine()));
  return path + ".~" + part;
}

enum class Leftover { kNone, kRemoved, kAlive, kKept };

// Judges what stands at the temporary name `temp`: nothing, a dead run's file (removed), a live
// run's (held under its flock) or something this run cannot remove or must not touch.
Leftover RemoveIfDead(const std::string& temp) {
  const int fd =
      posix::OpenRetryingEintr(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Leftover::kNone : Leftover::kKept;
  Leftover result = Leftover::kKept;
  struct stat held;
  struct stat named;
  int locked;
  do {
    locked = Sys().flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (Sys().fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
    result = Leftover::kKept;
  } else if (locked != 0) {
    result = errno == EWOULDBLOCK ? Leftover::kAlive : Leftover::kKept;
  } else if (Sys().lstat(temp.c_str(), &named) != 0 || named.st_ino != held.st_ino ||
             named.st_dev != held.st_dev) {
    result = Leftover::kNone;  // renamed or replaced meanwhile: look again
  } else if (Sys().unlink(temp.c_str()) == 0) {
    result = Leftover::kRemoved;
  }
  Sys().close(fd);
  return result;
}

// A file system that gives no locks at all (NFS without its lock manager): a name a run took
// by O_EXCL or linkat is still its own, since a leftover is removed only under its lock.
bool NoLocks(int err) { return err == ENOLCK || err == EOPNOTSUPP; }

// Whether the entry at `name` is the file open on `fd`.
bool NamesFile(const std::string& name, int fd) {
  struct stat named;
  struct stat held;
  return Sys().lstat(name.c_str(), &named) == 0 && Sys().fstat(fd, &held) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// Where the directory cannot make a file without a name (SMB, older NFS): a new file of this
// run's own under a temporary name, made by O_EXCL and held under its flock as the unnamed
// file is once named, so that the same rule tells a dead run's leftover from a live run's.
// The descriptor, with the name taken in `temp`, or -1 when no name can be had.
int CreateNamedTemporary(const std::string& path, std::string* temp) {
  for (const std::string& name : TemporaryNames(path)) {
    for (int attempt = 0; attempt < kBusyAttempts; ++attempt) {
      const int fd = posix::OpenRetryingEintr(
          name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0) {
        if (errno != EEXIST) return -1;  // a directory this account cannot write, say
        const Leftover leftover = RemoveIfDead(name);
        if (leftover == Leftover::kKept) break;
        if (leftover == Leftover::kAlive) std::this_thread::sleep_for(kBusyPause);
        continue;
      }
      int locked;
      do {
        locked = Sys().flock(fd, LOCK_EX | LOCK_NB);
      } while (locked != 0 && errno == EINTR);
      const bool lockless = locked != 0 && NoLocks(errno);
      // Taken for a dead run's file in the instant before our lock and removed: try again.
      if ((locked == 0 || lockless) && NamesFile(name, fd)) {
        *temp = name;
        return fd;
      }
      Sys().close(fd);
    }
  }
  for (int attempt = 0; attempt < kRandomNames; ++attempt) {
    const std::string name = RandomTemporaryName(path);
    const int fd = posix::OpenRetryingEintr(
        name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // somebody else's: never touched
      return -1;
    }
    // Held as the known names are, though no run looks for it there.
    while (Sys().flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EINTR) {
    }
    *temp = name;
    return fd;
  }
  return -1;
}

// Follows the links at `path` to the entry they lead to, each under the rule of every open.
// False when a link may not be followed or leads too far.
bool FollowLinks(std::string* path) {
  for (int hop = 0; hop <= kMostLinks; ++hop) {
    struct stat entry;
    if (Sys().lstat(path->c_str(), &entry) != 0) return errno == ENOENT;
    if (!S_ISLNK(entry.st_mode)) return true;
    if (!posix::LinkMayBeFollowed(*path, entry)) return false;
    char target[PATH_MAX];
    const ssize_t n = Sys().readlink(path->c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    std::string next(target, static_cast<std::size_t>(n));
    if (next.front() != '/') next = posix::DirectoryOf(*path) + "/" + next;
    *path = std::move(next);
  }
  return false;
}

void WriteAll(int fd, const char* data, std::size_t size, const std::string& path) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = Sys().write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ThrowOsFailure(n < 0 ? errno : ENOSPC, "write " + path, IoDirection::kWriting);
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

bool ReadFileInChunks(const std::string& path,
                      const std::function<bool(std::string_view chunk)>& consume) {
  const int fd = posix::OpenRegular(path, O_RDONLY);
  if (fd < 0) return false;
  std::string chunk(kChunk, '\0');
  for (;;) {
    const ssize_t n = Sys().read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      Sys().close(fd);
      ThrowOsFailure(err, "read " + path, IoDirection::kReading);
    }
    if (n == 0 || !consume(std::string_view(chunk.data(), static_cast<std::size_t>(n)))) break;
  }
  Sys().close(fd);
  return true;
}

bool ReadWholeFile(const std::string& path, std::string* contents) {
  std::string text;
  if (!ReadFileInChunks(path, [&text](std::string_view chunk) {
        text.append(chunk);
        return true;
      })) {
    return false;
  }
  *contents = std::move(text);
  return true;
}

TextFileWriter::~TextFileWriter() { Abandon(); }

void TextFileWriter::DropTemporary() {
  // Only our own file goes: another run may have taken the name since.
  if (!temp_path_.empty() && fd_ >= 0 && NamesFile(temp_path_, fd_)) {
    Sys().unlink(temp_path_.c_str());
  }
  temp_path_.clear();
}

void TextFileWriter::Release() {
  DropTemporary();
  if (fd_ >= 0) Sys().close(fd_);
  if (old_fd_ >= 0) Sys().close(old_fd_);
  open_ = false;
  fd_ = -1;
  old_fd_ = -1;
  staged_.reset();
  path_.clear();
  existed_ = false;
  written_ = 0;
  buffer_.clear();
}

void TextFileWriter::Abandon() {
  if (!open_) return;
  if (!existed_) {
    // Nothing to keep: the file the run started shows what it got to.
    try {
      Flush();
      Commit();
    } catch (const RunTimeFailure&) {
    }
  }
  Release();
}

bool TextFileWriter::Create(const std::string& path) {
  Close();
  std::string target = path;
  if (!FollowLinks(&target)) return false;
  // Whatever a killed run left at the temporary names goes, whichever way this run writes.
  for (const std::string& temp : TemporaryNames(target)) RemoveIfDead(temp);
  struct stat old;
  existed_ = Sys().lstat(target.c_str(), &old) == 0;
  if (existed_) {
    // A FIFO or device is never opened; a file without write bits was read-only on DOS.
    if (!S_ISREG(old.st_mode) || (old.st_mode & 0222) == 0) return false;
    // Opened now, as DOS's create would have, so that a file this account may not write is
    // refused at once; written only at Close, and only where it cannot be replaced.
    old_fd_ = posix::OpenRegular(target, O_WRONLY, 0666, &old);
    if (old_fd_ < 0) {
      old_fd_ = -1;
      existed_ = false;
      return false;
    }
    owner_ = old.st_uid;
    group_ = old.st_gid;
    mode_ = old.st_mode & 07777;
  }
  path_ = target;
  const std::string directory = posix::DirectoryOf(target);
  if (!existed_ || old.st_nlink == 1) {
    // Unlocked where the file system gives no locks: no run then takes it for a dead run's
    // leftover, since a leftover is removed only under its lock.
    bool no_locks = false;
    fd_ = MakeUnnamedFileBeside(target, 0666, &no_locks);
    if (fd_ < 0) fd_ = CreateNamedTemporary(target, &temp_path_);
  }
  if (fd_ < 0) {
    fd_ = -1;
    if (!existed_) {
      // No file can be made beside it: a new file where it stands, empty until Close.
      old_fd_ = posix::OpenRegular(target, O_CREAT | O_WRONLY);
      if (old_fd_ < 0) {
        old_fd_ = -1;
        path_.clear();
        return false;
      }
    }
    staged_ = std::make_unique<ScratchFile>(directory);
  }
  open_ = true;
  return true;
}

void TextFileWriter::Write(std::string_view bytes) {
  if (!open_) ThrowOsFailure(EBADF, "write of a text file that is not open");
  // A caller's block as large as the buffer goes to the file as it is, without a copy.
  if (buffer_.empty() && bytes.size() >= kChunk) {
    Put(bytes.data(), bytes.size());
    return;
  }
  buffer_.append(bytes);
  if (buffer_.size() >= kChunk) Flush();
}

void TextFileWriter::Put(const char* data, std::size_t size) {
  if (fd_ >= 0) {
    WriteAll(fd_, data, size, path_);
  } else {
    staged_->Append(data, size);
  }
  written_ += size;
}

void TextFileWriter::Flush() {
  // Bytes that could not be written are dropped, so that Close does not try them again; the
  // buffer keeps its storage for the next ones.
  struct Dropped {
    std::string& buffer;
    ~Dropped() { buffer.clear(); }
  } dropped{buffer_};
  Put(buffer_.data(), buffer_.size());
}

std::size_t TextFileWriter::ReadNew(char* data, std::size_t size, std::uint64_t offset) {
  if (fd_ < 0) return staged_->ReadAt(data, size, offset);
  for (;;) {
    const ssize_t n = Sys().pread(fd_, data, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) ThrowOsFailure(errno, "read " + path_, IoDirection::kReading);
  }
}

// The new bytes copied into the old file where it stands: first the bytes beyond its end, taken
// back when the disk is full, then the rest over its bytes, then the end cut.
void TextFileWriter::CopyIntoOldFile() {
  struct stat st;
  if (Sys().fstat(old_fd_, &st) != 0) ThrowOsFailure(errno, "write " + path_);
  const std::uint64_t old_size = static_cast<std::uint64_t>(st.st_size);
  std::string chunk(kChunk, '\0');
  auto copy = [&](std::uint64_t from, std::uint64_t to) {
    while (from < to) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, to - from));
      const std::size_t got = ReadNew(chunk.data(), want, from);
      if (got == 0) ThrowOsFailure(EIO, "read " + path_, IoDirection::kReading);
      std::size_t done = 0;
      while (done < got) {
        const ssize_t n =
            Sys().pwrite(old_fd_, chunk.data() + done, got - done, static_cast<off_t>(from + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ThrowOsFailure(n < 0 ? errno : ENOSPC, "write " + path_, IoDirection::kWriting);
        done += static_cast<std::size_t>(n);
      }
      from += got;
    }
  };
  if (written_ > old_size) {
    try {
      copy(old_size, written_);
    } catch (const RunTimeFailure&) {
      while (Sys().ftruncate(old_fd_, static_cast<off_t>(old_size)) != 0 && errno == EINTR) {
      }
      throw;
    }
  }
  copy(0, std::min(old_size, written_));
  if (written_ < old_size) {
    int cut;
    do {
      cut = Sys().ftruncate(old_fd_, static_cast<off_t>(written_));
    } while (cut != 0 && errno == EINTR);
    if (cut != 0) ThrowOsFailure(errno, "write " + path_, IoDirection::kWriting);
  }
  // On the disk as soon as it is written: the next power cut then finds it whole.
  while (Sys().fdatasync(old_fd_) != 0) {
    if (errno != EINTR) ThrowOsFailure(errno, "sync " + path_, IoDirection::kWriting);
  }
}

// Renames the new file over the old one through a temporary name, with the old one's identity
// (file_replacement.h: a bulletin may become this account's); false when it cannot, with nothing
// left at the temporary name.
bool TextFileWriter::RenameOverOld() {
  if (existed_ && !GiveIdentity(fd_, old_fd_, OwnerRule::kMayBecomeOurs)) {
    DropTemporary();
    return false;
  }
  if (!temp_path_.empty()) {
    // Named from the start and held since: renamed straight over the old one; refused (a sticky
    // directory, say), in place, from the bytes it holds.
    const bool put = PutNewFileInPlace(fd_, false, temp_path_, path_, false) == 0;
    temp_path_.clear();
    return put;
  }
  for (const std::string& temp : TemporaryNames(path_)) {
    int vanished = 0;
    for (int attempt = 0; attempt < kBusyAttempts; ++attempt) {
      const int err = PutNewFileInPlace(fd_, true, temp, path_, false);
      if (err == 0) return true;
      // Removed by another run between the link and the rename: taken again.
      if (err == ENOENT && ++vanished < 3) continue;
      // No /proc to name it through, a refused link or rename (a sticky directory): in place.
      if (err != EEXIST) return false;
      const Leftover leftover = RemoveIfDead(temp);
      if (leftover == Leftover::kKept) break;
      if (leftover == Leftover::kAlive) std::this_thread::sleep_for(kBusyPause);
    }
  }
  for (int attempt = 0; attempt < kRandomNames; ++attempt) {
    const int err = PutNewFileInPlace(fd_, true, RandomTemporaryName(path_), path_, false);
    if (err == 0) return true;
    if (err != EEXIST) return false;  // taken is somebody else's: never touched
  }
  return false;
}

// Puts the new bytes in the old file's place.
void TextFileWriter::Commit() {
  if (fd_ >= 0 && RenameOverOld()) return;
  if (old_fd_ < 0) {
    old_fd_ = posix::OpenRegular(path_, O_CREAT | O_WRONLY);
    if (old_fd_ < 0) {
      const int err = -old_fd_;
      old_fd_ = -1;
      ThrowOsFailure(err, "write " + path_);
    }
  }
  CopyIntoOldFile();
}

void TextFileWriter::Close() {
  if (!open_) return;
  try {
    Flush();
    Commit();
  } catch (const RunTimeFailure&) {
    Release();
    throw;
  }
  const std::string path = path_;
  // Linux frees a descriptor even when close reports EINTR; it is not retried. The old file's
  // close is the one that reports a write in place.
  const int fds[] = {old_fd_, fd_};
  fd_ = -1;
  old_fd_ = -1;
  int err = 0;
  for (int fd : fds) {
    if (fd >= 0 && Sys().close(fd) != 0 && errno != EINTR && err == 0) err = errno;
  }
  Release();
  if (err != 0) ThrowOsFailure(err, "close " + path);
}

}  // namespace vexa
