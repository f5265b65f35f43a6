#include "platform/large_block.h"

#include <sys/mman.h>

#include <new>

namespace vexa {

LargeBlock::LargeBlock(std::size_t bytes) : size_(bytes) {
  if (bytes == 0) return;
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory != MAP_FAILED) {
    // Advice only: refused (no transparent huge pages, an old kernel), the pages are small ones.
    madvise(memory, bytes, MADV_HUGEPAGE);
    data_ = static_cast<unsigned char*>(memory);
    mapped_ = true;
    return;
  }
  data_ = new unsigned char[bytes];
}

LargeBlock::~LargeBlock() {
  if (mapped_) {
    munmap(data_, size_);
  } else {
    delete[] data_;
  }
}

}  // namespace vexa
