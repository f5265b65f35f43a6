#include "platform/file_mapping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/mman.h>

#include "platform/system_calls.h"
#include "platform/testing/scoped_system_calls.h"
#include "platform/testing/scoped_temp_dir.h"

namespace vexa {
namespace {

class FileMappingTest : public ::testing::Test {
 protected:
  int OpenWith(const std::string& bytes) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
    fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    return fd_;
  }
  ~FileMappingTest() override {
    if (fd_ >= 0) close(fd_);
  }
  ScopedTempDir temp_{"platform_file_mapping_test"};
  std::string path_ = temp_.path() + "/FILE.DAT";
  int fd_ = -1;
};

// The bytes as the file holds them; the pages let go come back as they were, read again; a file
// that cannot be mapped says so.
TEST_F(FileMappingTest, MapsTheBytesForgetsPagesAndSaysWhenItCannot) {
  std::string bytes(3 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  const int fd = OpenWith(bytes);
  FileMapping mapping;
  ASSERT_TRUE(mapping.Map(fd, bytes.size()));
  ASSERT_EQ(mapping.size(), bytes.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapping.data()), bytes.size()), bytes);
  mapping.Forget(mapping.data() + 100, mapping.data() + (2 << 20) + 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapping.data()), bytes.size()), bytes);
  FileMapping moved = std::move(mapping);
  EXPECT_EQ(mapping.data(), nullptr);
  EXPECT_EQ(moved.data()[12345], static_cast<unsigned char>(bytes[12345]));

  FileMapping empty;
  EXPECT_TRUE(empty.Map(fd, 0));
  EXPECT_EQ(empty.data(), nullptr);

  ScopedSystemCalls calls;
  Sys().mmap = [](void*, size_t, int, int, int, off_t) {
    errno = ENODEV;
    return MAP_FAILED;
  };
  FileMapping refused;
  EXPECT_FALSE(refused.Map(fd, bytes.size()));
  EXPECT_EQ(refused.data(), nullptr);
}

// A file cut short under its mapping by a program that ignores its lock: the read past the new
// end ends the run with the watch's words and exit code 2, not a silent SIGBUS.
TEST_F(FileMappingTest, AFileCutShortUnderItsMappingEndsTheRunWithAWord) {
  const int fd = OpenWith(std::string(1 << 16, 'x'));
  EXPECT_EXIT(
      {
        CutShortWatch watch("the file was cut short\n");
        FileMapping mapping;
        if (!mapping.Map(fd, 1 << 16)) std::exit(3);
        if (ftruncate(fd, 0) != 0) std::exit(4);
        volatile unsigned char c = mapping.data()[(1 << 16) - 1];
        (void)c;
        std::exit(0);
      },
      ::testing::ExitedWithCode(2), "the file was cut short");
}

}  // namespace
}  // namespace vexa
