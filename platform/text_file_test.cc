#include "platform/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/dos_error.h"
#include "platform/system_calls.h"
#include "platform/testing/scoped_system_calls.h"
#include "platform/testing/scoped_temp_dir.h"

namespace vexa {
namespace {

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TextFileTest : public ::testing::Test {
 protected:
  ScopedTempDir temp_{"text_file_test"};
  std::string dir_ = temp_.path();
};

// A reader sees the old bulletin until the new one is whole, then the new one, with the old
// one's mode; nothing is left beside it.
TEST_F(TextFileTest, NewFileTakesTheOldOnesPlaceOnlyWhenWhole) {
  const std::string path = dir_ + "/VEXA-007.ANS";
  std::ofstream(path, std::ios::binary) << "an older and longer bulletin\r\n";
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  TextFileWriter writer;
  ASSERT_TRUE(writer.Create(path));
  EXPECT_TRUE(writer.is_open());
  writer.Write(std::string(200000, 'n'));
  EXPECT_EQ(ReadFileBytes(path), "an older and longer bulletin\r\n");
  writer.Write("new\r\n");
  writer.Close();
  EXPECT_FALSE(writer.is_open());
  EXPECT_EQ(ReadFileBytes(path), std::string(200000, 'n') + "new\r\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// A run ended by a failure leaves the old file byte for byte, whether it was to be renamed over
// or written in place (a second name); a file that did not exist gets what was written.
TEST_F(TextFileTest, WriterDroppedUnclosedLeavesTheOldFileAsItWas) {
  const std::string path = dir_ + "/VEXA-1.ASC";
  for (bool second_name : {false, true}) {
    SCOPED_TRACE(second_name ? "written in place" : "renamed over");
    std::ofstream(path, std::ios::binary) << "old";
    if (second_name) {
      ASSERT_EQ(::link(path.c_str(), (dir_ + "/SECOND").c_str()), 0);
    }
    {
      TextFileWriter writer;
      ASSERT_TRUE(writer.Create(path));
      writer.Write(std::string(300000, 'c'));  // past the buffer: some of it reached the disk
    }
    EXPECT_EQ(ReadFileBytes(path), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), second_name ? 2 : 1);
  }
  std::filesystem::remove(dir_ + "/SECOND");
  std::filesystem::remove(path);
  {
    TextFileWriter writer;
    ASSERT_TRUE(writer.Create(path));
    writer.Write("cut short");
  }
  EXPECT_EQ(ReadFileBytes(path), "cut short");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// The temporary name a killed run left (between its link and its rename) goes at the next run;
// one a live run holds (under its flock) is left alone, and the bulletin is written all the
// same, through the account's own name.
TEST_F(TextFileTest, LeftoversOfDeadRunsGoAndThoseOfLiveRunsStay) {
  const std::string path = dir_ + "/VEXA-1.ANS";
  const std::string shared = path + ".~new";
  const std::string own = path + ".~" + std::to_string(geteuid());
  std::ofstream(path, std::ios::binary) << "old";
  std::ofstream(shared, std::ios::binary) << "a dead run's new bulletin";
  std::ofstream(own, std::ios::binary) << "another dead run's";
  TextFileWriter writer;
  ASSERT_TRUE(writer.Create(path));
  EXPECT_FALSE(std::filesystem::exists(shared));
  EXPECT_FALSE(std::filesystem::exists(own));
  writer.Write("new");
  writer.Close();
  EXPECT_EQ(ReadFileBytes(path), "new");

  std::ofstream(shared, std::ios::binary) << "a live run's";
  const int held = open(shared.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  ASSERT_TRUE(writer.Create(path));
  writer.Write("newer");
  writer.Close();
  EXPECT_EQ(ReadFileBytes(path), "newer");
  EXPECT_EQ(ReadFileBytes(shared), "a live run's");
  EXPECT_FALSE(std::filesystem::exists(own));
  close(held);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2);
}

// A link of our own is kept and its target replaced; a file with a second name is written in
// place so that both names show the new bytes.
TEST_F(TextFileTest, LinksAndSecondNamesLeadToTheNewBytes) {
  const std::string target = dir_ + "/real.ans";
  const std::string link = dir_ + "/VEXA-1.ANS";
  std::ofstream(target, std::ios::binary) << "old";
  ASSERT_EQ(symlink("real.ans", link.c_str()), 0);
  TextFileWriter writer;
  ASSERT_TRUE(writer.Create(link));
  writer.Write("through the link");
  writer.Close();
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFileBytes(target), "through the link");

  const std::string second = dir_ + "/SECOND.ANS";
  ASSERT_EQ(::link(target.c_str(), second.c_str()), 0);
  ASSERT_TRUE(writer.Create(target));
  writer.Write("both names");
  writer.Close();
  EXPECT_EQ(ReadFileBytes(second), "both names");
  EXPECT_EQ(ReadFileBytes(target), "both names");
}

// What may not be written: a link of another account in a directory that is not theirs, a
// FIFO (never opened, so never waited on), a directory, a file without write bits (read-only
// on DOS, for root too). Each leaves what stood there as it was.
TEST_F(TextFileTest, CreateRefusesWhatIsNoWritableFileOfOurs) {
  const std::string fifo = dir_ + "/FIFO.ANS";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const std::string read_only = dir_ + "/READONLY.ANS";
  std::ofstream(read_only, std::ios::binary) << "kept";
  ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
  TextFileWriter writer;
  EXPECT_FALSE(writer.Create(fifo));
  EXPECT_FALSE(writer.Create(dir_));
  EXPECT_FALSE(writer.Create(read_only));
  EXPECT_EQ(ReadFileBytes(read_only), "kept");
  std::string contents;
  EXPECT_FALSE(ReadWholeFile(fifo, &contents));
  const std::string device_link = dir_ + "/ZERO.INI";
  ASSERT_EQ(symlink("/dev/zero", device_link.c_str()), 0);
  EXPECT_FALSE(ReadWholeFile(device_link, &contents));

  const std::string outside = dir_ + "/outside";
  std::ofstream(outside, std::ios::binary) << "outside";
  const std::string planted = dir_ + "/VEXA-2.ANS";
  ASSERT_EQ(symlink(outside.c_str(), planted.c_str()), 0);
  if (geteuid() != 0 || lchown(planted.c_str(), 65534, 65534) != 0) {
    GTEST_SKIP() << "needs root to give a link to another account";
  }
  EXPECT_FALSE(writer.Create(planted));
  EXPECT_FALSE(ReadWholeFile(planted, &contents));
  EXPECT_EQ(ReadFileBytes(outside), "outside");
}

TEST_F(TextFileTest, WritesExactlyTheBytesGiven) {
  // Writes of every size around the buffer's 64 KiB, DOS line ends and all byte values kept,
  // nothing added at the end (no Ctrl-Z).
  std::string line = "\x1b[1;33mUploads of today\r\n";
  for (int byte = 0; byte < 256; ++byte) line += static_cast<char>(byte);
  std::string expected;
  const std::string path = dir_ + "/VEXA-1.ANS";
  TextFileWriter writer;
  ASSERT_TRUE(writer.Create(path));
  for (std::size_t size : {0, 1, 65535, 1, 2, 65536, 200000, 7}) {
    std::string piece;
    while (piece.size() < size) piece += line;
    piece.resize(size);
    writer.Write(piece);
    expected += piece;
  }
  writer.Close();
  writer.Close();  // a second close does nothing
  std::string contents;
  ASSERT_TRUE(ReadWholeFile(path, &contents));
  EXPECT_EQ(contents.size(), expected.size());
  EXPECT_TRUE(contents == expected);
}

TEST_F(TextFileTest, ForeseenFailuresReturnFalse) {
  TextFileWriter writer;
  EXPECT_FALSE(writer.Create(dir_ + "/MISSING/VEXA-1.ANS"));
  EXPECT_FALSE(writer.is_open());

  std::string contents = "untouched";
  EXPECT_FALSE(ReadWholeFile(dir_ + "/ABSENT.CFG", &contents));
  EXPECT_FALSE(ReadWholeFile(dir_, &contents));  // a directory is no file
  EXPECT_EQ(contents, "untouched");

  const std::string empty = dir_ + "/EMPTY.CFG";
  std::ofstream(empty, std::ios::binary).flush();
  EXPECT_TRUE(ReadWholeFile(empty, &contents));
  EXPECT_EQ(contents, "");
}

TEST_F(TextFileTest, WriteOnAClosedWriterIsARunTimeFailure) {
  TextFileWriter writer;
  try {
    writer.Write("x");
    FAIL() << "no failure";
  } catch (const RunTimeFailure& failure) {
    EXPECT_EQ(failure.code(), 6);
  }
}

// A full disk while the new file is written (renamed over), or while the new bytes are copied
// into a bulletin with a second name (put aside first, here on the same full disk, so in memory
// at last): failure 101, and the old bulletin stays byte for byte, nothing beside it.
TEST_F(TextFileTest, FullDiskIsFailure101AndKeepsTheOldFile) {
  // Root's alone (mode 0755): a file with a second name is written there for root.
  if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) {
    GTEST_SKIP() << "needs root to mount a small tmpfs: " << std::strerror(errno);
  }
  const char* tmpdir = getenv("TMPDIR");
  const std::string saved = tmpdir != nullptr ? tmpdir : "";
  setenv("TMPDIR", dir_.c_str(), 1);
  const std::string path = dir_ + "/VEXA-1.ANS";
  const std::string old_bytes(100000, 'o');
  for (bool second_name : {false, true}) {
    SCOPED_TRACE(second_name ? "in place" : "renamed over");
    std::ofstream(path, std::ios::binary) << old_bytes;
    if (second_name) {
      ASSERT_EQ(::link(path.c_str(), (dir_ + "/SECOND").c_str()), 0);
    }
    int code = 0;
    {
      TextFileWriter writer;
      ASSERT_TRUE(writer.Create(path));
      try {
        for (int i = 0; i < 8; ++i) writer.Write(std::string(40000, 'b'));
        writer.Close();
      } catch (const RunTimeFailure& failure) {
        code = failure.code();
      }
    }
    EXPECT_EQ(code, kDiskWriteError);
    EXPECT_TRUE(ReadFileBytes(path) == old_bytes) << ReadFileBytes(path).size() << " bytes";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), second_name ? 2 : 1);
  }
  if (tmpdir != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  umount(dir_.c_str());
}


// Faults of a network file system, swapped into the system-call table: the refusal O_TMPFILE
// meets, and a flock with no lock manager behind it.
int g_tmpfile_refusal = 0;
int g_flock_refusal = 0;
int OpenWithoutUnnamedFiles(const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) return errno = g_tmpfile_refusal, -1;
  return RealSystemCalls().open(path, flags, mode);
}
int FlockRefused(int, int) { return errno = g_flock_refusal, -1; }

