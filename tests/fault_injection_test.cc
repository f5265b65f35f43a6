// Faults injected into every system call the programs' file work makes, one call at a time:
// a full disk, an I/O error, an interrupted call, a short read or write, a lock held elsewhere,
// a refused rename, chown or chmod. Each run either does its work exactly, or ends as the
// programs document it (an open that fails, a backup not created, a run-time failure with its
// code), and in every case the log on disk afterwards is the old one or the new one, never
// anything else, once the next opener has finished what a journal holds. No root needed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/dos_error.h"
#include "platform/system_calls.h"
#include "platform/testing/scoped_system_calls.h"
#include "platform/testing/scoped_temp_dir.h"
#include "platform/text_file.h"
#include "uploadlog/upload_log.h"

namespace vexa {
namespace {

enum class Kind { kFail, kInterrupt, kShort };

struct Injection {
  std::string call;  // the call to hit, empty for none
  int nth = 0;       // its nth use from the start of the scenario
  Kind kind = Kind::kFail;
  int err = 0;
  bool fired = false;
};

Injection g_injection;
std::map<std::string, int> g_uses;

// Counts a use of `call`; true when this use is the one to hit.
bool Hit(const char* call) {
  const int use = ++g_uses[call];
  if (g_injection.call == call && use == g_injection.nth) {
    g_injection.fired = true;
    return true;
  }
  return false;
}

// The call's outcome when hit: -1 with the injected errno (EINTR for an interruption).
int Refused() {
  errno = g_injection.kind == Kind::kInterrupt ? EINTR : g_injection.err;
  return -1;
}

const SystemCalls& Real() { return RealSystemCalls(); }

SystemCalls Injecting() {
  SystemCalls calls = Real();
  calls.open = [](const char* p, int f, mode_t m) {
    return Hit("open") ? Refused() : Real().open(p, f, m);
  };
  calls.close = [](int fd) {
    // Linux frees the descriptor even when close reports an error.
    const int result = Real().close(fd);
    return Hit("close") ? Refused() : result;
  };
  calls.read = [](int fd, void* d, size_t n) -> ssize_t {
    if (!Hit("read")) return Real().read(fd, d, n);
    if (g_injection.kind == Kind::kShort) return Real().read(fd, d, n > 1 ? n / 2 : n);
    return Refused();
  };
  calls.write = [](int fd, const void* d, size_t n) -> ssize_t {
    if (!Hit("write")) return Real().write(fd, d, n);
    if (g_injection.kind == Kind::kShort) return Real().write(fd, d, n > 1 ? n / 2 : n);
    return Refused();
  };
  calls.pread = [](int fd, void* d, size_t n, off_t o) -> ssize_t {
    if (!Hit("pread")) return Real().pread(fd, d, n, o);
    if (g_injection.kind == Kind::kShort) return Real().pread(fd, d, n > 1 ? n / 2 : n, o);
    return Refused();
  };
  calls.pwrite = [](int fd, const void* d, size_t n, off_t o) -> ssize_t {
    if (!Hit("pwrite")) return Real().pwrite(fd, d, n, o);
    if (g_injection.kind == Kind::kShort) return Real().pwrite(fd, d, n > 1 ? n / 2 : n, o);
    return Refused();
  };
  calls.ftruncate = [](int fd, off_t n) {
    return Hit("ftruncate") ? Refused() : Real().ftruncate(fd, n);
  };
  calls.fdatasync = [](int fd) { return Hit("fdatasync") ? Refused() : Real().fdatasync(fd); };
  calls.fsync = [](int fd) { return Hit("fsync") ? Refused() : Real().fsync(fd); };
  calls.flock = [](int fd, int op) { return Hit("flock") ? Refused() : Real().flock(fd, op); };
  calls.fstat = [](int fd, struct stat* st) {
    return Hit("fstat") ? Refused() : Real().fstat(fd, st);
  };
  calls.stat = [](const char* p, struct stat* st) {
    return Hit("stat") ? Refused() : Real().stat(p, st);
  };
  calls.lstat = [](const char* p, struct stat* st) {
    return Hit("lstat") ? Refused() : Real().lstat(p, st);
  };
  calls.fchown = [](int fd, uid_t u, gid_t g) {
    return Hit("fchown") ? Refused() : Real().fchown(fd, u, g);
  };
  calls.fchmod = [](int fd, mode_t m) { return Hit("fchmod") ? Refused() : Real().fchmod(fd, m); };
  calls.rename = [](const char* a, const char* b) {
    return Hit("rename") ? Refused() : Real().rename(a, b);
  };
  calls.unlink = [](const char* p) { return Hit("unlink") ? Refused() : Real().unlink(p); };
  calls.linkat = [](int a, const char* b, int c, const char* d, int f) {
    return Hit("linkat") ? Refused() : Real().linkat(a, b, c, d, f);
  };
  calls.flistxattr = [](int fd, char* names, size_t n) -> ssize_t {
    return Hit("flistxattr") ? Refused() : Real().flistxattr(fd, names, n);
  };
  calls.fsetxattr = [](int fd, const char* name, const void* v, size_t n, int f) {
    return Hit("fsetxattr") ? Refused() : Real().fsetxattr(fd, name, v, n, f);
  };
  return calls;
}

// The faults worth trying on each call, as the kernel can give them.
struct FaultKind {
  const char* name;
  Kind kind;
  int err;
  std::set<std::string> calls;
};
const std::set<std::string> kReadCalls = {"read", "pread"};
const std::set<std::string> kWriteCalls = {"write", "pwrite", "ftruncate", "fdatasync", "fsync"};
const std::vector<FaultKind> kFaults = {
    {"ENOSPC", Kind::kFail, ENOSPC, {"write", "pwrite", "ftruncate", "fdatasync", "fsync"}},
    {"EIO",
     Kind::kFail,
     EIO,
     {"open", "close", "read", "write", "pread", "pwrite", "ftruncate", "fdatasync", "fsync",
      "fstat", "rename", "unlink", "linkat", "flistxattr", "fsetxattr"}},
    {"EINTR",
     Kind::kInterrupt,
     0,
     {"open", "read", "write", "pread", "pwrite", "ftruncate", "fdatasync", "fsync", "flock"}},
    {"short", Kind::kShort, 0, {"read", "write", "pread", "pwrite"}},
    {"EWOULDBLOCK", Kind::kFail, EWOULDBLOCK, {"flock"}},
    {"EPERM", Kind::kFail, EPERM, {"rename", "fchown", "fchmod", "unlink", "linkat", "fsetxattr"}},
};

// The codes a run-time failure of this fault may carry: a full disk is 101; an I/O error is a
// device fault, of the call's direction where the call reads or writes (an open, stat or close
// serves a read or a write, so any of the three).
std::set<int> ExpectedCodes(const std::string& call, int err) {
  if (err == ENOSPC) return {kDiskWriteError};
  if (err == EIO) {
    if (kReadCalls.count(call)) return {kDeviceReadFault};
    if (kWriteCalls.count(call)) return {kDeviceWriteFault};
    return {kDeviceWriteFault, kDeviceReadFault, kHardwareFailure};
  }
  if (err == EPERM) return {5};
  return {};
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Record(const std::string& date, std::int16_t conference, const std::string& name) {
  unsigned char bytes[kUploadRecordSize];
  EncodeUploadRecord({date, conference, name}, bytes);
  return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

// How a scenario ended, when it did not throw.
enum class Ending { kDone, kNotOpened, kGivenUp };

struct Scenario {
  const char* name;
  std::string old_bytes;
  std::string new_bytes;
  bool second_name = false;  // a hard link beside the log: the rewrite goes in place
  std::function<Ending(const std::string& log, const std::string& backup)> run;
};

const UploadRecord kUpload{"2026-12-22", 5, "NEW     .ZIP"};

std::vector<Scenario> LogScenarios() {
  // Records of three days: the day before yesterday's go at the day change.
  std::string old;
  std::string kept;
  for (int i = 0; i < 3000; ++i) {
    const bool yesterday = i % 3 != 0;
    const std::string r = Record(yesterday ? "2026-12-21" : "2026-12-20",
                                 static_cast<std::int16_t>(1 + i % 7), "F" + std::to_string(i));
    old += r;
    if (yesterday) kept += r;
  }
  const std::string upload = Record(kUpload.date, kUpload.conference, kUpload.file_name);
  auto day_change = [](const std::string& log, const std::string& backup) {
    UploadLog file;
    if (file.Open(log, ShareMode::kDenyWrite) != OpenStatus::kOpened) return Ending::kNotOpened;
    file.SettleInterruptedRewrite();
    while (!file.AtEnd()) file.ReadNext();
    if (file.RewriteThroughBackup(
            backup, ShareMode::kDenyWrite,
            [](const RecordView& r) {
              return r.date() == "2026-12-21" ? RewriteVerdict::kKeep : RewriteVerdict::kDrop;
            },
            kUpload) != UploadLog::RewriteResult::kDone) {
      return Ending::kGivenUp;
    }
    file.Sync();
    file.Close();
    return Ending::kDone;
  };
  std::string removed;
  for (std::size_t at = 0; at < old.size(); at += kUploadRecordSize) {
    if (old.compare(at, kUploadRecordSize, Record("2026-12-20", 1, "F0")) != 0) {
      removed += old.substr(at, kUploadRecordSize);
    }
  }
  return {
      {"append", kept, kept + upload, false,
       [](const std::string& log, const std::string& /*backup*/) {
         UploadLog file;
         if (file.Open(log, ShareMode::kDenyWrite) != OpenStatus::kOpened) {
           return Ending::kNotOpened;
         }
         file.SettleInterruptedRewrite();
         while (!file.AtEnd()) file.ReadNext();
         file.Append(kUpload);
         file.Sync();
         file.Close();
         return Ending::kDone;
       }},
      {"day change by rename", old, kept + upload, false, day_change},
      {"day change in place", old, kept + upload, true, day_change},
      {"removal", old, removed, false,
       [](const std::string& log, const std::string& backup) {
         UploadLog file;
         if (file.Open(log, ShareMode::kDenyWrite) != OpenStatus::kOpened) {
           return Ending::kNotOpened;
         }
         file.SettleInterruptedRewrite();
         if (file.RewriteThroughBackup(backup, ShareMode::kDenyWrite, [](const RecordView& r) {
               return r.conference() == 1 && r.file_name() == "F0" ? RewriteVerdict::kDrop
                                                                   : RewriteVerdict::kKeep;
             }) != UploadLog::RewriteResult::kDone) {
           return Ending::kGivenUp;
         }
         file.Close();
         return Ending::kDone;
       }},
  };
}

class FaultInjectionTest : public ::testing::Test {
 protected:
  // Runs `body` with `injection` in force and counts every call it makes.
  template <typename Body>
  void RunInjected(const Injection& injection, Body body) {
    g_injection = injection;
    g_uses.clear();
    ScopedSystemCalls calls;
    Sys() = Injecting();
    body();
  }

  ScopedTempDir temp_{"fault_injection"};
  std::string dir_ = temp_.path();
};

TEST_F(FaultInjectionTest, EveryFaultInEveryLogOperationLosesNothing) {
  const std::string log = dir_ + "/VEXALIST.DAT";
  const std::string backup = dir_ + "/VEXALIST.BAK";
  const std::string second = dir_ + "/SECOND.DAT";
  int runs = 0;
  for (const Scenario& scenario : LogScenarios()) {
    auto fresh = [&] {
      std::filesystem::remove(log);
      std::filesystem::remove(second);
      std::filesystem::remove(backup);
      WriteBytes(log, scenario.old_bytes);
      if (scenario.second_name) {
        ASSERT_EQ(link(log.c_str(), second.c_str()), 0);
      }
    };
    // A clean run: it does the work, and says which calls it makes how often.
    fresh();
    std::map<std::string, int> uses;
    RunInjected({}, [&] {
      EXPECT_EQ(scenario.run(log, backup), Ending::kDone) << scenario.name;
      uses = g_uses;
    });
    ASSERT_TRUE(ReadBytes(log) == scenario.new_bytes) << scenario.name;

    for (const FaultKind& fault : kFaults) {
      for (const auto& [call, count] : uses) {
        if (!fault.calls.count(call)) continue;
        for (int nth = 1; nth <= count; ++nth) {
          SCOPED_TRACE(std::string(scenario.name) + ": " + fault.name + " on " + call + " use " +
                       std::to_string(nth) + " of " + std::to_string(count));
          fresh();
          ++runs;
          Ending ending = Ending::kDone;
          int code = -1;
          RunInjected({call, nth, fault.kind, fault.err}, [&] {
            try {
              ending = scenario.run(log, backup);
            } catch (const RunTimeFailure& failure) {
              code = failure.code();
            }
          });
          const bool recoverable = fault.kind != Kind::kFail || fault.err == EWOULDBLOCK ||
                                   (fault.err == EPERM && call != "unlink");
          if (recoverable) {
            // Interrupted, short, a lock refused once, a rename or chown refused: the work is
            // done all the same, the same way.
            EXPECT_EQ(code, -1);
            EXPECT_EQ(ending, Ending::kDone);
          } else if (code != -1) {
            EXPECT_TRUE(ExpectedCodes(call, fault.err).count(code)) << "code " << code;
          }
          // The next opener finishes what a journal holds; then the log is old or new.
          {
            UploadLog next;
            if (next.Open(log, ShareMode::kDenyWrite) == OpenStatus::kOpened) {
              next.SettleInterruptedRewrite();
            }
          }
          const std::string after = ReadBytes(log);
          const bool is_old = after == scenario.old_bytes;
          const bool is_new = after == scenario.new_bytes;
          EXPECT_TRUE(is_old || is_new) << "log of " << after.size() << " bytes";
          if (ending == Ending::kDone && code == -1) {
            EXPECT_TRUE(is_new) << "done, yet the log is not the new one";
          }
          if (ending != Ending::kDone) {
            EXPECT_TRUE(is_old);
          }
          if (scenario.second_name) {
            EXPECT_TRUE(ReadBytes(second) == after) << "the second name lost the log";
          }
          if (::testing::Test::HasFailure()) return;
        }
      }
    }
  }
  std::cout << "[ faults   ] " << runs << " runs with one fault each\n";
}

// A bulletin written while faults strike: whole old or whole new, or what a run ended by the
// failure had written (a beginning of the new one), never anything else.
TEST_F(FaultInjectionTest, EveryFaultInABulletinWriteLeavesOldNewOrItsBeginning) {
  const std::string path = dir_ + "/VEXA-1.ANS";
  const std::string old_bytes = "the old bulletin\r\n";
  std::string new_bytes;
  for (int i = 0; i < 9000; ++i) new_bytes += " \x1b[0;33mFILE" + std::to_string(i) + "\r\n";
  auto write_bulletin = [&] {
    TextFileWriter writer;
    if (!writer.Create(path)) return false;
    for (std::size_t at = 0; at < new_bytes.size(); at += 5000) {
      writer.Write(std::string_view(new_bytes).substr(at, 5000));
    }
    writer.Close();
    return true;
  };
  auto leftovers = [&] { return std::distance(std::filesystem::directory_iterator(dir_), {}) - 1; };
  WriteBytes(path, old_bytes);
  std::map<std::string, int> uses;
  RunInjected({}, [&] {
    EXPECT_TRUE(write_bulletin());
    uses = g_uses;
  });
  ASSERT_TRUE(ReadBytes(path) == new_bytes);
  for (const FaultKind& fault : kFaults) {
    for (const auto& [call, count] : uses) {
      if (!fault.calls.count(call)) continue;
      for (int nth = 1; nth <= count; ++nth) {
        SCOPED_TRACE(std::string(fault.name) + " on " + call + " use " + std::to_string(nth));
        WriteBytes(path, old_bytes);
        bool created = true;
        int code = -1;
        RunInjected({call, nth, fault.kind, fault.err}, [&] {
          try {
            created = write_bulletin();
          } catch (const RunTimeFailure& failure) {
            code = failure.code();
          }
        });
        const std::string after = ReadBytes(path);
        if (code == -1 && created) {
          EXPECT_TRUE(after == new_bytes) << after.size() << " bytes";
        } else if (code != -1) {
          EXPECT_TRUE(ExpectedCodes(call, fault.err).count(code)) << "code " << code;
          EXPECT_TRUE(after == old_bytes || new_bytes.compare(0, after.size(), after) == 0)
              << after.size() << " bytes";
        } else {
          EXPECT_EQ(after, old_bytes);  // not created: message 3, the old bulletin stays
        }
        EXPECT_EQ(leftovers(), 0) << "a new file was left beside the bulletin";
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// The settings file read under faults: its bytes exactly, or a run-time failure of reading.
TEST_F(FaultInjectionTest, EveryFaultInASettingsReadGivesItsBytesOrAReadFault) {
  const std::string path = dir_ + "/VEXAPOST.INI";
  std::string bytes;
  for (int i = 0; i < 20000; ++i) bytes += "Today=@X0E\r\n";
  WriteBytes(path, bytes);
  std::map<std::string, int> uses;
  RunInjected({}, [&] {
    std::string got;
    EXPECT_TRUE(ReadWholeFile(path, &got));
    uses = g_uses;
  });
  for (const FaultKind& fault : kFaults) {
    for (const auto& [call, count] : uses) {
      if (!fault.calls.count(call)) continue;
      for (int nth = 1; nth <= count; ++nth) {
        SCOPED_TRACE(std::string(fault.name) + " on " + call + " use " + std::to_string(nth));
        std::string got;
        bool opened = false;
        int code = -1;
        RunInjected({call, nth, fault.kind, fault.err}, [&] {
          try {
            opened = ReadWholeFile(path, &got);
          } catch (const RunTimeFailure& failure) {
            code = failure.code();
          }
        });
        if (code != -1) {
          EXPECT_TRUE(ExpectedCodes(call, fault.err).count(code)) << "code " << code;
        } else if (opened) {
          EXPECT_TRUE(got == bytes) << got.size() << " bytes";
        }
        if (fault.kind != Kind::kFail) {
          EXPECT_TRUE(opened && got == bytes);
        }
      }
    }
  }
}

// The clock goes through the table too: a test sets the date the programs' rules see.
TEST_F(FaultInjectionTest, DateStampsComeFromTheClockInTheTable) {
  Sys().time = [] { return static_cast<std::time_t>(1772323200); };  // 2026-03-01 00:00 UTC
  setenv("TZ", "UTC0", 1);
  tzset();
  const DateStamps stamps = ComputeDateStamps();
  EXPECT_EQ(stamps.today, "2026-03-01");
  EXPECT_EQ(stamps.yesterday, "2026-02-28");
}

}  // namespace
}  // namespace vexa
