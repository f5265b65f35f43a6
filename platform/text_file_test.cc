#include "platform/text_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/dos_error.h"

namespace vexa {
namespace {

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/text_file_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr) << std::strerror(errno);
    dir_ = pattern;
  }
  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "kept " << dir_ << "\n";
    } else {
      std::filesystem::remove_all(dir_);
    }
  }
  std::string dir_;
};

TEST_F(TextFileTest, CreateEmptiesAnExistingFile) {
  const std::string path = dir_ + "/VEXA-007.ANS";
  std::ofstream(path, std::ios::binary) << "an older and longer bulletin\r\n";
  TextFileWriter writer;
  ASSERT_TRUE(writer.Create(path));
  EXPECT_TRUE(writer.is_open());
  EXPECT_EQ(ReadFileBytes(path), "");
  writer.Write("new\r\n");
  writer.Close();
  EXPECT_FALSE(writer.is_open());
  EXPECT_EQ(ReadFileBytes(path), "new\r\n");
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

TEST_F(TextFileTest, FullDiskIsFailure101AtWriteOrClose) {
  if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "needs root to mount a small tmpfs: " << std::strerror(errno);
  }
  int code = 0;
  {
    TextFileWriter writer;
    ASSERT_TRUE(writer.Create(dir_ + "/VEXA-1.ANS"));
    try {
      for (int i = 0; i < 4; ++i) writer.Write(std::string(40000, 'b'));
      writer.Close();
    } catch (const RunTimeFailure& failure) {
      code = failure.code();
    }
  }
  umount(dir_.c_str());
  EXPECT_EQ(code, kDiskWriteError);
}

}  // namespace
}  // namespace vexa
