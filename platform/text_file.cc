#include "platform/text_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/dos_error.h"
#include "platform/posix_open.h"
#include "platform/system_calls.h"

namespace vexa {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
// Links followed from a bulletin's name to the file itself, as the kernel's own limit.
constexpr int kMostLinks = 40;

std::atomic<unsigned> temp_counter{0};

// A name beside `path` for a new file of this run's, never one another run could take.
std::string TempNameBeside(const std::string& path) {
  return path + ".~" + std::to_string(getpid()) + "." + std::to_string(temp_counter.fetch_add(1));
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

TextFileWriter::~TextFileWriter() {
  if (fd_ < 0) return;
  // What was written before a failure is kept, as the file written in place kept it.
  try {
    Flush();
  } catch (const RunTimeFailure&) {
  }
  try {
    Commit();
  } catch (const RunTimeFailure&) {
    // Nothing more can be saved; the run is already ending.
  }
  if (fd_ >= 0) Sys().close(fd_);
  if (!temp_path_.empty()) Sys().unlink(temp_path_.c_str());
}

void TextFileWriter::Reset() {
  fd_ = -1;
  path_.clear();
  temp_path_.clear();
  in_place_ = false;
  existed_ = false;
  buffer_.clear();
}

bool TextFileWriter::Create(const std::string& path) {
  Close();
  std::string target = path;
  if (!FollowLinks(&target)) return false;
  struct stat old;
  existed_ = Sys().lstat(target.c_str(), &old) == 0;
  if (existed_) {
    // A FIFO or device is never opened; a file without write bits was read-only on DOS.
    if (!S_ISREG(old.st_mode) || (old.st_mode & 0222) == 0) return false;
    owner_ = old.st_uid;
    group_ = old.st_gid;
    mode_ = old.st_mode & 07777;
    // Another account's file that this one could not write: it cannot be given away either.
    if (old.st_uid != geteuid() && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      return false;
    }
  }
  path_ = target;
  const std::string directory = posix::DirectoryOf(target);
  int fd = -1;
  if (!existed_ || old.st_nlink == 1) {
    fd = posix::OpenRetryingEintr(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      // A file system without unnamed files: a named one beside the file, never followed.
      const std::string temp = TempNameBeside(target);
      fd = posix::OpenRetryingEintr(temp.c_str(),
                                    O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0666);
      if (fd >= 0) temp_path_ = temp;
    }
  }
  if (fd < 0) {
    // A file with several names, or a directory we cannot add to: written where it stands.
    fd = posix::OpenRegular(target, O_CREAT | O_TRUNC | O_WRONLY);
    if (fd < 0) {
      path_.clear();
      return false;
    }
    in_place_ = true;
  }
  fd_ = fd;
  return true;
}

void TextFileWriter::Write(std::string_view bytes) {
  if (fd_ < 0) ThrowOsFailure(EBADF, "write of a text file that is not open");
  buffer_.append(bytes);
  if (buffer_.size() >= kChunk) Flush();
}

void TextFileWriter::Flush() {
  std::string pending = std::move(buffer_);
  // Bytes that could not be written are dropped, so that Close does not try them again.
  buffer_.clear();
  WriteAll(fd_, pending.data(), pending.size(), path_);
}

// The new file cannot be the old one: the old one gets the bytes, where it stands.
void TextFileWriter::CopyIntoOldFile() {
  const int old = posix::OpenRegular(path_, O_CREAT | O_TRUNC | O_WRONLY);
  if (old < 0) ThrowOsFailure(-old, "write " + path_);
  std::string chunk(kChunk, '\0');
  for (off_t offset = 0;;) {
    const ssize_t n = Sys().pread(fd_, chunk.data(), chunk.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      Sys().close(old);
      ThrowOsFailure(err, "read " + path_, IoDirection::kReading);
    }
    if (n == 0) break;
    try {
      WriteAll(old, chunk.data(), static_cast<std::size_t>(n), path_);
    } catch (...) {
      Sys().close(old);
      throw;
    }
    offset += n;
  }
  Sys().close(old);
  if (!temp_path_.empty()) Sys().unlink(temp_path_.c_str());
  temp_path_.clear();
}

// Puts the new file in the old one's place.
void TextFileWriter::Commit() {
  if (in_place_) return;
  bool keeps_identity = true;
  if (existed_) {
    struct stat st;
    if (Sys().fstat(fd_, &st) != 0) ThrowOsFailure(errno, "write " + path_);
    if ((st.st_uid != owner_ || st.st_gid != group_) && Sys().fchown(fd_, owner_, group_) != 0) {
      keeps_identity = false;
    } else if (Sys().fchmod(fd_, mode_) != 0) {
      keeps_identity = false;
    }
  }
  if (keeps_identity && temp_path_.empty()) {
    // An unnamed file gets a name beside the old one, then takes its place.
    const std::string temp = TempNameBeside(path_);
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (Sys().linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temp_path_ = temp;
    } else {
      keeps_identity = false;  // no /proc to name it through
    }
  }
  if (!keeps_identity) {
    CopyIntoOldFile();
    return;
  }
  if (Sys().rename(temp_path_.c_str(), path_.c_str()) != 0) {
    // Refused (a sticky directory, say): the old file gets the bytes where it stands.
    CopyIntoOldFile();
    return;
  }
  temp_path_.clear();
}

void TextFileWriter::Close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  const std::string path = path_;
  try {
    Flush();
    Commit();
  } catch (const RunTimeFailure&) {
    Sys().close(fd);
    if (!temp_path_.empty()) Sys().unlink(temp_path_.c_str());
    Reset();
    throw;
  }
  Reset();
  // Linux frees the descriptor even when close reports EINTR; it is not retried.
  if (Sys().close(fd) != 0 && errno != EINTR) ThrowOsFailure(errno, "close " + path);
}

}  // namespace vexa
