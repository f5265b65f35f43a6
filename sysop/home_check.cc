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
#include "platform/record_bytes.h"
#include "platform/shared_file.h"
#include "platform/text_file.h"
#include "sysop/log_access.h"
#include "sysop/record_check.h"

namespace vexa::sysop {
namespace {

// The doors' attempts at the BBS's files: VEXAPOST's, the fewer.
constexpr int kBbsFileAttempts = 21;
constexpr int kConferences = 200;
constexpr std::size_t kUploadSlots = 10;

constexpr std::array<std::string_view, 16> kColourNames = {
    "black",      "blue",        "green",      "cyan",       "red",           "magenta",
    "brown",      "light grey",  "dark grey",  "light blue", "light green",   "light cyan",
    "light red",  "light magenta", "yellow",   "white"};

std::string Octal(std::uint32_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

// The drive letter a DOS path starts with, or 0.
char DriveOf(std::string_view dos_path) {
  if (dos_path.size() >= 2 && dos_path[1] == ':' && IsAsciiLetter(dos_path[0])) {
    return AsciiUpper(dos_path[0]);
  }
  return 0;
}

std::string DriveVariable(char drive) { return std::string("PCEXPRESS_DRIVE_") + drive; }

bool IsDirectory(const std::string& host_path) {
  const std::optional<EntryFacts> facts = FactsOf(host_path);
  return facts && facts->kind == EntryKind::kDirectory;
}

class HomeCheck {
 public:
  explicit HomeCheck(const CheckRequest& request) : request_(request) {}

  std::vector<CheckLine> Run() {
    if (!CheckHomeDirectory()) return std::move(lines_);
    CheckDriveVariables();
    CheckFileSystem();
    CheckSharing();
    CheckNodes();
    CheckConferences();
    CheckSettings();
    CheckLog();
    CheckWritableFiles();
    return std::move(lines_);
  }

 private:
  void Info(std::string text) { lines_.push_back({false, std::move(text)}); }
  void Finding(std::string text) { lines_.push_back({true, std::move(text)}); }

  // A DOS path whose drive has no mapping and that resolves to nothing: the mapping is the
  // likely fault, so it is the one named.
  bool UnmappedDrive(std::string_view dos_path, const std::string& what) {
    const char drive = DriveOf(dos_path);
    if (drive == 0 || GetEnvironment(DriveVariable(drive)).value_or("").size() != 0) return false;
    Finding(what + " is on drive " + drive + ": but " + DriveVariable(drive) +
            " is not set, so it is looked for at " + ResolveDosPath(dos_path) +
            "; set " + DriveVariable(drive) + " to the host directory of drive " + drive + ":");
    checked_drives_.insert(drive);
    return true;
  }

  bool CheckHomeDirectory() {
    const std::string value = GetEnvironment("PCEXPRESS").value_or("");
    if (value.empty()) {
      Finding("PCEXPRESS is not set: the doors would take the current directory as the BBS "
              "home; set PCEXPRESS to the home (C:\\PCE with PCEXPRESS_DRIVE_C, or a Linux path)");
      return false;
    }
    home_dir_ = HomeDirFromEnvironment();
    home_path_ = ResolveDosPath(home_dir_);
    const char drive = DriveOf(value);
    if (drive != 0) {
      const std::string mapped = GetEnvironment(DriveVariable(drive)).value_or("");
      if (!mapped.empty() && !IsDirectory(mapped)) {
        Finding(DriveVariable(drive) + "=" + mapped + " is not a directory: set it to the host " +
                "directory of drive " + drive + ":");
        return false;
      }
      checked_drives_.insert(drive);
    }
    const std::optional<EntryFacts> home = FactsOf(home_path_);
    if (!home || home->kind != EntryKind::kDirectory) {
      if (UnmappedDrive(value, "PCEXPRESS=" + value)) return false;
      Finding("the BBS home " + home_path_ + " (PCEXPRESS=" + value + ") is not a directory: " +
              "set PCEXPRESS to the BBS's home directory");
      return false;
    }
    home_ = *home;
    Info("home " + home_dir_ + " is " + home_path_);
    return true;
  }

  void CheckDriveVariables() {
    for (char drive = 'A'; drive <= 'Z'; ++drive) {
      if (checked_drives_.count(drive) != 0) continue;
      const std::string mapped = GetEnvironment(DriveVariable(drive)).value_or("");
      if (mapped.empty()) continue;
      if (!IsDirectory(mapped)) {
        Finding(DriveVariable(drive) + "=" + mapped + " is not a directory: set it to the host " +
                "directory of drive " + drive + ":, or unset it");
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
    const std::string see = " (see docs/several-hosts.md)";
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
        const bool v4 = facts->type == "nfs4" || has("vers=4") || has("vers=4.0") ||
                        has("vers=4.1") || has("vers=4.2");
        const std::string version = v4 ? "NFSv4" : "NFSv3";
        if (has("nolock") || has("local_lock=all") || has("local_lock=flock")) {
          Finding("home's file system: " + version + mount + " with locks kept on this host " +
                  "alone (nolock or local_lock): nodes on other hosts would write the log at " +
                  "the same time; mount it with lock and local_lock=none" +
                  (v4 ? "" : ", with rpc.statd running") + see);
          return;
        }
        if (has("nocto")) {
          Finding("home's file system: " + version + mount + " mounted nocto: another host " +
                  "may read an old bulletin or log after a run has closed it; mount without " +
                  "nocto" + see);
          return;
        }
        Info("home's file system: " + version + mount + " with locks shared between hosts: " +
             "supported; every host's clock must keep time by NTP" + see);
        return;
      }
      case FileSystemKind::kSmb:
        if (has("nobrl")) {
          Finding("home's file system: SMB/CIFS" + mount + " mounted nobrl: its locks stay on " +
                  "this host, so nodes on other hosts would write the log at the same time; " +
                  "mount it without nobrl" + see);
          return;
        }
        if (has("noserverino")) {
          Finding("home's file system: SMB/CIFS" + mount + " mounted noserverino: its inode " +
                  "numbers are made up on this host, so a replaced log may go unseen; mount " +
                  "it with serverino" + see);
          return;
        }
        Info("home's file system: SMB/CIFS" + mount + " with locks sent to the server: " +
             "supported where every host runs Linux 5.5 or later; every host's clock must keep " +
             "time by NTP" + see);
        return;
      case FileSystemKind::k9p:
        if (has("cache=loose") || has("cache=fscache")) {
          Finding("home's file system: 9P" + mount + " with cache=loose or fscache, which " +
                  "makes no attempt at consistency: a home the doors write needs cache=none " +
                  "or mmap" + see);
          return;
        }
        [[fallthrough]];
      case FileSystemKind::kVirtiofs:
      case FileSystemKind::kFuse:
        Info("home's file system: " + name + mount + ": supported for nodes on one host only; " +
             "nodes on several hosts need NFS or SMB" + see);
        return;
      case FileSystemKind::kOther:
        break;
    }
    char magic[32];
    std::snprintf(magic, sizeof magic, "0x%llX", static_cast<unsigned long long>(facts->magic));
    Info("home's file system: " + (facts->type.empty() ? std::string("type ") + magic
                                                         : facts->type + " (" + magic + ")") +
         mount + ", not one the doors are tried on" + see);
  }

  void CheckSharing() {
    shared_ = (home_.mode & 020) != 0;
    const std::optional<std::uint32_t> umask = CurrentUmask();
    const std::string umask_text = umask ? Octal(*umask) : std::string("unknown");
    if (!shared_) {
      Info("home belongs to account " + std::to_string(home_.owner) + " alone (mode " +
           Octal(home_.mode) + "); umask " + umask_text);
      return;
    }
    Info("home is shared with group " + std::to_string(home_.group) + " (mode " +
         Octal(home_.mode) + "); umask " + umask_text);
    if ((home_.mode & 02000) == 0) {
      Finding("the home " + home_path_ + " is writable by group " + std::to_string(home_.group) +
              " but not set-group-ID: files made there take their maker's group; chmod g+s " +
              home_path_);
    }
    if (umask && (*umask & 020) != 0) {
      Finding("umask " + umask_text + " makes files group " + std::to_string(home_.group) +
              " cannot write: run the BBS, its events and vexarium with umask 002 (UMask=0002 in "
              "a systemd service)");
    }
  }

  // Opens a BBS file as the doors do and reads up to `size` bytes of it; nothing when it cannot
  // be opened, with the finding said.
  std::optional<std::vector<unsigned char>> ReadBbsFile(const std::string& path,
                                                        const std::string& name,
                                                        std::size_t size) {
    SharedFile file;
    const OpenStatus status = file.OpenExisting(path, ShareMode::kDenyWrite, kBbsFileAttempts);
    if (status == OpenStatus::kLocked) {
      reported_.insert(path);
      Finding(name + " stayed held by another program through the doors' attempts: look for a "
              "hung program (fuser " + path + ")");
      return std::nullopt;
    }
    if (status != OpenStatus::kOpened) {
      reported_.insert(path);
      Finding(name + " cannot be opened for reading and writing, so the doors take it as absent: "
              "give it write permission (chmod u+w " + path + ") or make it a plain file");
      return std::nullopt;
    }
    std::vector<unsigned char> bytes(size);
    bytes.resize(file.ReadUpTo(bytes.data(), size));
    file.Close();
    return bytes;
  }

  void CheckNodes() {
    int found = 0;
    for (int node = 0; node <= 9; ++node) {
      const std::string digit = std::to_string(node);
      const std::string info_name = "PCEDOOR.DA" + digit;
      const std::string config_name = "EXPRESS.CF" + digit;
      const std::string info_path = ResolveDosPath(home_dir_ + info_name);
      const std::string config_path = ResolveDosPath(home_dir_ + config_name);
      const std::optional<EntryFacts> info = FactsOf(info_path);
      const std::optional<EntryFacts> config = FactsOf(config_path);
      if (!info && !config) continue;
      ++found;
      if (info) writable_.push_back(info_path);
      if (config) writable_.push_back(config_path);
      if (!info || !config) {
        Finding("node " + digit + ": " + (info ? info_name : config_name) + " without " +
                (info ? config_name : info_name) + ": the door runs local on this node; the BBS "
                "writes both, so look for what removed one");
        continue;
      }
      if (!NodeFileSized(digit, info_name, *info, kDoorInfoSize) ||
          !NodeFileSized(digit, config_name, *config, kBbsConfigSize)) {
        continue;
      }
      const auto door_info = ReadBbsFile(info_path, info_name, kDoorInfoSize);
      const auto bbs_config = ReadBbsFile(config_path, config_name, kBbsConfigSize);
      if (!door_info || !bbs_config) continue;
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
    if (facts.kind == EntryKind::kRegular && facts.size >= record_size) return true;
    if (facts.kind != EntryKind::kRegular) {
      Finding("node " + digit + ": " + name + " is not a plain file: the door runs local; "
              "let the BBS write it");
    } else {
      Finding("node " + digit + ": " + name + " holds " + std::to_string(facts.size) +
              " bytes, less than its " + std::to_string(record_size) + "-byte record: the door "
              "runs local; let the BBS write it whole");
    }
    return false;
  }

  void CheckComPort(const std::string& digit, const std::vector<unsigned char>& door_info) {
    const int port = door_info[kDoorInfoComPort];
    const bool fossil = door_info[kDoorInfoPortType] == 3;
    const std::string com = "COM" + std::to_string(port);
    if (port < 1 || port > 8) {
      Finding("node " + digit + ": PCEDOOR.DA" + digit + " names COM port " +
              std::to_string(port) + ", not 1 to 8: the door cannot open it; correct the node's "
              "port in the BBS's setup");
      return;
    }
    const std::string variable = "PCEXPRESS_COM" + std::to_string(port);
    const std::optional<std::string> value = GetEnvironment(variable);
    const std::string line =
        value && !value->empty() ? *value : "/dev/ttyS" + std::to_string(port - 1);
    const std::string by = (fossil ? "FOSSIL " : "") + com + " is " + line;
    if (line == "stdio") {
      Info("node " + digit + ": " + by + ": the door talks on its standard input and output");
      return;
    }
    if (line.rfind("fd:", 0) == 0) {
      Info("node " + digit + ": " + by + ": a descriptor the BBS lends at each run");
      return;
    }
    const std::string origin = value ? variable + "=" + line : line + " (" + variable +
                                                                   " is not set)";
    const std::optional<EntryFacts> device = FactsOf(line);
    if (!device) {
      Finding("node " + digit + ": " + com + " is " + origin + ", which does not exist: set " +
              variable + " to the node's line (a tty, fd:N or stdio)");
    } else if (device->kind != EntryKind::kCharacterDevice) {
      Finding("node " + digit + ": " + com + " is " + origin + ", which is no terminal device: "
              "set " + variable + " to the node's line (a tty, fd:N or stdio)");
    } else if (!RunningAccountMayReadWrite(*device)) {
      Finding("node " + digit + ": " + com + " is " + origin + ", which this account may not "
              "read and write (mode " + Octal(device->mode) + ", group " +
              std::to_string(device->group) + "): add the BBS's account to that group");
    } else {
      Info("node " + digit + ": " + by);
    }
  }

  void CheckConferences() {
    const std::string path = ResolveDosPath(home_dir_ + "CONFER.CFG");
    const std::optional<EntryFacts> facts = FactsOf(path);
    if (!facts) {
      Finding("CONFER.CFG is not in the home: the bulletins find no upload directory; let the "
              "BBS write it, or correct PCEXPRESS");
      return;
    }
    SharedFile file;
    const OpenStatus status = file.OpenForLookup(path, ShareMode::kDenyWrite, kBbsFileAttempts);
    if (status == OpenStatus::kLocked) {
      Finding("CONFER.CFG stayed held by another program through the doors' attempts: look for "
              "a hung program (fuser " + path + ")");
      return;
    }
    if (status != OpenStatus::kOpened) {
      Finding("CONFER.CFG cannot be opened for reading and writing, so the doors take it as "
              "absent: give it write permission (chmod u+w " + path + ")");
      return;
    }
    const std::uint64_t size = file.Size();
    const std::uint64_t records = size / kConferenceRecordSize;
    if (records == 0) {
      Finding("CONFER.CFG holds " + std::to_string(size) + " bytes, not one whole " +
              std::to_string(kConferenceRecordSize) + "-byte record: let the BBS write it");
      return;
    }
    if (size % kConferenceRecordSize != 0) {
      Finding("CONFER.CFG ends in a part record (" + std::to_string(size) + " bytes): a bulletin "
              "of conference " + std::to_string(records + 1) + " ends in a run-time failure; "
              "let the BBS write it");
    }
    // Conferences by upload directory, so that one missing directory is said once.
    std::map<std::string, std::vector<int>> by_directory;
    std::map<std::string, std::string> dos_of;
    int used = 0;
    ConferenceRecord record;
    const int count = static_cast<int>(std::min<std::uint64_t>(records, kConferences));
    for (int n = 1; n <= count; ++n) {
      std::array<unsigned char, kConferenceRecordSize> bytes{};
      file.Read(bytes.data(), bytes.size());
      DecodeConferenceRecordInto(bytes, record);
      bool empty = record.conf_name.empty();
      for (const std::string& slot : record.conf_directory) empty = empty && slot.empty();
      if (empty) continue;  // a conference the BBS does not use
      ++used;
      const std::string label = "conference " + std::to_string(n) + " (" +
                                Readable(record.conf_name) + ")";
      if (record.upload_dir_slot >= kUploadSlots) {
        Finding(label + ": its upload slot " + std::to_string(record.upload_dir_slot) +
                " names no directory, so every upload counts as missing; correct it in the "
                "BBS's setup");
        continue;
      }
      const std::string& directory = record.conf_directory[record.upload_dir_slot];
      if (directory.empty()) {
        Finding(label + ": no upload directory in slot " + std::to_string(record.upload_dir_slot) +
                ", so every upload counts as missing; set it in the BBS's setup");
        continue;
      }
      by_directory[directory].push_back(n);
    }
    file.Close();
    for (const auto& [directory, conferences] : by_directory) {
      std::string which = conferences.size() == 1 ? "conference " : "conferences ";
      for (std::size_t i = 0; i < conferences.size(); ++i) {
        which += (i == 0 ? "" : ", ") + std::to_string(conferences[i]);
      }
      const std::string host = ResolveDosPath(directory);
      if (!IsDirectory(host)) {
        if (UnmappedDrive(directory, "the upload directory " + directory + " of " + which)) {
          continue;
        }
        Finding("the upload directory " + directory + " of " + which + " is " + host +
                ", which is not a directory: create it or correct it in the BBS's setup");
        continue;
      }
      const std::string playpen = ResolveDosPath(directory + "playpen");
      if (!IsDirectory(playpen)) {
        Finding("the upload directory " + directory + " of " + which + " has no playpen\\: "
                "VEXAPOST -C looks there for new uploads; create " + playpen +
                " or run VEXAPOST without -C");
        continue;
      }
      Info(which + ": uploads in " + directory + " (" + host + "), playpen\\ too");
    }
    Info("CONFER.CFG: " + std::to_string(records) + " records, " + std::to_string(used) +
         " conferences in use");
  }

  static std::string ColourSetting(std::uint16_t colour) {
    char code[8];
    std::snprintf(code, sizeof code, "@X0%X", colour & 15);
    return std::string(code) + " (" + std::string(kColourNames[colour & 15]) + ")";
  }

  void CheckSettings() {
    const std::string path = ResolveDosPath(request_.events_dir + "/VEXAPOST.INI");
    BulletinSettingsReader reader;
    const bool read = ReadFileInChunks(path, [&reader](std::string_view chunk) {
      reader.Feed(chunk);
      return !reader.Done();
    });
    if (!read) {
      Finding("VEXAPOST.INI is not in " + request_.events_dir + ": VEXAPOST run there leaves "
              "the bulletins empty; run it from the directory that holds VEXAPOST.INI "
              "(WorkingDirectory= in the service), or give vexarium check --events DIR");
      return;
    }
    const BulletinSettings settings = reader.Result();
    auto quoted = [](const std::string& text) { return "\"" + Readable(text) + "\""; };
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
    for (const auto& [which, colour] : colours) {
      if (colour != 0) continue;
      Finding("VEXAPOST.INI: the " + std::string(which) + " colour is black and does not show "
              "on a black screen (a setting line that is missing, or not @X00 to @X0F, gives "
              "black): give it a code from @X01 to @X0F");
    }
  }

  void CheckLog() {
    const std::string path = UploadLogPath(home_dir_);
    const Days days = TodayAndYesterday();
    std::uint64_t odd = 0;
    std::uint64_t first_odd = 0;
    std::uint64_t future = 0;
    std::string newest;
    const LogSummary scan = ScanUploadLog(path, [&](const LoggedRecord& record) {
      const Oddities oddities = FindOddities(record.bytes, record.date, record.conference);
      if (oddities.any()) {
        if (odd++ == 0) first_odd = record.number;
        return;
      }
      if (record.date > days.today) ++future;
      if (record.date > newest) newest = std::string(record.date);
    });
    switch (scan.access) {
      case LogAccess::kAbsent:
        Info(std::string(UploadLogName()) + ": none yet (the logger makes it at the first upload)");
        break;
      case LogAccess::kHeld:
        Finding(std::string(UploadLogName()) + " stayed held by another run through the doors' "
                "attempts: look for a hung program (fuser " + path + ")");
        break;
      case LogAccess::kRefused:
        Finding(std::string(UploadLogName()) + " cannot be opened for reading and writing: the "
                "logger cannot record uploads; give it write permission or make it a plain file (" +
                path + ")");
        break;
      case LogAccess::kDone:
        writable_.push_back(path);
        if (scan.rewrite != RewriteLeft::kNone) {
          Finding(std::string(UploadLogName()) + " holds a rewrite a run left cut short (" +
                  (scan.rewrite == RewriteLeft::kToFinish ? "complete: it will be finished"
                                                           : "unfinished: it will be undone") +
                  " by the next upload); the bulletins already list it as it will be; vexarium "
                  "repair settles it now");
        }
        if (scan.torn_bytes != 0) {
          Finding(std::string(UploadLogName()) + " ends in " + std::to_string(scan.torn_bytes) +
                  " bytes of a torn record: the doors fail on it (run-time error 100); run "
                  "vexarium repair");
        }
        if (odd != 0) {
          Finding(std::string(UploadLogName()) + ": " + std::to_string(odd) + " odd record" +
                  (odd == 1 ? "" : "s") + " (the first is record " + std::to_string(first_odd) +
                  "): see vexarium log; vexarium repair --drop-odd drops them");
        }
        if (future != 0) {
          Finding(std::string(UploadLogName()) + ": " + std::to_string(future) + " record" +
                  (future == 1 ? "" : "s") + " dated after today (" + days.today + "), the newest " +
                  newest + ": this machine's clock is behind or a node's is ahead; set the "
                  "clocks right (timedatectl)");
        }
        Info(std::string(UploadLogName()) + ": " + std::to_string(scan.records) + " records" +
             (newest.empty() ? std::string() : ", the newest dated " + newest) + "; today is " +
             days.today + " by this machine's clock");
        break;
    }
    if (FactsOf(UploadLogBackupPath(home_dir_))) {
      Finding(std::string(UploadLogBackupName()) + " stands beside the log: a run killed in the "
              "instant before its rename, or an older version, left it; nothing needs it: remove "
              "it");
    }
  }

  void CheckWritableFiles() {
    for (int n = 1; n <= kConferences; ++n) {
      for (const char* extension : {".ANS", ".ASC"}) {
        const std::string path =
            ResolveDosPath(home_dir_ + "VEXA-" + std::to_string(n) + extension);
        if (FactsOf(path)) writable_.push_back(path);
      }
    }
    const std::string activity = GetEnvironment("PCEXPRESS_LOG").value_or("");
    if (!activity.empty()) {
      if (FactsOf(activity)) {
        writable_.push_back(activity);
      } else {
        const std::size_t slash = activity.find_last_of('/');
        const std::string directory =
            slash == std::string::npos ? "." : slash == 0 ? "/" : activity.substr(0, slash);
        if (!IsDirectory(directory)) {
          Finding("PCEXPRESS_LOG=" + activity + " is in no existing directory: no run is "
                  "logged; create " + directory + " or correct PCEXPRESS_LOG");
        }
      }
    }
    for (const std::string& path : writable_) {
      const std::optional<EntryFacts> facts = FactsOf(path);
      if (!facts || reported_.count(path) != 0) continue;
      const bool others = (facts->mode & 002) != 0;
      if (shared_) {
        if (others || (facts->group == home_.group && (facts->mode & 020) != 0)) continue;
        Finding(path + " is not writable by group " + std::to_string(home_.group) + " (group " +
                std::to_string(facts->group) + ", mode " + Octal(facts->mode) +
                "): the other accounts' runs fail on it; chgrp " + std::to_string(home_.group) +
                " and chmod g+w it");
      } else {
        if (others || (facts->owner == home_.owner && (facts->mode & 0200) != 0)) continue;
        Finding(path + " is not writable by the home's owner, account " +
                std::to_string(home_.owner) + " (owner " + std::to_string(facts->owner) +
                ", mode " + Octal(facts->mode) + "): the doors fail on it; chown " +
                std::to_string(home_.owner) + " and chmod u+w it");
      }
    }
  }

  const CheckRequest& request_;
  std::vector<CheckLine> lines_;
  std::string home_dir_;
  std::string home_path_;
  EntryFacts home_;
  bool shared_ = false;
  std::set<char> checked_drives_;
  std::vector<std::string> writable_;  // host paths of files the doors write
  std::set<std::string> reported_;     // files whose fault is said already
};

}  // namespace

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

std::vector<CheckLine> CheckHome(const CheckRequest& request) {
  return HomeCheck(request).Run();
}

}  // namespace vexa::sysop
