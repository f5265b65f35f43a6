// Text files (settings, bulletins): DOS text, no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vexa {

// Reads the file at host path `path` in chunks, handing each to `consume` until it returns
// false or the file ends. False when the file cannot be opened (the foreseen failure: missing,
// a link that may not be followed, a directory, FIFO or device); a read error after the open
// throws RunTimeFailure.
bool ReadFileInChunks(const std::string& path,
                      const std::function<bool(std::string_view chunk)>& consume);

// Reads the whole file at host path `path` into `contents`, as ReadFileInChunks.
bool ReadWholeFile(const std::string& path, std::string* contents);

// A text file written anew: the bytes go to a new file beside it, which takes the old file's
// place (and its owner, group and mode) at the close, so that a reader sees the old file or the
// new one, whole, never a file being written. A symbolic link at the path is followed under the
// same rule as every other open and kept: its target is replaced. Where the new file cannot be
// the old one (another account's file this account cannot give away, a file with several names,
// a directory this account cannot create files in) the old file is written in place instead.
class TextFileWriter {
 public:
  TextFileWriter() = default;
  // Puts what was written in place and closes, ignoring errors, so that a run ended by a
  // failure leaves what it wrote; call Close() to see errors.
  ~TextFileWriter();
  TextFileWriter(const TextFileWriter&) = delete;
  TextFileWriter& operator=(const TextFileWriter&) = delete;

  // Starts the file at host path `path` anew; false when it cannot be: a link that may not be
  // followed, something other than a regular file at the path, a file without any write
  // permission bit (read-only, as DOS's attribute was, for root too), or no way to write it.
  // A file already open here is closed first, as by Close().
  bool Create(const std::string& path);
  bool is_open() const { return fd_ >= 0; }
  // Appends bytes; flushed when the buffer fills. Failure throws RunTimeFailure (101 when the
  // disk is full).
  void Write(std::string_view bytes);
  // Flushes, puts the file in place and closes; failure throws RunTimeFailure.
  void Close();

 private:
  void Flush();
  void Commit();
  void CopyIntoOldFile();
  void Reset();
  int fd_ = -1;
  std::string path_;       // the file's own path (a link's target)
  std::string temp_path_;  // a named new file beside it; empty for an unnamed one or in place
  bool in_place_ = false;
  bool existed_ = false;
  std::uint32_t owner_ = 0;
  std::uint32_t group_ = 0;
  std::uint32_t mode_ = 0;
  std::string buffer_;
};

}  // namespace vexa
