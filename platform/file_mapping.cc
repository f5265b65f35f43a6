#include "platform/file_mapping.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include "platform/system_calls.h"

namespace vexa {

FileMapping::FileMapping(FileMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
  if (this != &other) {
    Unmap();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

bool FileMapping::Map(int fd, std::size_t size) {
  Unmap();
  if (size == 0) return true;
  void* at = Sys().mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (at == MAP_FAILED) return false;
  // No read-ahead advice: the readers' own faults read ahead where they are. Asking for the whole
  // file at once, or a few MiB ahead of the readers, made a log on the disk no quicker to read.
  data_ = static_cast<unsigned char*>(at);
  size_ = size;
  return true;
}

void FileMapping::Unmap() {
  if (data_ != nullptr) Sys().munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

void FileMapping::Forget(const unsigned char* from, const unsigned char* to) {
  static const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(from) & ~(page - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(to) & ~(page - 1);
  const auto mapped = reinterpret_cast<std::uintptr_t>(data_);
  if (data_ == nullptr || begin >= end || begin < mapped || end > mapped + size_) return;
  // Advice only: refused, the pages stay mapped until the mapping goes.
  madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

namespace {

const char* cut_short_words = "";
struct sigaction action_before;

void OnCutShort(int) {
  const char* end = cut_short_words;
  while (*end != '\0') ++end;
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, cut_short_words, end - cut_short_words);
  _exit(2);
}

}  // namespace

CutShortWatch::CutShortWatch(const char* words) {
  cut_short_words = words;
  struct sigaction action {};
  action.sa_handler = OnCutShort;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &action_before);
}

CutShortWatch::~CutShortWatch() { sigaction(SIGBUS, &action_before, nullptr); }

}  // namespace vexa
