// Text files (settings, bulletins): DOS text, no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/scratch_file.h"

namespace vexa {

// Reads the file at host path `path` in chunks, handing each to `consume` until it returns
// false or the file ends. False when the file cannot be opened (the foreseen failure: missing,
// a link that may not be followed, a directory, FIFO or device); a read error after the open
// throws RunTimeFailure.
bool ReadFileInChunks(const std::string& path,
                      const std::function<bool(std::string_view chunk)>& consume);

// Reads the whole file at host path `path` into `contents`, as ReadFileInChunks.
bool ReadWholeFile(const std::string& path, std::string* contents);

// A text file written anew, so that a reader sees the old file or the new one, whole, and a run
// that fails leaves the old one as it was.
//
// The bytes go to an unnamed file beside the old one or, where the file system cannot make one
// (SMB, older NFS), to a new file of the run's own made O_EXCL under a temporary name. At Close
// that file gets the old one's group, mode and extended attributes (its ACL among them), and its
// owner where this account may give it away (else it stays this account's), is flushed to the
// disk with them (fsync), takes a temporary name and is renamed over the old one: after a power
// cut the name holds the old file or the new one, whole. Where even that cannot be kept (a group
// this account is not in, attributes it cannot set), where the old file has several names, where
// the rename is refused (another account's file in a sticky directory) or where no file can be
// made beside it, the bytes are put aside and copied into the old file where it stands, at Close
// only, and flushed; the bytes beyond the old end are written first, so that a full disk still
// leaves the old bytes as they were.
//
// The temporary name is <name>.~new, the same for every run and account. A run holds a flock on
// its new file from before it takes that name until it has renamed it, so a file at that name
// that can be locked is a dead run's leftover: the next run removes it (at Create) or waits a
// moment for a live one. Where the file system gives no locks, no file there is ever taken for
// a leftover, and the name stays its maker's. Where a leftover cannot be removed (another
// account's, in a sticky directory), the run uses <name>.~<uid>, its own account's, under the
// same rule; where that too is taken, a name <name>.~<16 hex digits> of a random part that is
// free, which no other account can take ahead of it. No directory is ever read to find a
// leftover.
//
// A symbolic link at the path is followed under the same rule as every other open and kept: its
// target is replaced.
class TextFileWriter {
 public:
  TextFileWriter() = default;
  // Abandon(): a writer dropped unclosed belongs to a run that failed.
  ~TextFileWriter();
  TextFileWriter(const TextFileWriter&) = delete;
  TextFileWriter& operator=(const TextFileWriter&) = delete;

  // Starts the file at host path `path` anew; false when it cannot be: a link that may not be
  // followed, something other than a regular file at the path, a file without any write
  // permission bit (read-only, as DOS's attribute was, for root too), or no way to write it.
  // Nothing at the path changes until Close. A file already open here is closed first, as by
  // Close().
  bool Create(const std::string& path);
  bool is_open() const { return open_; }
  // Appends bytes; flushed when the buffer fills. Failure throws RunTimeFailure (101 when the
  // disk is full).
  void Write(std::string_view bytes);
  // Flushes and puts the new file in place; failure throws RunTimeFailure and leaves the old
  // file as it was.
  void Close();
  // Ends the file of a run that failed, never throwing: an old file stays byte for byte as it
  // was; where there was none, what was written is put in place, as the file created at the
  // start of the run would have held it.
  void Abandon();

 private:
  void Flush();
  void Put(const char* data, std::size_t size);
  void Commit();
  bool RenameOverOld();
  void CopyIntoOldFile();
  std::size_t ReadNew(char* data, std::size_t size, std::uint64_t offset);
  void Release();
  void DropTemporary();
  bool open_ = false;
  int fd_ = -1;      // the new file; -1 when the bytes are put aside in staged_
  std::string temp_path_;  // the new file's temporary name, where it was made with one
  int old_fd_ = -1;  // the old file, open for writing, or -1 where there was none
  std::unique_ptr<ScratchFile> staged_;
  std::string path_;  // the file's own path (a link's target)
  bool existed_ = false;
  std::uint32_t owner_ = 0;
  std::uint32_t group_ = 0;
  std::uint32_t mode_ = 0;
  std::uint64_t written_ = 0;  // bytes flushed to fd_ or staged_
  std::string buffer_;
};

}  // namespace vexa
