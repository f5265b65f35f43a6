/*
 * Append puts bytes in the current place, and Read and ReadAt take them back from whichever place
 * holds them. Directories are tried in order, each once, with memory last, and none is opened
 * before the first Append. size_ grows only when an Append has been taken whole, so half-written
 * bytes beyond it are never read or carried along. Nothing here locks this state, so calls on one
 * object must not overlap.
 */
#include "platform/scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/dos_error.h"
#include "platform/environment.h"
#include "platform/system_calls.h"

namespace vexa {
namespace {

constexpr std::size_t kCopyChunk = 64 * 1024;
// Together with the process id this keeps the names of one run's files apart, even when several
// threads make them.
std::atomic<unsigned> name_counter{0};

// An unnamed file in `directory`, or -1.
int MakeFileIn(const std::string& directory) {
  int fd;
  do {
    fd = Sys().open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  // These three errors can mean that only O_TMPFILE is unsupported here, so a named file is still
  // worth trying; any other, such as ENOENT, rules the directory out.
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // A file system without unnamed files: a named one of this run's, removed at once.
  const std::string name = directory + "/vexa-scratch." + std::to_string(getpid()) + "." +
                           std::to_string(name_counter.fetch_add(1));
  do {
    fd = Sys().open(name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) Sys().unlink(name.c_str());
  return fd;
}

// Writes all of `size` bytes at `offset`; false (errno set) when the file will not take them.
bool WriteAllAt(int fd, const unsigned char* bytes, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n =
        Sys().pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that takes nothing sets no errno and would loop forever if retried, so it counts
      // as a full disk.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ScratchFile::ScratchFile(std::string fallback_directory) {
  std::string temporary = GetEnvironment("TMPDIR").value_or("");
  if (temporary.empty()) temporary = "/tmp";
  directories_.push_back(std::move(temporary));
  if (!fallback_directory.empty()) directories_.push_back(std::move(fallback_directory));
}

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) Sys().close(fd_);
}

// The old descriptor stays open until the new file holds all size_ bytes, because ReadAt still
// reads from it during the copy. next_place_ moves on even when a place fails, so no directory is
// tried twice.
bool ScratchFile::MoveToNextPlace() {
  while (next_place_ < directories_.size()) {
    const int fd = MakeFileIn(directories_[next_place_++]);
    if (fd < 0) continue;
    // What the place before holds comes along.
    bool taken = true;
    std::string chunk(kCopyChunk, '\0');
    for (std::uint64_t at = 0; at < size_ && taken;) {
      const std::size_t got = ReadAt(chunk.data(), chunk.size(), at);
      if (got == 0) break;
      taken = WriteAllAt(fd, reinterpret_cast<const unsigned char*>(chunk.data()), got, at);
      at += got;
    }
    if (!taken) {
      Sys().close(fd);
      continue;
    }
    if (fd_ >= 0) Sys().close(fd_);
    fd_ = fd;
    return true;
  }
  // This must come before the descriptor is closed and in_memory_ is set, since ReadAt chooses its
  // source by them.
  if (size_ > 0) {
    std::string held(static_cast<std::size_t>(size_), '\0');
    held.resize(ReadAt(held.data(), held.size(), 0));
    memory_ = std::move(held);
  }
  if (fd_ >= 0) Sys().close(fd_);
  fd_ = -1;
  in_memory_ = true;
  return false;
}

void ScratchFile::Append(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (!in_memory_) {
    if (fd_ >= 0 && WriteAllAt(fd_, bytes, size, size_)) {
      size_ += size;
      return;
    }
    // The result can be ignored: either a new file is open and the whole batch is tried again at
    // size_, or in_memory_ ends the loop.
    MoveToNextPlace();
  }
  memory_.append(reinterpret_cast<const char*>(bytes), size);
  size_ += size;
}

std::size_t ScratchFile::ReadAt(void* data, std::size_t size, std::uint64_t offset) {
  if (offset >= size_) return 0;
  // Subtracting, rather than adding offset and size, cannot overflow once offset is below size_.
  if (size_ - offset < size) size = static_cast<std::size_t>(size_ - offset);
  if (in_memory_) {
    std::memcpy(data, memory_.data() + offset, size);
    return size;
  }
  if (fd_ < 0) return 0;
  auto* bytes = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n =
        Sys().pread(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowOsFailure(errno, "read a scratch file", IoDirection::kReading);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::size_t ScratchFile::Read(void* data, std::size_t size) {
  const std::size_t got = ReadAt(data, size, read_position_);
  read_position_ += got;
  return got;
}

}  // namespace vexa
