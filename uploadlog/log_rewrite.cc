// The log's rewrite: the day change and a removal give each record a verdict, and the log is
// rewritten to hold the kept records (and the upload, when one goes in with the cut).
//
// Two ways, one promise: after a crash or a power cut at any instant, the log on the disk is the
// old log, the new log, or a log that the next open of any account that may write it brings to
// the new one; the bulletin maker reads each of them as that log without writing.
//
// What a power cut leaves is judged by this model of the disk: data reaches it only in 512-byte
// sectors; sectors not yet flushed in any order, each holding any of its versions since its file's
// last flush; a size change only with its data, after the metadata before it; a shrinking cut may
// zero the rest of its block before the cut itself is on the disk; a flush orders only its own
// file; fdatasync does not carry a changed owner, group, mode or attribute (fsync does); names
// (links, renames, removals) reach the disk in their order.
//
// By rename, when a new file can be the log in every way another account sees it (the log is one
// plain file, reached by no symbolic link, with one name; its owner, group, mode and extended
// attributes can all be given): the kept records go to a file without a name beside the log,
// which is given the log's identity and flushed with it (fsync), so that whatever name it has
// after a cut it is whole and every account may use it. It is named VEXALIST.BAK for the instant
// before it is renamed over the log (whatever stood at that name is removed first when it can be;
// when it cannot, or the name or the rename is refused, the rewrite goes in place), and the
// directory is flushed. A cut before the rename is on the disk leaves the old log (and perhaps a
// whole new file at VEXALIST.BAK, which the next rewrite removes); after it, the new log.
//
// In place, otherwise, with the journal kept in the log file itself (log_journal.h), so that
// whoever may write the log can finish it and no other file's owner, name or leftover is involved.
// With S the log's size before and R the journal's place, past the first 64 KiB boundary past
// S + 26:
//   1. The trailer "WRITING" with S goes behind the journal's room; the file grows past S.
//   2. The M kept records (and the upload) go to R, as the pass keeps them.
//   3. The trailer becomes "COMPLETE" with M and the journal's hash; flushed.
//   4. The M records are copied to the log's start; flushed.
//   5. The file is cut to 26M bytes.
// A cut in 1 to 3 (before that flush is done): the old records are untouched, and the journal on
// the disk is unfinished or fails its hash (its trailer's sector may be newer than its records'):
// the next writer cuts the file back to S, a reader reads the first S bytes. A cut in 4 or 5: the
// journal is whole on the disk (3's flush), whatever mixture of old and new sectors the front
// holds: the next writer does 4 and 5 again, a reader reads the journal's records. Step 5's cut
// (and a writer's cut back to S) may zero the rest of its block ahead of itself: those bytes lie
// before R, so no journal byte is ever zeroed, and a cut that is not on the disk yet leaves a
// journal that is finished again. After 5 is on the disk no journal is left to be found.
//
// The flushes, each one a power cut needs: 3's, since 4 overwrites the old records in place and
// unflushed sectors reach the disk in any order; 4's, since the cut frees the journal the new
// front was copied from, and a cut on the disk ahead of the front would leave neither. The cut
// itself needs none (a journal found again is finished again); the next append flushes it.
//
// An earlier version's journal (VEXAJRNL, log_journal.h) is settled as that version settled it.
#include <algorithm>
#include <cstring>

#include "platform/dos_error.h"
#include "uploadlog/log_blocks.h"
#include "uploadlog/log_journal.h"
#include "uploadlog/record_loads.h"
#include "uploadlog/upload_log.h"

namespace vexa {
namespace {

// Records gathered per write while rewriting: large writes, bounded memory.
constexpr std::size_t kChunkRecords = 40960;
constexpr std::size_t kChunkSize = kChunkRecords * kUploadRecordSize;

}  // namespace

// The journal of a rewrite in place, written behind the log's records.
class LogRewrite {
 public:
  LogRewrite(UploadLog& log, std::uint64_t old_size) : log_(log), old_size_(old_size) {}

