// The host's accounts and groups by name, read from /etc/passwd and /etc/group themselves: the
// static programs have no name service to ask. A number with no line stands for itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::sysop {

struct Account {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;  // its primary group
  std::string name;       // empty when /etc/passwd has no line for it
};

class AccountBook {
 public:
  // The book of this host's /etc/passwd and /etc/group (empty where they cannot be read).
  static AccountBook OfThisHost();
  // A book of the given files' texts, as passwd(5) and group(5) lay them out.
  AccountBook(std::string_view passwd, std::string_view group);

  // "bbs", or the number where no line names it.
  std::string AccountName(std::uint32_t uid) const;
  std::string GroupName(std::uint32_t gid) const;
  // The account a name or a number names; a number without a line is an account whose group is
  // the same number. Nothing for a name no line has.
  std::optional<Account> Find(std::string_view name_or_uid) const;
  std::optional<Account> ByUid(std::uint32_t uid) const;
  // The supplementary groups of an account: every group that lists its name, its primary group
  // among them.
  std::vector<std::uint32_t> GroupsOf(const Account& account) const;
  // Whether the account is in the group, as its primary or a supplementary one.
  bool InGroup(const Account& account, std::uint32_t gid) const;

 private:
  struct Group {
    std::uint32_t gid = 0;
    std::string name;
    std::vector<std::string> members;
  };
  std::vector<Account> accounts_;
  std::vector<Group> groups_;
};

}  // namespace vexa::sysop
