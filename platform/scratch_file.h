// A scratch file: bytes a run puts aside and reads back once, in order, so that its memory
// stays the same however much it puts aside. Unnamed in the temporary directory ($TMPDIR or
// /tmp), so it is gone when the run ends, however it ends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexa {

class ScratchFile {
 public:
  ScratchFile() = default;
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Appends bytes (the file is made at the first call). Failure throws RunTimeFailure (101
  // when the disk is full).
  void Append(const void* data, std::size_t size);
  // Reads up to `size` bytes from the read position on, fewer only at the end; the read
  // position starts at the beginning.
  std::size_t Read(void* data, std::size_t size);
  std::uint64_t size() const { return size_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t read_position_ = 0;
};

}  // namespace vexa
