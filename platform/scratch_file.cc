#include "platform/scratch_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos_error.h"
#include "platform/environment.h"
#include "platform/system_calls.h"

namespace vexa {
namespace {

int MakeScratchFile() {
  std::string directory = GetEnvironment("TMPDIR").value_or("");
  if (directory.empty()) directory = "/tmp";
  int fd = Sys().open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without unnamed files: a named one, removed at once.
  std::string pattern = directory + "/vexa-scratch.XXXXXX";
  fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) ThrowOsFailure(errno, "make a scratch file in " + directory, IoDirection::kWriting);
  Sys().unlink(pattern.c_str());
  return fd;
}

}  // namespace

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) Sys().close(fd_);
}

void ScratchFile::Append(const void* data, std::size_t size) {
  if (fd_ < 0) fd_ = MakeScratchFile();
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n =
        Sys().pwrite(fd_, bytes + done, size - done, static_cast<off_t>(size_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ThrowOsFailure(n < 0 ? errno : ENOSPC, "write a scratch file", IoDirection::kWriting);
    done += static_cast<std::size_t>(n);
  }
  size_ += size;
}

std::size_t ScratchFile::Read(void* data, std::size_t size) {
  if (fd_ < 0) return 0;
  auto* bytes = static_cast<unsigned char*>(data);
  std::size_t done = 0;
  while (done < size && read_position_ < size_) {
    const ssize_t n =
        Sys().pread(fd_, bytes + done, size - done, static_cast<off_t>(read_position_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowOsFailure(errno, "read a scratch file", IoDirection::kReading);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    read_position_ += static_cast<std::uint64_t>(n);
  }
  return done;
}

}  // namespace vexa
