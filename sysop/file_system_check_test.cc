// `vexarium check` on the home's file system: each network set-up, faked through the statfs of
// the system-call table and a mount table of the test's own, gets its verdict.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/statfs.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "platform/system_calls.h"
#include "platform/testing/scoped_system_calls.h"
#include "platform/testing/scoped_temp_dir.h"
#include "sysop/home_check.h"

namespace vexa::sysop {
namespace {

// FakeStatfs gets nothing from the test but its arguments, so the file system type for the current
// case reaches it through this global.
long g_magic = 0;
// The path is ignored: whatever is asked about has the type in g_magic, with all other fields
// zero.
int FakeStatfs(const char*, struct statfs* st) {
  *st = {};
  st->f_type = g_magic;
  return 0;
}

// The line of a check that speaks of the file system.
std::optional<CheckLine> FileSystemLine(const std::vector<CheckLine>& lines) {
  for (const CheckLine& line : lines) {
    // rfind from position 0 can match only at the start, so this is a prefix test.
    if (line.Text().rfind("home's file system", 0) == 0) return line;
  }
  return std::nullopt;
}

TEST(FileSystemCheckTest, EachSetUpGetsTheVerdictOfTheTable) {
  ScopedTempDir home("fs_check");
  const std::string table = home.path() + "/mountinfo";
  // The request below carries only the mount table; the home directory is named through this
  // variable.
  setenv("PCEXPRESS", home.path().c_str(), 1);
  struct Case {
    long magic;
    std::string type, options;
    bool finding;
    std::string says;
  };
  // Several cases share a magic number and differ in type or options, so the number alone cannot
  // decide the verdict. `says` is a fragment that the line must contain, not its full text. The
  // casts let the large constants stand in braces even where long has 32 bits.
  const std::vector<Case> cases = {
      {0x6969, "nfs4", "rw,vers=4.2,local_lock=none", false, "NFSv4"},
      {0x6969, "nfs", "rw,vers=3,local_lock=none", false, "NFSv3"},
      {0x6969, "nfs", "rw,vers=3,nolock,local_lock=all", true, "mount it with lock"},
      {0x6969, "nfs4", "rw,vers=4.1,local_lock=flock", true, "local_lock=none"},
      {0x6969, "nfs4", "rw,vers=4.2,nocto", true, "without nocto"},
      {static_cast<long>(0xFE534D42), "cifs", "rw,vers=3.1.1,serverino", false, "Linux 5.5"},
      {static_cast<long>(0xFF534D42), "cifs", "rw,vers=3.0,nobrl", true, "without nobrl"},
      {static_cast<long>(0xFE534D42), "smb3", "rw,noserverino", true, "serverino"},
      {0x01021997, "9p", "rw,trans=virtio,cache=loose", true, "cache=none"},
      {0x01021997, "9p", "rw,trans=virtio", false, "one host only"},
      {0x65735546, "virtiofs", "rw", false, "virtiofs"},
      {0xEF53, "ext4", "rw,relatime", false, "local"},
      {0x01021994, "tmpfs", "rw", false, "local"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.options);
    // Each case rewrites the table, and the temporary stream closes at the end of the statement,
    // before CheckHome reads it. The root is an ext4 mount and the home a mount below it, so a
    // check that took the root's line would report the wrong type. The case's options go in the
    // last field, after the source.
    std::ofstream(table, std::ios::trunc)
        << "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        << "40 22 0:50 / " << home.path() << " rw,relatime shared:30 - " << c.type
        << " server:/bbs " << c.options << "\n";
    ScopedSystemCalls calls;
    g_magic = c.magic;
    Sys().statfs = FakeStatfs;
    CheckRequest request;
    request.mountinfo = table;
    const auto line = FileSystemLine(CheckHome(request));
    // Ends the test if no such line was found, since the expectations below dereference it.
    ASSERT_TRUE(line);
    EXPECT_EQ(line->finding, c.finding) << line->Text();
    EXPECT_NE(line->Text().find(c.says), std::string::npos) << line->Text();
    EXPECT_NE(line->Text().find(home.path()), std::string::npos) << line->Text();
  }
  // Keeps later tests in this process from seeing this test's directory as the home.
  unsetenv("PCEXPRESS");
}

}  // namespace
}  // namespace vexa::sysop
