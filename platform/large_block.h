// A large working store of a run's own: whole pages from the kernel, asked to be backed by huge
// pages where the system gives them on request, so that filling tens of megabytes costs a fault
// per 2 MiB rather than one per 4 KiB page.
#pragma once

#include <cstddef>

namespace vexa {

class LargeBlock {
 public:
  // Not cleared beyond what fresh pages are: only the pages the caller reaches are touched.
  explicit LargeBlock(std::size_t bytes);
  ~LargeBlock();
  LargeBlock(const LargeBlock&) = delete;
  LargeBlock& operator=(const LargeBlock&) = delete;

  unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;  // else from operator new, where the kernel refused the mapping
};

}  // namespace vexa
