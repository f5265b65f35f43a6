/*
 * Both texts are parsed once, in the constructor, into two lists kept in file order, and each
 * lookup afterwards scans them from the front. Where two lines share a name or a number, the first
 * one therefore answers. Lines that do not parse are passed over without a report. A caller gets
 * an Account from Find or ByUid and hands it to GroupsOf or InGroup.
 */
#include "sysop/accounts.h"

#include <charconv>

#include "platform/text_file.h"

namespace vexa::sysop {
namespace {

// The parts are views into `text`, whose bytes must outlive them. Empty parts are kept: "a::b"
// gives three parts, and an empty text gives one empty part.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::optional<std::uint32_t> Number(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: from_chars stops at the x of "12x", and gives an error for
  // "-1" or 4294967296.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// /etc's files are small; a bound keeps a planted huge one from filling memory.
std::string ReadSmallFile(const std::string& path) {
  constexpr std::size_t kLimit = 16u << 20;
  std::string text;
  ReadFileInChunks(path, [&text](std::string_view chunk) {
    text.append(chunk);
    // Tested after the append, so the text can pass the limit by part of a chunk.
    return text.size() < kLimit;
  });
  return text;
}

}  // namespace

AccountBook AccountBook::OfThisHost() {
  return AccountBook(ReadSmallFile("/etc/passwd"), ReadSmallFile("/etc/group"));
}

AccountBook::AccountBook(std::string_view passwd, std::string_view group) {
  for (std::string_view line : Split(passwd, '\n')) {
    const std::vector<std::string_view> fields = Split(line, ':');
    // This also skips the empty part that Split gives after the last line end.
    if (fields.size() < 4 || fields[0].empty()) continue;
    const std::optional<std::uint32_t> uid = Number(fields[2]);
    const std::optional<std::uint32_t> gid = Number(fields[3]);
    if (uid && gid) accounts_.push_back({*uid, *gid, std::string(fields[0])});
  }
  for (std::string_view line : Split(group, '\n')) {
    const std::vector<std::string_view> fields = Split(line, ':');
    if (fields.size() < 3 || fields[0].empty()) continue;
    const std::optional<std::uint32_t> gid = Number(fields[2]);
    if (!gid) continue;
    Group entry{*gid, std::string(fields[0]), {}};
    // Split would turn an empty list into one member with an empty name.
    if (fields.size() >= 4 && !fields[3].empty()) {
      for (std::string_view member : Split(fields[3], ',')) entry.members.emplace_back(member);
    }
    groups_.push_back(std::move(entry));
  }
}

std::optional<Account> AccountBook::ByUid(std::uint32_t uid) const {
  for (const Account& account : accounts_) {
    if (account.uid == uid) return account;
  }
  return std::nullopt;
}

std::string AccountBook::AccountName(std::uint32_t uid) const {
  const std::optional<Account> account = ByUid(uid);
  return account ? account->name : std::to_string(uid);
}

std::string AccountBook::GroupName(std::uint32_t gid) const {
  for (const Group& group : groups_) {
    if (group.gid == gid) return group.name;
  }
  return std::to_string(gid);
}

std::optional<Account> AccountBook::Find(std::string_view name_or_uid) const {
  // Names go first, so an account named "1000" is found before the one with uid 1000.
  for (const Account& account : accounts_) {
    if (account.name == name_or_uid) return account;
  }
  const std::optional<std::uint32_t> uid = Number(name_or_uid);
  if (!uid) return std::nullopt;
  if (std::optional<Account> account = ByUid(*uid)) return account;
  return Account{*uid, *uid, ""};
}

std::vector<std::uint32_t> AccountBook::GroupsOf(const Account& account) const {
  std::vector<std::uint32_t> groups = {account.gid};
  // Without this, an empty name would match the empty member that a list such as "a,,b" leaves.
  if (account.name.empty()) return groups;
  for (const Group& group : groups_) {
    // The primary group already stands first in the result.
    if (group.gid == account.gid) continue;
    for (const std::string& member : group.members) {
      if (member == account.name) {
        groups.push_back(group.gid);
        break;
      }
    }
  }
  return groups;
}

bool AccountBook::InGroup(const Account& account, std::uint32_t gid) const {
  for (std::uint32_t group : GroupsOf(account)) {
    if (group == gid) return true;
  }
  return false;
}

}  // namespace vexa::sysop
