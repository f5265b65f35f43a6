// A read-only view of a file's bytes where they stand in the page cache, for a reader of many
// megabytes that would otherwise copy them into fresh memory of its own: mapping them costs page
// table entries, a copy costs a fresh page for every 4 KiB.
#pragma once

#include <cstddef>

namespace vexa {

class FileMapping {
 public:
  FileMapping() = default;
  ~FileMapping() { Unmap(); }
  FileMapping(FileMapping&& other) noexcept;
  FileMapping& operator=(FileMapping&& other) noexcept;
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  // Maps the first `size` bytes of the open file `fd`; false (nothing mapped) where the file
  // or its file system cannot be mapped. A size of 0 maps nothing and succeeds.
  bool Map(int fd, std::size_t size);
  void Unmap();

  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

  // Lets the pages of [from, to) go from this process's memory, the one `to` stands in kept:
  // they stay in the page cache and come back when read again, so that a scan's resident share
  // stays flat. A reader that has read up to `to` calls it from where the last call ended.
  void Forget(const unsigned char* from, const unsigned char* to);

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

// While one stands, a read of a mapping past its file's end (the file cut short by a program
// that ignores its lock) ends the run with `words` on standard error and exit code 2, where it
// would otherwise die of SIGBUS without a word. One at a time.
class CutShortWatch {
 public:
  explicit CutShortWatch(const char* words);
  ~CutShortWatch();
  CutShortWatch(const CutShortWatch&) = delete;
  CutShortWatch& operator=(const CutShortWatch&) = delete;
};

}  // namespace vexa