  // Step 2, a piece at a time.
  void Write(const unsigned char* records, std::size_t size) {
    if (!started_) Start();
    // Written in the middle of the pass over the old records: their reader's place is kept.
    const std::uint64_t reading_at = log_.file_.Position();
    log_.file_.Seek(JournalRecordsAt(old_size_) + written_);
    log_.file_.Write(records, size);
    log_.file_.Seek(reading_at);
    hash_.Add(records, size);
    written_ += size;
  }

  // Steps 3 to 5.
  void Complete() {
    if (!started_) Start();
    const std::uint64_t count = written_ / kUploadRecordSize;
    WriteJournalTrailer(log_.file_,
                        JournalTrailer{old_size_, count, hash_.Value(), JournalState::kComplete});
    // The journal on the disk before the copy overwrites the old records (step 3).
    log_.file_.Sync();
    Apply(log_, JournalRecordsAt(old_size_), count, false, old_size_);
  }

  // Puts the log back as it was before step 1, as far as the disk lets it.
  void Undo() noexcept {
    if (!started_) return;
    try {
      log_.file_.Truncate(old_size_);
    } catch (const RunTimeFailure&) {
      // The unfinished journal stays; the next opener cuts it away.
    }
  }

  // Steps 4 and 5 for `count` journal records at `records_at`; `earlier`: an earlier version's
  // journal behind a log of `old_size` bytes.
  static void Apply(UploadLog& log, std::uint64_t records_at, std::uint64_t count, bool earlier,
                    std::uint64_t old_size) {
    const std::uint64_t bytes = count * kUploadRecordSize;
    Copy(log, records_at, 0, bytes);
    Finish(log, bytes, earlier, old_size);
  }
  // Steps 4 and 5 for an earlier version's MOVETAIL journal behind a log of `old_size` bytes.
  static void ApplyTailMove(UploadLog& log, std::uint64_t old_size, std::uint64_t count) {
    const TailMove move = TailMoveOf(old_size, count);
    Copy(log, JournalRecordsAt(old_size, true), 0, move.front_bytes);
    Copy(log, move.rest_at, move.front_bytes, move.new_size - move.front_bytes);
    Finish(log, move.new_size, true, old_size);
  }
  // Cuts an unfinished journal away, back to the log of `old_size` bytes before it; an earlier
  // version's is first marked unfinished where the cut cannot zero the mark.
  static void Discard(UploadLog& log, std::uint64_t old_size, bool earlier) {
    if (earlier) {
      WriteJournalTrailer(log.file_, JournalTrailer{old_size, 0, 0, JournalState::kWriting});
      log.file_.Sync();
    }
    // Not flushed: a cut that is not on the disk leaves the same unfinished journal.
    log.file_.Truncate(old_size);
  }

 private:
  // Step 1: from here on the file's size says a journal stands behind the records.
  void Start() {
    const std::uint64_t reading_at = log_.file_.Position();
    started_ = true;
    WriteJournalTrailer(log_.file_, JournalTrailer{old_size_, 0, 0, JournalState::kWriting});
    log_.file_.Seek(reading_at);
  }

  // Copies `bytes` of the file from `from` to `to`, in large pieces; the two never overlap.
  static void Copy(UploadLog& log, std::uint64_t from, std::uint64_t to, std::uint64_t bytes) {
    unsigned char* block = log.Block();
    for (std::uint64_t done = 0; done < bytes;) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, bytes - done));
      log.file_.Seek(from + done);
      ReadExactly(log, block, n);
      log.file_.Seek(to + done);
      log.file_.Write(block, n);
      done += n;
    }
  }

  // The bytes asked for and no more: the read-ahead of a small read would read on into the
  // journal's room, a hole the file system would have to map.
  static void ReadExactly(UploadLog& log, unsigned char* into, std::size_t n) {
    if (log.file_.ReadUpTo(into, n) != n) {
      throw RunTimeFailure(kReadPastEof, "read past the end of " + log.path_);
    }
  }

  // Step 4's flush and step 5.
  static void Finish(UploadLog& log, std::uint64_t new_size, bool earlier, std::uint64_t old_size) {
    // The new front on the disk before the cut frees what it was copied from (step 4).
    log.file_.Sync();
    if (earlier) {
      // An earlier version's journal stands where the cut may zero it: the front is marked
      // whole, on the disk, beyond the cut's reach first.
      WriteJournalTrailer(log.file_, JournalTrailer{old_size, new_size / kUploadRecordSize, 0,
                                                    JournalState::kFront});
      log.file_.Sync();
    }
    log.file_.Truncate(new_size);
  }

  UploadLog& log_;
  std::uint64_t old_size_;
  bool started_ = false;
  std::uint64_t written_ = 0;
  JournalHash hash_;
};

