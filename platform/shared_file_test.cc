#include "platform/shared_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dos_error.h"
#include "platform/process.h"
#include "platform/system_calls.h"
#include "platform/testing/scoped_temp_dir.h"

namespace vexa {
namespace {

constexpr ShareMode kAllModes[] = {ShareMode::kDenyNone, ShareMode::kDenyWrite,
                                   ShareMode::kDenyRead, ShareMode::kDenyReadWrite};

const char* ModeName(ShareMode mode) {
  switch (mode) {
    case ShareMode::kDenyNone:
      return "deny-none";
    case ShareMode::kDenyWrite:
      return "deny-write";
    case ShareMode::kDenyRead:
      return "deny-read";
    case ShareMode::kDenyReadWrite:
      return "deny-read-write";
  }
  return "?";
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ReadAll(SharedFile& file) {
  std::string bytes(file.Size() - file.Position(), '\0');
  file.Read(bytes.data(), bytes.size());
  return bytes;
}

int FailureCode(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const RunTimeFailure& failure) {
    return failure.code();
  }
  return 0;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class SharedFileTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_ + "/VEXALIST.DAT"; }
  void TearDown() override { shared_file_testing::after_lock = nullptr; }
  ScopedTempDir temp_{"shared_file_test"};
  std::string dir_ = temp_.path();
  std::string path_;
};

// A child process that opens `path` in `mode` (one attempt), reports the result and then runs
// `body` while it holds the file; it exits with 0 when `body` returns true. `body` gets the
// descriptor on which the parent's Release() arrives.
class Child {
 public:
  Child(const std::string& path, ShareMode mode, std::function<bool(int release_fd)> body) {
    int ready[2];
    int release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      SharedFile file;
      const char status = static_cast<char>(file.OpenExisting(path, mode, 1));
      if (write(ready[1], &status, 1) != 1) _exit(3);
      _exit(status == static_cast<char>(OpenStatus::kOpened) && body(release[0]) ? 0 : 1);
    }
    close(ready[1]);
    close(release[0]);
    release_fd_ = release[1];
    char status = -1;
    opened_ = read(ready[0], &status, 1) == 1 && status == static_cast<char>(OpenStatus::kOpened);
    close(ready[0]);
  }
  ~Child() { Wait(); }

  bool opened() const { return opened_; }
  void Release() {
    if (release_fd_ >= 0) close(release_fd_);
    release_fd_ = -1;
  }
  // The child's exit status; releases it first.
  int Wait() {
    Release();
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    return exit_status_;
  }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool opened_ = false;
  int exit_status_ = 0;
};

// Holds the file until the parent releases it or `limit_ms` pass.
std::function<bool(int)> HoldUntilReleased(int limit_ms) {
  return [limit_ms](int release_fd) {
    pollfd p{release_fd, POLLIN, 0};
    poll(&p, 1, limit_ms);
    return true;
  };
}

TEST(ShareModesCompatibleTest, OnlyTwoDenyNoneOpensCoexist) {
  // DOS's table for two opens that both ask read and write access: a mode that denies anything
  // refuses the other opener, and the other opener's mode refuses an open that is in force.
  struct Case {
    ShareMode held, wanted;
    bool compatible;
  };
  const Case cases[] = {
      {ShareMode::kDenyNone, ShareMode::kDenyNone, true},
      {ShareMode::kDenyNone, ShareMode::kDenyWrite, false},
      {ShareMode::kDenyNone, ShareMode::kDenyRead, false},
      {ShareMode::kDenyNone, ShareMode::kDenyReadWrite, false},
      {ShareMode::kDenyWrite, ShareMode::kDenyNone, false},
      {ShareMode::kDenyWrite, ShareMode::kDenyWrite, false},
      {ShareMode::kDenyWrite, ShareMode::kDenyRead, false},
      {ShareMode::kDenyWrite, ShareMode::kDenyReadWrite, false},
      {ShareMode::kDenyRead, ShareMode::kDenyNone, false},
      {ShareMode::kDenyRead, ShareMode::kDenyWrite, false},
      {ShareMode::kDenyRead, ShareMode::kDenyRead, false},
      {ShareMode::kDenyRead, ShareMode::kDenyReadWrite, false},
      {ShareMode::kDenyReadWrite, ShareMode::kDenyNone, false},
      {ShareMode::kDenyReadWrite, ShareMode::kDenyWrite, false},
      {ShareMode::kDenyReadWrite, ShareMode::kDenyRead, false},
      {ShareMode::kDenyReadWrite, ShareMode::kDenyReadWrite, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShareModesCompatible(c.held, c.wanted), c.compatible)
        << ModeName(c.held) << " held, " << ModeName(c.wanted) << " wanted";
  }
}

