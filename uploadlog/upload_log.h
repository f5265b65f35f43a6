// The upload log VEXALIST.DAT: a plain sequence of 26-byte records (upload_record.h), no header,
// no count, no end mark. The one exception is a rewrite in place cut short, which leaves its
// journal behind the records (log_rewrite.cc says how); every open sees it and deals with it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shared_file.h"
#include "uploadlog/date_stamps.h"
#include "uploadlog/log_journal.h"
#include "uploadlog/upload_record.h"

namespace vexa {

// The log's name in the BBS home directory, and the name a rewrite's new log takes for the
// instant before it is renamed over the log.
inline constexpr std::string_view kUploadLogName = "VEXALIST.DAT";
inline constexpr std::string_view kUploadLogBackupName = "VEXALIST.BAK";

inline constexpr int kUploadLogAttempts = 51;

// The activity log's note for a run whose log could not be locked at all.
inline constexpr std::string_view kNoLocksNote =
    "the home's file system gives no locks (NFS without its lock manager?): the log was not "
    "touched; vexarium check says what to set";

// What a recording needs to know of the log before it appends.
struct LogScan {
  bool duplicate = false;  // a record of the upload's FileName and Conference
  // Whether a record is dated the upload's day or the next: the log already belongs to the
  // upload's day (the next day's records are a clock ahead of ours), so the day has not changed.
  bool dated_today_or_later = false;
  // The first Date seen that sorts after the upload's day: a clock off somewhere.
  std::string later_date;
};

// What an open log holds behind its whole records.
enum class LogTail {
  kNone,
  kTorn,              // less than a record: reading it is run-time failure 100
  kRewriteToFinish,   // the complete journal of a rewrite in place: the log is to hold its records
  kRewriteToDiscard,  // a journal cut short while it was written: the log is what stands before it
};

// Per record of a rewrite's pass: keep it, drop it, or stop (the rewrite is not wanted after all).
enum class RewriteVerdict { kKeep, kDrop, kStop };

class UploadLog {
 public:
  // Opens the existing log for reading and writing in `mode`, with up to 51 attempts, for a run
  // that writes it: call SettleInterruptedRewrite before anything else.
  OpenStatus Open(const std::string& host_path, ShareMode mode);
  // The same for a run that only reads it (the bulletin maker): the records are read as an
  // interrupted rewrite will leave them, and nothing is ever written. In kDenyNone, a shared
  // lock, only read access is asked for (SharedFile::OpenToRead): an account that may only read
  // the log can read it.
  OpenStatus OpenForReading(const std::string& host_path, ShareMode mode);
  // Makes a new empty log; never empties one that exists.
  OpenStatus Create(const std::string& host_path, ShareMode mode);

  LogTail tail() const { return tail_; }
  // Whether an open or a creation of this log was refused because the home's file system gives
  // no locks: the run ends as with a log it cannot open, and says why.
  bool met_no_locks() const { return met_no_locks_; }
  // Brings a rewrite that an earlier run, of any account, left cut short to its end: finished
  // from its complete journal, or its unfinished journal cut away. Afterwards the log holds
  // whole records only (or a torn last one). Gives what it met.
  LogTail SettleInterruptedRewrite();

  // What stands behind the last sound record of a torn log, for the sysop's repair: the bytes
  // of the torn last record and the run of all-zero records right before them (a record no run
  // writes: a power cut leaves them where an older version's in-place rewrite cut the file and
  // the zeroed rest of the cut's block reached the disk before the cut). Nothing for any other.
  struct TornEnd {
    std::uint64_t at = 0;  // where the sound records end
    std::uint64_t zero_records = 0;
    std::uint64_t torn_bytes = 0;
  };
  // Finds them and, when `visit` is given, hands their bytes to it in order, in pieces.
  TornEnd TornTail(
      const std::function<void(const unsigned char* bytes, std::size_t size)>& visit = nullptr);
  // Cuts a torn log back to `end.at`, as TornTail gave it; the cut is flushed to the disk.
  void CutTornTail(const TornEnd& end);