LogTail UploadLog::SettleInterruptedRewrite() {
  const LogTail met = tail_;
  if (met == LogTail::kRewriteToFinish && journal_state_ == JournalState::kMovesTail) {
    LogRewrite::ApplyTailMove(*this, journal_old_size_, journal_count_);
  } else if (met == LogTail::kRewriteToFinish && journal_state_ == JournalState::kFront) {
    // The front was on the disk before its mark: only the cut is left.
    file_.Truncate(journal_count_ * kUploadRecordSize);
  } else if (met == LogTail::kRewriteToFinish) {
    LogRewrite::Apply(*this, journal_records_at_, journal_count_, journal_earlier_,
                      journal_old_size_);
  } else if (met == LogTail::kRewriteToDiscard) {
    LogRewrite::Discard(*this, journal_old_size_, journal_earlier_);
  } else {
    return met;
  }
  tail_ = LogTail::kNone;
  records_begin_ = 0;
  records_end_ = UINT64_MAX;
  then_begin_ = then_end_ = 0;
  file_.Seek(0);
  return met;
}

UploadLog::RewriteResult UploadLog::RewriteThroughBackup(
    const std::string& backup_host_path, ShareMode mode,
    const std::function<RewriteVerdict(const RecordView&)>& verdict,
    const std::optional<UploadRecord>& append) {
  auto judge = [&verdict](const unsigned char* record) {
    return verdict(RecordView(RecordBytes(record, kUploadRecordSize)));
  };
  return Rewrite(backup_host_path, mode, judge, append);
}

namespace {

// The day change's verdict in a few loads a record: the common records (yesterday's, older
// days') never reach a text comparison.
class DayCut {
 public:
  DayCut(const UploadRecord& upload, std::string_view yesterday, UploadLog::DayCutNotes& notes)
      : upload_(upload), day_(upload.date), yesterday_(yesterday), notes_(notes) {}

  RewriteVerdict operator()(const unsigned char* record) {
    if (upload_.Matches(record)) return RewriteVerdict::kStop;
    if (yesterday_.Dates(record)) return RewriteVerdict::kKeep;
    switch (day_.Place(record)) {
      case record_loads::DayPlace::kToday:
      case record_loads::DayPlace::kTomorrow:
        return RewriteVerdict::kStop;
      case record_loads::DayPlace::kLater:
        if (notes_.later_date.empty()) notes_.later_date = record_loads::DayTest::DateOf(record);
        ++notes_.cut_later;
        return RewriteVerdict::kDrop;
      case record_loads::DayPlace::kEarlier:
        break;
    }
    return record_loads::DayTest::LongDate(record) &&
                   record_loads::DayTest::DateOf(record) == yesterday_.day()
               ? RewriteVerdict::kKeep
               : RewriteVerdict::kDrop;
  }

 private:
  record_loads::UploadMatch upload_;
  record_loads::DayTest day_;
  record_loads::DateWords yesterday_;
  UploadLog::DayCutNotes& notes_;
};

}  // namespace

UploadLog::RewriteResult UploadLog::CutForNewDay(const std::string& backup_host_path,
                                                 ShareMode mode, const UploadRecord& upload,
                                                 std::string_view yesterday, DayCutNotes* notes) {
  DayCutNotes seen;
  DayCut verdict(upload, yesterday, seen);
  const RewriteResult result = Rewrite(backup_host_path, mode, verdict, upload);
  if (result == RewriteResult::kDone && notes != nullptr) *notes = seen;
  return result;
}

namespace {

// A removal's verdict in two loads a record, as the duplicate scan's.
class Removal {
 public:
  explicit Removal(const UploadRecord& upload) : upload_(upload) {}
  RewriteVerdict operator()(const unsigned char* record) {
    if (!upload_.Matches(record)) return RewriteVerdict::kKeep;
    ++removed_;
    return RewriteVerdict::kDrop;
  }
  std::uint64_t removed() const { return removed_; }

