// What vexarium prints. A listing is gathered while the log is held and printed once it is let
// go, so that a slow reader of the output (a pager, a pipe) never keeps the nodes' loggers
// waiting; past a few MiB it is put aside in a scratch file, so memory stays flat.
#pragma once

#include <string>
#include <string_view>

#include "platform/scratch_file.h"

namespace vexa::sysop {

class HeldOutput {
 public:
  void Add(std::string_view bytes) {
    buffer_.append(bytes);
    if (buffer_.size() >= kSpillSize) Spill();
  }
  void Add(char c) {
    buffer_ += c;
    if (buffer_.size() >= kSpillSize) Spill();
  }
  // Appends `value` in decimal, right-aligned in `width` columns.
  void AddNumber(unsigned long long value, int width = 0);
  void AddSigned(long long value, int width = 0);
  // Appends `text` left-aligned in `width` columns.
  void AddPadded(std::string_view text, int width);
  // Prints everything gathered to standard output; false when the output cannot take it.
  bool PrintToStandardOutput();

 private:
  static constexpr std::size_t kSpillSize = 4u << 20;
  void Spill();
  std::string buffer_;
  ScratchFile spilled_;
};

// Writes a whole text to standard output or standard error; false when it cannot.
bool PrintOut(std::string_view text);
void PrintError(std::string_view text);

}  // namespace vexa::sysop
