// Accounts and groups as /etc/passwd and /etc/group lay them out, read without a name service.
#include "sysop/accounts.h"

#include <gtest/gtest.h>

namespace vexa::sysop {
namespace {

constexpr const char* kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "bbs:x:101:102:BBS doors:/srv/bbs:/usr/sbin/nologin\n"
    "# a comment, and lines that are no account\n"
    "broken:x:abc:1::/:\n"
    "short:x\n"
    "sysop:x:1000:1000::/home/sysop:/bin/sh";  // no line end at the end
constexpr const char* kGroup =
    "root:x:0:\n"
    "dialout:x:20:sysop,bbs\n"
    "bbs:x:102:\n"
    "staff:x:50:sysop\n"
    "sysop:x:1000:\n";

TEST(AccountBookTest, NamesNumbersAndGroupsAsTheFilesSay) {
  const AccountBook book(kPasswd, kGroup);
  EXPECT_EQ(book.AccountName(0), "root");
  EXPECT_EQ(book.AccountName(101), "bbs");
  EXPECT_EQ(book.AccountName(1000), "sysop");
  EXPECT_EQ(book.AccountName(4242), "4242");
  EXPECT_EQ(book.GroupName(20), "dialout");
  EXPECT_EQ(book.GroupName(7), "7");

  const std::optional<Account> bbs = book.Find("bbs");
  ASSERT_TRUE(bbs);
  EXPECT_EQ(bbs->uid, 101u);
  EXPECT_EQ(bbs->gid, 102u);
  EXPECT_EQ(book.GroupsOf(*bbs), (std::vector<std::uint32_t>{102, 20}));
  EXPECT_TRUE(book.InGroup(*bbs, 20));
  EXPECT_FALSE(book.InGroup(*bbs, 50));

  // A number names the account of that uid, or one of its own where no line has it.
  EXPECT_EQ(book.Find("1000")->name, "sysop");
  const std::optional<Account> stranger = book.Find("2101");
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->uid, 2101u);
  EXPECT_EQ(stranger->gid, 2101u);
  EXPECT_EQ(book.GroupsOf(*stranger), std::vector<std::uint32_t>{2101});

  for (const char* none : {"nobody-here", "", "-1", "12x", "broken", "short"}) {
    EXPECT_FALSE(book.Find(none)) << none;
  }
}

TEST(AccountBookTest, NoFilesGiveNumbersOnly) {
  const AccountBook book("", "");
  EXPECT_EQ(book.AccountName(0), "0");
  EXPECT_EQ(book.GroupName(0), "0");
  EXPECT_FALSE(book.Find("root"));
}

}  // namespace
}  // namespace vexa::sysop