// A second open with one attempt is refused exactly when the matrix says the modes clash.
// (Deny-none takes a shared flock lock, every other mode an exclusive one: two shared locks
// coexist, anything with an exclusive one does not, which is the matrix above.)
TEST_F(SharedFileTest, SecondOpenInSameProcessFollowsMatrix) {
  WriteFileBytes(path_, "record");
  for (ShareMode held : kAllModes) {
    for (ShareMode wanted : kAllModes) {
      SharedFile first;
      ASSERT_EQ(first.OpenExisting(path_, held, 1), OpenStatus::kOpened);
      SharedFile second;
      const OpenStatus expected =
          ShareModesCompatible(held, wanted) ? OpenStatus::kOpened : OpenStatus::kLocked;
      EXPECT_EQ(second.OpenExisting(path_, wanted, 1), expected)
          << ModeName(held) << " held, " << ModeName(wanted) << " wanted";
    }
  }
}

TEST_F(SharedFileTest, SecondOpenFromAnotherProcessFollowsMatrix) {
  WriteFileBytes(path_, "record");
  for (ShareMode held : kAllModes) {
    for (ShareMode wanted : kAllModes) {
      Child child(path_, held, HoldUntilReleased(10000));
      ASSERT_TRUE(child.opened());
      SharedFile second;
      const OpenStatus expected =
          ShareModesCompatible(held, wanted) ? OpenStatus::kOpened : OpenStatus::kLocked;
      EXPECT_EQ(second.OpenExisting(path_, wanted, 1), expected)
          << ModeName(held) << " held, " << ModeName(wanted) << " wanted";
      second.Close();
      EXPECT_EQ(child.Wait(), 0);
    }
  }
}

// A holder that lets go within the wait is waited for: at once for a moment's hold, and still
// for one far longer than a burst of attempts (or the two seconds of old) would last.
TEST_F(SharedFileTest, LockHeldForAMomentOrForSecondsIsWaitedFor) {
  for (int hold_ms : {200, 4000}) {
    SCOPED_TRACE(hold_ms);
    WriteFileBytes(path_, "held briefly");
    Child child(path_, ShareMode::kDenyWrite, [hold_ms](int) {
      usleep(static_cast<useconds_t>(hold_ms) * 1000);
      return true;
    });
    ASSERT_TRUE(child.opened());
    SharedFile file;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(file.OpenExisting(path_, ShareMode::kDenyWrite, 51), OpenStatus::kOpened);
    // Paced, not polled in long steps: the lock is taken soon after its release.
    EXPECT_LT(SecondsSince(start), hold_ms / 1000.0 + 0.5);
    EXPECT_EQ(ReadAll(file), "held briefly");
    EXPECT_EQ(child.Wait(), 0);
  }
}

// A holder that never lets go: the log's 51 attempts wait about ten seconds, the 21 of
// CONFER.CFG and a bulletin run's node files about three, a single attempt not at all.
TEST_F(SharedFileTest, LockHeldLongGivesUpAfterItsPacedWait) {
  WriteFileBytes(path_, "held long");
  Child child(path_, ShareMode::kDenyWrite, HoldUntilReleased(30000));
  ASSERT_TRUE(child.opened());
  struct Case {
    int attempts;
    double least, most;  // seconds
  };
  for (const Case& c : {Case{51, 9.5, 12.0}, Case{21, 2.8, 4.5}, Case{1, 0.0, 0.05}}) {
    SCOPED_TRACE(c.attempts);
    SharedFile file;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(file.OpenExisting(path_, ShareMode::kDenyWrite, c.attempts), OpenStatus::kLocked);
    const double seconds = SecondsSince(start);
    EXPECT_GE(seconds, c.least);
    EXPECT_LE(seconds, c.most);
    EXPECT_FALSE(file.is_open());
  }
  EXPECT_EQ(child.Wait(), 0);
}