std::size_t Entries(const std::string& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

// Where the directory cannot make an unnamed file, the run's own named file takes its part: the
// old bulletin stays whole until Close, then the new one stands whole with the old one's mode,
// and nothing is left beside it; a run cut short leaves the old one; a new bulletin appears
// only at Close. With locks and without.
TEST_F(TextFileTest, WithoutUnnamedFilesANamedFileOfTheRunsOwnKeepsBulletinsWhole) {
  for (const int refusal : {EOPNOTSUPP, EISDIR, EINVAL}) {
    for (const int no_locks : {0, ENOLCK, EOPNOTSUPP}) {
      SCOPED_TRACE("O_TMPFILE refused with " + std::string(strerror(refusal)) + ", flock " +
                   (no_locks == 0 ? std::string("granted") : strerror(no_locks)));
      ScopedSystemCalls calls;
      g_tmpfile_refusal = refusal;
      Sys().open = OpenWithoutUnnamedFiles;
      if (no_locks != 0) {
        g_flock_refusal = no_locks;
        Sys().flock = FlockRefused;
      }
      const std::string path = dir_ + "/VEXA-3.ANS";
      std::filesystem::remove(path);
      std::ofstream(path, std::ios::binary) << "the old bulletin\r\n";
      ASSERT_EQ(chmod(path.c_str(), 0640), 0);
      {
        TextFileWriter writer;
        ASSERT_TRUE(writer.Create(path));
        writer.Write(std::string(200000, 'n'));
        EXPECT_EQ(ReadFileBytes(path), "the old bulletin\r\n");
        EXPECT_TRUE(std::filesystem::exists(path + ".~new"));
        writer.Write("new\r\n");
        writer.Close();
      }
      EXPECT_EQ(ReadFileBytes(path), std::string(200000, 'n') + "new\r\n");
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      EXPECT_EQ(Entries(dir_), 1u);

      {
        TextFileWriter writer;
        ASSERT_TRUE(writer.Create(path));
        writer.Write(std::string(300000, 'c'));
      }
      EXPECT_EQ(ReadFileBytes(path), std::string(200000, 'n') + "new\r\n");
      EXPECT_EQ(Entries(dir_), 1u);

      const std::string fresh = dir_ + "/VEXA-4.ASC";
      {
        TextFileWriter writer;
        ASSERT_TRUE(writer.Create(fresh));
        writer.Write("first");
        EXPECT_FALSE(std::filesystem::exists(fresh));
        writer.Close();
      }
      EXPECT_EQ(ReadFileBytes(fresh), "first");
      std::filesystem::remove(fresh);
      EXPECT_EQ(Entries(dir_), 1u);
    }
  }
}

// The named file follows the rule of the temporary name: a dead run's leftover goes, a live
// run's stays and the account's own name is used. Without locks no leftover can be told from a
// live run's, so none is removed, and the bulletin is still written whole beside them.
TEST_F(TextFileTest, NamedFileKeepsTheRuleOfTheTemporaryName) {
  ScopedSystemCalls calls;
  g_tmpfile_refusal = EOPNOTSUPP;
  Sys().open = OpenWithoutUnnamedFiles;
  const std::string path = dir_ + "/VEXA-1.ANS";
  const std::string shared = path + ".~new";
  const std::string own = path + ".~" + std::to_string(geteuid());
  std::ofstream(path, std::ios::binary) << "old";
  std::ofstream(shared, std::ios::binary) << "a dead run's";
  TextFileWriter writer;
  ASSERT_TRUE(writer.Create(path));
  writer.Write("new");
  writer.Close();
  EXPECT_EQ(ReadFileBytes(path), "new");
  EXPECT_EQ(Entries(dir_), 1u);

  std::ofstream(shared, std::ios::binary) << "a live run's";
  const int held = open(shared.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  ASSERT_TRUE(writer.Create(path));
  EXPECT_TRUE(std::filesystem::exists(own));
  writer.Write("newer");
  writer.Close();
  close(held);
  EXPECT_EQ(ReadFileBytes(path), "newer");
  EXPECT_EQ(ReadFileBytes(shared), "a live run's");
  EXPECT_EQ(Entries(dir_), 2u);

  g_flock_refusal = ENOLCK;
  Sys().flock = FlockRefused;
  std::ofstream(own, std::ios::binary) << "unknown";
  ASSERT_TRUE(writer.Create(path));
  writer.Write("newest");
  writer.Close();
  EXPECT_EQ(ReadFileBytes(path), "newest");
  EXPECT_EQ(ReadFileBytes(shared), "a live run's");
  EXPECT_EQ(ReadFileBytes(own), "unknown");
  EXPECT_EQ(Entries(dir_), 3u);
}

// Where the new file cannot take its name (linkat refused: no /proc, a file system without hard
// links), cannot be renamed over the old one, or cannot be given the old one's group (fchown
// refused), the bytes go into the old file where it stands, whole at Close, nothing left beside.
TEST_F(TextFileTest, RefusedLinkRenameOrChownWritesInPlace) {
  struct Fault {
    const char* name;
    void (*inject)();
  };
  const Fault faults[] = {
      {"linkat refused",
       [] { Sys().linkat = [](int, const char*, int, const char*, int) { return errno = EPERM, -1; }; }},
      {"rename refused, unnamed file",
       [] { Sys().rename = [](const char*, const char*) { return errno = EPERM, -1; }; }},
      {"rename refused, named file",
       [] {
         g_tmpfile_refusal = EOPNOTSUPP;
         Sys().open = OpenWithoutUnnamedFiles;
         Sys().rename = [](const char*, const char*) { return errno = EPERM, -1; };
       }},
      {"fchown refused",
       [] { Sys().fchown = [](int, uid_t, gid_t) { return errno = EPERM, -1; }; }},
  };
  const std::string path = dir_ + "/VEXA-9.ASC";
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary) << "an old bulletin, longer than the new";
    // A group other than the new file's own, so that the group must be given.
    if (std::string(fault.name) == "fchown refused" && chown(path.c_str(), -1, getgid() + 1) != 0) {
      std::cout << "fchown case left out: this account cannot give the file another group\n";
      continue;
    }
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    ScopedSystemCalls calls;
    fault.inject();
    TextFileWriter writer;
    ASSERT_TRUE(writer.Create(path));
    writer.Write("new");
    writer.Close();
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(ReadFileBytes(path), "new");
    EXPECT_EQ(after.st_ino, before.st_ino);  // the old file itself
    EXPECT_EQ(Entries(dir_), 1u);
  }
}

}  // namespace
}  // namespace vexa
