#include "sysop/output.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace vexa::sysop {

void HeldOutput::AddNumber(unsigned long long value, int width) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  for (int pad = width - static_cast<int>(end - digits); pad > 0; --pad) buffer_ += ' ';
  Add(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void HeldOutput::AddSigned(long long value, int width) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  for (int pad = width - static_cast<int>(end - digits); pad > 0; --pad) buffer_ += ' ';
  Add(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void HeldOutput::AddPadded(std::string_view text, int width) {
  buffer_.append(text);
  for (int pad = width - static_cast<int>(text.size()); pad > 0; --pad) buffer_ += ' ';
  if (buffer_.size() >= kSpillSize) Spill();
}

void HeldOutput::Spill() {
  spilled_.Append(buffer_.data(), buffer_.size());
  buffer_.clear();
}

bool HeldOutput::PrintToStandardOutput() {
  if (spilled_.size() != 0) {
    std::vector<char> block(1u << 20);
    for (;;) {
      const std::size_t n = spilled_.Read(block.data(), block.size());
      if (n == 0) break;
      if (!PrintOut(std::string_view(block.data(), n))) return false;
    }
  }
  const bool printed = PrintOut(buffer_);
  buffer_.clear();
  return printed && std::fflush(stdout) == 0;
}

bool PrintOut(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

void PrintError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace vexa::sysop