// A stop signal or a hang-up ends the wait at once, whichever pause it falls in: the open gives
// up as kLocked and leaves the rest to the run. A signal noted before the wait ends it at the
// first refusal.
TEST_F(SharedFileTest, StopSignalEndsTheWaitAtOnce) {
  WriteFileBytes(path_, "held long");
  Child child(path_, ShareMode::kDenyWrite, HoldUntilReleased(30000));
  ASSERT_TRUE(child.opened());
  struct Case {
    int signal_number;
    int after_ms;  // from the start of the wait; -1: sent before it
  };
  for (const Case& c : {Case{SIGTERM, 3}, Case{SIGINT, 60}, Case{SIGHUP, 400}, Case{SIGQUIT, 1500},
                        Case{SIGTERM, -1}}) {
    SCOPED_TRACE(std::to_string(c.signal_number) + " after " + std::to_string(c.after_ms));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t waiter = fork();
    ASSERT_GE(waiter, 0);
    if (waiter == 0) {
      ForgetStopSignals();
      CatchStopSignals();
      if (c.after_ms < 0) raise(c.signal_number);
      char go = 1;
      if (write(ready[1], &go, 1) != 1) _exit(3);
      SharedFile file;
      _exit(file.OpenExisting(path_, ShareMode::kDenyWrite, 51) == OpenStatus::kLocked ? 0 : 1);
    }
    close(ready[1]);
    char go = 0;
    ASSERT_EQ(read(ready[0], &go, 1), 1);
    close(ready[0]);
    if (c.after_ms >= 0) {
      usleep(static_cast<useconds_t>(c.after_ms) * 1000);
      kill(waiter, c.signal_number);
    }
    const auto sent = std::chrono::steady_clock::now();
    int status = 0;
    ASSERT_EQ(waitpid(waiter, &status, 0), waiter);
    EXPECT_LT(SecondsSince(sent), 0.1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(child.Wait(), 0);
}

// A flock that first lets "the holder before us" write the file, as it may in the instant
// between our open and our lock.
std::string g_written_before_lock_path;
int FlockAfterTheHolderWrote(int fd, int operation) {
  if (!g_written_before_lock_path.empty()) {
    const int other = open(g_written_before_lock_path.c_str(), O_WRONLY | O_APPEND);
    if (other >= 0) {
      (void)!write(other, "HOLDER'S RECORD", 15);
      close(other);
    }
    g_written_before_lock_path.clear();
  }
  return RealSystemCalls().flock(fd, operation);
}

// The open's size is the file's under the lock: an append goes behind what the holder before
// us wrote in that instant, never over it (a lost upload under load).
TEST_F(SharedFileTest, SizeIsTheFilesAsTheLockFindsIt) {
  WriteFileBytes(path_, "first");
  g_written_before_lock_path = path_;
  Sys().flock = FlockAfterTheHolderWrote;
  SharedFile file;
  const OpenStatus status = file.OpenExisting(path_, ShareMode::kDenyWrite, 1);
  Sys() = RealSystemCalls();
  ASSERT_EQ(status, OpenStatus::kOpened);
  EXPECT_EQ(file.Size(), 20u);
  file.Seek(file.Size());
  file.Write("mine", 4);
  file.Close();
  EXPECT_EQ(ReadFileBytes(path_), "firstHOLDER'S RECORDmine");
}

TEST_F(SharedFileTest, OpenFailsAtOnceForAnythingButALock) {
  const std::string read_only = dir_ + "/CONFER.CFG";
  WriteFileBytes(read_only, "conference");
  ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
  const std::string directory = dir_ + "/UPLOAD";
  ASSERT_EQ(mkdir(directory.c_str(), 0777), 0);
  struct Case {
    std::string path;
    OpenStatus expected;
  };
  const Case cases[] = {
      {dir_ + "/ABSENT.DAT", OpenStatus::kNotFound},
      {dir_ + "/MISSING/VEXALIST.DAT", OpenStatus::kNotFound},
      {directory, OpenStatus::kRefused},
      {read_only, OpenStatus::kRefused},  // read-only for root as well, as on DOS
  };
  for (const Case& c : cases) {
    SharedFile file;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(file.OpenExisting(c.path, ShareMode::kDenyWrite, 51), c.expected) << c.path;
    EXPECT_LT(SecondsSince(start), 0.5) << c.path << " was retried";
    EXPECT_FALSE(file.is_open());
  }
}

// The repeated lookup's open refuses what the open itself tells (a directory, a link to a
// device, a missing file) and opens the rest without blocking; ConfirmLookup then tells what
// OpenForLookup's look would have refused. A lock held on a file that look refuses is not
// waited for.
TEST_F(SharedFileTest, RepeatedLookupLeavesTheLookToConfirmLookup) {
  const bool root = geteuid() == 0;  // root's open ignores missing write bits
  const std::string regular = dir_ + "/CONFER.CFG";
  WriteFileBytes(regular, "conference");
  const std::string read_only = dir_ + "/READONLY.CFG";
  WriteFileBytes(read_only, "conference");
  ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
  const std::string fifo = dir_ + "/FIFO.CFG";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const std::string directory = dir_ + "/DIR.CFG";
  ASSERT_EQ(mkdir(directory.c_str(), 0777), 0);
  const std::string zero_link = dir_ + "/ZERO.CFG";
  ASSERT_EQ(symlink("/dev/zero", zero_link.c_str()), 0);
  struct Case {
    std::string path;
    OpenStatus opened;
    bool confirmed;
  };
  const Case cases[] = {
      {regular, OpenStatus::kOpened, true},
      {read_only, root ? OpenStatus::kOpened : OpenStatus::kRefused, false},
      {fifo, OpenStatus::kOpened, false},
      {directory, OpenStatus::kRefused, false},
      {zero_link, OpenStatus::kRefused, false},
      {dir_ + "/ABSENT.CFG", OpenStatus::kNotFound, false},
  };
  for (const Case& c : cases) {
    SharedFile file;
    EXPECT_EQ(file.OpenForRepeatedLookup(c.path, ShareMode::kDenyWrite, 21), c.opened) << c.path;
    EXPECT_EQ(file.ConfirmLookup(), c.confirmed) << c.path;
    EXPECT_EQ(file.is_open(), c.opened == OpenStatus::kOpened) << c.path;
  }
  // Held by another open: a proper file is waited for, one the look refuses is not.
  for (const std::string& path : {regular, read_only}) {
    const int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    SharedFile file;
    const auto start = std::chrono::steady_clock::now();
    const OpenStatus status = file.OpenForRepeatedLookup(path, ShareMode::kDenyWrite, 21);
    const double seconds = SecondsSince(start);
    close(holder);
    if (path == regular) {
      EXPECT_EQ(status, OpenStatus::kLocked);
      EXPECT_GT(seconds, 0.5);
    } else {
      EXPECT_EQ(status, OpenStatus::kRefused);
      EXPECT_LT(seconds, 0.5);
    }
  }
}

TEST_F(SharedFileTest, FileReplacedByItsHolderIsOpenedUnderItsNewContent) {
  WriteFileBytes(path_, "old log");
  const std::string backup = dir_ + "/VEXALIST.BAK";
  Child child(path_, ShareMode::kDenyWrite, [&](int) {
    usleep(200 * 1000);
    std::ofstream(backup, std::ios::binary) << "new log";
    return rename(backup.c_str(), path_.c_str()) == 0;
  });
  ASSERT_TRUE(child.opened());
  SharedFile file;
  ASSERT_EQ(file.OpenExisting(path_, ShareMode::kDenyWrite, 51), OpenStatus::kOpened);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(ReadAll(file), "new log");
  // The lock is on the file the path names now.
  SharedFile other;
  EXPECT_EQ(other.OpenExisting(path_, ShareMode::kDenyWrite, 1), OpenStatus::kLocked);
}

// The instant between our open and our lock, in which another process renames a new file
// over the path or removes it, is reproduced through the hook.
std::string g_hook_path;
int g_hook_calls;
int g_hook_replacing_calls;

void ReplaceFile(const std::string& path) {
  ++g_hook_calls;
  if (g_hook_calls > g_hook_replacing_calls) return;
  const std::string fresh = path + ".NEW";
  std::ofstream(fresh, std::ios::binary) << "replacement " << g_hook_calls;
  rename(fresh.c_str(), path.c_str());
}

void RemoveFile(const std::string& path) {
  ++g_hook_calls;
  unlink(path.c_str());
}

TEST_F(SharedFileTest, OpenChecksThePathStillNamesTheLockedFile) {
  struct Case {
    const char* name;
    void (*hook)(const std::string&);
    int replacing_calls;
    OpenStatus expected;
    std::string content;  // of the file held afterwards
  };
  const Case cases[] = {
      // One replacement costs no attempt: a single attempt still ends on the new file.
      {"replaced once", ReplaceFile, 1, OpenStatus::kOpened, "replacement 1"},
      {"replaced three times", ReplaceFile, 3, OpenStatus::kOpened, "replacement 3"},
      {"replaced for ever", ReplaceFile, 1000000, OpenStatus::kLocked, ""},
      {"removed", RemoveFile, 0, OpenStatus::kNotFound, ""},
  };
  for (const Case& c : cases) {
    WriteFileBytes(path_, "original");
    g_hook_calls = 0;
    g_hook_replacing_calls = c.replacing_calls;
    shared_file_testing::after_lock = c.hook;
    SharedFile file;
    EXPECT_EQ(file.OpenExisting(path_, ShareMode::kDenyWrite, 1), c.expected) << c.name;
    shared_file_testing::after_lock = nullptr;
    if (file.is_open()) {
      EXPECT_EQ(ReadAll(file), c.content) << c.name;
    }
    EXPECT_LT(g_hook_calls, 200) << c.name;
  }
}

TEST_F(SharedFileTest, CreateNewNeverTouchesAnExistingFile) {
  WriteFileBytes(path_, "existing");
  SharedFile file;
  EXPECT_EQ(file.CreateNew(path_, ShareMode::kDenyWrite), OpenStatus::kExists);
  EXPECT_EQ(ReadFileBytes(path_), "existing");
  EXPECT_EQ(file.CreateNew(dir_ + "/MISSING/VEXALIST.DAT", ShareMode::kDenyWrite),
            OpenStatus::kRefused);

  const std::string fresh = dir_ + "/FRESH.DAT";
  ASSERT_EQ(file.CreateNew(fresh, ShareMode::kDenyWrite), OpenStatus::kOpened);
  EXPECT_EQ(file.Size(), 0u);
  SharedFile other;
  EXPECT_EQ(other.OpenExisting(fresh, ShareMode::kDenyWrite, 1), OpenStatus::kLocked);
  file.Write("abc", 3);
  file.Close();
  EXPECT_EQ(ReadFileBytes(fresh), "abc");

  // Someone else's file put under the name in the instant after ours was made.
  const std::string raced = dir_ + "/RACED.DAT";
  g_hook_calls = 0;
  g_hook_replacing_calls = 1;
  shared_file_testing::after_lock = ReplaceFile;
  EXPECT_EQ(file.CreateNew(raced, ShareMode::kDenyWrite), OpenStatus::kExists);
  shared_file_testing::after_lock = nullptr;
  EXPECT_EQ(ReadFileBytes(raced), "replacement 1");
}

// A rewrite's new file has no name until it is complete, so nothing at any name stands in its
// way; it is ours alone and locked, and it takes a name only where the name is free.
TEST_F(SharedFileTest, UnnamedFileIsLockedAndTakesOnlyAFreeName) {
  const std::string backup = dir_ + "/VEXALIST.BAK";
  const std::string outside = dir_ + "/outside";
  WriteFileBytes(path_, "old");
  WriteFileBytes(outside, "outside bytes");
  ASSERT_EQ(symlink(outside.c_str(), backup.c_str()), 0);
  SharedFile file;
  ASSERT_EQ(file.CreateUnnamedBeside(path_, ShareMode::kDenyWrite), OpenStatus::kOpened);
  file.Write("new", 3);
  // A link never leads the new file anywhere, and the old file stays.
  EXPECT_EQ(file.PutInPlace(backup, path_), EEXIST);
  EXPECT_EQ(ReadFileBytes(outside), "outside bytes");
  EXPECT_EQ(ReadFileBytes(path_), "old");
  ASSERT_EQ(TryRemoveFile(backup), 0);
  ASSERT_EQ(file.PutInPlace(backup, path_), 0);
  EXPECT_EQ(file.path(), path_);
  EXPECT_FALSE(std::filesystem::exists(backup));
  struct stat st;
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadFileBytes(path_), "new");
  // Locked before it had a name: whoever opens it by its name waits for us, and it stays open
  // under that name.
  SharedFile other;
  EXPECT_EQ(other.OpenExisting(path_, ShareMode::kDenyWrite, 1), OpenStatus::kLocked);
  file.Write(" and more", 9);
  file.Close();
  EXPECT_EQ(ReadFileBytes(path_), "new and more");
  ASSERT_EQ(other.OpenExisting(path_, ShareMode::kDenyWrite, 1), OpenStatus::kOpened);
  EXPECT_EQ(TryRemoveFile(dir_ + "/absent"), ENOENT);

  EXPECT_EQ(file.CreateUnnamedBeside(dir_ + "/MISSING/X.BAK", ShareMode::kDenyWrite),
            OpenStatus::kRefused);
  EXPECT_FALSE(file.is_open());
}

// A file opened to be read is never written, whatever the code asks.
TEST_F(SharedFileTest, FileOpenedToBeReadRefusesWrites) {
  WriteFileBytes(path_, "records");
  SharedFile file;
  ASSERT_EQ(file.OpenExisting(path_, ShareMode::kDenyWrite, 1, SharedFile::Use::kRead),
            OpenStatus::kOpened);
  EXPECT_EQ(FailureCode([&] { file.Write("x", 1); }), 6);
  EXPECT_EQ(FailureCode([&] { file.Truncate(0); }), 6);
  EXPECT_EQ(ReadFileBytes(path_), "records");
}

// A file opened to be read alone needs no write permission (mode 0444, or an account that may
// only read it) and refuses every write; readers share it, and a writer's exclusive lock and the
// reader's keep each other out: the writer's is waited for, as any open waits. What is no file,
// or absent, fails at once.
TEST_F(SharedFileTest, OpenToReadNeedsNoWriteAccessAndSharesOnlyWithReaders) {
  WriteFileBytes(path_, "records");
  ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  SharedFile reader;
  ASSERT_EQ(reader.OpenToRead(path_, 51), OpenStatus::kOpened);
  EXPECT_EQ(ReadAll(reader), "records");
  EXPECT_EQ(FailureCode([&] { reader.Write("x", 1); }), 6);
  EXPECT_EQ(FailureCode([&] { reader.Truncate(0); }), 6);
  SharedFile second;
  EXPECT_EQ(second.OpenToRead(path_, 1), OpenStatus::kOpened);
  ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
  SharedFile writer;
  EXPECT_EQ(writer.OpenExisting(path_, ShareMode::kDenyWrite, 1), OpenStatus::kLocked);
  reader.Close();
  second.Close();

  Child child(path_, ShareMode::kDenyWrite, [](int) {
    usleep(200 * 1000);
    return true;
  });
  ASSERT_TRUE(child.opened());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(reader.OpenToRead(path_, 51), OpenStatus::kOpened);
  EXPECT_GT(SecondsSince(start), 0.1);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(ReadFileBytes(path_), "records");

  const std::string directory = dir_ + "/UPLOAD";
  ASSERT_EQ(mkdir(directory.c_str(), 0777), 0);
  EXPECT_EQ(second.OpenToRead(directory, 51), OpenStatus::kRefused);
  EXPECT_EQ(second.OpenToRead(dir_ + "/ABSENT.DAT", 51), OpenStatus::kNotFound);
  EXPECT_FALSE(second.is_open());
}

// Buffered reads interleaved with writes, seeks and truncates read what a plain model of the
// file's bytes says, and a short read fails with 100 without moving the position.
TEST_F(SharedFileTest, BufferedReadsAgreeWithAModelOfTheFile) {
  enum Kind { kRead, kWrite, kSeek, kTruncate, kSeekEnd };
  struct Op {
    Kind kind;
    std::uint64_t n;  // bytes to read or write, the position, or the size
  };
  constexpr std::uint64_t kBig = 64 * 1024;
  struct Case {
    const char* name;
    std::uint64_t initial_size;
    std::vector<Op> ops;
  };
  const std::vector<Case> cases = {
      {"records to the end, the last one short", 27, {{kRead, 26}, {kRead, 26}, {kRead, 1}}},
      {"empty file", 0, {{kRead, 26}, {kWrite, 26}, {kSeek, 0}, {kRead, 26}, {kRead, 1}}},
      {"records across the read-ahead's edge",
       3 * kBig + 100,
       {{kSeek, kBig - 13}, {kRead, 26}, {kRead, 26}, {kSeek, 2 * kBig - 1}, {kRead, 2}}},
      {"write inside the read-ahead is read back",
       1000,
       {{kRead, 26}, {kSeek, 52}, {kWrite, 26}, {kSeek, 26}, {kRead, 78}}},
      {"write straddling the read-ahead's start",
       kBig + 500,
       {{kSeek, 300}, {kRead, 26}, {kSeek, 290}, {kWrite, 20}, {kSeek, 280}, {kRead, 40}}},
      {"append behind a short read-ahead",
       52,
       {{kRead, 26},
        {kSeekEnd, 0},
        {kWrite, 26},
        {kWrite, 26},
        {kSeek, 26},
        {kRead, 78},
        {kRead, 1}}},
      {"truncate inside the read-ahead",
       500,
       {{kRead, 10}, {kTruncate, 100}, {kRead, 90}, {kRead, 1}, {kSeek, 50}, {kRead, 50}}},
      {"truncate then extend with a hole",
       500,
       {{kRead, 10}, {kTruncate, 100}, {kSeek, 200}, {kWrite, 10}, {kSeek, 90}, {kRead, 120}}},
      {"truncate grows the file", 10, {{kRead, 5}, {kTruncate, 40}, {kRead, 35}, {kRead, 1}}},
      {"truncate behind the position moves it", 300, {{kSeek, 250}, {kTruncate, 26}, {kRead, 1}}},
      {"large read past a read-ahead",
       3 * kBig,
       {{kRead, 26}, {kRead, 2 * kBig}, {kSeek, 10}, {kWrite, 5}, {kSeek, 0}, {kRead, 3 * kBig}}},
      {"read beyond the end after a seek", 100, {{kSeek, 200}, {kRead, 1}, {kSeek, 100}}},
  };
  auto pattern = [](std::uint64_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + seed) % 251);
    return bytes;
  };
  for (const Case& c : cases) {
    std::string model = pattern(c.initial_size, 1);
    std::uint64_t position = 0;
    WriteFileBytes(path_, model);
    SharedFile file;
    ASSERT_EQ(file.OpenExisting(path_, ShareMode::kDenyWrite, 1), OpenStatus::kOpened);
    for (std::size_t step = 0; step < c.ops.size(); ++step) {
      const Op& op = c.ops[step];
      const std::string where = std::string(c.name) + ", step " + std::to_string(step);
      switch (op.kind) {
        case kRead: {
          std::string got(op.n, '\0');
          if (position + op.n <= model.size()) {
            file.Read(got.data(), got.size());
            EXPECT_EQ(got, model.substr(position, op.n)) << where;
            position += op.n;
          } else {
            EXPECT_EQ(FailureCode([&] { file.Read(got.data(), got.size()); }), kReadPastEof)
                << where;
          }
          break;
        }
        case kWrite: {
          const std::string bytes = pattern(op.n, static_cast<unsigned>(step) + 100);
          file.Write(bytes.data(), bytes.size());
          if (model.size() < position + op.n) model.resize(position + op.n, '\0');
          model.replace(position, op.n, bytes);
          position += op.n;
          break;
        }
        case kSeek:
          file.Seek(op.n);
          position = op.n;
          break;
        case kSeekEnd:
          file.Seek(file.Size());
          position = model.size();
          break;
        case kTruncate:
          file.Truncate(op.n);
          model.resize(op.n, '\0');
          position = std::min(position, op.n);
          break;
      }
      EXPECT_EQ(file.Position(), position) << where;
      EXPECT_EQ(file.Size(), model.size()) << where;
      EXPECT_EQ(file.AtEnd(), position == model.size()) << where;
    }
    file.Close();
    EXPECT_EQ(ReadFileBytes(path_), model) << c.name;
  }
}

