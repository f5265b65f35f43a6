#include "uploadlog/upload_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/dos_error.h"
#include "platform/system_calls.h"
#include "platform/testing/scoped_system_calls.h"
#include "platform/testing/scoped_temp_dir.h"
#include "uploadlog/log_journal.h"
#include "uploadlog/testing/journal_bytes.h"
#include "uploadlog/testing/log_file_test.h"

namespace vexa {
namespace {

// A rewrite's verdict from a keep test.
template <typename Keep>
std::function<RewriteVerdict(const RecordView&)> Keeping(Keep keep) {
  return [keep](const RecordView& r) { return keep(r) ? RewriteVerdict::kKeep : RewriteVerdict::kDrop; };
}

TEST_F(UploadLogFileTest, RewriteKeepsPassingRecordsInOrderAndAppendsBehind) {
  std::vector<UploadRecord> records;
  for (int i = 0; i < 10000; ++i) {
    records.push_back({i % 3 == 0 ? "2026-12-21" : "2026-12-20", static_cast<std::int16_t>(i % 200),
                       "F" + std::to_string(i)});
  }
  Write(records);
  UploadLog log;
  ASSERT_EQ(log.Open(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
  ASSERT_EQ(log.RewriteThroughBackup(Backup(), ShareMode::kDenyWrite,
                                     Keeping([](const RecordView& r) { return r.date() == "2026-12-21"; })),
            UploadLog::RewriteResult::kDone);
  log.Append({"2026-12-22", 5, "NEW         "});
  log.Close();
  std::vector<UploadRecord> expected;
  for (const auto& r : records) {
    if (r.date == "2026-12-21") expected.push_back(r);
  }
  expected.push_back({"2026-12-22", 5, "NEW         "});
  EXPECT_EQ(Read(), expected);
  EXPECT_NE(access(Backup().c_str(), F_OK), 0);
}

TEST_F(UploadLogFileTest, RecordToAppendGoesBehindTheKeptRecordsInTheRewrite) {
  Write({{"2026-12-20", 1, "A"}, {"2026-12-21", 2, "B"}, {"2026-12-20", 3, "C"}});
  UploadLog log;
  ASSERT_EQ(log.Open(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
  ASSERT_EQ(log.RewriteThroughBackup(
                Backup(), ShareMode::kDenyWrite,
                Keeping([](const RecordView& r) { return r.date() == "2026-12-21"; }),
                UploadRecord{"2026-12-22", 5, "NEW         "}),
            UploadLog::RewriteResult::kDone);
  // Positioned behind the appended record.
  log.Append({"2026-12-22", 6, "NEXT        "});
  log.Close();
  EXPECT_EQ(Read(), (std::vector<UploadRecord>{{"2026-12-21", 2, "B"},
                                               {"2026-12-22", 5, "NEW         "},
                                               {"2026-12-22", 6, "NEXT        "}}));
  EXPECT_NE(access(Backup().c_str(), F_OK), 0);
}

TEST_F(UploadLogFileTest, RewriteThatKeepsNothingLeavesAnEmptyLog) {
  Write({{"2026-12-20", 1, "A"}, {"2026-12-21", 2, "B"}});
  UploadLog log;
  ASSERT_EQ(log.Open(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
  ASSERT_EQ(log.RewriteThroughBackup(Backup(), ShareMode::kDenyWrite,
                                     Keeping([](const RecordView&) { return false; })),
            UploadLog::RewriteResult::kDone);
  log.Close();
  struct stat info {};
  ASSERT_EQ(stat(Log().c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_NE(access(Backup().c_str(), F_OK), 0);
}

// Whatever stands at the backup's name (here a directory no account may remove) never stops a
// rewrite: it goes in place, and the directory stays.
TEST_F(UploadLogFileTest, BackupNameThatIsTakenSendsTheRewriteInPlace) {
  Write({{"2026-12-20", 1, "A"}, {"2026-12-21", 2, "B"}});
  ASSERT_EQ(mkdir(Backup().c_str(), 0755), 0);
  ASSERT_EQ(mkdir((Backup() + "/inside").c_str(), 0755), 0);
  struct stat before {};
  ASSERT_EQ(stat(Log().c_str(), &before), 0);
  UploadLog log;
  ASSERT_EQ(log.Open(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
  EXPECT_EQ(log.RewriteThroughBackup(Backup(), ShareMode::kDenyWrite,
                                     Keeping([](const RecordView& r) { return r.conference() == 2; })),
            UploadLog::RewriteResult::kDone);
  log.Close();
  struct stat after {};
  ASSERT_EQ(stat(Log().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(Read(), (std::vector<UploadRecord>{{"2026-12-21", 2, "B"}}));
  EXPECT_TRUE(std::filesystem::is_directory(Backup() + "/inside"));
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// Drops every record dated 2026-12-20 and appends one: the rewrite every case below makes.
// The log at `path` still `bytes` after its readers (none of them writes), then settled by a
// writer as `tail` says.
void ExpectUnreadThenSettled(const std::string& path, const std::string& bytes, LogTail tail) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes) << "a reader wrote";
  UploadLog writer;
  ASSERT_EQ(writer.Open(path, ShareMode::kDenyWrite), OpenStatus::kOpened);
  EXPECT_EQ(writer.SettleInterruptedRewrite(), tail);
  writer.Close();
}

void DropOldDay(const std::string& path, const std::string& backup) {
  UploadLog log;
  ASSERT_EQ(log.Open(path, ShareMode::kDenyWrite), OpenStatus::kOpened);
  ASSERT_EQ(log.RewriteThroughBackup(
                backup, ShareMode::kDenyWrite,
                Keeping([](const RecordView& r) { return r.date() != "2026-12-20"; }),
                UploadRecord{"2026-12-22", 9, "NEW         "}),
            UploadLog::RewriteResult::kDone);
  log.Close();
}

const std::vector<UploadRecord> kTwoDays = {{"2026-12-20", 1, "A"}, {"2026-12-21", 2, "B"}};
const std::vector<UploadRecord> kAfterDrop = {{"2026-12-21", 2, "B"},
                                              {"2026-12-22", 9, "NEW         "}};

// Another account's log keeps its owner, group and mode through a rewrite by rename, so that
// account can go on recording. Giving a file away takes root.
TEST_F(UploadLogFileTest, RewriteKeepsOwnerGroupAndMode) {
  Write(kTwoDays);
  ASSERT_EQ(chmod(Log().c_str(), 0664), 0);
  if (geteuid() != 0 || chown(Log().c_str(), 4242, 4343) != 0) {
    GTEST_SKIP() << "needs root to give the log to another account";
  }
  const struct stat before = StatOf(Log());
  DropOldDay(Log(), Backup());
  const struct stat after = StatOf(Log());
  EXPECT_EQ(after.st_uid, 4242u);
  EXPECT_EQ(after.st_gid, 4343u);
  EXPECT_EQ(after.st_mode & 07777, 0664u);
  EXPECT_NE(after.st_ino, before.st_ino);  // replaced whole, by the rename
  EXPECT_EQ(Read(), kAfterDrop);
  EXPECT_NE(access(Backup().c_str(), F_OK), 0);
}

// A log reached through a link, or with a second name, is rewritten in place through the
// journal: the link stays a link, every name sees the new log, and no journal is left, nor the
// whole new log an earlier rename-path run left at the backup's name.
TEST_F(UploadLogFileTest, LinkedLogIsRewrittenInPlace) {
  const std::string target = dir_ + "/elsewhere.dat";
  const std::string second = dir_ + "/second.dat";
  for (bool symbolic : {true, false}) {
    std::filesystem::remove(Log());
    std::filesystem::remove(target);
    std::filesystem::remove(second);
    Write(kTwoDays);
    if (symbolic) {
      ASSERT_EQ(rename(Log().c_str(), target.c_str()), 0);
      ASSERT_EQ(symlink("elsewhere.dat", Log().c_str()), 0);
    } else {
      ASSERT_EQ(::link(Log().c_str(), second.c_str()), 0);
    }
    const ino_t inode = StatOf(Log()).st_ino;
    std::ofstream(Backup(), std::ios::binary) << BytesOf(kAfterDrop);
    DropOldDay(Log(), Backup());
    struct stat entry {};
    ASSERT_EQ(lstat(Log().c_str(), &entry), 0);
    EXPECT_EQ(S_ISLNK(entry.st_mode), symbolic);
    EXPECT_EQ(StatOf(Log()).st_ino, inode) << symbolic;
    EXPECT_EQ(Read(), kAfterDrop) << symbolic;
    if (!symbolic) {
      EXPECT_EQ(StatOf(second).st_ino, inode);
    }
    EXPECT_NE(access(Backup().c_str(), F_OK), 0) << symbolic;
  }
}

// A rewrite in place cut short leaves its journal in the log. Any account's next writer brings
// the log to the new records when the journal is complete and checks, else back to the old
// ones; a reader reads the same records and changes no byte.
TEST_F(UploadLogFileTest, InterruptedRewriteIsSettledFromTheJournalInTheLog) {
  const std::vector<UploadRecord> old_records = {
      {"2026-12-21", 2, "B"}, {"2026-12-20", 1, "A"}, {"2026-12-21", 3, "C"}};
  const std::vector<UploadRecord> fresh = {
      {"2026-12-21", 2, "B"}, {"2026-12-21", 3, "C"}, {"2026-12-22", 9, "NEW         "}};
  struct Case {
    std::string what;
    std::string bytes;
    LogTail tail;
  };
  std::vector<Case> cases;
  // Today's layout and an earlier version's, which stands right behind the old records.
  for (const bool earlier : {false, true}) {
    const std::string layout = earlier ? "earlier version's: " : "";
    const std::size_t journal_at = JournalRecordsAt(3 * 26, earlier);
    std::string changed = WithJournal(old_records, fresh, true, 3, earlier);
    changed[journal_at + 5] ^= 1;  // a journal record that did not reach the disk
    std::string copied_halfway = WithJournal(old_records, fresh, true, 3, earlier);
    copied_halfway.replace(0, 26, copied_halfway.substr(journal_at, 26));
    copied_halfway.replace(26, 26, copied_halfway.substr(journal_at + 26, 26));
    std::string bad_trailer = WithJournal(old_records, fresh, true, 3, earlier);
    bad_trailer[bad_trailer.size() - 20] ^= 1;
    cases.push_back(
        {layout + "complete", WithJournal(old_records, fresh, true, 3, earlier), LogTail::kRewriteToFinish});
    cases.push_back({layout + "complete, copied halfway", copied_halfway, LogTail::kRewriteToFinish});
    cases.push_back({layout + "complete, a record changed", changed, LogTail::kRewriteToDiscard});
    cases.push_back({layout + "being written", WithJournal(old_records, fresh, false, 1, earlier),
                     LogTail::kRewriteToDiscard});
    cases.push_back({layout + "being written, nothing yet",
                     WithJournal(old_records, fresh, false, 0, earlier), LogTail::kRewriteToDiscard});
    cases.push_back({layout + "no trailer of ours: torn", bad_trailer, LogTail::kTorn});
  }
  // The new records at the front, marked so: only the cut is left, whatever stands behind them.
  cases.push_back({"front marked", WithFrontMark(fresh, 3 * 26), LogTail::kRewriteToFinish});
  cases.push_back({"front marked, old bytes behind it",
                   WithFrontMark(fresh, 3 * 26, BytesOf(old_records) + std::string(300, 'x')),
                   LogTail::kRewriteToFinish});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<UploadRecord>& settled =
        c.tail == LogTail::kRewriteToFinish ? fresh : old_records;
    std::ofstream(Log(), std::ios::binary | std::ios::trunc) << c.bytes;
    {
      UploadLog reader;
      ASSERT_EQ(reader.OpenForReading(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
      EXPECT_EQ(reader.tail(), c.tail);
      if (c.tail != LogTail::kTorn) {
        std::vector<UploadRecord> seen;
        reader.ForEachRecord([&](const RecordView& r) {
          seen.push_back(r.Decode());
          return true;
        });
        EXPECT_EQ(seen, settled);
      }
    }
    ExpectUnreadThenSettled(Log(), c.bytes, c.tail);
    if (c.tail != LogTail::kTorn) {
      EXPECT_EQ(Read(), settled);
    }
  }
}

// Where a journal stands, for every old size a log can have up to 20 MB: what a power cut needs of
// it. Its records start past every byte a cut to the new size (at most S + 26) or back to S may
// zero, in blocks up to 64 KiB; its trailer lies inside one 512-byte sector, past its records'
// room and past where an earlier version's trailer stood, and the file is never a whole number of
// records.
TEST(JournalLayoutTest, NoCutReachesAJournalAndItsTrailerIsOneSector) {
  for (std::uint64_t s = 0; s <= 20'000'000; s += kUploadRecordSize) {
    const std::uint64_t records_at = JournalRecordsAt(s);
    const std::uint64_t trailer_at = JournalTrailerAt(s);
    const std::uint64_t end = trailer_at + kJournalTrailerSize;
    const std::uint64_t farthest_cut = s + kUploadRecordSize;
    const std::uint64_t zeroed_to = (farthest_cut + 65535) / 65536 * 65536;
    ASSERT_GE(records_at, zeroed_to) << s;
    ASSERT_EQ(records_at % kUploadRecordSize, 0u) << s;
    ASSERT_GE(trailer_at, records_at + s + kUploadRecordSize) << s;
    ASSERT_GE(trailer_at, JournalTrailerAt(s, true) + kJournalTrailerSize) << s;
    ASSERT_EQ(trailer_at / 512, (end - 1) / 512) << s;
    ASSERT_NE(end % kUploadRecordSize, 0u) << s;
  }
}

// An earlier version's journal stands right behind the old records, where the cut that settles
// it may zero its block before the cut is on the disk: so before that cut, the settling marks the
// outcome (the front whole, or the journal unfinished) in today's trailer, beyond the cut's
// reach, and flushes it. Seen here by refusing the cut: the file then holds that mark, and it
// reads, and settles, as the outcome.
TEST_F(UploadLogFileTest, EarlierJournalIsMarkedBeyondTheCutBeforeItIsCut) {
  const std::vector<UploadRecord> old_records = {
      {"2026-12-21", 2, "B"}, {"2026-12-20", 1, "A"}, {"2026-12-21", 3, "C"}};
  const std::vector<UploadRecord> fresh = {
      {"2026-12-21", 2, "B"}, {"2026-12-21", 3, "C"}, {"2026-12-22", 9, "NEW         "}};
  struct Case {
    const char* what;
    std::string bytes;
    const char* mark;
    int syncs;  // the front's (when copied) and the mark's
    std::vector<UploadRecord> settled;
  };
  const Case cases[] = {
      {"complete", WithJournal(old_records, fresh, true, 3), "FRONT   ", 2, fresh},
      {"being written", WithJournal(old_records, fresh, false, 1), "WRITING ", 1, old_records},
      {"tail moved", WithTailMoveJournal(old_records, 2, fresh[2]), "FRONT   ", 2,
       {old_records[1], old_records[2], fresh[2]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(Log(), std::ios::binary | std::ios::trunc) << c.bytes;
    {
      ScopedSystemCalls calls;
      int syncs = 0;
      static int* synced;
      synced = &syncs;
      Sys().fdatasync = [](int fd) { return ++*synced, RealSystemCalls().fdatasync(fd); };
      Sys().ftruncate = [](int, off_t) { return errno = EIO, -1; };
      UploadLog writer;
      ASSERT_EQ(writer.Open(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
      EXPECT_THROW(writer.SettleInterruptedRewrite(), RunTimeFailure);
      EXPECT_EQ(syncs, c.syncs) << "the mark must be on the disk before the cut";
    }
    std::ifstream in(Log(), std::ios::binary);
    const std::string left(std::istreambuf_iterator<char>(in), {});
    ASSERT_EQ(left.size(), JournalTrailerAt(3 * 26) + kJournalTrailerSize);
    EXPECT_EQ(left.substr(left.size() - 48, 8), "VEXAJRN2");
    EXPECT_EQ(left.substr(left.size() - 16, 8), c.mark);
    {
      UploadLog reader;
      ASSERT_EQ(reader.OpenForReading(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
      std::vector<UploadRecord> seen;
      reader.ForEachRecord([&](const RecordView& r) {
        seen.push_back(r.Decode());
        return true;
      });
      EXPECT_EQ(seen, c.settled);
    }
    const bool front = std::string(c.mark) == "FRONT   ";
    ExpectUnreadThenSettled(Log(), left,
                            front ? LogTail::kRewriteToFinish : LogTail::kRewriteToDiscard);
    EXPECT_EQ(Read(), c.settled);
  }
}

// A journal that moves the old log's tail to its front: its new log is the journal's front
// records, then the old log's records where they stand, up to the upload's record at the old end.
// A copy cut short may have overwritten the front and the first of the tail: the records the
// journal holds for that are copied again from it. A changed byte of the journal is a journal
// that did not reach the disk: the old log stands, untouched before the journal was flushed.
TEST_F(UploadLogFileTest, InterruptedTailMoveIsSettledFromTheOldRecordsAndItsJournal) {
  const UploadRecord upload{"2026-12-22", 9, "NEW         "};
  const std::vector<UploadRecord> half = {
      {"2026-12-20", 1, "A"}, {"2026-12-20", 2, "B"}, {"2026-12-21", 3, "C"}, {"2026-12-21", 4, "D"}};
  const std::vector<UploadRecord> more_old = {{"2026-12-20", 1, "A"}, {"2026-12-20", 2, "B"},
                                              {"2026-12-20", 5, "E"}, {"2026-12-21", 3, "C"},
                                              {"2026-12-21", 4, "D"}};
  const std::vector<UploadRecord> fresh = {half[2], half[3], upload};
  // Two records kept and the upload: the third lands on C, the first record copied, which the
  // journal therefore holds (J = 26). With one old record more, J = 0.
  const std::string whole = WithTailMoveJournal(half, 2, upload);
  std::string copied = whole;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    unsigned char b[kUploadRecordSize];
    EncodeUploadRecord(fresh[i], b);
    copied.replace(i * kUploadRecordSize, kUploadRecordSize, reinterpret_cast<char*>(b), sizeof b);
  }
  std::string journal_changed = whole;
  journal_changed[4 * 26 + 26 + 3] ^= 1;
  std::string upload_changed = whole;
  upload_changed[4 * 26 + 3] ^= 1;
  struct Case {
    const char* what;
    std::string bytes;
    LogTail tail;
    std::vector<UploadRecord> settled;
  };
  const Case cases[] = {
      {"front records in the journal", whole, LogTail::kRewriteToFinish, fresh},
      {"copied over, the tail's first record too", copied, LogTail::kRewriteToFinish, fresh},
      {"nothing in the journal but the upload", WithTailMoveJournal(more_old, 2, upload),
       LogTail::kRewriteToFinish, fresh},
      {"nothing kept", WithTailMoveJournal(half, 0, upload), LogTail::kRewriteToFinish, {upload}},
      {"every record kept", WithTailMoveJournal(half, 4, upload), LogTail::kRewriteToFinish,
       {half[0], half[1], half[2], half[3], upload}},
      {"a journal record changed", journal_changed, LogTail::kRewriteToDiscard, half},
      {"the upload's record changed", upload_changed, LogTail::kRewriteToDiscard, half},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(Log(), std::ios::binary | std::ios::trunc) << c.bytes;
    {
      UploadLog reader;
      ASSERT_EQ(reader.OpenForReading(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
      EXPECT_EQ(reader.tail(), c.tail);
      std::vector<UploadRecord> seen;
      reader.ForEachRecord([&](const RecordView& r) {
        seen.push_back(r.Decode());
        return true;
      });
      EXPECT_EQ(seen, c.settled) << "in blocks";
    }
    {
      UploadLog reader;
      ASSERT_EQ(reader.OpenForReading(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
      EXPECT_EQ(reader.LastRecordDatedTodayOrTomorrow("2026-12-22"),
                c.settled.back().date == "2026-12-22");
      std::vector<UploadRecord> seen;
      while (!reader.AtEnd()) seen.push_back(reader.ReadNext());
      EXPECT_EQ(seen, c.settled) << "one by one";
    }
    ExpectUnreadThenSettled(Log(), c.bytes, c.tail);
    EXPECT_EQ(Read(), c.settled);
  }
}

// Runs a day change in place with a fault at each of its steps in turn.
class InPlaceFaultTest : public UploadLogFileTest {
 protected:
  void FailEveryStep(const std::vector<UploadRecord>& old_records) {
    std::vector<UploadRecord> fresh;
    for (const auto& r : old_records) {
      if (r.date == "2026-12-21") fresh.push_back(r);
    }
    fresh.push_back({"2026-12-22", 9, "NEW         "});
    static int countdown;
    static int failing_call;  // 0 pwrite, 1 fdatasync, 2 ftruncate
    ScopedSystemCalls calls;
    Sys().pwrite = [](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
      if (failing_call == 0 && --countdown == 0) return errno = EIO, -1;
      return RealSystemCalls().pwrite(fd, data, size, offset);
    };
    Sys().fdatasync = [](int fd) {
      if (failing_call == 1 && --countdown == 0) return errno = EIO, -1;
      return RealSystemCalls().fdatasync(fd);
    };
    Sys().ftruncate = [](int fd, off_t size) {
      if (failing_call == 2 && --countdown == 0) return errno = EIO, -1;
      return RealSystemCalls().ftruncate(fd, size);
    };
    int new_seen = 0;
    int old_seen = 0;
    for (failing_call = 0; failing_call < 3; ++failing_call) {
      for (int at = 1;; ++at) {
        SCOPED_TRACE(std::to_string(failing_call) + " call " + std::to_string(at));
        countdown = 1 << 30;
        Write(old_records);
        const std::string second = dir_ + "/second.dat";
        std::filesystem::remove(second);
        ASSERT_EQ(::link(Log().c_str(), second.c_str()), 0);
        UploadLog log;
        ASSERT_EQ(log.Open(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
        countdown = at;
        bool failed = false;
        try {
          log.RewriteThroughBackup(Backup(), ShareMode::kDenyWrite,
                                   Keeping([](const RecordView& r) { return r.date() == "2026-12-21"; }),
                                   UploadRecord{"2026-12-22", 9, "NEW         "});
        } catch (const RunTimeFailure&) {
          failed = true;
        }
        const bool reached = countdown <= 0;
        countdown = 1 << 30;
        log.Close();
        UploadLog next;
        ASSERT_EQ(next.Open(second, ShareMode::kDenyWrite), OpenStatus::kOpened);
        next.SettleInterruptedRewrite();
        next.Close();
        std::vector<UploadRecord> after;
        UploadLog reader;
        ASSERT_EQ(reader.Open(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
        while (!reader.AtEnd()) after.push_back(reader.ReadNext());
        EXPECT_TRUE(after == old_records || after == fresh);
        if (after == fresh) ++new_seen;
        if (after == old_records) ++old_seen;
        if (!reached) {
          EXPECT_FALSE(failed);
          EXPECT_EQ(after, fresh);
          break;
        }
        EXPECT_TRUE(failed);
      }
    }
    EXPECT_GT(new_seen, 0);
    EXPECT_GT(old_seen, 0);
  }
};

// The protocol run for real, in place (a second name keeps the log from a rename), with a
// fault at each of its writes, syncs and cuts in turn: the run fails, and what it leaves settles
// to the old records or the new, never anything else. For each way the kept records can lie:
// scattered, the log's tail (the usual day change; its copy to the front reaches into the tail,
// or not), a tail that stops short of the end or breaks off after many pieces.
TEST_F(InPlaceFaultTest, InPlaceRewriteFailingAtAnyStepSettlesToOldOrNew) {
  struct Layout {
    const char* what;
    bool (*kept)(int i);
  };
  const Layout layouts[] = {
      {"scattered", [](int i) { return i % 2 == 1; }},
      {"the tail, its first record in the journal", [](int i) { return i >= 25000; }},
      {"the tail, nothing in the journal", [](int i) { return i >= 26000; }},
      {"short of the end", [](int i) { return i >= 25000 && i != 49999; }},
      {"broken off", [](int i) { return i >= 5000 && i != 48000; }},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    std::vector<UploadRecord> old_records;
    for (int i = 0; i < 50000; ++i) {
      old_records.push_back({layout.kept(i) ? "2026-12-21" : "2026-12-20",
                             static_cast<std::int16_t>(i % 200), "F" + std::to_string(i)});
    }
    FailEveryStep(old_records);
  }
}

// A rewrite that gives up leaves the log as it was and no backup; the log can be read again
// from its start.
TEST_F(UploadLogFileTest, RewriteThatGivesUpChangesNothing) {
  const std::vector<UploadRecord> records = {
      {"2026-12-20", 1, "A"}, {"2026-12-21", 2, "B"}, {"2026-12-22", 3, "C"}};
  Write(records);
  UploadLog log;
  ASSERT_EQ(log.Open(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
  EXPECT_EQ(log.RewriteThroughBackup(Backup(), ShareMode::kDenyWrite,
                                     [](const RecordView& r) {
                                       return r.conference() == 3 ? RewriteVerdict::kStop
                                                                  : RewriteVerdict::kDrop;
                                     },
                                     UploadRecord{"2026-12-22", 9, "NEW"}),
            UploadLog::RewriteResult::kGivenUp);
  EXPECT_NE(access(Backup().c_str(), F_OK), 0);
  EXPECT_EQ(log.ReadNext(), records[0]);
  log.Close();
  EXPECT_EQ(Read(), records);
}
}  // namespace
}  // namespace vexa
