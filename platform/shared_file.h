// Shared files of fixed-size records, opened with DOS sharing modes.
//
// Every opener asks for read and write access. The sharing mode is a flock lock taken right
// after the open and held until the close: deny-none takes LOCK_SH, every other mode LOCK_EX.
// Since every opener asks for read and write access, this reproduces DOS's compatibility rules,
// between processes and between two opens in one process. (fcntl locks would be lost when the
// process closes any descriptor of the file, and never conflict inside one process.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexa {

// The DOS open-mode byte: access read/write (2) with a sharing part.
enum class ShareMode : std::uint8_t {
  kDenyNone = 0x42,
  kDenyWrite = 0x22,
  kDenyRead = 0x32,
  kDenyReadWrite = 0x12,
};

// Whether DOS lets a second open with read/write access and mode `wanted` succeed while an
// open with read/write access and mode `held` is in force.
bool ShareModesCompatible(ShareMode held, ShareMode wanted);

enum class OpenStatus {
  kOpened,
  kNotFound,  // no such file (or, for CreateNew, a file of that name already exists: kExists)
  kExists,
  kLocked,   // another opener holds the file through every attempt
  kRefused,  // the OS refused for another reason (permissions, a directory, read-only file)
  // The file system gives no locks (ENOLCK, EOPNOTSUPP: NFS without its lock manager): the file
  // is never used unlocked, so callers take this as kRefused; it says why, for the sysop.
  kNoLocks,
};

// Who a file belongs to and who may use it, as a rewrite must hand them on.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;  // permission bits, set-id and sticky bits
  std::uint64_t links = 0;
};

// A file of records opened with a sharing mode. Reads are buffered (large reads, never a
// system call per record) while the file is held exclusively; a deny-none file may be written
// by other openers meanwhile, so its reads go to the file each time. Writes go straight to the
// file. Every operation other than the opens is a checked operation: its failure throws
// RunTimeFailure (a read short of the bytes asked for is 100, a write that cannot write
// everything 101, an OS refusal its DOS code).
class SharedFile {
 public:
  SharedFile() = default;
  ~SharedFile();
  SharedFile(SharedFile&& other) noexcept;
  SharedFile& operator=(SharedFile&& other) noexcept;
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;

  // Opens the existing file at host path `path` for reading and writing, positioned at its
  // start. A refused lock is retried up to `attempts` times in all (at least once), paced so that
  // the first retries follow almost at once and all of them together wait at most about ten
  // seconds (51 attempts reach them, 21 wait about three); each pause is spent waiting for the
  // lock itself, so a release is seen at once by every waiter, the longest waiting too. A stop
  // signal or hang-up noted (CatchStopSignals) ends the wait at once, as kLocked. An absent
  // file, or any refusal other than the lock, fails at once. After the lock is
  // granted the open checks that the path still names the locked file (same device and inode,
  // linked) and starts again if the file was replaced meanwhile. A file whose permission bits
  // allow no writing counts as read-only, as DOS's attribute did: kRefused. A file system
  // without locks is kNoLocks, and the file is not kept open.
  // `use` kRead: the file is opened for reading and writing, as every opener asks, but this run
  // will never write it: a write is refused as a failure. kReadOnly (OpenToRead's): opened for
  // reading alone, so a file without write bits is no refusal.
  enum class Use { kWrite, kRead, kReadOnly };
  OpenStatus OpenExisting(const std::string& path, ShareMode mode, int attempts,
                          Use use = Use::kWrite);
  // The same for a file this program only reads, one record at a time (CONFER.CFG): the check
  // that the path still names the locked file is left out, since a file replaced in the instant
  // between the open and the lock is then read as it stood a moment before, which is what a
  // reader a moment earlier would have read.
  OpenStatus OpenForLookup(const std::string& path, ShareMode mode, int attempts);
  // The same for a lookup made over and over (CONFER.CFG, once for every log record), one
  // system call cheaper: the open is not looked at (posix::OpenUnverified). A link is followed
  // under the same rule, the open never blocks, a directory or socket is refused, but a FIFO,
  // a device at the path itself or, for root, a file without write bits opens. So nothing read
  // may count before ConfirmLookup() says the file is one OpenForLookup would have opened. A
  // caller whose read gives exactly the bytes it already took from a confirmed open need not
  // ask: taking them changes nothing, and a refusal would have kept them too. A lock refused
  // by a file OpenForLookup would refuse is kRefused at once, as there.
  OpenStatus OpenForRepeatedLookup(const std::string& path, ShareMode mode, int attempts);
  // Whether the file open is a regular file with a write permission bit (an fstat); false when
  // that cannot be told.
  bool ConfirmLookup();
  // Opens the existing file for reading alone, under a shared lock, for an account that may only
  // read it (the sysop's own, a web server's): neither the account nor the file's bits need
  // allow writing, and every write is refused. Every writer here locks exclusively, so none can
  // change the file while it is held; readers share it. Attempts, waits, the link rules and the
  // check that the path still names the locked file are OpenExisting's.
  OpenStatus OpenToRead(const std::string& path, int attempts);