TEST_F(SharedFileTest, DenyNoneReadsSeeAnotherOpenersWrites) {
  WriteFileBytes(path_, std::string(52, 'a'));
  SharedFile reader;
  SharedFile writer;
  ASSERT_EQ(reader.OpenExisting(path_, ShareMode::kDenyNone, 1), OpenStatus::kOpened);
  ASSERT_EQ(writer.OpenExisting(path_, ShareMode::kDenyNone, 1), OpenStatus::kOpened);
  char record[26];
  reader.Read(record, sizeof record);
  writer.Seek(26);
  writer.Write(std::string(26, 'b').data(), 26);
  writer.Write(std::string(26, 'c').data(), 26);
  ASSERT_FALSE(reader.AtEnd());
  reader.Read(record, sizeof record);
  EXPECT_EQ(std::string(record, sizeof record), std::string(26, 'b'));
  ASSERT_FALSE(reader.AtEnd());
  reader.Read(record, sizeof record);
  EXPECT_EQ(std::string(record, sizeof record), std::string(26, 'c'));
  EXPECT_TRUE(reader.AtEnd());
}

TEST_F(SharedFileTest, LockLastsAsLongAsTheOpenFile) {
  WriteFileBytes(path_, "x");
  SharedFile other;
  {
    SharedFile file;
    ASSERT_EQ(file.OpenExisting(path_, ShareMode::kDenyWrite, 1), OpenStatus::kOpened);
    SharedFile moved(std::move(file));
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(other.OpenExisting(path_, ShareMode::kDenyWrite, 1), OpenStatus::kLocked);
    SharedFile assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.path(), path_);
    EXPECT_EQ(other.OpenExisting(path_, ShareMode::kDenyWrite, 1), OpenStatus::kLocked);
  }
  // Destroyed: released.
  ASSERT_EQ(other.OpenExisting(path_, ShareMode::kDenyWrite, 1), OpenStatus::kOpened);
  // Reopening the file one holds is no conflict with oneself.
  ASSERT_EQ(other.OpenExisting(path_, ShareMode::kDenyWrite, 1), OpenStatus::kOpened);
  other.Close();
  other.Close();
  EXPECT_FALSE(other.is_open());
  SharedFile file;
  EXPECT_EQ(file.OpenExisting(path_, ShareMode::kDenyWrite, 1), OpenStatus::kOpened);
  file.Close();
  char byte;
  EXPECT_EQ(FailureCode([&] { file.Read(&byte, 1); }), 6);
}