 private:
  record_loads::UploadMatch upload_;
  std::uint64_t removed_ = 0;
};

}  // namespace

std::uint64_t UploadLog::RemoveRecordsOf(const std::string& backup_host_path, ShareMode mode,
                                         const UploadRecord& upload) {
  Removal verdict(upload);
  Rewrite(backup_host_path, mode, verdict, std::nullopt);
  return verdict.removed();
}

template <typename Verdict>
UploadLog::RewriteResult UploadLog::Rewrite(const std::string& backup_host_path, ShareMode mode,
                                            Verdict& verdict,
                                            const std::optional<UploadRecord>& append) {
  SettleInterruptedRewrite();
  const std::uint64_t old_size = file_.Size();

  SharedFile fresh;
  bool by_rename = false;
  if (!IsSymbolicLink(path_) && file_.Identity().links == 1 &&
      fresh.CreateUnnamedBeside(path_, mode) == OpenStatus::kOpened) {
    by_rename = fresh.TakeAttributesOf(file_);
  }
  if (!by_rename) fresh.Close();
  LogRewrite journal(*this, old_size);

  std::unique_ptr<unsigned char[], PageAlignedDelete> chunk(
      new (std::align_val_t{kBlockAlignment}) unsigned char[kChunkSize]);
  std::size_t used = 0;
  std::uint64_t fresh_written = 0;
  auto flush = [&] {
    if (used == 0) return;
    if (by_rename) {
      fresh.Seek(fresh_written);
      fresh.Write(chunk.get(), used);
      fresh_written += used;
    } else {
      journal.Write(chunk.get(), used);
    }
    used = 0;
  };
  // Copied unchanged, so bytes behind a short text survive too.
  auto put = [&](const unsigned char* record) {
    std::memcpy(chunk.get() + used, record, kUploadRecordSize);
    used += kUploadRecordSize;
    if (used == kChunkSize) flush();
  };

  bool given_up = false;
  try {
    // The pass reads the old records only, never the journal growing behind them.
    file_.Seek(0);
    records_end_ = old_size;
    torn_ = false;
    VisitBlocks([&](const unsigned char* records, std::size_t count) -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* record = records + i * kUploadRecordSize;
        switch (verdict(record)) {
          case RewriteVerdict::kKeep:
            put(record);
            break;
          case RewriteVerdict::kDrop:
            break;
          case RewriteVerdict::kStop:
            given_up = true;
            return i + 1;
        }
      }
      return std::nullopt;
    });
    records_end_ = UINT64_MAX;
    if (given_up) {
      journal.Undo();
      file_.Seek(0);
      return RewriteResult::kGivenUp;
    }
    if (append) {
      unsigned char bytes[kUploadRecordSize];
      EncodeUploadRecord(*append, bytes);
      put(bytes);
    }
    flush();
  } catch (const RunTimeFailure&) {
    // A torn log, a full disk: the log stays as it was.
    records_end_ = UINT64_MAX;
    journal.Undo();
    throw;
  }

  if (by_rename) {
    // Flushed with the log's identity before it takes the log's name (file_replacement.h).
    TryRemoveFile(backup_host_path);
    if (fresh.PutInPlace(backup_host_path, path_) == 0) {
      // The old log's descriptor now names a file nobody can reach; keep the new one, locked.
      file_.Close();
      file_ = std::move(fresh);
      file_.Seek(file_.Size());
      return RewriteResult::kDone;
    }
    // Refused: the new records go in place after all.
    try {
      for (std::uint64_t done = 0; done < fresh_written;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, fresh_written - done));
        fresh.Seek(done);
        fresh.Read(chunk.get(), n);
        journal.Write(chunk.get(), n);
        done += n;
      }
    } catch (const RunTimeFailure&) {
      journal.Undo();
      throw;
    }
  }
  chunk.reset();
  journal.Complete();
  // A rename path's new log that a crash left at the backup's name is of no use now.
  TryRemoveFile(backup_host_path);
  file_.Seek(file_.Size());
  return RewriteResult::kDone;
}

}  // namespace vexa
