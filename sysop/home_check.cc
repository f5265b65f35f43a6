/*
 * Checks a BBS home as the running account meets it and returns a list of plain notes and of
 * findings, each finding with a fault and a cure. CheckHome runs one HomeCheck, whose steps share
 * state: finding the home fills in its path and facts, the sharing step decides how later
 * permission advice is worded, and the node, conference and log steps collect the files whose
 * write access is judged near the end. The steps therefore run in a fixed order, and a home that
 * cannot be found ends the run early. HomeDirFromEnvironment gives the home with its trailing
 * separator, and PlaypenConferenceOfEvent reads a conference number out of an event's command
 * line.
 */
#include "sysop/home_check.h"

#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "bulletin/bulletin_settings.h"
#include "door/conference.h"
#include "door/node_file_layout.h"
#include "platform/ascii.h"
#include "platform/dos_error.h"
#include "platform/dos_path.h"
#include "platform/entry_facts.h"
#include "platform/environment.h"
#include "platform/file_system_kind.h"
#include "platform/host_facts.h"
#include "platform/record_bytes.h"
#include "platform/shared_file.h"
#include "platform/text_file.h"
#include "sysop/accounts.h"
#include "sysop/log_access.h"
#include "sysop/record_check.h"

namespace vexa::sysop {
namespace {

// The doors' attempts at the BBS's files: VEXAPOST's, the fewer.
constexpr int kBbsFileAttempts = 21;
// Caps the records read from CONFER.CFG, the bulletin names probed (VEXA-1 to VEXA-200) and the
// number PlaypenConferenceOfEvent accepts, so the three stay in step.
constexpr int kConferences = 200;
// Valid slots are 0 to 9. CheckConferences compares a record's slot with this before using it as
// an index into conf_directory.
constexpr std::size_t kUploadSlots = 10;

// Indexed by the low four bits of a colour, so the order matters: 0 is black, 14 is yellow.
constexpr std::array<std::string_view, 16> kColourNames = {
    "black",     "blue",          "green",     "cyan",       "red",         "magenta",
    "brown",     "light grey",    "dark grey", "light blue", "light green", "light cyan",
    "light red", "light magenta", "yellow",    "white"};

// Pads to four digits, so 0640 prints as "0640" and a set-group-ID mode 02775 as "2775". The
// largest 32-bit value takes eleven octal digits and fits the buffer.
std::string Octal(std::uint32_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

// The drive letter a DOS path starts with, or 0.
char DriveOf(std::string_view dos_path) {
  // The length is tested first, so an empty or one-letter path is never indexed past its end.
  // "c:\pce" gives 'C', while "/srv/pce" gives 0.
  if (dos_path.size() >= 2 && dos_path[1] == ':' && IsAsciiLetter(dos_path[0])) {
    // Folded to upper case because the letter becomes part of an environment variable's name, and
    // those are case-sensitive on Linux.
    return AsciiUpper(dos_path[0]);
  }
  return 0;
}

// Expects the upper-case letter DriveOf returns: 'C' gives PCEXPRESS_DRIVE_C.
std::string DriveVariable(char drive) { return std::string("PCEXPRESS_DRIVE_") + drive; }

// A path whose facts cannot be had counts as no directory, so callers get one answer for a missing
// entry and for one of another kind.
bool IsDirectory(const std::string& host_path) {
  const std::optional<EntryFacts> facts = FactsOf(host_path);
  return facts && facts->kind == EntryKind::kDirectory;
}

// Serves for one run: the steps leave their results in the fields below for later steps, and Run
// moves the lines out at the end. It keeps a reference to the request, which must outlive it.
class HomeCheck {
 public:
  // An account the book does not list still gets a usable entry with its uid and an empty name.
  // The group is then set to the running one in either case, because the process may run under
  // another group than the one its account is listed with.
  explicit HomeCheck(const CheckRequest& request)
      : request_(request), book_(AccountBook::OfThisHost()) {
    const std::uint32_t uid = RunningUid();
    account_ = book_.ByUid(uid).value_or(Account{uid, RunningGid(), ""});
    account_.gid = RunningGid();
    account_text_ = "account " + book_.AccountName(uid);
  }

  // The order carries the data. CheckSharing sets shared_ before AccessAdvice and
  // CheckWritableFiles read it, CheckNodes and CheckLog add to writable_ before CheckWritableFiles
  // goes through it, and CheckConferences and CheckLog fill what CheckFilesToCreate needs. The
  // lines are moved out, so Run is to be called once per object.
  std::vector<CheckLine> Run() {
    CheckClock();
    // Every later step needs home_path_ and home_, which are set only when this succeeds. The
    // clock does not depend on the home, so it is reported even then.
    if (!CheckHomeDirectory()) return std::move(lines_);
    Info("checked as " + account_text_ + " (uid " + std::to_string(account_.uid) +
         "): what the doors meet when they run as it");
    CheckDriveVariables();
    CheckFileSystem();
    CheckSharing();
    CheckNodes();
    CheckConferences();
    CheckSettings();
    CheckLog();
    CheckWritableFiles();
    CheckFilesToCreate();
    return std::move(lines_);
  }

 private:
  // Sets nothing but the text, which leaves the line's other members at their defaults and so
  // marks it as a note.
  void Info(std::string text) {
    CheckLine line;
    line.text = std::move(text);
    lines_.push_back(std::move(line));
  }
  // Fills CheckLine by position: the finding flag, file, fault, advice and an empty text. An empty
  // file means the fault lies with the host or the environment, as with the clock or the umask.
  void Finding(std::string file, std::string fault, std::string advice) {
    lines_.push_back({true, std::move(file), std::move(fault), std::move(advice), {}});
  }

  std::string Owner(std::uint32_t uid) const { return book_.AccountName(uid); }
  std::string GroupOf(std::uint32_t gid) const { return book_.GroupName(gid); }
  // "owner root, group bbs, mode 0640"
  std::string Described(const EntryFacts& facts) const {
    return "owner " + Owner(facts.owner) + ", group " + GroupOf(facts.group) + ", mode " +
           Octal(facts.mode);
  }
  // Who may change an entry the checked account may not use as it needs: its owner or root.
  std::string AsWhoMayChange(const EntryFacts& facts) const {
    // The result is put straight before a command, so it is either empty or ends in a space. For
    // account 1000, its own entry gives "", root's gives "as root: ", and one of account 1001
    // gives "as", that account's name and "or root: ".
    if (facts.owner == account_.uid) return "";
    if (facts.owner == 0) return "as root: ";
    return "as " + Owner(facts.owner) + " or root: ";
  }
  // What gives the checked account `letters` ("w", "rx", "wx") on an entry: by its owner bits,
  // by a group it is in (never root's group), or else by giving the entry to it.
  std::string AccessAdvice(const std::string& path, const EntryFacts& facts,
                           const std::string& letters) const {
    // The cases go from the least change to the greatest: the owner's own bits, a group the
    // account is already in, the bits for others, the home's group, and last a new owner. Each
    // returns at once, so a later case may take it that the earlier ones did not apply.
    const std::string who = AsWhoMayChange(facts);
    if (facts.owner == account_.uid) return "chmod u+" + letters + " " + path;
    if (facts.group != 0 && book_.InGroup(account_, facts.group)) {
      return who + "chmod g+" + letters + " " + path;
    }
    // Only reading or searching is asked for here, and neither the owner's nor a group's bits
    // serve the account, so the bits for others are offered. Writing is never opened to everybody:
    // it goes on to the cases below.
    if (letters.find('w') == std::string::npos) return who + "chmod o+" + letters + " " + path;
    // In a home shared by a group, handing the file to that group keeps it usable by the other
    // accounts, where a chown would favour one of them. The account must be in that group already,
    // or the new bits would not reach it.
    if (shared_ && book_.InGroup(account_, home_.group) && home_.group != 0) {
      return who + "chgrp " + GroupOf(home_.group) + " " + path + " && chmod g+" + letters + " " +
             path;
    }
    // Works out which owner bits the letters stand for, to see whether a chown is enough. With "w"
    // the mask is 0200: a file of mode 0644 has it and needs the chown alone, while one of mode
    // 0444 also needs chmod u+w.
    std::uint32_t owner_bits = 0;
    for (const char letter : letters) {
      owner_bits |= letter == 'r' ? 0400 : letter == 'w' ? 0200 : 0100;
    }
    const std::string chown = who + "chown " + book_.AccountName(account_.uid) + " " + path;
    return (facts.mode & owner_bits) == owner_bits ? chown
                                                   : chown + " && chmod u+" + letters + " " + path;
  }

  // A file another process held through every attempt: who holds it, from the kernel's table.
  void HeldFinding(const std::string& path, const std::string& name, const std::string& by,
                   const std::string& consequence) {
    // Marks the file as dealt with, so that CheckWritableFiles does not add a second finding about
    // the same path.
    reported_.insert(path);
    const std::string held = name + " stayed held by another " + by +
                             " through the doors' "
                             "attempts";
    // The list can come back empty, for instance when the holder let go in the meantime. The
    // finding is still made, with fuser offered as the way to look.
    const std::vector<LockHolder> holders = LockHoldersOf(path);
    if (holders.empty()) {
      Finding(path, held + ": " + consequence, "look for a hung program (fuser " + path + ")");
      return;
    }
    std::string who;
    // Stays true only while every holder's lock is shared, and one exclusive lock turns it false.
    // The advice hangs on it: shared locks alone lead to taking read access from others, an
    // exclusive one to waiting for the program to end.
    bool readers = true;
    for (const LockHolder& holder : holders) {
      if (!who.empty()) who += ", ";
      who += "process " + std::to_string(holder.pid) +
             (holder.command.empty() ? std::string() : " (" + holder.command + ")") +
             (holder.uid ? " of account " + Owner(*holder.uid) : std::string()) +
             (holder.shared ? " with a shared lock, as any account that may read it can take" : "");
      readers = readers && holder.shared;
    }
    // The list is known not to be empty here, so front() is valid. The text names each holder, and
    // the kill command names the first.
    const std::string pid = std::to_string(holders.front().pid);
    Finding(path, held + " (held by " + who + "): " + consequence,
            readers ? "end it (kill " + pid + "), and let only the BBS's accounts read " + name +
                          " (chmod o-r " + path + ")"
                    : "let it end, or end it if it hangs (kill " + pid + ")");
  }

  // A file the doors open for reading and writing that this account may not: why, and the cure.
  void RefusedFinding(const std::string& path, const std::string& name,
                      const std::string& consequence) {
    // As in HeldFinding, this keeps CheckWritableFiles from reporting the path again. The causes
    // are then tried in turn, and the first that fits is the one reported.
    reported_.insert(path);
    const std::optional<EntryFacts> facts = FactsOf(path);
    if (facts && facts->kind != EntryKind::kRegular) {
      Finding(path,
              name +
                  " cannot be opened for reading and writing: it is not a plain file, "
                  "so " +
                  consequence,
              "let the BBS write it as a file");
      return;
    }
    // The advice asks for "rw" when no class at all has a read bit, as with mode 0200, and
    // otherwise for "w" alone, as with mode 0444.
    if (facts && !RunningAccountMay(path, PathAccess::kReadWrite)) {
      Finding(path,
              name + " cannot be opened for reading and writing by " + account_text_ + " (" +
                  Described(*facts) + "), so " + consequence,
              AccessAdvice(path, *facts, (facts->mode & 0444) == 0 ? "rw" : "w"));
      return;
    }
    // Reached when the access test passed although no write bit is set, which is what root meets:
    // the kernel lets it write a file of mode 0444, but the doors refuse it.
    if (facts && (facts->mode & 0222) == 0) {
      Finding(path,
              name + " cannot be opened for reading and writing: it is read-only (mode " +
                  Octal(facts->mode) +
                  "), which the doors keep as DOS did, for root too, "
                  "so " +
                  consequence,
              AsWhoMayChange(*facts) + "chmod u+w " + path);
      return;
    }
    // Found by elimination: the kind, the account's access and the read-only mode do not explain
    // the refusal, or the file's facts could not be had.
    Finding(path,
            name +
                " cannot be opened for reading and writing (a link the doors do not "
                "follow, or a second hard link of another account's), so " +
                consequence,
            "make it a plain file of the BBS's account");
  }

  void CheckClock() {
    // There are three answers, not two: a kernel that does not tell yields a note, because not
    // knowing is no fault to act on.
    const std::optional<bool> synchronised = ClockSynchronised();
    if (!synchronised) {
      Info("this host's clock: the kernel does not say whether it is synchronised");
    } else if (!*synchronised) {
      Finding("",
              "this host's clock is not synchronised (the kernel says so): a clock a day off "
              "cuts the log on the wrong day and dates uploads wrong",
              "keep it by NTP (timedatectl set-ntp true for systemd-timesyncd, or chrony)");
    } else {
      Info("this host's clock is synchronised");
    }
  }

  // A DOS path whose drive has no mapping and that resolves to nothing: the mapping is the
  // likely fault, so it is the one named.
  bool UnmappedDrive(std::string_view dos_path, const std::string& what) {
    // Returns true only after adding a finding, so the caller leaves out its own. A path without a
    // drive letter returns false, and a variable set to nothing counts as not set. The caller must
    // already know that the path leads nowhere, as this is not tested here.
    const char drive = DriveOf(dos_path);
    if (drive == 0 || GetEnvironment(DriveVariable(drive)).value_or("").size() != 0) return false;
    Finding(ResolveDosPath(dos_path),
            what + " is on drive " + drive + ": but " + DriveVariable(drive) +
                " is not set, so it is looked for at " + ResolveDosPath(dos_path),
            "set " + DriveVariable(drive) + " to the host directory of drive " + drive + ":");
    checked_drives_.insert(drive);
    return true;
  }

  bool CheckHomeDirectory() {
    // Returns false only after adding a finding that says why. On true, home_dir_, home_path_ and
    // home_ are all filled in.
    const std::string value = GetEnvironment("PCEXPRESS").value_or("");
    if (value.empty()) {
      Finding("",
              "PCEXPRESS is not set: the doors would take the current directory as the BBS "
              "home",
              "set PCEXPRESS to the home (C:\\PCE with PCEXPRESS_DRIVE_C, or a Linux path), or "
              "give vexarium --home DIR");
      return false;
    }
    // Ends in a separator, so the other steps can append a file name directly, as in home_dir_ +
    // "CONFER.CFG". home_path_ is the same place as a host path.
    home_dir_ = HomeDirFromEnvironment();
    home_path_ = ResolveDosPath(home_dir_);
    const char drive = DriveOf(value);
    if (drive != 0) {
      // The mapping is tested before the home itself, since a wrong mapping would make any home on
      // that drive look missing and the advice would then point at PCEXPRESS instead of at the
      // drive variable.
      const std::string mapped = GetEnvironment(DriveVariable(drive)).value_or("");
      if (!mapped.empty() && !IsDirectory(mapped)) {
        Finding(mapped, DriveVariable(drive) + "=" + mapped + " is not a directory",
                "set it to the host directory of drive " + std::string(1, drive) + ":");
        return false;
      }
      // The home's drive has been dealt with, so CheckDriveVariables passes over it.
      checked_drives_.insert(drive);
    }
    const std::optional<EntryFacts> home = FactsOf(home_path_);
    if (!home || home->kind != EntryKind::kDirectory) {
      // Gives the raw PCEXPRESS value. If its drive has no mapping, that is the more useful cause
      // to name, and the general finding below is skipped.
      if (UnmappedDrive(value, "PCEXPRESS=" + value)) return false;
      Finding(home_path_,
              "the BBS home " + home_path_ + " (PCEXPRESS=" + value + ") is not a directory",
              "set PCEXPRESS to the BBS's home directory");
      return false;
    }
    // A snapshot: owner, group and mode are judged by these facts for the rest of the run, even if
    // the directory changes meanwhile.
    home_ = *home;
    Info("home " + home_dir_ + " is " + home_path_);
    return true;
  }

  // Drives without a mapping are passed over in silence, as a BBS need not use them. A path that
  // does need one is reported by UnmappedDrive.
  void CheckDriveVariables() {
    for (char drive = 'A'; drive <= 'Z'; ++drive) {
      if (checked_drives_.count(drive) != 0) continue;
      const std::string mapped = GetEnvironment(DriveVariable(drive)).value_or("");
      if (mapped.empty()) continue;
      if (!IsDirectory(mapped)) {
        Finding(
            mapped, DriveVariable(drive) + "=" + mapped + " is not a directory",
            "set it to the host directory of drive " + std::string(1, drive) + ":, or unset it");
      } else {
        Info("drive " + std::string(1, drive) + ": is " + mapped);
      }
    }
  }

  // What the home's file system gives the doors, from the table in docs/several-hosts.md.
  void CheckFileSystem() {
    const std::optional<FileSystemFacts> facts = FileSystemOf(home_path_, request_.mountinfo);
    if (!facts) {
      Info("the home's file system cannot be told (statfs refused)");
      return;
    }
    const std::string name = FileSystemName(facts->kind);
    const std::string mount =
        facts->mount_point.empty() ? std::string() : " mounted at " + facts->mount_point;
    const std::string see = " (see several-hosts.md, beside the sysop's guide)";
    // Matches one option at a time, so each spelling that matters has to be listed by its caller.
    auto has = [&facts](const char* option) { return HasMountOption(facts->options, option); };
    switch (facts->kind) {
      case FileSystemKind::kExt4:
      case FileSystemKind::kXfs:
      case FileSystemKind::kBtrfs:
      case FileSystemKind::kTmpfs:
        Info("home's file system: " + name + mount + ", a local one: supported, for nodes on " +
             "this host");
        return;
      case FileSystemKind::kNfs: {
        // The type "nfs4" or any of the listed version options is enough. Whatever else is mounted
        // as NFS is described as version 3.
        const bool v4 = facts->type == "nfs4" || has("vers=4") || has("vers=4.0") ||
                        has("vers=4.1") || has("vers=4.2");
        const std::string version = v4 ? "NFSv4" : "NFSv3";
        // Tested before nocto, because locks that stay on one host let two hosts write at once,
        // which matters more than a stale read. The advice mentions rpc.statd for version 3 only,
        // since version 4 has locking in the protocol itself.
        if (has("nolock") || has("local_lock=all") || has("local_lock=flock")) {
          Finding(home_path_,
                  "home's file system: " + version + mount + " with locks kept on this host " +
                      "alone (nolock or local_lock): nodes on other hosts would write the log " +
                      "at the same time",
                  "mount it with lock and local_lock=none" +
                      std::string(v4 ? "" : ", with rpc.statd running") + see);
          return;
        }
        // Close-to-open consistency is what makes a file closed on one host readable in its new
        // state when another host opens it. The nocto option gives that up.
        if (has("nocto")) {
          Finding(home_path_,
                  "home's file system: " + version + mount + " mounted nocto: another host " +
                      "may read an old bulletin or log after a run has closed it",
                  "mount without nocto" + see);
          return;
        }
        Info("home's file system: " + version + mount + " with locks shared between hosts: " +
             "supported; every host's clock must keep time by NTP" + see);
        return;
      }
      case FileSystemKind::kSmb:
        // With nobrl the client does not send byte-range locks to the server, so hosts cannot see
        // each other's locks.
        if (has("nobrl")) {
          Finding(home_path_,
                  "home's file system: SMB/CIFS" + mount + " mounted nobrl: its locks stay on " +
                      "this host, so nodes on other hosts would write the log at the same time",
                  "mount it without nobrl" + see);
          return;
        }
        if (has("noserverino")) {
          Finding(home_path_,
                  "home's file system: SMB/CIFS" + mount + " mounted noserverino: its inode " +
                      "numbers are made up on this host, so a replaced log may go unseen",
                  "mount it with serverino" + see);
          return;
        }
        Info("home's file system: SMB/CIFS" + mount + " with locks sent to the server: " +
             "supported where every host runs Linux 5.5 or later; every host's clock must keep " +
             "time by NTP" + see);
        return;
      case FileSystemKind::k9p:
        // Only these two cache modes are a fault of their own. Any other 9P mount falls through
        // and gets the same one-host verdict as virtiofs and FUSE.
        if (has("cache=loose") || has("cache=fscache")) {
          Finding(home_path_,
                  "home's file system: 9P" + mount + " with cache=loose or fscache, which " +
                      "makes no attempt at consistency",
                  "a home the doors write needs cache=none or mmap" + see);
          return;
        }
        [[fallthrough]];
      case FileSystemKind::kVirtiofs:
      case FileSystemKind::kFuse:
        Info("home's file system: " + name + mount + ": supported for nodes on one host only; " +
             "nodes on several hosts need NFS or SMB" + see);
        return;
      case FileSystemKind::kOther:
        // The one case that leaves the switch; every other returns with its own line. What follows
        // therefore describes an unlisted type alone, by its name if there is one and by its magic
        // number.
        break;
    }
    char magic[32];
    std::snprintf(magic, sizeof magic, "0x%llX", static_cast<unsigned long long>(facts->magic));
    Info("home's file system: " +
         (facts->type.empty() ? std::string("type ") + magic : facts->type + " (" + magic + ")") +
         mount + ", not one the doors are tried on" + see);
  }

  void CheckSharing() {
    // The home counts as shared when its group may write: mode 02775 has the bit 020 set, mode
    // 0755 does not. This one flag decides which advice AccessAdvice gives and which rule
    // CheckWritableFiles applies.
    shared_ = (home_.mode & 020) != 0;
    const std::optional<std::uint32_t> umask = CurrentUmask();
    const std::string umask_text = umask ? Octal(*umask) : std::string("unknown");
    if (!shared_) {
      Info("home belongs to account " + Owner(home_.owner) + " alone (mode " + Octal(home_.mode) +
           "); umask " + umask_text);
      return;
    }
    Info("home is shared with group " + GroupOf(home_.group) + " (mode " + Octal(home_.mode) +
         "); umask " + umask_text);
    // On a directory the set-group-ID bit makes new files take the directory's group. Without it,
    // a file made by one member can carry a group the other members are not in.
    if ((home_.mode & 02000) == 0) {
      Finding(home_path_,
              "the home " + home_path_ + " is writable by group " + GroupOf(home_.group) +
                  " but not set-group-ID: files made there take their maker's group",
              AsWhoMayChange(home_) + "chmod g+s " + home_path_);
    }
    // A umask of 0022 takes the group's write bit from new files, so 0666 becomes 0644; with 0002
    // it becomes 0664. An unknown umask is not judged.
    if (umask && (*umask & 020) != 0) {
      Finding(
          "",
          "umask " + umask_text + " makes files group " + GroupOf(home_.group) + " cannot write",
          "run the BBS, its events and vexarium with umask 002 (UMask=0002 in a systemd "
          "service)");
    }
  }

  // Opens a BBS file as the doors do and reads up to `size` bytes of it; nothing when it cannot
  // be opened, with the finding said.
  std::optional<std::vector<unsigned char>> ReadBbsFile(const std::string& path,
                                                        const std::string& name, std::size_t size) {
    // Opens in the same share mode and with the same number of attempts as the doors, so a file
    // that is busy for a moment is not called held. A held file and a refused one lead to
    // different findings, though the doors take both as absent.
    SharedFile file;
    const OpenStatus status = file.OpenExisting(path, ShareMode::kDenyWrite, kBbsFileAttempts);
    if (status == OpenStatus::kLocked) {
      HeldFinding(path, name, "program", "the doors take it as absent");
      return std::nullopt;
    }
    if (status != OpenStatus::kOpened) {
      RefusedFinding(path, name, "the doors take it as absent");
      return std::nullopt;
    }
    // The size is a ceiling: the vector is cut to the bytes that were really read.
    std::vector<unsigned char> bytes(size);
    bytes.resize(file.ReadUpTo(bytes.data(), size));
    file.Close();
    return bytes;
  }

  void CheckNodes() {
    int found = 0;
    // The node number is the last character of both file names, which limits it to one digit, 0 to
    // 9.
    for (int node = 0; node <= 9; ++node) {
      const std::string digit = std::to_string(node);
      const std::string info_name = "PCEDOOR.DA" + digit;
      const std::string config_name = "EXPRESS.CF" + digit;
      const std::string info_path = ResolveDosPath(home_dir_ + info_name);
      const std::string config_path = ResolveDosPath(home_dir_ + config_name);
      const std::optional<EntryFacts> info = FactsOf(info_path);
      const std::optional<EntryFacts> config = FactsOf(config_path);
      // With neither file the node is simply not in use. One file without the other is a fault,
      // reported below.
      if (!info && !config) continue;
      ++found;
      // Queued before the contents are looked at, so a file with a wrong size or without its
      // partner still has its write access judged. CheckWritableFiles leaves out those that were
      // reported as held or refused.
      if (info) writable_.push_back(info_path);
      if (config) writable_.push_back(config_path);
      if (!info || !config) {
        Finding(info ? info_path : config_path,
                "node " + digit + ": " + (info ? info_name : config_name) + " without " +
                    (info ? config_name : info_name) + ": the door runs local on this node",
                "the BBS writes both, so look for what removed one");
        continue;
      }
      // The second file is not measured once the first has failed, so a node gets one finding
      // about size or kind at most.
      if (!NodeFileSized(digit, info_name, *info, kDoorInfoSize) ||
          !NodeFileSized(digit, config_name, *config, kBbsConfigSize)) {
        continue;
      }
      // Both files are read before either result is tested, so two unreadable files give two
      // findings in one run.
      const auto door_info = ReadBbsFile(info_path, info_name, kDoorInfoSize);
      const auto bbs_config = ReadBbsFile(config_path, config_name, kBbsConfigSize);
      if (!door_info || !bbs_config) continue;
      // A nonzero byte marks a local session. It has no line, so the COM port is not looked at.
      if ((*door_info)[kDoorInfoLocal] != 0) {
        Info("node " + digit + ": local console");
        continue;
      }
      CheckComPort(digit, *door_info);
    }
    if (found == 0) Info("no node files (PCEDOOR.DAn, EXPRESS.CFn): the doors run local");
  }

  bool NodeFileSized(const std::string& digit, const std::string& name, const EntryFacts& facts,
                     std::size_t record_size) {
    // A file longer than its record passes, as only the record's bytes are read. The record size
    // is a minimum, not an exact length.
    if (facts.kind == EntryKind::kRegular && facts.size >= record_size) return true;
    if (facts.kind != EntryKind::kRegular) {
      Finding(ResolveDosPath(home_dir_ + name),
              "node " + digit + ": " + name + " is not a plain file: the door runs local",
              "let the BBS write it");
    } else {
      Finding(ResolveDosPath(home_dir_ + name),
              "node " + digit + ": " + name + " holds " + std::to_string(facts.size) +
                  " bytes, less than its " + std::to_string(record_size) +
                  "-byte record: the door runs local",
              "let the BBS write it whole");
    }
    return false;
  }

  void CheckComPort(const std::string& digit, const std::vector<unsigned char>& door_info) {
    const int port = door_info[kDoorInfoComPort];
    // Changes only the wording of the line. The checks on the port are the same for every port
    // type.
    const bool fossil = door_info[kDoorInfoPortType] == 3;
    const std::string com = "COM" + std::to_string(port);
    // The port is one byte and can hold 0 to 255, so it is checked before a variable name and a
    // device number are made from it.
    if (port < 1 || port > 8) {
      Finding(ResolveDosPath(home_dir_ + "PCEDOOR.DA" + digit),
              "node " + digit + ": PCEDOOR.DA" + digit + " names COM port " + std::to_string(port) +
                  ", not 1 to 8: the door cannot open it",
              "correct the node's port in the BBS's setup");
      return;
    }
    const std::string variable = "PCEXPRESS_COM" + std::to_string(port);
    const std::optional<std::string> value = GetEnvironment(variable);
    // An empty variable counts as not set. The default counts from zero where DOS counts from one:
    // COM1 becomes /dev/ttyS0 and COM3 becomes /dev/ttyS2.
    const std::string line =
        value && !value->empty() ? *value : "/dev/ttyS" + std::to_string(port - 1);
    const std::string by = (fossil ? "FOSSIL " : "") + com + " is " + line;
    if (line == "stdio") {
      Info("node " + digit + ": " + by + ": the door talks on its standard input and output");
      return;
    }
    // True only for a match at the very start. This and "stdio" must be ruled out before the value
    // is treated as a path, since neither names an entry in the file system.
    if (line.rfind("fd:", 0) == 0) {
      Info("node " + digit + ": " + by + ": a descriptor the BBS lends at each run");
      return;
    }
    const std::string origin =
        value ? variable + "=" + line : line + " (" + variable + " is not set)";
    const std::optional<EntryFacts> device = FactsOf(line);
    if (!device) {
      Finding(line, "node " + digit + ": " + com + " is " + origin + ", which does not exist",
              "set " + variable + " to the node's line (a tty, fd:N or stdio)");
    } else if (device->kind != EntryKind::kCharacterDevice) {
      Finding(line,
              "node " + digit + ": " + com + " is " + origin + ", which is no terminal device",
              "set " + variable + " to the node's line (a tty, fd:N or stdio)");
    } else if (!RunningAccountMay(line, PathAccess::kReadWrite)) {
      const std::string name = book_.AccountName(account_.uid);
      // Root's group is no group to put an account in: the device needs a group of its own.
      Finding(line,
              "node " + digit + ": " + com + " is " + origin + ", which " + account_text_ +
                  " may not read and write (" + Described(*device) +
                  "): the door fails with "
                  "\"Failed to open port...\"",
              device->group == 0
                  ? "as root: give the device a group of its own (a udev rule with "
                    "GROUP=\"dialout\", MODE=\"0660\"), then usermod -a -G dialout " +
                        name
                  : "as root: usermod -a -G " + GroupOf(device->group) + " " + name +
                        ", then start the BBS's session anew");
    } else {
      Info("node " + digit + ": " + by);
    }
  }

  void CheckConferences() {
    const std::string path = ResolveDosPath(home_dir_ + "CONFER.CFG");
    const std::optional<EntryFacts> facts = FactsOf(path);
    if (!facts) {
      Finding(path, "CONFER.CFG is not in the home: the bulletins find no upload directory",
              "let the BBS write it, or correct PCEXPRESS");
      return;
    }
    SharedFile file;
    // Takes the file in the same share mode and with the same number of attempts as ReadBbsFile,
    // but a held CONFER.CFG has a worse effect, so it gets its own consequence text.
    const OpenStatus status = file.OpenForLookup(path, ShareMode::kDenyWrite, kBbsFileAttempts);
    if (status == OpenStatus::kLocked) {
      HeldFinding(path, "CONFER.CFG", "program",
                  "the bulletin maker waits on it for every record and "
                  "lists every upload as missing");
      return;
    }
    if (status != OpenStatus::kOpened) {
      RefusedFinding(path, "CONFER.CFG",
                     "the doors take it as absent and the bulletins list "
                     "every upload as missing");
      return;
    }
    const std::uint64_t size = file.Size();
    // Whole records only, as the division rounds down. A remainder is reported below, and the
    // whole records before it are still checked.
    const std::uint64_t records = size / kConferenceRecordSize;
    if (records == 0) {
      Finding(path,
              "CONFER.CFG holds " + std::to_string(size) + " bytes, not one whole " +
                  std::to_string(kConferenceRecordSize) + "-byte record",
              "let the BBS write it");
      return;
    }
    if (size % kConferenceRecordSize != 0) {
      Finding(path,
              "CONFER.CFG ends in a part record (" + std::to_string(size) +
                  " bytes): a bulletin of conference " + std::to_string(records + 1) +
                  " ends in a run-time failure",
              "let the BBS write it");
    }
    // Conferences by upload directory, so that one missing directory is said once.
    std::map<std::string, std::vector<int>> by_directory;
    std::map<std::string, std::string> dos_of;
    int used = 0;
    ConferenceRecord record;
    // Records beyond the two-hundredth are not examined. The limit is applied before the cast, so
    // even a huge file gives a count that fits an int.
    const int count = static_cast<int>(std::min<std::uint64_t>(records, kConferences));
    // A conference's number is its record's place in the file, counted from 1. Every record must
    // be read in turn, the unused ones too, or the numbers after a skipped one would be wrong.
    for (int n = 1; n <= count; ++n) {
      std::array<unsigned char, kConferenceRecordSize> bytes{};
      file.Read(bytes.data(), bytes.size());
      DecodeConferenceRecordInto(bytes, record);
      // Unused means that the name and every directory slot are empty. A record with a directory
      // but no name still counts as in use.
      bool empty = record.conf_name.empty();
      for (const std::string& slot : record.conf_directory) empty = empty && slot.empty();
      if (empty) continue;  // a conference the BBS does not use
      ++used;
      const std::string label =
          "conference " + std::to_string(n) + " (" + Readable(record.conf_name) + ")";
      // Must come before the slot is used as an index below. Slot 9 is the last valid one, and 10
      // is reported here.
      if (record.upload_dir_slot >= kUploadSlots) {
        Finding(path,
                label + ": its upload slot " + std::to_string(record.upload_dir_slot) +
                    " names no directory, so every upload counts as missing",
                "correct it in the BBS's setup");
        continue;
      }
      const std::string& directory = record.conf_directory[record.upload_dir_slot];
      if (directory.empty()) {
        Finding(path,
                label + ": no upload directory in slot " + std::to_string(record.upload_dir_slot) +
                    ", so every upload counts as missing",
                "set it in the BBS's setup");
        continue;
      }
      // Grouped by the directory as it is written in the record, so two spellings of one directory
      // are checked and reported separately.
      by_directory[directory].push_back(n);
      // Reached only with a valid slot and a directory named there. The directory need not exist,
      // because the bulletins are made in the home.
      conferences_used_.push_back(n);
    }
    // Closed before the directories are looked at, so the file is not kept from its writers during
    // that slower part.
    file.Close();
    for (const auto& [directory, conferences] : by_directory) {
      std::string which = conferences.size() == 1 ? "conference " : "conferences ";
      for (std::size_t i = 0; i < conferences.size(); ++i) {
        which += (i == 0 ? "" : ", ") + std::to_string(conferences[i]);
      }
      const std::string host = ResolveDosPath(directory);
      if (!IsDirectory(host)) {
        // Tried first, because a drive without a mapping explains the missing directory better
        // than advice to create it.
        if (UnmappedDrive(directory, "the upload directory " + directory + " of " + which)) {
          continue;
        }
        Finding(host,
                "the upload directory " + directory + " of " + which + " is " + host +
                    ", which is not a directory: every upload of it is listed as missing",
                "create it or correct it in the BBS's setup");
        continue;
      }
      // Telling a file there from a missing one takes reading and searching the directory.
      if (!RunningAccountMay(host, PathAccess::kList)) {
        // Falls back to empty facts if the directory vanished since the test above, so the finding
        // can still be written.
        const EntryFacts facts = FactsOf(host).value_or(EntryFacts{});
        Finding(host,
                "the upload directory " + directory + " of " + which + " (" + host +
                    ") cannot be read by " + account_text_ + " (" + Described(facts) +
                    "): every upload of it is listed as missing",
                AccessAdvice(host, facts, "rx"));
        continue;
      }
      // Starts from the request for all conferences and turns true if any conference sharing this
      // directory is asked for with -C.
      bool with_playpen = request_.every_playpen;
      for (int n : conferences) {
        with_playpen = with_playpen || request_.playpen_conferences.count(n) != 0;
      }
      // The name is appended without a separator, so this relies on the stored directory ending in
      // one: "D:\UP\" gives "D:\UP\playpen".
      const std::string playpen = ResolveDosPath(directory + "playpen");
      if (!with_playpen) {
        // Nobody asked for the playpen here, so its absence is no fault. It is mentioned only when
        // it exists.
        Info(which + ": uploads in " + directory + " (" + host + ")" +
             (IsDirectory(playpen) ? ", playpen\\ too" : ""));
        continue;
      }
      if (!IsDirectory(playpen)) {
        Finding(playpen,
                "the upload directory " + directory + " of " + which +
                    " has no playpen\\: VEXAPOST -C looks there for new uploads",
                "create " + playpen + " or run VEXAPOST without -C");
        continue;
      }
      if (!RunningAccountMay(playpen, PathAccess::kList)) {
        const EntryFacts facts = FactsOf(playpen).value_or(EntryFacts{});
        Finding(playpen,
                "the playpen " + playpen + " of " + which + " cannot be read by " + account_text_ +
                    " (" + Described(facts) + "): VEXAPOST -C lists its uploads as missing",
                AccessAdvice(playpen, facts, "rx"));
        continue;
      }
      Info(which + ": uploads in " + directory + " (" + host + "), playpen\\ too");
    }
    // The first number counts every whole record in the file. The second counts those in use among
    // the records examined, including any with a faulty slot.
    Info("CONFER.CFG: " + std::to_string(records) + " records, " + std::to_string(used) +
         " conferences in use");
  }

  // Masking with 15 keeps both the digit and the table index in range. Colour 14 gives "@X0E
  // (yellow)".
  static std::string ColourSetting(std::uint16_t colour) {
    char code[8];
    std::snprintf(code, sizeof code, "@X0%X", colour & 15);
    return std::string(code) + " (" + std::string(kColourNames[colour & 15]) + ")";
  }

  void CheckSettings() {
    const std::string path = ResolveDosPath(request_.events_dir + "/VEXAPOST.INI");
    BulletinSettingsReader reader;
    // The first line end, as the bulletin maker will see it: a lone LF ends no line there.
    enum class LineEnd { kNone, kDos, kLinux } first_end = LineEnd::kNone;
    char before = 0;
    const bool read = ReadFileInChunks(path, [&](std::string_view chunk) {
      // Stops at the first line end in the file: a CR settles it as DOS, an LF with no CR before
      // it as Linux. Later chunks skip the loop once it is settled, and a file with no line end
      // stays kNone, which is not reported.
      for (std::size_t i = 0; first_end == LineEnd::kNone && i < chunk.size(); ++i) {
        if (chunk[i] == '\r') first_end = LineEnd::kDos;
        if (chunk[i] == '\n' && before != '\r') first_end = LineEnd::kLinux;
        before = chunk[i];
      }
      reader.Feed(chunk);
      // Turns false once the reader has what it needs, so the rest of the file does not matter.
      return !reader.Done();
    });
    const std::string missing_advice =
        "VEXAPOST run there prints \"Can not find VEXAPOST.INI\" and leaves the bulletins empty";
    // Sorts out why the read failed, from the outside in. An events directory that cannot be
    // searched hides the file's facts, so it is tried before saying that the file is missing; then
    // come its kind, its read permission and, by elimination, a link.
    if (!read) {
      const std::optional<EntryFacts> facts = FactsOf(path);
      const std::optional<EntryFacts> events = FactsOf(request_.events_dir);
      if (!facts && events && !RunningAccountMay(request_.events_dir, PathAccess::kList)) {
        Finding(request_.events_dir,
                "the events directory " + request_.events_dir + " cannot be read by " +
                    account_text_ + " (" + Described(*events) + "): " + missing_advice,
                AccessAdvice(request_.events_dir, *events, "rx"));
      } else if (!facts) {
        Finding(path, "VEXAPOST.INI is not in " + request_.events_dir + ": " + missing_advice,
                "run it from the directory that holds VEXAPOST.INI (WorkingDirectory= in the "
                "service), or give vexarium check --events DIR");
      } else if (facts->kind != EntryKind::kRegular) {
        Finding(
            path,
            "VEXAPOST.INI in " + request_.events_dir + " is not a plain file: " + missing_advice,
            "put the settings file there");
      } else if (!RunningAccountMay(path, PathAccess::kRead)) {
        Finding(path,
                "VEXAPOST.INI in " + request_.events_dir + " cannot be read by " + account_text_ +
                    " (" + Described(*facts) + "): " + missing_advice,
                AccessAdvice(path, *facts, "r"));
      } else {
        Finding(path,
                "VEXAPOST.INI in " + request_.events_dir +
                    " cannot be opened (a link "
                    "the doors do not follow): " +
                    missing_advice,
                "make it a plain file of the BBS's account");
      }
      return;
    }
    // Returns without printing the settings, because nearly all of them would be lost to a reader
    // of DOS text and a list of them would mislead.
    if (first_end == LineEnd::kLinux) {
      Finding(path,
              "VEXAPOST.INI has Linux line ends (LF): the bulletin maker reads DOS text, "
              "so the file is one line to it and only its first colour is read",
              "give it DOS line ends (unix2dos " + path + ")");
      return;
    }
    const BulletinSettings settings = reader.Result();
    auto quoted = [](const std::string& text) { return "\"" + Readable(text) + "\""; };
    // Three outcomes rather than two: a value other than "Y" or "N" is neither listed nor left out
    // but leaves a blank place.
    const std::string missing_meaning = settings.list_missing == "Y"   ? "listed in its colour"
                                        : settings.list_missing == "N" ? "left out"
                                                                       : "a blank place";
    Info("VEXAPOST.INI (" + path + "): today " + ColourSetting(settings.today_colour) +
         ", yesterday " + ColourSetting(settings.yesterday_colour) + ", missing " +
         ColourSetting(settings.missing_colour) + ", list yesterday " +
         quoted(settings.list_yesterday) +
         (settings.list_yesterday == "Y" ? " (listed)" : " (not listed)") + ", list missing " +
         quoted(settings.list_missing) + " (" + missing_meaning + ")");
    const std::array<std::pair<const char*, std::uint16_t>, 3> colours = {
        {{"today", settings.today_colour},
         {"yesterday", settings.yesterday_colour},
         {"missing", settings.missing_colour}}};
    // Black may be the sysop's choice: a note, not a finding.
    for (const auto& [which, colour] : colours) {
      if (colour != 0) continue;
      Info("note: the " + std::string(which) +
           " colour is black, which a black screen does not "
           "show (a setting line that is missing, or not @X00 to @X0F, gives black)");
    }
  }

  void CheckLog() {
    const std::string path = UploadLogPath(home_dir_);
    const Days days = TodayAndYesterday();
    std::uint64_t odd = 0;
    std::uint64_t first_odd = 0;
    std::uint64_t future = 0;
    std::string newest;
    // Called for each record. An odd record is counted and then left, so its unreliable date
    // affects neither the newest date nor the count of future ones.
    const LogSummary scan = ScanUploadLog(path, [&](const LoggedRecord& record) {
      const Oddities oddities = FindOddities(record.bytes, record.date, record.conference);
      if (oddities.any()) {
        // The old count is compared before it goes up, so only the first odd record leaves its
        // number.
        if (odd++ == 0) first_odd = record.number;
        return;
      }
      // The dates are compared as text, which puts them in order of time only while they are of
      // fixed width with the year first.
      if (record.date > days.today) ++future;
      if (record.date > newest) newest = std::string(record.date);
    });
    const std::string log(UploadLogName());
    switch (scan.access) {
      case LogAccess::kAbsent:
        // Not a fault by itself. CheckFilesToCreate uses the flag to see whether the account could
        // make the log.
        log_absent_ = true;
        Info(log + ": none yet (the logger makes it at the first upload)");
        break;
      case LogAccess::kHeld:
        HeldFinding(path, log, "run",
                    "uploads are refused (\"Can't create " + home_dir_ + log + "! Aborting...\")");
        break;
      case LogAccess::kRefused:
        RefusedFinding(path, log,
                       "the logger cannot record uploads (\"Can't create " + home_dir_ + log +
                           "! Aborting...\")");
        break;
      case LogAccess::kDone:
        // Queued only when the log could be scanned. An absent log has no permissions to judge,
        // and a held or refused one already has its finding.
        writable_.push_back(path);
        // This test and the three after it are independent, so one log can give several findings
        // before its summary note.
        if (scan.rewrite != RewriteLeft::kNone) {
          Finding(path,
                  log + " holds a rewrite a run left cut short (" +
                      (scan.rewrite == RewriteLeft::kToFinish ? "complete: it will be finished"
                                                              : "unfinished: it will be undone") +
                      " by the next upload); the bulletins already list it as it will be",
                  "vexarium repair settles it now");
        }
        if (scan.torn_bytes != 0) {
          Finding(path,
                  log + " ends in " + std::to_string(scan.torn_bytes) +
                      " bytes of a torn record: the doors fail on it (run-time error 100)",
                  "run vexarium repair");
        }
        if (odd != 0) {
          Finding(path,
                  log + ": " + std::to_string(odd) + " odd record" + (odd == 1 ? "" : "s") +
                      " (the first is record " + std::to_string(first_odd) + ")",
                  "see vexarium log; vexarium repair --drop-odd drops them");
        }
        if (future != 0) {
          Finding(path,
                  log + ": " + std::to_string(future) + " record" + (future == 1 ? "" : "s") +
                      " dated after today (" + days.today + "), the newest " + newest +
                      ": this machine's clock is behind or a node's is ahead",
                  "set the clocks right (timedatectl)");
        }
        Info(log + ": " + std::to_string(scan.records) + " records" +
             (newest.empty() ? std::string() : ", the newest dated " + newest) + "; today is " +
             days.today + " by this machine's clock");
        break;
    }
    const std::string backup = UploadLogBackupPath(home_dir_);
    // A backup that is a directory gets other advice than a file, since repair is offered for the
    // file alone.
    if (const std::optional<EntryFacts> facts = FactsOf(backup)) {
      Finding(backup,
              std::string(UploadLogBackupName()) +
                  " stands beside the log: a run killed "
                  "in the instant before its rename, or an older version, left it; nothing "
                  "needs it",
              facts->kind == EntryKind::kDirectory
                  ? "no run makes one and it stops no run: rmdir it once nobody needs it"
                  : "vexarium repair removes it");
    }
  }

  // Judges each queued file twice: first whether the checked account can write it, then whether
  // the accounts that share or own the home can. The second test matters because a file that
  // serves today's account may stop the next one.
  void CheckWritableFiles() {
    for (int n = 1; n <= kConferences; ++n) {
      for (const char* extension : {".ANS", ".ASC"}) {
        const std::string path =
            ResolveDosPath(home_dir_ + "VEXA-" + std::to_string(n) + extension);
        // Only bulletins that exist are queued. Those still to be made are the concern of
        // CheckFilesToCreate.
        if (FactsOf(path)) writable_.push_back(path);
      }
    }
    CheckActivityLog();
    for (const std::string& path : writable_) {
      const std::optional<EntryFacts> facts = FactsOf(path);
      // Leaves out files that have vanished since they were queued and those HeldFinding or
      // RefusedFinding has already explained.
      if (!facts || reported_.count(path) != 0) continue;
      if (!RunningAccountMay(path, PathAccess::kReadWrite)) {
        Finding(path,
                path + " cannot be written by " + account_text_ + " (" + Described(*facts) +
                    "): the doors' runs as it fail on it",
                AccessAdvice(path, *facts, "w"));
        continue;
      }
      const bool others = (facts->mode & 002) != 0;
      if (shared_) {
        // In a shared home a file passes if everybody may write it, or if it has the home's group
        // with that group's write bit. With the home's group, mode 0664 passes and 0644 is
        // reported.
        if (others || (facts->group == home_.group && (facts->mode & 020) != 0)) continue;
        Finding(path,
                path + " is not writable by group " + GroupOf(home_.group) + " (" +
                    Described(*facts) + "): the other accounts' runs fail on it",
                AsWhoMayChange(*facts) + "chgrp " + GroupOf(home_.group) + " " + path +
                    " && chmod g+w " + path);
      } else {
        if (others || (facts->owner == home_.owner && (facts->mode & 0200) != 0)) continue;
        // A home of one account: its files are that account's. Checked as another account that
        // may write them (above), they serve it as they are.
        if (account_.uid != 0 && account_.uid != home_.owner) continue;
        Finding(path,
                path + " is not writable by the home's owner, account " + Owner(home_.owner) +
                    " (" + Described(*facts) + "): the doors fail on it",
                AsWhoMayChange(*facts) + "chown " + Owner(home_.owner) + " " + path +
                    " && chmod u+w " + path);
      }
    }
  }

  // The activity log: a run that cannot write it leaves its line out and goes on.
  void CheckActivityLog() {
    // Used as a host path just as it is, without ResolveDosPath. An unset or empty variable means
    // there is no activity log to check.
    const std::string activity = GetEnvironment("PCEXPRESS_LOG").value_or("");
    if (activity.empty()) return;
    const std::string left_out = "the doors' runs as " + account_text_ +
                                 " are left out of it "
                                 "(the runs themselves go on)";
    const std::optional<EntryFacts> facts = FactsOf(activity);
    if (facts) {
      if (facts->kind != EntryKind::kRegular) {
        Finding(activity,
                "the activity log PCEXPRESS_LOG=" + activity +
                    " is not a plain "
                    "file: " +
                    left_out,
                "correct PCEXPRESS_LOG");
      } else if (!RunningAccountMay(activity, PathAccess::kReadWrite)) {
        Finding(activity,
                "the activity log PCEXPRESS_LOG=" + activity +
                    " cannot be written "
                    "by " +
                    account_text_ + " (" + Described(*facts) + "): " + left_out,
                AccessAdvice(activity, *facts, "w"));
      }
      return;
    }
    const std::size_t slash = activity.find_last_of('/');
    // A bare name such as "pce.log" lies in the current directory, "/pce.log" in the root, and
    // "/var/log/pce.log" gives "/var/log". The root needs its own case because cutting at position
    // 0 would leave an empty string.
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : activity.substr(0, slash);
    if (!IsDirectory(directory)) {
      Finding(activity,
              "PCEXPRESS_LOG=" + activity +
                  " is in no existing directory: no run is "
                  "logged (the runs themselves go on)",
              "create " + directory + " or correct PCEXPRESS_LOG");
    } else if (!RunningAccountMay(directory, PathAccess::kCreateIn)) {
      const EntryFacts dir = FactsOf(directory).value_or(EntryFacts{});
      Finding(activity,
              "the activity log PCEXPRESS_LOG=" + activity + " does not exist and " +
                  account_text_ + " may not create it in " + directory + " (" + Described(dir) +
                  "): " + left_out,
              AsWhoMayChange(dir) + "touch " + activity +
                  ", then give it to the BBS's account "
                  "or group (chmod g+w)");
    }
  }

  // Files the doors make when they are first needed: the log at the first upload, a
  // conference's bulletins at its first bulletin run. A home the account may not add names to
  // loses that upload ("Can't create ...") and leaves those bulletins unmade.
  void CheckFilesToCreate() {
    std::vector<std::string> to_make;
    if (log_absent_) to_make.push_back(std::string(UploadLogName()));
    std::string bulletins;
    for (int n : conferences_used_) {
      const std::string stem = home_dir_ + "VEXA-" + std::to_string(n);
      // Both files must exist for a conference to count as complete. If one is missing, the next
      // bulletin run has to create it, so the conference goes on the list.
      if (FactsOf(ResolveDosPath(stem + ".ANS")) && FactsOf(ResolveDosPath(stem + ".ASC"))) {
        continue;
      }
      bulletins += (bulletins.empty() ? "" : ", ") + std::to_string(n);
    }
    if (to_make.empty() && bulletins.empty()) return;
    // Asked only when something is still to be made. A home whose files all exist can do without
    // permission to add names.
    if (RunningAccountMay(home_path_, PathAccess::kCreateIn)) return;
    std::string what;
    if (log_absent_) {
      what = "the first upload is lost (\"Can't create " + home_dir_ +
             std::string(UploadLogName()) + "! Aborting...\")";
    }
    // Joins the two consequences with ", and " only if the log's came first. A comma in the list
    // shows that there is more than one number, so "3" reads "conference 3" and "3, 7" reads
    // "conferences 3, 7".
    if (!bulletins.empty()) {
      what += std::string(what.empty() ? "" : ", and ") + "the bulletins of conference" +
              (bulletins.find(',') == std::string::npos ? " " : "s ") + bulletins +
              " cannot be made (\"Can not create VEXA-N.ANS and .ASC\")";
    }
    // Adding a name to a directory takes both write and search permission, hence "wx".
    Finding(home_path_,
            "the home " + home_path_ + " cannot be written by " + account_text_ + " (" +
                Described(home_) + "): " + what,
            AccessAdvice(home_path_, home_, "wx"));
  }

  // Held by reference, which is enough because CheckHome builds the object and runs it within one
  // expression.
  const CheckRequest& request_;
  std::vector<CheckLine> lines_;
  std::string home_dir_;
  std::string home_path_;
  EntryFacts home_;
  bool shared_ = false;
  // Upper-case letters of drives already judged, so that CheckDriveVariables does not speak of
  // them twice.
  std::set<char> checked_drives_;
  std::vector<std::string> writable_;  // host paths of files the doors write
  std::set<std::string> reported_;     // files whose fault is said already
  std::vector<int> conferences_used_;  // those with an upload directory
  bool log_absent_ = false;
  AccountBook book_;
  Account account_;
  std::string account_text_;  // "account bbs"
};

}  // namespace

// Adds a separator only where none is there, so names can be appended directly: "/srv/pce" becomes
// "/srv/pce/" and "C:\PCE" becomes "C:\PCE\". A value with no slash of either kind, or with both,
// gets the backslash. An unset variable gives an empty string, never a lone separator.
std::string HomeDirFromEnvironment() {
  std::string home = GetEnvironment("PCEXPRESS").value_or("");
  if (!home.empty() && home.back() != '\\' && home.back() != '/') {
    // As the doors do: a Linux-style value gets "/", a DOS-style one "\".
    const bool linux_style =
        home.find('/') != std::string::npos && home.find('\\') == std::string::npos;
    home += linux_style ? '/' : '\\';
  }
  return home;
}

std::vector<CheckLine> CheckHome(const CheckRequest& request) { return HomeCheck(request).Run(); }

// Returns the conference of a command such as "C:\PCE\VEXAPOST.EXE 12 -C", here 12, or 0 when the
// line runs no VEXAPOST with that switch or gives no valid number.
int PlaypenConferenceOfEvent(const std::string& command_line) {
  std::vector<std::string> words;
  std::string word;
  // The added space ends the last word, which would otherwise never be stored. Runs of blanks give
  // no empty words.
  for (const char c : command_line + " ") {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  // Written as i + 2 < size because the size is unsigned: size - 2 would wrap round to a huge
  // number for a line of fewer than two words.
  for (std::size_t i = 0; i + 2 < words.size(); ++i) {
    // Drops the directory part of either style. Without a separator find_last_of gives npos, and
    // npos + 1 wraps to 0, so the whole word is kept.
    std::string program = words[i].substr(words[i].find_last_of("/\\") + 1);
    for (char& c : program) c = AsciiUpper(c);
    if (program != "VEXAPOST" && program != "VEXAPOST.EXE") continue;
    // The first VEXAPOST with two words after it decides the answer, and later words are not
    // searched for another.
    if (words[i + 2] != "-C" && words[i + 2] != "-c") return 0;
    const std::string& number = words[i + 1];
    // At most three characters, all digits, so std::stoi below can neither throw nor overflow, and
    // a sign is refused.
    if (number.empty() || number.size() > 3 ||
        number.find_first_not_of("0123456789") != std::string::npos) {
      return 0;
    }
    const int conference = std::stoi(number);
    // Three digits reach 999, so the range still needs testing: "200" gives 200, while "0" and
    // "201" give 0.
    return conference >= 1 && conference <= kConferences ? conference : 0;
  }
  return 0;
}

}  // namespace vexa::sysop