// A file system that is full: a 64 KiB tmpfs, which only root may mount.
class FullDiskTest : public SharedFileTest {
 protected:
  void SetUp() override {
    SharedFileTest::SetUp();
    if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "needs root to mount a small tmpfs: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount(dir_.c_str());
    SharedFileTest::TearDown();
  }
  // Fills the file system to its last byte.
  void Fill() {
    std::FILE* filler = std::fopen((dir_ + "/FILLER").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    std::setvbuf(filler, nullptr, _IONBF, 0);
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
    }
    while (std::fwrite("f", 1, 1, filler) == 1) {
    }
    std::fclose(filler);
  }
  bool mounted_ = false;
};

TEST_F(FullDiskTest, RecordThatDoesNotFitLeavesTheFileAtItsOldSize) {
  // 157 records end 14 bytes short of a page, so the next one is torn unless it is undone.
  const std::uint64_t old_size = 157 * 26;
  const std::string log(old_size, 'r');
  WriteFileBytes(path_, log);
  Fill();
  SharedFile file;
  ASSERT_EQ(file.OpenExisting(path_, ShareMode::kDenyWrite, 1), OpenStatus::kOpened);
  file.Seek(file.Size());
  const std::string record(26, 'n');
  EXPECT_EQ(FailureCode([&] { file.Write(record.data(), record.size()); }), kDiskWriteError);
  EXPECT_EQ(file.Size(), old_size);
  EXPECT_EQ(file.Position(), old_size);
  file.Close();
  EXPECT_EQ(ReadFileBytes(path_), log);
}

}  // namespace
}  // namespace vexa
