#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/dos_error.h"

namespace vexa {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

bool ReadWholeFile(const std::string& path, std::string* contents) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st;
  // DOS could not open a directory as a file; here its read would fail only after the open.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return false;
  }
  std::string text;
  for (;;) {
    const std::size_t old_size = text.size();
    text.resize(old_size + kChunk);
    const ssize_t n = read(fd, text.data() + old_size, kChunk);
    if (n < 0) {
      text.resize(old_size);
      if (errno == EINTR) continue;
      const int err = errno;
      close(fd);
      ThrowOsFailure(err, "read " + path);
    }
    text.resize(old_size + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  close(fd);
  *contents = std::move(text);
  return true;
}

TextFileWriter::~TextFileWriter() {
  if (fd_ < 0) return;
  try {
    Flush();
  } catch (const RunTimeFailure&) {
    // Nothing more can be saved; the run is already ending.
  }
  close(fd_);
}

bool TextFileWriter::Create(const std::string& path) {
  Close();
  int fd;
  do {
    fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  fd_ = fd;
  path_ = path;
  return true;
}

void TextFileWriter::Write(std::string_view bytes) {
  if (fd_ < 0) ThrowOsFailure(EBADF, "write of a text file that is not open");
  buffer_.append(bytes);
  if (buffer_.size() >= kChunk) Flush();
}

void TextFileWriter::Flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Bytes that could not be written are dropped, so that Close does not try them again.
      const int err = n < 0 ? errno : ENOSPC;
      buffer_.clear();
      ThrowOsFailure(err, "write " + path_);
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

void TextFileWriter::Close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  const std::string path = path_;
  try {
    Flush();
  } catch (const RunTimeFailure&) {
    fd_ = -1;
    path_.clear();
    close(fd);
    throw;
  }
  fd_ = -1;
  path_.clear();
  // Linux frees the descriptor even when close reports EINTR; it is not retried.
  if (close(fd) != 0 && errno != EINTR) ThrowOsFailure(errno, "close " + path);
}

}  // namespace vexa
