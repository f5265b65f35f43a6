#include "platform/shared_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/dos_error.h"
#include "platform/file_replacement.h"
#include "platform/posix_open.h"
#include "platform/process.h"
#include "platform/system_calls.h"

namespace vexa {

namespace shared_file_testing {
void (*after_lock)(const std::string& path) = nullptr;
}  // namespace shared_file_testing

namespace {

// One read(2) fills this much, so a log of 26-byte records costs a system call per 64 KiB.
constexpr std::size_t kReadAhead = 64 * 1024;
constexpr std::size_t kFirstReadAhead = 4096;

// Pacing of a refused lock. On DOS an attempt took milliseconds; here an immediate attempt is
// over in microseconds, and a burst of them would lose to a lock held for a moment. So the
// pause before retry k is 1 ms doubled k-1 times, at most 250 ms (1, 2, 4 ... 128, 250, 250 ...),
// and all pauses of one open together stop at 10 s: a lock released at once costs about a
// millisecond, and the log's 51 attempts reach the ten seconds. Ten, not less: on a busy night
// every node's logger and the bulletin events queue for the log, and an upload refused while
// the log is merely busy is lost; a holder that keeps the log longer than that is hung. A stop
// signal ends the wait at once: the BBS that sends it wants its node back now.
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{250};
constexpr std::chrono::milliseconds kLongestWait{10000};

// A file replaced under its path between our open and our lock is opened again at once; a path
// that keeps being replaced must not keep us forever.
constexpr int kMostReplacements = 100;

// Closes a descriptor on every path out of an open unless released.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) Sys().close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// 0 when granted, else the errno of the refusal.
int TryLock(int fd, ShareMode mode) {
  const int operation = (mode == ShareMode::kDenyNone ? LOCK_SH : LOCK_EX) | LOCK_NB;
  while (Sys().flock(fd, operation) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// Waits up to `wait` for the lock on `fd` itself rather than pausing beside it: a holder that
// lets go wakes every waiter at once, so a waiter that has waited long is as likely to get the
// file as one that just came. With pauses alone a newcomer's quick first retries win the log
// over and over on a busy night, and an old waiter's wait runs out. 0 when granted, EINTR when
// a stop ended the wait, EWOULDBLOCK when the time passed, else the errno of the refusal.
int WaitForLock(int fd, ShareMode mode, std::chrono::nanoseconds wait) {
  const int operation = mode == ShareMode::kDenyNone ? LOCK_SH : LOCK_EX;
  switch (const int err = CallWithin(wait, [&] { return Sys().flock(fd, operation); })) {
    case ETIMEDOUT:
      return EWOULDBLOCK;
    case ENOSYS:  // no timer to bound the wait: a pause instead
      return PauseUnlessStopped(wait) ? EWOULDBLOCK : EINTR;
    default:
      return err;
  }
}

// A refused lock that no retry can change: the file system has no locks to give.
bool NoLocks(int err) { return err == ENOLCK || err == EOPNOTSUPP; }

// What an open of an existing file takes: a regular file with a write permission bit. Without
// one the file is read-only, as DOS's attribute was, whoever runs the program.
bool Acceptable(const struct stat& st) { return S_ISREG(st.st_mode) && (st.st_mode & 0222) != 0; }

// What a refused lock makes of an open.
OpenStatus LockRefusal(int err) {
  return NoLocks(err) ? OpenStatus::kNoLocks : OpenStatus::kRefused;
}

bool PathStillNames(const std::string& path, const struct stat& held) {
  struct stat named;
  if (Sys().stat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The same after a lock is granted, and `held` then becomes what the path says of the file now:
// its size as it stood at the open is stale, since the holder before us may have written it
// between our open and our lock, and a size kept from then would put our writes over its own.
bool PathStillNamesLocked(const std::string& path, struct stat& held) {
  struct stat named;
  if (Sys().stat(path.c_str(), &named) != 0) return false;
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return false;
  held = named;
  return true;
}

// Whether `path` still names the file open on `fd`: another process may have renamed a new
// file over it, or removed it, between our open and our lock. A file the path leads to is
// linked, so the same device and inode say it all.
bool PathStillNames(const std::string& path, int fd) {
  struct stat held;
  if (Sys().fstat(fd, &held) != 0) return false;
  return PathStillNames(path, held);
}

// One read of up to `size` bytes at `offset`: what a read-ahead fill needs, since a regular
// file gives fewer bytes only at its end and the caller reads on when it needs more.
std::size_t ReadOnceAt(int fd, unsigned char* data, std::size_t size, std::uint64_t offset,
                       const std::string& path) {
  for (;;) {
    const ssize_t n = Sys().pread(fd, data, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) ThrowOsFailure(errno, "read " + path, IoDirection::kReading);
  }
}

// Reads up to `size` bytes at `offset`, fewer only at the end of the file.
std::size_t ReadAt(int fd, unsigned char* data, std::size_t size, std::uint64_t offset,
                   const std::string& path) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = Sys().pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowOsFailure(errno, "read " + path, IoDirection::kReading);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

[[noreturn]] void ThrowNotOpen(const char* operation) {
  ThrowOsFailure(EBADF, std::string(operation) + " of a file that is not open");
}

}  // namespace

bool ShareModesCompatible(ShareMode held, ShareMode wanted) {
  // The sharing part of the mode byte says what the opener denies to later opens, the access
  // part what it asks for itself; two opens coexist when neither denies what the other asks.
  struct Parts {
    bool reads, writes, denies_read, denies_write;
  };
  auto parts = [](ShareMode mode) {
    const auto byte = static_cast<std::uint8_t>(mode);
    const int access = byte & 0x07;   // 0 read, 1 write, 2 read and write
    const int sharing = byte & 0x70;  // 0x10 deny both, 0x20 deny write, 0x30 deny read, 0x40 none
    return Parts{access != 1, access != 0, sharing == 0x10 || sharing == 0x30,
                 sharing == 0x10 || sharing == 0x20};
  };
  const Parts a = parts(held);
  const Parts b = parts(wanted);
  auto denies = [](const Parts& owner, const Parts& other) {
    return (owner.denies_read && other.reads) || (owner.denies_write && other.writes);
  };
  return !denies(a, b) && !denies(b, a);
}

SharedFile::~SharedFile() {
  if (fd_ >= 0) Sys().close(fd_);
}

SharedFile::SharedFile(SharedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      position_(std::exchange(other.position_, 0)),
      buffer_(std::move(other.buffer_)),
      filled_once_(std::exchange(other.filled_once_, false)),
      buffer_start_(std::exchange(other.buffer_start_, 0)),
      read_ahead_(std::exchange(other.read_ahead_, false)),
      known_size_(std::exchange(other.known_size_, -1)) {
  writable_ = std::exchange(other.writable_, true);
  attributes_given_ = std::exchange(other.attributes_given_, false);
  other.Reset();
}

SharedFile& SharedFile::operator=(SharedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) Sys().close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    position_ = std::exchange(other.position_, 0);
    buffer_ = std::move(other.buffer_);
    filled_once_ = std::exchange(other.filled_once_, false);
    buffer_start_ = std::exchange(other.buffer_start_, 0);
    read_ahead_ = std::exchange(other.read_ahead_, false);
    known_size_ = std::exchange(other.known_size_, -1);
    writable_ = std::exchange(other.writable_, true);
    attributes_given_ = std::exchange(other.attributes_given_, false);
    other.Reset();
  }
  return *this;
}

void SharedFile::Reset() {
  fd_ = -1;
  writable_ = true;
  attributes_given_ = false;
  path_.clear();
  position_ = 0;
  buffer_.clear();
  buffer_start_ = 0;
  filled_once_ = false;
  read_ahead_ = false;
  known_size_ = -1;
}

OpenStatus SharedFile::OpenExisting(const std::string& path, ShareMode mode, int attempts,
                                    Use use) {
  return Open(path, mode, attempts, Check::kReplaced, use);
}

OpenStatus SharedFile::OpenForLookup(const std::string& path, ShareMode mode, int attempts) {
  return Open(path, mode, attempts, Check::kOpened, Use::kRead);
}

OpenStatus SharedFile::OpenForRepeatedLookup(const std::string& path, ShareMode mode,
                                             int attempts) {
  return Open(path, mode, attempts, Check::kLater, Use::kRead);
}

bool SharedFile::ConfirmLookup() {
  if (fd_ < 0) return false;
  struct stat st;
  return Sys().fstat(fd_, &st) == 0 && Acceptable(st);
}

OpenStatus SharedFile::Open(const std::string& path, ShareMode mode, int attempts, Check check,
                            Use use) {
  Close();
  // Taken at the first refused lock: an open granted at once never reads the clock.
  std::chrono::steady_clock::time_point deadline{};
  auto pause = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kFirstPause);
  int attempt = 1;
  int replacements = 0;
  for (;;) {
    struct stat held;
    int opened;
    const int access = use == Use::kReadOnly ? O_RDONLY : O_RDWR;
    if (check == Check::kLater) {
      opened = posix::OpenUnverified(path, access);
    } else {
      // A file with a second name is written, or its bytes shown to callers, only under the
      // hard-link rule; a lookup that takes no more than a directory name from it need not ask.
      opened = posix::OpenRegular(path, access, 0666, &held, check == Check::kReplaced);
    }
    if (opened < 0) return opened == -ENOENT ? OpenStatus::kNotFound : OpenStatus::kRefused;
    FdGuard fd(opened);
    // A file only read needs no write bit.
    const auto acceptable = [use](const struct stat& st) {
      return use == Use::kReadOnly ? S_ISREG(st.st_mode) : Acceptable(st);
    };
    if (check != Check::kLater && !acceptable(held)) return OpenStatus::kRefused;
    if (int err = TryLock(fd.get(), mode); err != 0) {
      // What the other opens refuse before they lock is refused here too, not waited for.
      if (check == Check::kLater && (Sys().fstat(fd.get(), &held) != 0 || !Acceptable(held))) {
        return OpenStatus::kRefused;
      }
      if (err != EWOULDBLOCK) return LockRefusal(err);
      const auto now = std::chrono::steady_clock::now();
      if (attempt == 1) deadline = now + kLongestWait;
      if (attempt >= attempts || now >= deadline) return OpenStatus::kLocked;
      const auto wait = std::min(pause, deadline - now);
      pause = std::min(pause * 2, std::chrono::duration_cast<decltype(pause)>(kLongestPause));
      ++attempt;
      if (check == Check::kReplaced) {
        // The file the path named at the open: a lock granted on it is checked below like any
        // other, and one replaced meanwhile is opened again.
        err = WaitForLock(fd.get(), mode, wait);
        // A stop ends the wait as a holder that never let go would, and the run's next step
        // ends the run.
        if (err == EINTR) return OpenStatus::kLocked;
        if (err == EWOULDBLOCK) continue;  // the next attempt opens whatever the path names then
        if (err != 0) return LockRefusal(err);
      } else {
        // A lookup's file is opened again for every attempt, so that a descriptor of ours
        // never keeps an old file alive for its holder.
        Sys().close(fd.release());
        if (!PauseUnlessStopped(wait)) return OpenStatus::kLocked;
        continue;
      }
    }
    if (shared_file_testing::after_lock) shared_file_testing::after_lock(path);
    if (check == Check::kReplaced && !PathStillNamesLocked(path, held)) {
      // Replaced meanwhile: its new file is there now, so no attempt is spent and no pause made.
      if (++replacements > kMostReplacements) return OpenStatus::kLocked;
      continue;
    }
    // Made read-only while this open waited for its lock.
    if (check == Check::kReplaced && !acceptable(held)) return OpenStatus::kRefused;
    fd_ = fd.release();
    path_ = path;
    writable_ = use == Use::kWrite;
    // Nothing is read ahead, nor its size kept, from a file not yet looked at; and the size is
    // kept only as the path told it under the lock.
    read_ahead_ = mode != ShareMode::kDenyNone && check != Check::kLater;
    if (read_ahead_ && check == Check::kReplaced) known_size_ = held.st_size;
    return OpenStatus::kOpened;
  }
}

OpenStatus SharedFile::CreateNew(const std::string& path, ShareMode mode) {
  Close();
  // O_EXCL never follows a link: whatever stands at the name, the name is taken.
  FdGuard fd(
      posix::OpenRetryingEintr(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return errno == EEXIST ? OpenStatus::kExists : OpenStatus::kRefused;
  if (const int err = TryLock(fd.get(), mode); err != 0) {
    // Another process opened the new file in the instant after its creation: it is theirs.
    return err == EWOULDBLOCK ? OpenStatus::kLocked : LockRefusal(err);
  }
  if (shared_file_testing::after_lock) shared_file_testing::after_lock(path);
  // The name now belongs to a file someone else put there; ours is not the one to use.
  if (!PathStillNames(path, fd.get())) return OpenStatus::kExists;
  fd_ = fd.release();
  path_ = path;
  read_ahead_ = mode != ShareMode::kDenyNone;
  if (read_ahead_) known_size_ = 0;
  return OpenStatus::kOpened;
}

OpenStatus SharedFile::CreateUnnamedBeside(const std::string& path, ShareMode mode) {
  Close();
  bool no_locks = false;
  FdGuard fd(MakeUnnamedFileBeside(path, 0600, &no_locks));
  if (fd.get() < 0) return OpenStatus::kRefused;
  if (no_locks) return OpenStatus::kNoLocks;
  // Made under an exclusive lock; a deny-none file's openers may share it once it has a name.
  if (mode == ShareMode::kDenyNone) {
    if (const int err = TryLock(fd.get(), mode); err != 0) return LockRefusal(err);
  }
  fd_ = fd.release();
  path_ = posix::DirectoryOf(path) + "/(unnamed)";
  read_ahead_ = mode != ShareMode::kDenyNone;
  if (read_ahead_) known_size_ = 0;
  return OpenStatus::kOpened;
}

FileIdentity SharedFile::Identity() {
  if (fd_ < 0) ThrowNotOpen("identity");
  struct stat st;
  if (Sys().fstat(fd_, &st) != 0) ThrowOsFailure(errno, "identity of " + path_);
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                      static_cast<std::uint64_t>(st.st_ino),
                      st.st_uid,
                      st.st_gid,
                      static_cast<std::uint32_t>(st.st_mode & 07777),
                      static_cast<std::uint64_t>(st.st_nlink)};
}

bool SharedFile::TakeAttributesOf(SharedFile& original) {
  if (fd_ < 0 || original.fd_ < 0) ThrowNotOpen("identity");
  attributes_given_ = true;
  return GiveIdentity(fd_, original.fd_, OwnerRule::kKept);
}

int SharedFile::PutInPlace(const std::string& temporary, const std::string& path) {
  if (fd_ < 0) ThrowNotOpen("rename");
  const int err = PutNewFileInPlace(fd_, true, temporary, path, true);
  if (err == 0) path_ = path;
  return err;
}

bool IsSymbolicLink(const std::string& path) {
  struct stat st;
  return Sys().lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void RemoveFile(const std::string& path) {
  if (Sys().unlink(path.c_str()) != 0 && errno != ENOENT) ThrowOsFailure(errno, "remove " + path);
  if (const int err = posix::SyncDirectory(posix::DirectoryOf(path)); err != 0) {
    ThrowOsFailure(err, "sync the directory of " + path, IoDirection::kWriting);
  }
}

int TryRemoveFile(const std::string& path) {
  return Sys().unlink(path.c_str()) == 0 ? 0 : errno;
}


void SharedFile::Read(void* data, std::size_t size) {
  if (fd_ < 0) ThrowNotOpen("read");
  auto* out = static_cast<unsigned char*>(data);
  std::uint64_t position = position_;
  std::size_t done = 0;
  while (done < size) {
    if (position >= buffer_start_ && position < buffer_start_ + buffer_.size()) {
      const std::size_t offset = position - buffer_start_;
      const std::size_t n = std::min(size - done, buffer_.size() - offset);
      std::memcpy(out + done, buffer_.data() + offset, n);
      done += n;
      position += n;
      continue;
    }
    const std::size_t wanted = size - done;
    if (!read_ahead_ || wanted >= kReadAhead) {
      const std::size_t n = ReadAt(fd_, out + done, wanted, position, path_);
      done += n;
      position += n;
      break;
    }
    // A first read asks for a page or so, which is all one record of CONFER.CFG or a node
    // file needs; a file read on after that gets the whole read-ahead.
    const std::size_t fill = filled_once_ ? kReadAhead : std::max(wanted, kFirstReadAhead);
    filled_once_ = true;
    buffer_.resize(fill);
    buffer_start_ = position;
    buffer_.resize(ReadOnceAt(fd_, buffer_.data(), fill, position, path_));
    if (buffer_.empty()) break;
  }
  if (done < size) {
    throw RunTimeFailure(kReadPastEof, "read past the end of " + path_);
  }
  position_ = position;
}

std::size_t SharedFile::ReadUpTo(void* data, std::size_t size) {
  if (fd_ < 0) ThrowNotOpen("read");
  auto* out = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  // What the read-ahead holds first, then the rest straight from the file.
  if (position_ >= buffer_start_ && position_ < buffer_start_ + buffer_.size()) {
    const std::size_t offset = position_ - buffer_start_;
    done = std::min(size, buffer_.size() - offset);
    std::memcpy(out, buffer_.data() + offset, done);
  }
  if (done < size) done += ReadAt(fd_, out + done, size - done, position_ + done, path_);
  position_ += done;
  return done;
}

void SharedFile::CheckWritable(const char* operation) const {
  if (fd_ < 0) ThrowNotOpen(operation);
  // Opened by a run that only reads it: a write would be a fault of ours, never done.
  if (!writable_) ThrowOsFailure(EBADF, std::string(operation) + " of " + path_ + ", opened to be read");
}

void SharedFile::Write(const void* data, std::size_t size) {
  CheckWritable("write");
  if (size == 0) return;
  const std::uint64_t old_size = Size();
  const auto* in = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  int err = 0;
  while (done < size) {
    const ssize_t n =
        Sys().pwrite(fd_, in + done, size - done, static_cast<off_t>(position_ + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (n == 0) {  // the file system took nothing and said nothing: it has no room
      err = ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (err != 0) {
    // Undo what part of the write extended the file, so no torn record is left behind.
    buffer_.clear();
    if (position_ + done > old_size) {
      while (Sys().ftruncate(fd_, static_cast<off_t>(old_size)) != 0 && errno == EINTR) {
      }
    }
    known_size_ = -1;  // what the undo left is the file's to say
    ThrowOsFailure(err, "write " + path_, IoDirection::kWriting);
  }
  if (known_size_ >= 0) {
    known_size_ = std::max<std::int64_t>(known_size_, static_cast<std::int64_t>(position_ + size));
  }
  const std::uint64_t begin = std::max(position_, buffer_start_);
  const std::uint64_t end = std::min(position_ + size, buffer_start_ + buffer_.size());
  if (begin < end) {
    std::memcpy(buffer_.data() + (begin - buffer_start_), in + (begin - position_), end - begin);
  }
  position_ += size;
}

std::uint64_t SharedFile::Size() {
  if (fd_ < 0) ThrowNotOpen("size");
  if (known_size_ >= 0) return static_cast<std::uint64_t>(known_size_);
  struct stat st;
  if (Sys().fstat(fd_, &st) != 0) ThrowOsFailure(errno, "size of " + path_);
  return static_cast<std::uint64_t>(st.st_size);
}

bool SharedFile::AtEnd() {
  // Bytes still in the read-ahead are bytes before the end: no system call per record.
  if (position_ >= buffer_start_ && position_ < buffer_start_ + buffer_.size()) return false;
  return position_ == Size();
}

void SharedFile::Seek(std::uint64_t position) {
  if (fd_ < 0) ThrowNotOpen("seek");
  position_ = position;
}

void SharedFile::Truncate(std::uint64_t size) {
  CheckWritable("truncate");
  while (Sys().ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) ThrowOsFailure(errno, "truncate " + path_, IoDirection::kWriting);
  }
  if (known_size_ >= 0) known_size_ = static_cast<std::int64_t>(size);
  if (size <= buffer_start_) {
    buffer_.clear();
  } else if (size < buffer_start_ + buffer_.size()) {
    buffer_.resize(size - buffer_start_);
  }
  position_ = std::min(position_, size);
}

void SharedFile::Sync() {
  if (fd_ < 0) ThrowNotOpen("sync");
  auto flush = attributes_given_ ? Sys().fsync : Sys().fdatasync;
  while (flush(fd_) != 0) {
    if (errno != EINTR) ThrowOsFailure(errno, "sync " + path_, IoDirection::kWriting);
  }
}

void SharedFile::Close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  // Linux frees the descriptor even when close reports EINTR; it is not retried.
  if (Sys().close(fd) != 0 && errno != EINTR) {
    const int err = errno;
    const std::string path = std::move(path_);
    Reset();
    ThrowOsFailure(err, "close " + path);
  }
  // Reset keeps the path's and the read-ahead's storage for the next open of this object.
  Reset();
}

OpenStatus SharedFile::OpenToRead(const std::string& path, int attempts) {
  return Open(path, ShareMode::kDenyNone, attempts, Check::kReplaced, Use::kReadOnly);
}

}  // namespace vexa
