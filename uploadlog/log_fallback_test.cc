// The log on a file system that lacks what a local disk gives (network file systems): each
// missing call, swapped into the system-call table, sends the log down its fallback, and the
// fallback keeps the log's promises.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/system_calls.h"
#include "platform/testing/scoped_system_calls.h"
#include "platform/testing/scoped_temp_dir.h"
#include "uploadlog/upload_log.h"

namespace vexa {
namespace {

int g_refusal = 0;
int OpenWithoutUnnamedFiles(const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) return errno = g_refusal, -1;
  return RealSystemCalls().open(path, flags, mode);
}
int FlockRefused(int, int) { return errno = g_refusal, -1; }
int DirectorySyncRefused(int fd) {
  struct stat st;
  if (RealSystemCalls().fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) return errno = EINVAL, -1;
  return RealSystemCalls().fsync(fd);
}

class LogFallbackTest : public testing::Test {
 protected:
  std::string Log() const { return dir_ + "/VEXALIST.DAT"; }
  std::string Backup() const { return dir_ + "/VEXALIST.BAK"; }
  std::string Bytes() const {
    std::ifstream in(Log(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void WriteRecords(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
      unsigned char b[kUploadRecordSize];
      EncodeUploadRecord({i % 2 == 0 ? "2026-12-21" : "2026-12-20",
                          static_cast<std::int16_t>(1 + i % 200), "F" + std::to_string(i)},
                         b);
      bytes.append(reinterpret_cast<char*>(b), sizeof b);
    }
    std::ofstream(Log(), std::ios::binary | std::ios::trunc) << bytes;
  }
  // Keeps the records of 2026-12-21 and puts one behind them, as a day change does.
  void Rewrite() {
    UploadLog log;
    ASSERT_EQ(log.Open(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
    ASSERT_EQ(log.RewriteThroughBackup(
                  Backup(), ShareMode::kDenyWrite,
                  [](const RecordView& r) {
                    return r.date() == "2026-12-21" ? RewriteVerdict::kKeep : RewriteVerdict::kDrop;
                  },
                  UploadRecord{"2026-12-22", 7, "NEW         "}),
              UploadLog::RewriteResult::kDone);
    log.Close();
  }
  void ExpectRewritten(int count) {
    std::vector<UploadRecord> records;
    UploadLog log;
    ASSERT_EQ(log.Open(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
    while (!log.AtEnd()) records.push_back(log.ReadNext());
    ASSERT_EQ(records.size(), static_cast<std::size_t>((count + 1) / 2 + 1));
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
      EXPECT_EQ(records[i].file_name, "F" + std::to_string(2 * i));
    }
    EXPECT_EQ(records.back().file_name, "NEW         ");
    EXPECT_FALSE(std::filesystem::exists(Backup()));
  }
  ino_t Inode() const {
    struct stat st;
    return stat(Log().c_str(), &st) == 0 ? st.st_ino : 0;
  }
  ScopedTempDir temp_{"log_fallback"};
  std::string dir_ = temp_.path();
};

// No unnamed file (SMB, older NFS), no way to name it (linkat refused) or to give it the log's
// group (fchown refused): the rewrite goes in place, through its journal inside the log, and
// leaves exactly the new records in the log file itself.
TEST_F(LogFallbackTest, RewriteGoesInPlaceWhenTheNewLogCannotBeMadeNamedOrGivenAway) {
  struct Fault {
    const char* name;
    void (*inject)();
  };
  const Fault faults[] = {
      {"O_TMPFILE: EOPNOTSUPP", [] { g_refusal = EOPNOTSUPP; Sys().open = OpenWithoutUnnamedFiles; }},
      {"O_TMPFILE: EISDIR", [] { g_refusal = EISDIR; Sys().open = OpenWithoutUnnamedFiles; }},
      {"O_TMPFILE: EINVAL", [] { g_refusal = EINVAL; Sys().open = OpenWithoutUnnamedFiles; }},
      {"linkat refused",
       [] { Sys().linkat = [](int, const char*, int, const char*, int) { return errno = EPERM, -1; }; }},
      {"fchown refused", [] { Sys().fchown = [](int, uid_t, gid_t) { return errno = EPERM, -1; }; }},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    WriteRecords(5000);
    if (std::string(fault.name) == "fchown refused" && chown(Log().c_str(), -1, getgid() + 1) != 0) {
      std::cout << "fchown case left out: this account cannot give the log another group\n";
      continue;
    }
    const ino_t before = Inode();
    {
      ScopedSystemCalls calls;
      fault.inject();
      Rewrite();
    }
    EXPECT_EQ(Inode(), before);  // the log file itself, no new one renamed over it
    ExpectRewritten(5000);
    EXPECT_EQ(Bytes().size() % kUploadRecordSize, 0u);  // no journal left behind
  }
}

// Some network file systems have nothing to flush for a directory and say EINVAL: the rename
// stands, and neither a rewrite nor a removal of a leftover fails for it.
TEST_F(LogFallbackTest, DirectorySyncRefusedWithEinvalIsNoFailure) {
  WriteRecords(300);
  const ino_t before = Inode();
  ScopedSystemCalls calls;
  Sys().fsync = DirectorySyncRefused;
  Rewrite();
  EXPECT_NE(Inode(), before);  // renamed over, as on a local disk
  ExpectRewritten(300);
  std::ofstream(Backup()) << "a leftover";
  EXPECT_NO_THROW(RemoveFile(Backup()));
  EXPECT_FALSE(std::filesystem::exists(Backup()));
}

// Without locks (NFS whose lock manager does not answer) the log is never used: every open and
// the creation say kNoLocks, the log says it met no locks, and its bytes stay as they were.
TEST_F(LogFallbackTest, NoLocksMeansTheLogIsNeverUsed) {
  for (const int refusal : {ENOLCK, EOPNOTSUPP}) {
    SCOPED_TRACE(strerror(refusal));
    WriteRecords(10);
    const std::string bytes = Bytes();
    ScopedSystemCalls calls;
    g_refusal = refusal;
    Sys().flock = FlockRefused;
    {
      UploadLog log;
      EXPECT_FALSE(log.met_no_locks());
      EXPECT_EQ(log.Open(Log(), ShareMode::kDenyWrite), OpenStatus::kNoLocks);
      EXPECT_TRUE(log.met_no_locks());
    }
    {
      UploadLog log;
      EXPECT_EQ(log.OpenForReading(Log(), ShareMode::kDenyNone), OpenStatus::kNoLocks);
      EXPECT_TRUE(log.met_no_locks());
    }
    SharedFile file;
    EXPECT_EQ(file.OpenForLookup(Log(), ShareMode::kDenyWrite, 21), OpenStatus::kNoLocks);
    EXPECT_EQ(file.CreateUnnamedBeside(Log(), ShareMode::kDenyWrite), OpenStatus::kNoLocks);
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(Bytes(), bytes);

    std::filesystem::remove(Log());
    UploadLog fresh;
    EXPECT_EQ(fresh.Create(Log(), ShareMode::kDenyWrite), OpenStatus::kNoLocks);
    EXPECT_TRUE(fresh.met_no_locks());
    EXPECT_EQ(Bytes(), "");
  }
  // A lock refused for any other reason is no sign of a lockless file system.
  ScopedSystemCalls calls;
  g_refusal = EBADF;
  Sys().flock = FlockRefused;
  UploadLog log;
  EXPECT_EQ(log.Open(Log(), ShareMode::kDenyWrite), OpenStatus::kRefused);
  EXPECT_FALSE(log.met_no_locks());
}

}  // namespace
}  // namespace vexa
