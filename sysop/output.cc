/*
 * Gathers output bytes in a buffer that either drains to stdout when full or, in memory, grows
 * instead. Room and Add meet at MakeRoom or Flush when space runs out, and Commit or Add moves
 * size_ past the new bytes. A failed write sets failed_, which is never cleared, so callers can go
 * on adding and check once at the end.
 */
#include "sysop/output.h"

#include <algorithm>
#include <cstdio>

namespace vexa::sysop {
namespace {

constexpr std::size_t kWriteSize = 1u << 20;

}  // namespace

ListingOutput::ListingOutput() : data_(new char[kWriteSize]), capacity_(kWriteSize) {}

ListingOutput::ListingOutput(InMemory in_memory)
    : data_(new char[std::max<std::size_t>(in_memory.expected, 1)]),
      capacity_(std::max<std::size_t>(in_memory.expected, 1)),
      in_memory_(true) {}

void ListingOutput::MakeRoom(std::size_t n) {
  if (!in_memory_) {
    Flush();
    return;
  }
  // At least doubling keeps repeated copying cheap, while size_ + n covers one large request: with
  // 100 bytes held full, asking for 250 gives 350, not 200.
  const std::size_t capacity = std::max(2 * capacity_, size_ + n);
  std::unique_ptr<char[]> data(new char[capacity]);
  std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

void ListingOutput::Add(std::string_view bytes) {
  if (in_memory_) {
    std::memcpy(Room(bytes.size()), bytes.data(), bytes.size());
    size_ += bytes.size();
    return;
  }
  while (!bytes.empty()) {
    if (size_ == capacity_) Flush();
    const std::size_t n = std::min(bytes.size(), capacity_ - size_);
    std::memcpy(data_.get() + size_, bytes.data(), n);
    size_ += n;
    bytes.remove_prefix(n);
  }
}

void ListingOutput::AddNumber(unsigned long long value, int width) {
  Commit(PutDecimal(Room(40), value, width));
}

void ListingOutput::AddSigned(long long value, int width) {
  if (value >= 0) return AddNumber(static_cast<unsigned long long>(value), width);
  // Negated as unsigned, since the lowest long long has no positive counterpart. For -42 in width
  // 5, n is 3, so two blanks precede the sign.
  const unsigned long long magnitude = 0ull - static_cast<unsigned long long>(value);
  const int n = DecimalDigits(magnitude) + 1;
  for (int pad = width - n; pad > 0; --pad) Add(' ');
  Add('-');
  AddNumber(magnitude);
}

void ListingOutput::AddPadded(std::string_view text, int width) {
  Add(text);
  for (int pad = width - static_cast<int>(text.size()); pad > 0; --pad) Add(' ');
}

bool ListingOutput::Flush() {
  if (!failed_ && size_ != 0) failed_ = !PrintOut(std::string_view(data_.get(), size_));
  // Emptied even after a failure, dropping the bytes, so that Add's loop still finds space and
  // ends.
  size_ = 0;
  if (!failed_) failed_ = std::fflush(stdout) != 0;
  return !failed_;
}

void ListingOutput::Write(std::string_view bytes) {
  // Earlier bytes must go out first to keep the order.
  if (size_ != 0 && !Flush()) return;
  if (!failed_) failed_ = !PrintOut(bytes);
}

bool PrintOut(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

void PrintError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace vexa::sysop
