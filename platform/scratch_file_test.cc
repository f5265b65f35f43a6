/*
 * The test swaps the open and pwrite entries of Sys() for versions that imitate full disks, then
 * writes about two megabytes through a ScratchFile. LimitedOpen notes which descriptor belongs to
 * which directory, and LimitedPwrite looks up that directory's limit by descriptor. The limits,
 * the descriptors and Sys() are globals, so each case sets them anew before it builds its
 * ScratchFile, and TearDown restores Sys() and TMPDIR.
 */
#include "platform/scratch_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/system_calls.h"
#include "platform/testing/scoped_temp_dir.h"

namespace vexa {
namespace {

// How many bytes each directory's scratch files take before the disk is full; -1 for no limit.
struct Limits {
  std::string temporary;
  std::string fallback;
  long long temporary_bytes = -1;
  long long fallback_bytes = -1;
};
Limits g_limits;
int g_temporary_fd = -1;
int g_fallback_fd = -1;

int LimitedOpen(const char* path, int flags, mode_t mode) {
  const int fd = RealSystemCalls().open(path, flags, mode);
  // The path equals the directory itself only for an O_TMPFILE open, which names no file of its
  // own.
  if (fd >= 0 && path == g_limits.temporary) g_temporary_fd = fd;
  if (fd >= 0 && path == g_limits.fallback) g_fallback_fd = fd;
  return fd;
}

ssize_t LimitedPwrite(int fd, const void* data, size_t size, off_t offset) {
  const long long limit = fd == g_temporary_fd  ? g_limits.temporary_bytes
                          : fd == g_fallback_fd ? g_limits.fallback_bytes
                                                : -1;
  if (limit >= 0 && offset + static_cast<long long>(size) > limit) {
    // The disk takes what fits, then refuses.
    if (offset < limit) return RealSystemCalls().pwrite(fd, data, limit - offset, offset);
    errno = ENOSPC;
    return -1;
  }
  return RealSystemCalls().pwrite(fd, data, size, offset);
}

class ScratchFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Sys() = RealSystemCalls();
    if (had_tmpdir_) {
      setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  ScopedTempDir temp_{"scratch_file_test"};
  std::string dir_ = temp_.path();
  bool had_tmpdir_ = getenv("TMPDIR") != nullptr;
  // A copy is kept because setenv may invalidate the pointer getenv returned. It must be declared
  // after had_tmpdir_, as members are initialised in declaration order.
  std::string saved_tmpdir_ = had_tmpdir_ ? getenv("TMPDIR") : "";
};

// Whatever the temporary directory is (missing, a file, full part way) and whether the fallback
// takes the bytes or memory must, every byte comes back in order.
TEST_F(ScratchFileTest, EveryByteComesBackWhereverItWasPutAside) {
  struct Case {
    const char* name;
    const char* temporary;  // below dir_
    long long temporary_bytes;
    long long fallback_bytes;
    bool in_memory;
  };
  // The records come to 1988890 bytes, beyond both finite limits, so memory is reached exactly
  // where neither directory is without a limit or the only unlimited one is missing.
  const Case cases[] = {
      {"usable", "tmp", -1, -1, false},
      {"missing", "missing", -1, -1, false},
      {"a file", "file", -1, -1, false},
      {"full at once", "tmp", 0, -1, false},
      {"full part way", "tmp", 100001, -1, false},
      {"full, and the fallback full part way", "tmp", 100001, 1000003, true},
      {"missing, and the fallback full at once", "missing", -1, 0, true},
  };
  std::filesystem::create_directory(dir_ + "/tmp");
  std::filesystem::create_directory(dir_ + "/home");
  std::ofstream(dir_ + "/file") << "not a directory";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_limits = {dir_ + "/" + c.temporary, dir_ + "/home", c.temporary_bytes, c.fallback_bytes};
    g_temporary_fd = g_fallback_fd = -1;
    Sys() = RealSystemCalls();
    Sys().open = LimitedOpen;
    Sys().pwrite = LimitedPwrite;
    // The constructor reads TMPDIR, so this has to be set before scratch is built.
    setenv("TMPDIR", g_limits.temporary.c_str(), 1);
    std::string expected;
    ScratchFile scratch(dir_ + "/home");
    for (int i = 0; i < 100000; i += 100) {
      std::string batch;  // pieces of uneven sizes, so that no limit falls on a boundary
      for (int j = i; j < i + 100; ++j) batch += "record " + std::to_string(j) + " listed|";
      scratch.Append(batch.data(), batch.size());
      expected += batch;
    }
    Sys() = RealSystemCalls();
    EXPECT_EQ(scratch.size(), expected.size());
    EXPECT_EQ(scratch.in_memory(), c.in_memory);
    // The ten spare bytes leave room for a small surplus to show up as a difference in length.
    std::string back(expected.size() + 10, '\0');
    std::size_t got = 0;
    for (std::size_t n; (n = scratch.Read(back.data() + got, 65536)) > 0;) got += n;
    back.resize(got);
    EXPECT_TRUE(back == expected) << got << " of " << expected.size() << " bytes";
  }
}

}  // namespace
}  // namespace vexa
