/*
 * Gathers listing text in one fixed buffer and hands it to stdout in large pieces, while PrintOut
 * and PrintError go straight through stdio. Add fills the buffer and calls Flush when it is full;
 * the number and column methods all end in Add. A caller must finish with Flush, since no
 * destructor writes what is left.
 */
#include "sysop/output.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace vexa::sysop {

namespace {

// `value` in decimal in `room`.
template <typename Number>
std::string_view Decimal(char (&room)[24], Number value) {
  // The longest 64-bit value takes 20 characters with its sign, so the conversion always fits. The
  // view points into `room`, which must outlive it.
  const char* const end = std::to_chars(room, room + sizeof room, value).ptr;
  return std::string_view(room, static_cast<std::size_t>(end - room));
}

}  // namespace

ListingOutput::ListingOutput() : data_(new char[kSize]) {}

void ListingOutput::Add(std::string_view bytes) {
  while (!bytes.empty()) {
    if (size_ == kSize) Flush();
    const std::size_t n = std::min(bytes.size(), kSize - size_);
    std::memcpy(data_.get() + size_, bytes.data(), n);
    size_ += n;
    bytes.remove_prefix(n);
  }
}

void ListingOutput::AddNumber(unsigned long long value, int width) {
  char room[24];
  AddRightAligned(Decimal(room, value), width);
}

void ListingOutput::AddSigned(long long value, int width) {
  char room[24];
  AddRightAligned(Decimal(room, value), width);
}

void ListingOutput::AddPadded(std::string_view text, int width) {
  Add(text);
  // A text wider than `width` gives a negative count: it stays whole and gets no blanks.
  AddBlanks(width - static_cast<int>(text.size()));
}

void ListingOutput::AddRightAligned(std::string_view text, int width) {
  AddBlanks(width - static_cast<int>(text.size()));
  Add(text);
}

void ListingOutput::AddBlanks(int count) {
  for (; count > 0; --count) Add(' ');
}

bool ListingOutput::Flush() {
  if (!failed_ && size_ != 0) failed_ = !PrintOut(std::string_view(data_.get(), size_));
  // Emptied even after a failure, so that Add finds room again and its loop ends.
  size_ = 0;
  if (!failed_) failed_ = std::fflush(stdout) != 0;
  return !failed_;
}

bool PrintOut(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

void PrintError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace vexa::sysop
