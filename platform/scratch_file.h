// A scratch file: bytes a run puts aside and reads back, so that its memory stays the same
// however much it puts aside. Unnamed in the temporary directory ($TMPDIR or /tmp), so it is
// gone when the run ends, however it ends. The scratch file is the program's own business, not
// the BBS's, so it never fails a run for want of a place: when the temporary directory is
// missing, read-only, not a directory or full, the bytes go to the fallback directory (the
// bulletins' own), and when that cannot hold them either, to memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexa {

class ScratchFile {
 public:
  // `fallback_directory`: a host directory tried after the temporary one; empty for none.
  explicit ScratchFile(std::string fallback_directory = "");
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Appends bytes (the file is made at the first call). A place that refuses them hands what
  // it holds on to the next; only running out of memory at the last one fails (std::bad_alloc).
  void Append(const void* data, std::size_t size);
  // Reads up to `size` bytes from the read position on, fewer only at the end; the read
  // position starts at the beginning. A read error throws RunTimeFailure.
  std::size_t Read(void* data, std::size_t size);
  // Reads up to `size` bytes from `offset` on, leaving the read position where it is.
  std::size_t ReadAt(void* data, std::size_t size, std::uint64_t offset);
  std::uint64_t size() const { return size_; }
  // Whether the bytes are held in memory, every directory having refused them.
  bool in_memory() const { return in_memory_; }

 private:
  // Moves to the next place that takes what is put aside so far; false when only memory is left.
  bool MoveToNextPlace();
  std::vector<std::string> directories_;
  std::size_t next_place_ = 0;
  int fd_ = -1;
  bool in_memory_ = false;
  std::string memory_;
  std::uint64_t size_ = 0;
  std::uint64_t read_position_ = 0;
};

}  // namespace vexa
