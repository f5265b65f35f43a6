#include "platform/file_system_kind.h"

#include <gtest/gtest.h>
#include <sys/statfs.h>

#include <cerrno>
#include <fstream>

#include "platform/system_calls.h"
#include "platform/testing/scoped_system_calls.h"
#include "platform/testing/scoped_temp_dir.h"

namespace vexa {
namespace {

// The mount a path lies under is the longest mount point that holds it (the later of two at the
// same point, as the kernel stacks them), never one that only shares a prefix of its name; an
// escaped space in a mount point is read as a space.
TEST(FileSystemKindTest, HomeLiesUnderTheLongestMountPointThatHoldsIt) {
  ScopedTempDir temp("fs_kind");
  const std::string table = temp.path() + "/mountinfo";
  std::ofstream(table)
      << "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
         "40 22 0:50 / /srv/bbs rw,relatime shared:30 - nfs 10.0.0.1:/bbs rw,vers=3,nolock\n"
         "41 22 0:51 / /srv/bbs2 rw shared:31 - cifs //nas/bbs2 rw,nobrl\n"
         "42 40 0:52 / /srv/bbs rw,relatime shared:32 - nfs4 10.0.0.1:/bbs rw,vers=4.2\n"
         "43 22 0:53 / /srv/my\\040bbs rw - cifs //nas/x rw,serverino\n";
  ScopedSystemCalls calls;
  Sys().statfs = [](const char*, struct statfs* st) {
    *st = {};
    st->f_type = 0x6969;
    return 0;
  };
  struct Case {
    std::string path, type, mount_point;
  };
  for (const Case& c : {Case{"/srv/bbs/home", "nfs4", "/srv/bbs"},
                        Case{"/srv/bbs2", "cifs", "/srv/bbs2"},
                        Case{"/srv/bbs22", "ext4", "/"},
                        Case{"/srv/my bbs/x", "cifs", "/srv/my bbs"}}) {
    const auto facts = FileSystemOf(c.path, table);
    ASSERT_TRUE(facts) << c.path;
    EXPECT_EQ(facts->type, c.type) << c.path;
    EXPECT_EQ(facts->mount_point, c.mount_point) << c.path;
  }
  EXPECT_TRUE(HasMountOption("rw,vers=4.2,local_lock=none", "vers=4.2"));
  EXPECT_TRUE(HasMountOption("rw,nolock", "nolock"));
  EXPECT_FALSE(HasMountOption("rw,nolockd", "nolock"));
  // A mount table the system refuses leaves the kind its magic number gives, and no mount.
  Sys().open = [](const char*, int, mode_t) { return errno = EACCES, -1; };
  const auto unread = FileSystemOf("/srv/bbs/home", table);
  ASSERT_TRUE(unread);
  EXPECT_EQ(unread->kind, FileSystemKind::kNfs);
  EXPECT_EQ(unread->mount_point, "");
  Sys().statfs = [](const char*, struct statfs*) { return errno = EACCES, -1; };
  EXPECT_FALSE(FileSystemOf("/srv/bbs", table));
}

}  // namespace
}  // namespace vexa
