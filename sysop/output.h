// What vexarium prints: a listing goes out through one buffer, a megabyte at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace vexa::sysop {

class ListingOutput {
 public:
  ListingOutput();

  void Add(std::string_view bytes);
  void Add(char c) {
    if (size_ == kSize) Flush();
    data_[size_++] = c;
  }
  // Appends `value` in decimal, right-aligned in `width` columns.
  void AddNumber(unsigned long long value, int width = 0);
  void AddSigned(long long value, int width = 0);
  // Appends `text` left-aligned in `width` columns.
  void AddPadded(std::string_view text, int width);
  // Writes what is gathered to standard output. Once a write has failed, nothing more is written
  // and this stays false.
  bool Flush();
  bool failed() const { return failed_; }

 private:
  void AddRightAligned(std::string_view text, int width);
  void AddBlanks(int count);

  static constexpr std::size_t kSize = 1u << 20;
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  bool failed_ = false;
};

// Writes a whole text to standard output or standard error; false when it cannot.
bool PrintOut(std::string_view text);
void PrintError(std::string_view text);

}  // namespace vexa::sysop