  // Makes a new empty file at `path`, open for reading and writing; never touches a file that
  // exists already (then kExists). A lock refused in the instant after the creation is kLocked;
  // kNoLocks where the file system gives none (the new empty file stays, as any opener's would).
  OpenStatus CreateNew(const std::string& path, ShareMode mode);

  // Makes a new empty file without a name in the directory of `path` (O_TMPFILE), this
  // account's alone (mode 0600) and locked in `mode`; nothing any run left in the directory can
  // stand in its way. kRefused where the directory or its file system cannot make one,
  // kNoLocks where it cannot lock one.
  OpenStatus CreateUnnamedBeside(const std::string& path, ShareMode mode);

  // The open file's device, inode, owner, group, mode and link count.
  FileIdentity Identity();
  // Gives the open file everything of `original`'s that decides who may use it: owner, group,
  // mode and extended attributes (ACLs among them), the owner kept (file_replacement.h). False
  // when any of it cannot be given.
  bool TakeAttributesOf(SharedFile& original);
  // Puts this new file, made by CreateUnnamedBeside, in the place of the file at `path`: flushed
  // with its attributes, named `temporary` (which must be free) and renamed over `path`, the
  // directory flushed; it stays open and locked under its new name. 0, or the errno of the step
  // refused (EEXIST: `temporary` is taken; no /proc to name the file through; a refused rename),
  // with `path` as it was.
  int PutInPlace(const std::string& temporary, const std::string& path);

  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // Reads exactly `size` bytes at the current position; fewer left is failure 100, and the
  // position stays where it was.
  void Read(void* data, std::size_t size);
  // Reads up to `size` bytes at the current position, fewer only at the end of the file, and
  // moves past them; a large read goes straight to the file in one call.
  std::size_t ReadUpTo(void* data, std::size_t size);
  // Writes `size` bytes at the current position. A write that cannot be completed is undone
  // (the file is cut back to its old length) before failure 101 or the OS's code is thrown.
  void Write(const void* data, std::size_t size);
  std::uint64_t Position() const { return position_; }
  std::uint64_t Size();
  // True when the position equals the file's size.
  bool AtEnd();
  void Seek(std::uint64_t position);
  // Cuts or extends the file to `size` bytes; a position beyond the new end moves back to it.
  void Truncate(std::uint64_t size);
  // Flushes the file's data to the disk, and with it the owner, group, mode and extended
  // attributes this object gave it (fdatasync would leave those behind).
  void Sync();
  // Closes the file, releasing its lock. Closing a closed file does nothing.
  void Close();

 private:
  enum class Check { kReplaced, kOpened, kLater };
  OpenStatus Open(const std::string& path, ShareMode mode, int attempts, Check check, Use use);
  void CheckWritable(const char* operation) const;
  void Reset();
  int fd_ = -1;
  bool writable_ = true;
  bool attributes_given_ = false;  // Sync must carry them: fsync, not fdatasync
  std::string path_;
  std::uint64_t position_ = 0;  // logical position
  // Grows without clearing: every byte it holds is read into it.
  template <typename T>
  struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
      using other = UninitialisedAllocator<U>;
    };
    template <typename U>
    void construct(U* p) {
      ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  };
  std::vector<unsigned char, UninitialisedAllocator<unsigned char>> buffer_;  // read-ahead
  bool filled_once_ = false;
  std::uint64_t buffer_start_ = 0;
  bool read_ahead_ = false;  // only while no other opener can change the file
  // The file's size while no other opener can change it, so that writes and the end test need
  // no fstat; -1 when the file must be asked.
  std::int64_t known_size_ = -1;
};

// Whether the entry at `path` is a symbolic link (never follows it).
bool IsSymbolicLink(const std::string& path);
// Removes the entry at `path` (a link itself, never its target) and syncs the directory; an
// absent entry is no failure.
void RemoveFile(const std::string& path);
// Removes the entry at `path` (never its target) when it can; 0, or the errno of the refusal
// (ENOENT for an absent one). The directory is not synced.
int TryRemoveFile(const std::string& path);

namespace shared_file_testing {
// Called by the opens after a lock is granted and before they check that `path` still names the
// locked file; tests set it to replace the file in that instant. Null otherwise.
extern void (*after_lock)(const std::string& path);
}  // namespace shared_file_testing

}  // namespace vexa