  bool AtEnd() {
    if (torn_) return false;
    return records_end_ == UINT64_MAX
               ? file_.AtEnd()
               : file_.Position() >= records_end_ && then_end_ <= then_begin_;
  }
  // Reads the next record; fewer than 26 bytes left is run-time failure 100.
  UploadRecord ReadNext();
  // Hands every record from the current position to the end to `visit`, in order, read in
  // large blocks; stops early when `visit` returns false. A torn last record is run-time
  // failure 100, raised once every whole record before it has been visited.
  void ForEachRecord(const std::function<bool(const RecordView&)>& visit);
  // The same records a block at a time, for a caller that copies or scans them whole: `count`
  // (at least 1) contiguous 26-byte records at `records`, valid only during the call, exactly
  // the records ForEachRecord and ReadNext give, in order (a journal's pieces included). Stops
  // once `visit` returns false, positioned behind that block. A torn last record is run-time
  // failure 100, raised once every whole record before it has been handed on.
  void ForEachBlock(
      const std::function<bool(const unsigned char* records, std::size_t count)>& visit);
  // The duplicate scan of a recording over the whole log: stops at the first record of
  // `upload`'s FileName and Conference; otherwise tells whether a record is of `upload`'s day.
  LogScan ScanForUpload(const UploadRecord& upload);
  // Whether the log's last record is dated `today` or the day after; false for an empty log or
  // one whose last record is torn. Reads that one record.
  bool LastRecordDatedTodayOrTomorrow(std::string_view today);
  // Writes the record at the end of the log. A record that cannot be written whole is undone.
  void Append(const UploadRecord& record);
  // Flushes the log to the disk.
  void Sync() { file_.Sync(); }
  void Close();

  enum class RewriteResult { kDone, kGivenUp };
  // Rewrites the log to hold its records that `verdict` keeps, in their order, and then `append`
  // when given, so that both reach the log at once; the first record judged kStop ends the pass
  // (kGivenUp) with the log unchanged. The log keeps its identity: owner, group, mode, extended
  // attributes, every link and name. At every instant of a crash the log is the old one or the
  // new one, or holds the journal that the next open finishes (log_rewrite.cc). Afterwards the
  // log is open and positioned behind its last record. `backup_host_path` is the name a new log
  // has for the instant before it takes the log's place; whatever stands there is removed when
  // it can be, and never stands in the way.
  RewriteResult RewriteThroughBackup(
      const std::string& backup_host_path, ShareMode mode,
      const std::function<RewriteVerdict(const RecordView&)>& verdict,
      const std::optional<UploadRecord>& append = std::nullopt);

  // What a day change met that the sysop should hear of.
  struct DayCutNotes {
    std::string later_date;      // the first record dated after `upload`'s day: a clock off
    std::uint64_t cut_later = 0;  // records dated after that day, cut
  };
  // The day change as one rewrite: the records dated `yesterday` kept, `upload` behind them;
  // given up, the log unchanged, at a record of `upload`'s FileName and Conference or of
  // `upload`'s day or the next. The same rewrite as RewriteThroughBackup, its verdict in words.
  RewriteResult CutForNewDay(const std::string& backup_host_path, ShareMode mode,
                             const UploadRecord& upload, std::string_view yesterday,
                             DayCutNotes* notes);
  // A removal as one rewrite: every record of `upload`'s FileName and Conference dropped (its
  // Date is not looked at), the others kept. Gives the number dropped.
  std::uint64_t RemoveRecordsOf(const std::string& backup_host_path, ShareMode mode,
                                const UploadRecord& upload);

 private:
  template <typename Verdict>
  RewriteResult Rewrite(const std::string& backup_host_path, ShareMode mode, Verdict& verdict,
                        const std::optional<UploadRecord>& append);
  friend class LogRewrite;
  // Forgets what the last file held: `host_path`'s records are all of it until its tail is read.
  void StartOn(const std::string& host_path);
  OpenStatus OpenFor(const std::string& host_path, ShareMode mode, SharedFile::Use use);
  void ReadTail();
  bool JournalChecks();
  template <typename VisitBlock>
  void VisitBlocks(VisitBlock&& visit_block);
  template <typename Visit>
  void VisitRecords(Visit&& visit);
  unsigned char* Block();

  SharedFile file_;
  std::string path_;
  bool met_no_locks_ = false;
  bool torn_ = false;  // the bytes left are less than a record: the next read is failure 100
  LogTail tail_ = LogTail::kNone;
  // Where the records in force stand: the whole file, the records before a journal, or the
  // journal's own records (for a reader of an interrupted rewrite).
  std::uint64_t records_begin_ = 0;
  std::uint64_t records_end_ = UINT64_MAX;
  // The records read once those end, where there are two pieces: the rest of a MOVETAIL
  // journal's new log, which stands in the old (log_journal.h).
  std::uint64_t then_begin_ = 0;
  std::uint64_t then_end_ = 0;
  bool TakeNextPiece();
  // The journal behind the records, when tail_ names one.
  std::uint64_t journal_old_size_ = 0;
  std::uint64_t journal_records_at_ = 0;
  std::uint64_t journal_count_ = 0;
  std::uint64_t journal_hash_ = 0;
  JournalState journal_state_ = JournalState::kWriting;
  bool journal_earlier_ = false;  // laid out by an earlier version
  // A scan's read block, on a page boundary as the page cache's pages are.
  struct PageAlignedDelete {
    void operator()(unsigned char* block) const {
      ::operator delete[](block, std::align_val_t{kBlockAlignment});
    }
  };
  static constexpr std::size_t kBlockAlignment = 4096;
  std::unique_ptr<unsigned char[], PageAlignedDelete> block_;
};

}  // namespace vexa
