/*
 * Runs the programs under test as child processes in a throwaway BBS home and gives the tests
 * their exit code, time and captured output. A BbsHome writes the input files byte by byte; its
 * Launch builds arguments and environment, forks through ForkGate, and returns a RunningProgram
 * that must see the child end before Collect reads the capture files. Around that stand builders
 * and readers of the binary log, lines that play the caller (a socket pair or a pseudo-terminal),
 * and a lock held by a separate process. ForkGate's state is shared by the whole process, so that
 * no fork through it happens while a Step is alive.
 */
#include "tests/e2e/e2e_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vexa::e2e {
namespace {

std::string Stamp(const std::tm& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return text;
}

// Writes a length byte at `at` and the text after it, cut to `capacity`. The rest of the field
// keeps what the caller filled it with, so `bytes` must already span the whole field and
// `capacity` must fit in one byte.
void PutCounted(std::string& bytes, std::size_t at, std::size_t capacity, const std::string& text) {
  std::size_t length = std::min(text.size(), capacity);
  bytes[at] = static_cast<char>(length);
  for (std::size_t i = 0; i < length; ++i) bytes[at + 1 + i] = text[i];
}

// Low byte first, whatever the host's byte order: 500 (0x01F4) is stored as F4 01.
void PutWord(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

// Does nothing when the path is missing and ignores failures, so it can serve as cleanup. lstat
// keeps it from following a symbolic link: the link goes, its target stays.
void RemoveTree(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    // A test may have taken the directory's permissions away; without them its entries could not
    // be listed or removed.
    chmod(path.c_str(), 0755);
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") RemoveTree(path + "/" + name);
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// A file that is missing or cannot be opened reads as an empty string, the same as an empty file.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

std::string DaysAgo(int days) {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  t.tm_hour = 12;  // noon: no daylight-saving change can move the day
  t.tm_mday -= days;
  // mktime brings the day back into range: on 1 March, one day ago is tm_mday 0, which becomes the
  // last day of February.
  std::mktime(&t);
  return Stamp(t);
}
std::string Today() { return DaysAgo(0); }
std::string Yesterday() { return DaysAgo(1); }

// Finds the records that count as settled in a log that carries a journal, working out the layout
// independently from the sizes in its last 48 bytes. Gives nullopt for a plain log and for any
// trailer whose magic, state or sizes do not agree.
std::optional<JournalByHand> ReadJournalByHand(const std::string& log) {
  // A plain log is a whole number of 26-byte records. The smallest journal, of the earlier layout
  // over an empty log, is 26 + 26 + 48 = 100 bytes.
  if (log.size() % 26 == 0 || log.size() < 100) return std::nullopt;
  // Reads eight bytes, least significant first, by starting at the highest one.
  auto number = [&log](std::size_t at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(log[at + i]);
    return value;
  };
  JournalByHand found;
  // Trailer fields by offset: magic at 0, old size at 8, record count at 16, state at 32.
  const std::size_t trailer = log.size() - 48;
  found.magic = log.substr(trailer, 8);
  found.state = log.substr(trailer + 32, 8);
  found.old_size = number(trailer + 8);
  found.count = number(trailer + 16);
  const bool earlier = found.magic == "VEXAJRNL";
  if (!earlier && found.magic != "VEXAJRN2") return std::nullopt;
  const std::uint64_t s = found.old_size;
  // Earlier layout: the old log and room for one more record, a copy area of the same size, then
  // the trailer. With s = 52 the copy starts at 78, the trailer at 156, and the file is 204 bytes.
  std::uint64_t records_at = s + 26;
  std::uint64_t trailer_at = records_at + s + 26;
  if (!earlier) {
    // In the later layout the copy starts at the first multiple of 26 at or after a 64 KiB
    // boundary: for s = 0, 26 rounds up to 65536 and then to 65546 (2521 * 26).
    records_at = (records_at + 65535) / 65536 * 65536;
    records_at = (records_at + 25) / 26 * 26;
    // The trailer is then moved on until its 48 bytes fit within one 512-byte block and the file's
    // size is not a multiple of 26, which would make it pass for a plain log. For s = 0 it stays
    // at 65546 + 26 + 48 = 65620.
    trailer_at = records_at + s + 26 + 48;
    while (trailer_at % 512 > 464 || (trailer_at + 48) % 26 == 0) ++trailer_at;
  }
  // The sizes must account for the file exactly; this also rejects a trailer whose old size is not
  // whole records.
  if (s % 26 != 0 || trailer_at + 48 != log.size()) return std::nullopt;
  if (found.state == "WRITING ") {
    // The state tells which area to believe: the old log while the copy is being written, the
    // front of the file once the records are there, or the copy when it is complete.
    found.settled = log.substr(0, s);
  } else if (found.state == "FRONT   ") {
    found.settled = log.substr(0, found.count * 26);
  } else if (found.state == "COMPLETE") {
    found.settled = log.substr(records_at, found.count * 26);
  } else if (found.state == "MOVETAIL" && earlier) {
    // Here the records lie at the end of the front area, from `from` to s + 26, and their first
    // `front` bytes may have been overwritten by the move, so those come from the copy. With s =
    // 78 and count = 3, from is 26 and front is 52: 52 bytes are taken at 104 and the last 26 at
    // 78.
    const std::uint64_t from = s + 26 - found.count * 26;
    const std::uint64_t front = found.count * 26 > from ? found.count * 26 - from : 0;
    found.settled = log.substr(s + 26, front) + log.substr(from + front, s + 26 - from - front);
  } else {
    return std::nullopt;
  }
  return found;
}

// One 26-byte record: date length at 0, date at 1 to 10, conference at 11 and 12, name length at
// 13, name at 14 to 25. Short fields stay padded with spaces.
std::string LogRecord(const std::string& date, std::int16_t conference,
                      const std::string& file_name) {
  std::string bytes(26, ' ');
  PutCounted(bytes, 0, 10, date);
  PutWord(bytes, 11, static_cast<std::uint16_t>(conference));
  PutCounted(bytes, 13, 12, file_name);
  return bytes;
}

// A 718-byte record with ten directory fields of 67 bytes from offset 17, which end where the slot
// number stands (17 + 670 = 687).
std::string ConferenceRecordBytes(const std::string& name, const std::string& upload_dir,
                                  std::uint16_t slot) {
  std::string bytes(718, '\0');
  PutCounted(bytes, 0, 16, name);
  // Slot 3 puts the directory at 218. A slot of 10 or more is still stored as the number but has
  // no field, so no directory is written.
  if (slot < 10) PutCounted(bytes, 17 + 67 * slot, 66, upload_dir);
  PutWord(bytes, 687, slot);
  return bytes;
}

std::string DoorInfoBytes(const NodeFiles& node) {
  std::string bytes(1704, '\0');
  bytes[1306] = static_cast<char>(node.com_port);
  // CallerTest reads the same two bytes, 1317 and 1318, to see how far the program lowered the
  // minutes left.
  PutWord(bytes, 1317, static_cast<std::uint16_t>(node.minutes_left));
  bytes[1319] = node.ansi ? 1 : 0;
  bytes[1383] = node.local ? 1 : 0;
  bytes[1384] = static_cast<char>(node.port_type);
  return bytes;
}

// Four colour sequences as counted strings, 11 bytes apart: 1920, 1931, 1942 and 1953. The
// remaining bytes are zero.
std::string BbsConfigBytes() {
  std::string bytes(15211, '\0');
  const char* colors[] = {"\x1b[0;37m", "\x1b[1;34m", "\x1b[1;37m", "\x1b[0;34m"};
  for (int i = 0; i < 4; ++i) PutCounted(bytes, 1920 + 11 * i, 10, colors[i]);
  return bytes;
}

BbsHome::BbsHome() {
  // mkdtemp gives the directory to its owner alone, so before a run under another unprivileged
  // account a test has to open it up, or SetUpChild's chdir fails.
  char pattern[] = "/tmp/vexa-e2e-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  MakeDir("home");
  MakeDir("work");
  home_value_ = home() + "/";
}

BbsHome::~BbsHome() {
  // There is no current test when the home is destroyed outside a test body or fixture; it is then
  // removed. Non-fatal failures count as failed too.
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  if (info != nullptr && info->result()->Failed()) {
    std::cerr << "kept the BBS home of the failed test: " << root_ << "\n";
    return;
  }
  RemoveTree(root_);
}

void BbsHome::WriteFile(const std::string& relative, const std::string& bytes) const {
  std::ofstream out(Path(relative), std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + Path(relative));
}

std::string BbsHome::ReadFile(const std::string& relative) const { return ReadAll(Path(relative)); }

// lstat makes a dangling symbolic link count as existing.
bool BbsHome::Exists(const std::string& relative) const {
  struct stat info {};
  return lstat(Path(relative).c_str(), &info) == 0;
}

// Makes one level only, so the parent must exist. A name already there is accepted.
void BbsHome::MakeDir(const std::string& relative) const {
  if (mkdir(Path(relative).c_str(), 0755) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot make " + Path(relative));
  }
}

void BbsHome::Remove(const std::string& relative) const { RemoveTree(Path(relative)); }

void BbsHome::MakeOld(const std::string& relative) const {
  // Sets both access and modification time to kPast, on a link itself rather than its target, so
  // that any later write shows as a newer time.
  const timespec times[2] = {{kPast, 0}, {kPast, 0}};
  if (utimensat(AT_FDCWD, Path(relative).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot date " + Path(relative));
  }
}

std::vector<std::string> BbsHome::List(const std::string& relative) const {
  std::vector<std::string> names;
  if (DIR* dir = opendir(Path(relative).c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void BbsHome::WriteLog(const std::vector<std::string>& records) const {
  std::string bytes;
  for (const auto& r : records) bytes += r;
  WriteFile("home/VEXALIST.DAT", bytes);
}

// The node number is appended to the extension: node 0 gives PCEDOOR.DA0 and EXPRESS.CF0.
void BbsHome::WriteNodeFiles(int node, const NodeFiles& files) const {
  WriteFile("home/PCEDOOR.DA" + std::to_string(node), DoorInfoBytes(files));
  WriteFile("home/EXPRESS.CF" + std::to_string(node), BbsConfigBytes());
}

namespace {

// A cross build's programs run through its emulator ("qemu-aarch64", from
// CMAKE_CROSSCOMPILING_EMULATOR), looked for in the usual places since the runs' PATH is
// fixed; a native build's programs run as they are.
std::vector<std::string> EmulatorWords() {
  // Splits the setting at spaces and skips the empty words that repeated spaces would give.
  std::vector<std::string> words;
  std::string_view list = VEXA_TEST_EMULATOR;
  while (!list.empty()) {
    std::size_t end = list.find(' ');
    std::string word(list.substr(0, end));
    if (!word.empty()) words.push_back(word);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
  }
  // execve does not search PATH, so a bare name must become a path here. If no directory has it,
  // the name stays bare.
  if (!words.empty() && words[0].find('/') == std::string::npos) {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
      if (access((dir + words[0]).c_str(), X_OK) == 0) {
        words[0] = dir + words[0];
        break;
      }
    }
  }
  return words;
}

// The argument and environment arrays that execve takes, built before the fork.
class ExecVectors {
 public:
  ExecVectors(const std::string& program, const std::vector<std::string>& args,
              std::vector<std::string> env)
      : argv_text_(EmulatorWords()), env_text_(std::move(env)) {
    // With an emulator its words come first and the program becomes their argument.
    argv_text_.push_back(program);
    argv_text_.insert(argv_text_.end(), args.begin(), args.end());
    // The pointers are taken only once the strings are all in place: a later push_back could move
    // them and leave the pointers dangling.
    for (auto& a : argv_text_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    for (auto& e : env_text_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }
  // A copy's pointer arrays would still point into the strings of the object it was copied from.
  ExecVectors(const ExecVectors&) = delete;
  ExecVectors& operator=(const ExecVectors&) = delete;

  // Runs the program in place of the calling (forked) process; never returns.
  [[noreturn]] void Exec() const {
    execve(argv_[0], argv_.data(), envp_.data());
    // Reached only when execve fails. _exit skips the test process's exit handlers and buffered
    // output, which the child holds copies of.
    _exit(127);
  }

 private:
  std::vector<std::string> argv_text_;
  std::vector<std::string> env_text_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// The exit code of a wait status: the program's own, or 128 + the signal that ended it.
int ExitCode(int status) {
  // A run ended by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In the forked child, after the fork and before the exec: the descriptors, the signals, the
// limit, the umask, the account, then the work directory. A step that fails ends the child with
// 126 (its descriptors or directory) or 125 (its limit or account).
void SetUpChild(const ChildOptions& options, const char* out_path, const char* err_path,
                const char* work) {
  const int in = options.stdin_fd >= 0 ? options.stdin_fd : open("/dev/null", O_RDONLY);
  const int out = options.stdout_fd >= 0 ? options.stdout_fd
                                         : open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Standard error goes to its file even when standard output is a lent line. All three are opened
  // before the limit and the account change, so neither can stop them.
  const int err = open(err_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0) _exit(126);
  // dup2 leaves a descriptor that is already in place alone, close-on-exec flag and all.
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
  for (int fd = 0; fd <= 2; ++fd) fcntl(fd, F_SETFD, 0);
  // Nothing of the test may stay open in the program but what it is lent.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) _exit(126);
  // Must follow close_range, which has just marked these too. The numbers do not change, so a name
  // such as "fd:7" made in the parent holds in the program.
  for (int fd : options.inherit_fds) {
    if (fcntl(fd, F_SETFD, 0) != 0) _exit(126);
  }
  // Ignored signals and the blocked mask survive an exec, so without this the program would start
  // with whatever the test process had set.
  if (options.default_signals) {
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGPIPE);
    sigaddset(&signals, SIGXFSZ);
    if (sigprocmask(SIG_UNBLOCK, &signals, nullptr) != 0) _exit(126);
  }
  if (options.file_size_limit >= 0) {
    // Soft and hard limit are equal, so an unprivileged program cannot raise its own limit again.
    const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                       static_cast<rlim_t>(options.file_size_limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
  }
  if (options.umask_bits >= 0) umask(static_cast<mode_t>(options.umask_bits));
  // Groups go first, then the group, then the user: once setuid has given up root, the other two
  // calls would be refused.
  if (options.gid >= 0 || options.uid >= 0) {
    if (setgroups(0, nullptr) != 0) _exit(125);
  }
  if (options.gid >= 0 && setgid(static_cast<gid_t>(options.gid)) != 0) _exit(125);
  if (options.uid >= 0 && setuid(static_cast<uid_t>(options.uid)) != 0) _exit(125);
  // After the account change: the directory must be the new account's to enter.
  if (chdir(work) != 0) _exit(126);
}

// Whether the mode bits let `uid`:`gid` (no supplementary groups: the runs drop them) search
// every directory above `path` and run the file itself.
bool ModeLetsRun(const std::string& path, uid_t uid, gid_t gid) {
  auto permits = [&](const std::string& name) {
    struct stat info {};
    if (stat(name.c_str(), &info) != 0) return false;
    // As in the kernel, only the first class that matches counts: an owner without the execute bit
    // is refused even when others have it.
    if (info.st_uid == uid) return (info.st_mode & S_IXUSR) != 0;
    if (info.st_gid == gid) return (info.st_mode & S_IXGRP) != 0;
    return (info.st_mode & S_IXOTH) != 0;
  };
  // For "/a/b/prog" this checks "/a" and "/a/b"; the root directory itself is taken as open.
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (!permits(path.substr(0, slash))) return false;
  }
  return permits(path);
}

// Copies of programs that other accounts could not reach where they were built, in one
// directory of this test process that every account may enter; removed when the process ends.
class ReachableCopies {
 public:
  ~ReachableCopies() {
    // A forked child that runs exit handlers has its own copy of this object; the pid check keeps
    // it from deleting the directory the parent still uses.
    if (!dir_.empty() && getpid() == creator_) RemoveTree(dir_);
  }
  std::string CopyOf(const std::string& program) {
    // Held through the copying, so that two threads asking for the same program get one finished
    // copy.
    std::lock_guard<std::mutex> hold(mutex_);
    // One copy serves the whole process, so a program rebuilt or changed later is not copied
    // again.
    auto found = copies_.find(program);
    if (found != copies_.end()) return found->second;
    if (dir_.empty()) {
      char pattern[] = "/tmp/vexa-programs-XXXXXX";
      // mkdtemp's directory is private to its owner; 0755 lets the other accounts in.
      if (mkdtemp(pattern) == nullptr || chmod(pattern, 0755) != 0) {
        throw std::runtime_error("cannot make a directory for programs other accounts can run");
      }
      dir_ = pattern;
      creator_ = getpid();
    }
    // A directory of its own for each copy, so that the program keeps its own name.
    const std::string dir = dir_ + "/" + std::to_string(copies_.size());
    const std::string copy = dir + "/" + program.substr(program.rfind('/') + 1);
    std::error_code error;
    if (mkdir(dir.c_str(), 0755) != 0 || !std::filesystem::copy_file(program, copy, error) ||
        chmod(copy.c_str(), 0755) != 0) {
      throw std::runtime_error("cannot copy " + program + " to " + copy +
                               " for another account: " + error.message());
    }
    return copies_[program] = copy;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> copies_;
  std::string dir_;
  pid_t creator_ = -1;
};

}  // namespace

// Gives a path that the account can execute: the program's own where the mode bits allow it,
// otherwise a copy. A negative id stands for the harness's own.
std::string RunnablePath(const std::string& program, int uid, int gid) {
  const uid_t as_uid = uid >= 0 ? static_cast<uid_t>(uid) : geteuid();
  const gid_t as_gid = gid >= 0 ? static_cast<gid_t>(gid) : getegid();
  // Root is not held back by the directories' mode bits. A path that is not absolute is passed on
  // unchecked.
  if (as_uid == 0 || program.empty() || program[0] != '/') return program;
  std::error_code error;
  const std::string real = std::filesystem::canonical(program, error).string();
  // Both spellings are checked because stat follows a link to the file but not through the
  // directories that lead to its target.
  if (ModeLetsRun(program, as_uid, as_gid) && (error || ModeLetsRun(real, as_uid, as_gid))) {
    return program;
  }
  static ReachableCopies copies;
  return copies.CopyOf(error ? program : real);
}

// The program sees only these variables and nothing of the test process's own environment. Later
// sources win: the defaults, then the home, then SetEnv, then the options of this one run.
std::vector<std::string> BbsHome::ChildEnvironment(
    const std::map<std::string, std::string>& extra) const {
  std::map<std::string, std::string> variables = {
      {"PATH", "/usr/bin:/bin"}, {"HOME", root_}, {"TERM", "dumb"}};
  if (!unset_home_) variables["PCEXPRESS"] = home_value_;
  for (const auto& [name, value] : env_) variables[name] = value;
  for (const auto& [name, value] : extra) variables[name] = value;
  std::vector<std::string> env;
  for (const auto& [name, value] : variables) env.push_back(name + "=" + value);
  return env;
}

RunningProgram BbsHome::Launch(const std::string& program, const std::vector<std::string>& args,
                               const ChildOptions& options) const {
  // Everything the child needs is built before the fork: it only makes system calls.
  const ExecVectors exec(
      options.uid >= 0 ? RunnablePath(program, options.uid, options.gid) : program, args,
      ChildEnvironment(options.env));
  // A fresh number per launch keeps the capture files of concurrent runs apart.
  const std::string tag = std::to_string(++started_);
  std::string out_path = root_ + "/.out" + tag;
  std::string err_path = root_ + "/.err" + tag;
  const std::string work_dir = work();
  // Taken before the fork, so a run's time includes any wait at the gate.
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = ForkGate::Fork();
  if (pid == 0) {
    SetUpChild(options, out_path.c_str(), err_path.c_str(), work_dir.c_str());
    exec.Exec();
  }
  if (pid < 0) throw std::runtime_error("fork failed");
  return RunningProgram(pid, started, std::move(out_path), std::move(err_path));
}

RunResult BbsHome::Run(const std::string& program, const std::vector<std::string>& args,
                       int timeout_seconds) const {
  return Launch(program, args, ChildOptions{}).Wait(timeout_seconds);
}

std::vector<RunResult> BbsHome::RunConcurrently(
    const std::string& program, const std::vector<std::vector<std::string>>& arg_lists,
    int timeout_seconds) const {
  std::vector<Invocation> runs;
  for (const auto& args : arg_lists) runs.push_back({program, args});
  return RunTogether(runs, timeout_seconds);
}

// Starts all the runs, then waits for them against one common deadline. Results come in the order
// of `runs`, whichever ended first.
std::vector<RunResult> BbsHome::RunTogether(const std::vector<Invocation>& runs,
                                            int timeout_seconds) const {
  std::vector<RunningProgram> children;
  children.reserve(runs.size());
  for (const Invocation& run : runs) {
    children.push_back(Launch(run.program, run.args, ChildOptions{}));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  // Every child is watched at once, so that each run's time is its own.
  for (;;) {
    bool all_ended = true;
    // Ended() stands on the left so that it is called for each child in every round; the other way
    // round, the first one still running would hide the rest and their end times would come out
    // late.
    for (RunningProgram& child : children) all_ended = child.Ended() && all_ended;
    if (all_ended || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  std::vector<RunResult> results;
  for (std::size_t i = 0; i < children.size(); ++i) {
    // A child still running at the deadline is killed in WaitUntil and reported under its index
    // and program name.
    results.push_back(
        children[i].WaitUntil(deadline, "run " + std::to_string(i) + " (" + runs[i].program + ")"));
  }
  return results;
}

// The delay counts from just before the fork, so a very short one can strike before the program
// has been executed. The exit code is 137 if the kill struck, else the program's own.
RunResult BbsHome::RunKilledAfter(const std::string& program, const std::vector<std::string>& args,
                                  std::chrono::microseconds delay, int timeout_seconds) const {
  RunningProgram child = Launch(program, args, ChildOptions{});
  // Slept through rather than polled, so that the kill lands at the instant asked for; a run
  // that ended before is a zombie by then, and the kill does not touch its exit status.
  std::this_thread::sleep_until(child.started_ + delay);
  child.Kill();
  const auto deadline = child.started_ + delay + std::chrono::seconds(timeout_seconds);
  while (!child.Ended()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "a killed run did not end";
      return RunResult{};
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return child.Collect();
}

RunningProgram BbsHome::StartRun(const std::string& program, const std::vector<std::string>& args,
                                 const ChildOptions& options) const {
  return Launch(program, args, options);
}

RunResult BbsHome::RunWith(const std::string& program, const std::vector<std::string>& args,
                           const ChildOptions& options, int timeout_seconds) const {
  return Launch(program, args, options).Wait(timeout_seconds);
}

RunningProgram::RunningProgram(int pid, TimePoint started, std::string out_path,
                               std::string err_path)
    : pid_(pid),
      started_(started),
      out_path_(std::move(out_path)),
      err_path_(std::move(err_path)) {}

RunningProgram::RunningProgram(RunningProgram&& other) noexcept
    : pid_(other.pid_),
      status_(other.status_),
      ended_(other.ended_),
      started_(other.started_),
      ended_at_(other.ended_at_),
      out_path_(std::move(other.out_path_)),
      err_path_(std::move(other.err_path_)) {
  // The child now belongs to the new object; otherwise the old one's destructor would kill it.
  other.pid_ = -1;
}

// A run nobody waited for is killed and reaped, so no program outlives its handle.
RunningProgram::~RunningProgram() {
  if (pid_ < 0 || ended_) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, &status_, 0);
}

// Polls without blocking and reaps the child at most once. The end time is when the poll noticed
// it, so it is only as exact as the caller's polling interval.
bool RunningProgram::Ended() {
  if (!ended_ && pid_ >= 0 && waitpid(pid_, &status_, WNOHANG) == pid_) {
    ended_ = true;
    ended_at_ = std::chrono::steady_clock::now();
  }
  return ended_;
}

// Sends without a check, so it may only be called while pid_ is a child not yet reaped.
// RunKilledAfter does so before its first Ended().
void RunningProgram::Kill() const { kill(pid_, SIGKILL); }

void RunningProgram::Signal(int signal_number) const {
  // After reaping, the system may give the pid to an unrelated process, hence the check.
  if (pid_ >= 0 && !ended_) kill(pid_, signal_number);
}

RunResult RunningProgram::Wait(int timeout_seconds) {
  return WaitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds),
                   "the program");
}

RunResult RunningProgram::WaitUntil(TimePoint deadline, const std::string& what) {
  // The end is checked before the deadline, so a child that has finished is not reported even if
  // the deadline has passed.
  while (!Ended()) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      ended_ = true;
      ended_at_ = std::chrono::steady_clock::now();
      // The failure does not stop the test: the caller still gets a result, with the output up to
      // the kill.
      ADD_FAILURE() << what << " did not end in time and was killed";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return Collect();
}

// Valid only once the child has been reaped, and only once per run, because it deletes the capture
// files. When standard output was a lent descriptor there is no such file and `out` is empty.
RunResult RunningProgram::Collect() {
  RunResult result;
  result.exit_code = ExitCode(status_);
  result.seconds = std::chrono::duration<double>(ended_at_ - started_).count();
  result.out = ReadAll(out_path_);
  result.err = ReadAll(err_path_);
  unlink(out_path_.c_str());
  unlink(err_path_.c_str());
  return result;
}

// Counts matches that do not overlap: "aa" occurs once in "aaa". The needle must not be empty, as
// the search moves on by its length.
int CountOf(const std::string& haystack, const std::string& needle) {
  int count = 0;
  for (std::size_t pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

std::vector<std::string> WithSwitches(std::vector<std::string> args,
                                      const std::vector<std::string>& switches) {
  // Pads with empty arguments to nine, so that the switches start at the tenth: {"5", "foo.zip"}
  // with {"-C"} gives ten arguments. Any beyond nine in `args` would be cut.
  args.resize(9);
  args.insert(args.end(), switches.begin(), switches.end());
  return args;
}

std::string WithoutBells(std::string text) {
  std::erase(text, '\a');
  return text;
}

// Points ports 1 to 8 at a path that does not exist, so that a run which tries to open one fails
// instead of reaching the machine's hardware.
void NoRealPorts(BbsHome& bbs) {
  for (int port = 1; port <= 8; ++port) {
    bbs.SetEnv("PCEXPRESS_COM" + std::to_string(port), "/nonexistent/tty");
  }
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

std::string Foo(const std::string& date, int conference) {
  return LogRecord(date, static_cast<std::int16_t>(conference), "FOO     .ZIP");
}

// The name as the log holds it, in capitals and padded or cut to eight characters: "bar" becomes
// "BAR     .ZIP".
std::string Stored(const std::string& base) {
  std::string name;
  for (char c : base) name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  name.resize(8, ' ');
  return name + ".ZIP";
}

// An incomplete record at the end is dropped: 60 bytes give two records and leave out 8 bytes.
std::vector<std::string> Records(const std::string& log) {
  std::vector<std::string> records;
  for (std::size_t at = 0; at + 26 <= log.size(); at += 26) records.push_back(log.substr(at, 26));
  return records;
}
std::string DateOf(const std::string& record) { return record.substr(1, 10); }
int ConferenceOf(const std::string& record) {
  // Read as unsigned, so a record made with conference -1 comes back as 65535.
  return static_cast<unsigned char>(record[11]) | (static_cast<unsigned char>(record[12]) << 8);
}
std::string NameOf(const std::string& record) { return record.substr(14, 12); }

// Adds one name to both expected texts. The plain text has no colours, so there a missing name is
// told apart by lower case.
Bulletins& Bulletins::Name(const std::string& colour, const std::string& name, bool missing) {
  TakePlace();
  ansi_ += " " + colour + name;
  std::string plain = name;
  if (missing) {
    for (char& c : plain) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  plain_ += " " + plain;
  return *this;
}

// Uses up a position in the row without adding a name, which shifts where the next break falls.
Bulletins& Bulletins::Place() {
  TakePlace();
  return *this;
}

void Bulletins::TakePlace() {
  // The break comes before the seventh, thirteenth and so on, not after the sixth, so a list of
  // exactly six has none at its end.
  if (places_ != 0 && places_ % 6 == 0) {
    ansi_ += kReset;
    plain_ += "\r\n";
  }
  ++places_;
}

SocketLine::SocketLine() {
  int ends[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  caller_ = ends[0];
  // The test keeps this end open during the run, so the line does not drop when the program closes
  // its own copy.
  program_ = ends[1];
}

SocketLine::~SocketLine() {
  HangUp();
  if (program_ >= 0) close(program_);
}

ChildOptions SocketLine::LendTo(BbsHome& bbs) const {
  bbs.SetEnv("PCEXPRESS_COM1", "fd:" + std::to_string(program_));
  ChildOptions options;
  // The socket is close-on-exec; listing it here makes SetUpChild clear that flag in the child.
  options.inherit_fds = {program_};
  return options;
}

void SocketLine::HangUp() {
  if (caller_ >= 0) close(caller_);
  // Marks the end as closed, so that the destructor's call does not close a number that may have
  // been reused.
  caller_ = -1;
}

PtyLine::PtyLine() {
  // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal, whose
  // hang-up would send signals.
  caller_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(caller_, 0);
  EXPECT_EQ(grantpt(caller_), 0);
  EXPECT_EQ(unlockpt(caller_), 0);
  const char* slave = ptsname(caller_);
  EXPECT_NE(slave, nullptr);
  if (slave == nullptr) return;
  bbs_ = open(slave, O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_GE(bbs_, 0) << slave;
  termios settings{};
  EXPECT_EQ(tcgetattr(bbs_, &settings), 0);
  settings.c_cflag |= HUPCL;
  // From here on the values differ from a new Linux pty's, such as VMIN 1, VTIME 0 and VINTR 3, so
  // a program that puts back defaults instead of what it found shows up in SettingsDifference.
  settings.c_iflag |= IXON | ICRNL;
  settings.c_lflag |= ICANON | ECHO | ISIG;
  settings.c_cc[VMIN] = 3;
  settings.c_cc[VTIME] = 7;
  settings.c_cc[VINTR] = 2;
  cfsetspeed(&settings, B2400);
  EXPECT_EQ(tcsetattr(bbs_, TCSANOW, &settings), 0);
}

PtyLine::~PtyLine() {
  if (bbs_ >= 0) close(bbs_);
  if (caller_ >= 0) close(caller_);
}

ChildOptions PtyLine::LendAsStdio(BbsHome& bbs) const {
  bbs.SetEnv("PCEXPRESS_COM1", "stdio");
  ChildOptions options;
  options.stdin_fd = bbs_;
  options.stdout_fd = bbs_;
  return options;
}

ChildOptions PtyLine::LendAsFd(BbsHome& bbs) const {
  bbs.SetEnv("PCEXPRESS_COM1", "fd:" + std::to_string(bbs_));
  ChildOptions options;
  options.inherit_fds = {bbs_};
  return options;
}

// Settings belong to the terminal, not to a descriptor, so this shows what the program left
// behind.
termios PtyLine::Settings() const {
  termios settings{};
  EXPECT_EQ(tcgetattr(bbs_, &settings), 0);
  return settings;
}

// Status flags are shared with the descriptor lent to the program, so an O_NONBLOCK that it set
// and left is visible here.
int PtyLine::BbsFlags() const { return fcntl(bbs_, F_GETFL); }

// Stopping suspends output on the line as an XOFF from the caller would, until a call with false
// resumes it.
void PtyLine::StopOutput(bool stop) const { EXPECT_EQ(tcflow(bbs_, stop ? TCOOFF : TCOON), 0); }

// Names the fields that differ, for example "c_iflag, c_cc[6]"; an empty string means the settings
// are the same.
std::string SettingsDifference(const termios& before, const termios& after) {
  std::string differ;
  const auto note = [&differ](bool same, const std::string& field) {
    if (!same) differ += (differ.empty() ? "" : ", ") + field;
  };
  note(before.c_iflag == after.c_iflag, "c_iflag");
  note(before.c_oflag == after.c_oflag, "c_oflag");
  note(before.c_cflag == after.c_cflag, "c_cflag");
  note(before.c_lflag == after.c_lflag, "c_lflag");
  note(cfgetispeed(&before) == cfgetispeed(&after), "input speed");
  note(cfgetospeed(&before) == cfgetospeed(&after), "output speed");
  for (int i = 0; i < NCCS; ++i) {
    note(before.c_cc[i] == after.c_cc[i], "c_cc[" + std::to_string(i) + "]");
  }
  return differ;
}

namespace {

// `steps` counts the Step objects alive, and `fork_waiting` holds back new ones while a fork waits
// for that count to reach zero. Both are guarded by `mutex`.
struct GateState {
  std::mutex mutex;
  std::condition_variable changed;
  int steps = 0;
  bool fork_waiting = false;
};

GateState& Gate() {
  static GateState gate;
  return gate;
}

}  // namespace

ForkGate::Step::Step() {
  GateState& gate = Gate();
  std::unique_lock<std::mutex> lock(gate.mutex);
  // Giving way to a waiting fork keeps a stream of overlapping steps from delaying it for ever. A
  // thread that already holds a Step must not take another: with a fork waiting, each would wait
  // for the other.
  gate.changed.wait(lock, [&] { return !gate.fork_waiting; });
  ++gate.steps;
}

ForkGate::Step::~Step() {
  GateState& gate = Gate();
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    --gate.steps;
  }
  gate.changed.notify_all();
}

// Forks with no Step alive and the mutex held, so none can begin until the fork is done. The
// calling thread must not hold a Step itself, or it would wait for ever.
pid_t ForkGate::Fork() {
  GateState& gate = Gate();
  std::unique_lock<std::mutex> lock(gate.mutex);
  gate.fork_waiting = true;
  gate.changed.wait(lock, [&] { return gate.steps == 0; });
  const pid_t pid = fork();
  if (pid == 0) {
    lock.release();  // the child's copy of the gate is never used: it only execs
    return 0;
  }
  // Also done when the fork failed, so that steps can go on; the caller handles the negative pid.
  gate.fork_waiting = false;
  lock.unlock();
  gate.changed.notify_all();
  return pid;
}

ChildOptions AsAccount(int uid, int gid) {
  ChildOptions options;
  options.uid = uid;
  // Without a group of its own, the account gets the group with the same number as its user.
  options.gid = gid < 0 ? uid : gid;
  options.umask_bits = 022;
  return options;
}

HeldLock::HeldLock(const std::string& path, std::optional<std::chrono::milliseconds> hold_for) {
  Hold(path, hold_for, std::nullopt);
}

HeldLock::HeldLock(const std::string& path, SharedBy reader) { Hold(path, std::nullopt, reader); }

// Forks a process that takes the lock, reports through `ready`, and keeps the lock until `release`
// closes or the time is up. Returns once the lock is held, or records a failure if the holder
// ended first.
void HeldLock::Hold(const std::string& path, std::optional<std::chrono::milliseconds> hold_for,
                    std::optional<SharedBy> reader) {
  int ready[2];
  int release[2];
  EXPECT_EQ(pipe(ready), 0);
  EXPECT_EQ(pipe(release), 0);
  pid_ = fork();
  if (pid_ == 0) {
    // Nothing of the test stays open here, or a caller's hang-up would go unseen.
    for (int fd = 3; fd < 1024; ++fd) {
      // This also closes the child's copy of release[1]; with that open, the test's closing of its
      // own end would go unnoticed.
      if (fd != ready[1] && fd != release[0]) close(fd);
    }
    if (reader && (setgroups(0, nullptr) != 0 || setresgid(reader->uid, reader->uid, reader->uid) != 0 ||
                   setresuid(reader->uid, reader->uid, reader->uid) != 0)) {
      _exit(1);
    }
    int fd = open(path.c_str(), reader ? O_RDONLY : O_RDWR);
    // A reader opens read-only, as its account may lack write permission, and shares the lock. The
    // file must already exist.
    if (fd < 0 || flock(fd, reader ? LOCK_SH : LOCK_EX) != 0) _exit(1);
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(1);
    // Until the test drops the lock, or the time is up.
    pollfd dropped{release[0], POLLIN, 0};
    // Without a time limit, -1 makes poll wait until the pipe closes.
    const int timeout_ms = hold_for ? static_cast<int>(hold_for->count()) : -1;
    while (poll(&dropped, 1, timeout_ms) < 0 && errno == EINTR) {
    }
    // The lock goes with the process's last descriptor of the file.
    _exit(0);
  }
  // With this copy left open, the read below would block for ever if the holder ended without
  // reporting.
  close(ready[1]);
  close(release[0]);
  release_ = release[1];
  char c = 0;
  EXPECT_EQ(read(ready[0], &c, 1), 1) << "the lock holder did not start";
  close(ready[0]);
}

HeldLock::~HeldLock() {
  // Closing the pipe wakes the holder, and waiting for its end means the lock is free when the
  // destructor returns.
  close(release_);
  int status = 0;
  waitpid(pid_, &status, 0);
}

}  // namespace vexa::e2e
