// Text files (settings, bulletins): DOS text, no locks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexa {

// Reads the whole file at host path `path` into `contents`. False when it cannot be opened
// (the foreseen failure; a directory counts as one that cannot be opened); a read error after
// the open throws RunTimeFailure.
bool ReadWholeFile(const std::string& path, std::string* contents);

// A text file written from the start: created anew (an existing file is emptied), written
// through a buffer, checked on every write and at the close.
class TextFileWriter {
 public:
  TextFileWriter() = default;
  // Writes what is buffered and closes, ignoring errors, so that a run ended by a failure leaves
  // what it wrote; call Close() to see errors.
  ~TextFileWriter();
  TextFileWriter(const TextFileWriter&) = delete;
  TextFileWriter& operator=(const TextFileWriter&) = delete;

  // Creates (or empties) the file at host path `path`; false when that fails. A file already
  // open here is closed first, as by Close().
  bool Create(const std::string& path);
  bool is_open() const { return fd_ >= 0; }
  // Appends bytes; flushed when the buffer fills. Failure throws RunTimeFailure (101 when the
  // disk is full).
  void Write(std::string_view bytes);
  // Flushes and closes; failure throws RunTimeFailure.
  void Close();

 private:
  void Flush();
  int fd_ = -1;
  std::string path_;
  std::string buffer_;
};

}  // namespace vexa
