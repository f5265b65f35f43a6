// A power cut, simulated the way SQLite tests its journal: a recorder behind the system-call
// table notes every call that changes a file below one directory, and from that record the disk
// states a power cut may leave at each point of the run are built and laid out afresh.
//
// The disk, as this model has it:
// - data reaches it only in 512-byte sectors; a sector not flushed holds any of its versions
//   since its file's last flush (fsync or fdatasync), each sector on its own, in any order;
// - a file's size reaches it only after the size changes before it, and only with the data of
//   the write (or growth) that set it;
// - a shrinking cut zeroes the rest of its 4096-byte block in the cache, and that zeroed block
//   may be on the disk before the cut itself is;
// - a flush orders only its own file; fdatasync carries data and size, not a mode, owner or
//   extended attribute (fsync carries those too);
// - names (a creation, a link, a rename, an unlink) reach the disk in the order they were made,
//   and every name made before a directory's fsync is there after it.
//
//   DiskRecorder recorder(root);   // the files below root as they stand are the disk
//   ... run the code under test ...
//   DiskRecord record = recorder.Finish();
//   for (const CutState& state : BuildCutStates(record, options)) LayOut(record, state, dir);
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vexa {

// A file's owner, group, mode and extended attributes.
struct FileAttributes {
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  std::map<std::string, std::string> xattrs;
  bool operator==(const FileAttributes&) const = default;
};

// One recorded call that changed what a power cut may leave.
struct DiskEvent {
  enum Kind {
    kWrite,           // `bytes` at `offset` of `inode`
    kTruncate,        // `inode` cut or grown to `size`
    kAttributes,      // `inode` given `attributes`
    kDataFlush,       // fdatasync of `inode`
    kFullFlush,       // fsync of `inode`
    kName,            // `path` now names `inode` (a creation or a link)
    kRename,          // `path` moved to `to`
    kUnlink,          // `path` removed
    kDirectoryFlush,  // fsync of the directory at `path`
  };
  Kind kind = kWrite;
  std::string call;  // the system call, for reports ("pwrite", "fdatasync", ...)
  int inode = -1;
  std::uint64_t offset = 0;
  std::string bytes;
  std::uint64_t size = 0;
  FileAttributes attributes;
  std::string path;  // relative to the recorded root
  std::string to;
  // A flush that the recorder kept from reaching the disk (DiskRecorder::DropFlush).
  bool dropped = false;
};

// Where a run started and what it did, below one directory.
struct DiskRecord {
  std::string root;
  struct Inode {
    std::string bytes;  // what it held at the start (empty for a file the run made)
    FileAttributes attributes;
  };
  std::vector<Inode> inodes;                          // by inode number of the record
  std::map<std::string, int> names;                   // at the start: relative path -> inode
  std::map<std::string, std::string> symbolic_links;  // relative path -> target, unchanged
  struct Directory {
    std::string path;  // relative; "" for the root itself is not listed
    FileAttributes attributes;
  };
  std::vector<Directory> directories;  // parents before children
  std::vector<DiskEvent> events;
  // Every relative path a name ever stood at, for clearing a directory before a lay-out.
  std::set<std::string> paths;
};

// Records the calls through Sys() from construction until Finish() (or destruction), each going
// to the operating system as before. One recorder at a time.
class DiskRecorder {
 public:
  explicit DiskRecorder(const std::string& root);
  ~DiskRecorder();
  DiskRecorder(const DiskRecorder&) = delete;
  DiskRecorder& operator=(const DiskRecorder&) = delete;

  // The `nth` flush (fsync or fdatasync of a recorded file or directory, counted from 0) still
  // goes to the system but is recorded as one that never reached the disk.
  void DropFlush(int nth) { drop_flush_ = nth; }
  // Puts the system-call table back as it was and gives the record.
  DiskRecord Finish();

  // Used by the recording calls.
  struct Open {
    int inode = -1;  // -1 for a directory
    std::string path;
  };
  void Note(DiskEvent event);
  int InodeOf(const struct stat& st);
  std::string Relative(const char* path) const;  // "" when not below the root
  int flushes_ = 0;
  int drop_flush_ = -1;
  std::map<int, Open> open_;  // descriptor -> what it is open on
  std::map<std::string, int> current_names_;
  DiskRecord record_;

 private:
  std::map<std::pair<dev_t, ino_t>, int> inode_of_;
  void* saved_calls_ = nullptr;
  bool finished_ = false;
};

// One disk state a power cut may leave, as files.
struct CutState {
  int cut = 0;             // the number of recorded events before the cut
  std::string how;         // which choice made it ("flushed only", "everything", ...)
  std::uint64_t hash = 0;  // of what it lays out; equal states have equal hashes
  struct File {
    std::vector<std::string> names;  // relative paths
    std::string bytes;
    FileAttributes attributes;
  };
  std::vector<File> files;
  std::vector<std::pair<std::string, std::string>> symbolic_links;
};

struct CutStateOptions {
  unsigned seed = 1;
  int random_per_cut = 6;  // random per-sector choices added at each cut point
  int only_cut = -1;       // the states of this cut point alone, when not negative
};

// Every distinct state the model allows that the choices reach: at each cut point (before the
// first event and after each), the flushed-only and everything states, each file's own least
// and most with the rest at their most and least, every prefix of the names, each file's run
// stopped after each of its events (and with its size a step behind its data, or ahead of it),
// one write's last or first sector alone, and a seeded sample. Identical states appear once.
std::vector<CutState> BuildCutStates(const DiskRecord& record, const CutStateOptions& options,
                                     int* built = nullptr);

// Lays `state` out below `root`: the record's directories made (with their modes, and owners
// where this account may give them), every path the record names cleared, the state's files
// and links written with their attributes (owners where this account may give them).
void LayOut(const DiskRecord& record, const CutState& state, const std::string& root);

// "pwrite of inode 1 at 26000 (52 bytes)", for reports.
std::string DescribeEvent(const DiskEvent& event);

}  // namespace vexa
