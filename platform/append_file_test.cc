/*
 * Checks AppendInOneWrite on the real file system, each test with a fresh temporary directory: two
 * appends must land in order in one file, and unusable paths must give false.
 */
#include "platform/append_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/testing/scoped_temp_dir.h"

namespace vexa {
namespace {

class AppendFileTest : public testing::Test {
 protected:
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  ScopedTempDir temp_{"vexa-append"};
  // Initialised from temp_, so it must stay declared after it.
  std::string dir_ = temp_.path();
};

TEST_F(AppendFileTest, CreatesThenAppendsBehindWhatIsThere) {
  const std::string path = dir_ + "/activity.log";
  ASSERT_TRUE(AppendInOneWrite(path, "one\n"));
  ASSERT_TRUE(AppendInOneWrite(path, "two\n"));
  EXPECT_EQ(Read(path), "one\ntwo\n");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask skips the group and other read and write bits, which depend on the umask: 0666 under
  // umask 022 gives 0644, and 0644 & 0711 is 0600.
  EXPECT_EQ(info.st_mode & 0711, 0600u) << "readable and writable by its owner, executable by none";
}

TEST_F(AppendFileTest, FailuresAreReportedNotThrown) {
  // Made before the loop, as O_CREAT would otherwise create a regular file there and the append
  // would succeed.
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0644), 0);
  const std::vector<std::string> cases = {
      dir_,                   // a directory
      dir_ + "/no/such/dir",  // a missing directory
      dir_ + "/fifo",         // a FIFO nobody reads: must not wait
      "/dev/full",            // a full disk
  };
  for (const std::string& path : cases) EXPECT_FALSE(AppendInOneWrite(path, "line\n")) << path;
}

}  // namespace
}  // namespace vexa
