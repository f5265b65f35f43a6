// What vexarium prints. A listing holds the log only briefly (log_access.h's LogForListing), so
// that a slow reader of the output (a pager, a pipe) never keeps the nodes' loggers waiting; it
// goes out through one buffer in writes of 1 MiB, or a share of its lines (made by another thread
// in a buffer of its own) at a time.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace vexa::sysop {

class ListingOutput {
 public:
  // Gathers for standard output, written 1 MiB at a time.
  ListingOutput();
  // Gathers in memory only, growing as it needs: a share of a listing made beside the thread
  // that writes it.
  struct InMemory {
    std::size_t expected;  // the bytes it is likely to take, held from the start
  };
  explicit ListingOutput(InMemory);
  // Room for `n` bytes (a line's worth: far less than the buffer) at the end of what is gathered:
  // write into it, then give the end of what was written to Commit.
  char* Room(std::size_t n) {
    if (capacity_ - size_ < n) MakeRoom(n);
    return data_.get() + size_;
  }
  void Commit(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }

  void Add(std::string_view bytes);
  void Add(char c) { *Room(1) = c, ++size_; }
  // Appends `value` in decimal, right-aligned in `width` columns.
  void AddNumber(unsigned long long value, int width = 0);
  void AddSigned(long long value, int width = 0);
  // Appends `text` left-aligned in `width` columns.
  void AddPadded(std::string_view text, int width);
  // Writes what is gathered to standard output. Once a write has failed, nothing more is written
  // and this stays false.
  bool Flush();
  // Writes what is gathered, then `bytes` as they are (a share gathered in memory), to standard
  // output; as Flush once a write has failed.
  void Write(std::string_view bytes);
  bool failed() const { return failed_; }

  // What an in-memory output gathered, and emptying it for the next share.
  std::string_view gathered() const { return {data_.get(), size_}; }
  void Clear() { size_ = 0; }

 private:
  void MakeRoom(std::size_t n);

  std::unique_ptr<char[]> data_;
  std::size_t capacity_;
  std::size_t size_ = 0;
  bool in_memory_ = false;
  bool failed_ = false;
};

// The digits of 00 to 99, two by two.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline int DecimalDigits(unsigned long long value) {
  int n = 1;
  for (;;) {
    if (value < 10) return n;
    if (value < 100) return n + 1;
    if (value < 1000) return n + 2;
    if (value < 10000) return n + 3;
    value /= 10000;
    n += 4;
  }
}

// `value` in decimal at `at`, right-aligned in `width` columns (at most 16); gives the end. At
// least 40 bytes must be free at `at`. Made for the listing's millions of numbers: two digits a
// step, the blanks in one store.
inline char* PutDecimal(char* at, unsigned long long value, int width = 0) {
  const int n = DecimalDigits(value);
  std::memcpy(at, "                ", 16);
  if (width > n) at += width - n;
  char* const end = at + n;
  char* p = end;
  while (value >= 100) {
    const unsigned pair = static_cast<unsigned>(value % 100);
    value /= 100;
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * pair, 2);
  }
  if (value >= 10) {
    std::memcpy(p - 2, kDigitPairs + 2 * value, 2);
  } else {
    p[-1] = static_cast<char>('0' + value);
  }
  return end;
}

// Writes a whole text to standard output or standard error; false when it cannot.
bool PrintOut(std::string_view text);
void PrintError(std::string_view text);

}  // namespace vexa::sysop
