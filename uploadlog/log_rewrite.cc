// The log's rewrite: the day change and a removal give each record a verdict, and the log is
// rewritten to hold the kept records (and the upload, when one goes in with the cut).
//
// Two ways, one promise: at every instant a crash leaves the old log, the new log, or a log that
// the next open of any account that may write it brings to the new one; the bulletin maker reads
// either state without writing.
//
// By rename, when a new file can be the log in every way another account sees it (the log is one
// plain file, reached by no symbolic link, with one name; its owner, group, mode and extended
// attributes can all be given): the kept records go to a file without a name beside the log,
// which is flushed (a crash before the rename leaves the old log whole), named VEXALIST.BAK for
// the instant before it is renamed over the log (whatever stood at that name is removed first
// when it can be; when it cannot, or the name or the rename is refused, the rewrite goes in
// place), and the directory is flushed.
//
// In place, otherwise, with the journal kept in the log file itself (log_journal.h), so that
// whoever may write the log can finish it and no other file's owner, name or leftover is involved.
// With S the log's size before:
//   1. The trailer "WRITING" with S goes to 2S + 52; the file is now 2S + 100 bytes.
//   2. The journal's bytes go behind the old records: the kept records from S + 26, as the pass
//      keeps them; or, when the kept records are the old log's last ones in one run and the
//      upload goes behind them (the day change's usual case), only the upload's record, at S,
//      and the few records whose copy would overwrite bytes still to be copied from.
//   3. The trailer becomes "COMPLETE" (or "MOVETAIL") with the count M and the journal's hash;
//      flushed, so the journal is whole on the disk before any record of the log is overwritten.
//   4. The M records are copied to the log's start; flushed, so they are on the disk before the
//      journal (or the old records) they came from is cut away. The copy never writes a byte it
//      has still to read: M <= S/26 + 1, and a MOVETAIL's records read from the old log stand
//      past the 26M bytes the copy writes.
//   5. The file is cut to 26M bytes.
// A crash in 1 to 3 leaves an unfinished journal: the next writer cuts the file back to S (the
// old log, untouched), a reader reads the first S bytes. A crash in 4 or 5 leaves a complete
// journal whose records check: the next writer does 4 and 5 again, a reader reads the new
// log's records where they stand (the journal's; a MOVETAIL's few, then the old log's tail).
// After 5 no journal is left to be found: none can outlive its rewrite.
//
// The flushes, each one a power cut needs: the journal's (3), since the copy overwrites records
// of the old log in place, which ext4's data=ordered does not order before the trailer (being the
// whole file's, it also puts on the disk whatever of a MOVETAIL's old tail a writer left
// unflushed, which that journal reads where it stands); the new front's (4), since the cut frees
// the blocks the journal (or the old records it was read from) stood in, and a cut on the disk
// ahead of the front would leave neither. Nothing else is flushed: the cut itself needs none (a
// journal found again is finished again).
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
  // `may_move_tail`: the kept records are not written while they form one run, so that a run
  // up to the log's end with the upload behind it needs almost no journal (MOVETAIL).
  LogRewrite(UploadLog& log, std::uint64_t old_size, bool may_move_tail)
      : log_(log), old_size_(old_size), moving_(may_move_tail) {}

  // Whether the kept record at `offset` of the old log is only noted, as part of the run that
  // may move; false once it cannot: the caller hands its bytes to Write.
  bool TakesKept(std::uint64_t offset) {
    if (!moving_) return false;
    if (run_end_ == kNoRun) {
      run_begin_ = offset;
    } else if (offset != run_end_) {
      WriteRun();
      return false;
    }
    run_end_ = offset + kUploadRecordSize;
    return true;
  }
  // The same for the upload's record: taken when the run reaches the old log's end.
  bool TakesUpload(const unsigned char* record) {
    if (!moving_) return false;
    if (run_end_ != kNoRun && run_end_ != old_size_) {
      WriteRun();
      return false;
    }
    std::memcpy(upload_, record, kUploadRecordSize);
    has_upload_ = true;
    return true;
  }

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
    if (moving_ && !has_upload_) WriteRun();
    if (moving_) return CompleteTailMove();
    if (!started_) Start();
    const std::uint64_t count = written_ / kUploadRecordSize;
    WriteJournalTrailer(log_.file_, JournalTrailer{old_size_, count, hash_.Value(), true});
    // The journal on the disk before the copy overwrites the old records (step 3).
    log_.file_.Sync();
    Apply(log_, JournalRecordsAt(old_size_), count);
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

  // Steps 4 and 5 for `count` journal records at `records_at`.
  static void Apply(UploadLog& log, std::uint64_t records_at, std::uint64_t count) {
    const std::uint64_t bytes = count * kUploadRecordSize;
    Copy(log, records_at, 0, bytes);
    Finish(log, bytes);
  }
  // Steps 4 and 5 for a MOVETAIL journal behind a log of `old_size` bytes.
  static void ApplyTailMove(UploadLog& log, std::uint64_t old_size, std::uint64_t count) {
    const TailMove move = TailMoveOf(old_size, count);
    Copy(log, JournalRecordsAt(old_size), 0, move.front_bytes);
    Copy(log, move.rest_at, move.front_bytes, move.new_size - move.front_bytes);
    Finish(log, move.new_size);
  }

 private:
  static constexpr std::uint64_t kNoRun = UINT64_MAX;

  // Step 1: from here on the file's size says a journal stands behind the records.
  void Start() {
    const std::uint64_t reading_at = log_.file_.Position();
    started_ = true;
    WriteJournalTrailer(log_.file_, JournalTrailer{old_size_, 0, 0, false});
    log_.file_.Seek(reading_at);
  }

  // The run noted so far becomes the journal's first records; the rest goes through Write.
  void WriteRun() {
    moving_ = false;
    if (run_end_ == kNoRun) return;
    const std::uint64_t reading_at = log_.file_.Position();
    std::unique_ptr<unsigned char[]> piece(new unsigned char[kChunkSize]);
    for (std::uint64_t at = run_begin_; at < run_end_;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, run_end_ - at));
      log_.file_.Seek(at);
      ReadExactly(log_, piece.get(), n);
      Write(piece.get(), n);
      at += n;
    }
    log_.file_.Seek(reading_at);
  }

  // Steps 2 to 5 of a MOVETAIL: the upload's record at S, the front's records that the copy would
  // overwrite at S + 26.
  void CompleteTailMove() {
    const std::uint64_t count =
        (run_end_ == kNoRun ? 0 : (run_end_ - run_begin_) / kUploadRecordSize) + 1;
    const TailMove move = TailMoveOf(old_size_, count);
    try {
      Start();
      log_.file_.Seek(old_size_);
      log_.file_.Write(upload_, kUploadRecordSize);
      hash_.Add(upload_, kUploadRecordSize);
      // Read behind the upload's record, which may be among them.
      Copy(log_, old_size_ + kUploadRecordSize - move.new_size, JournalRecordsAt(old_size_),
           move.front_bytes, &hash_);
    } catch (const RunTimeFailure&) {
      Undo();
      throw;
    }
    WriteJournalTrailer(log_.file_, JournalTrailer{old_size_, count, hash_.Value(), true, true});
    // The journal on the disk before the copy overwrites the old records (step 3).
    log_.file_.Sync();
    ApplyTailMove(log_, old_size_, count);
  }

  // Copies `bytes` of the file from `from` to `to`, in large pieces; the two never overlap.
  static void Copy(UploadLog& log, std::uint64_t from, std::uint64_t to, std::uint64_t bytes,
                   JournalHash* hash = nullptr) {
    unsigned char* block = log.Block();
    for (std::uint64_t done = 0; done < bytes;) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, bytes - done));
      log.file_.Seek(from + done);
      ReadExactly(log, block, n);
      log.file_.Seek(to + done);
      log.file_.Write(block, n);
      if (hash != nullptr) hash->Add(block, n);
      done += n;
    }
  }

  // The bytes asked for and no more: the read-ahead of a small read would read on into the
  // journal's room, most of it a hole the file system has to map (4 ms after the flush).
  static void ReadExactly(UploadLog& log, unsigned char* into, std::size_t n) {
    if (log.file_.ReadUpTo(into, n) != n) {
      throw RunTimeFailure(kReadPastEof, "read past the end of " + log.path_);
    }
  }

  // Steps 4's flush and 5.
  static void Finish(UploadLog& log, std::uint64_t new_size) {
    // The new front on the disk before the cut frees what it was copied from (step 4).
    log.file_.Sync();
    log.file_.Truncate(new_size);
  }

  UploadLog& log_;
  std::uint64_t old_size_;
  bool moving_;
  bool started_ = false;
  std::uint64_t written_ = 0;
  JournalHash hash_;
  std::uint64_t run_begin_ = 0;
  std::uint64_t run_end_ = kNoRun;
  bool has_upload_ = false;
  unsigned char upload_[kUploadRecordSize] = {};
};

LogTail UploadLog::SettleInterruptedRewrite() {
  const LogTail met = tail_;
  if (met == LogTail::kRewriteToFinish && journal_moves_tail_) {
    LogRewrite::ApplyTailMove(*this, journal_old_size_, journal_count_);
  } else if (met == LogTail::kRewriteToFinish) {
    LogRewrite::Apply(*this, journal_records_at_, journal_count_);
  } else if (met == LogTail::kRewriteToDiscard) {
    // Not flushed: a crash before the cut reaches the disk leaves the same unfinished journal.
    file_.Truncate(journal_old_size_);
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
  LogRewrite journal(*this, old_size, !by_rename && append.has_value());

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
    std::uint64_t block_at = 0;
    VisitBlocks([&](const unsigned char* records, std::size_t count) -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* record = records + i * kUploadRecordSize;
        switch (verdict(record)) {
          case RewriteVerdict::kKeep:
            if (!journal.TakesKept(block_at + i * kUploadRecordSize)) put(record);
            break;
          case RewriteVerdict::kDrop:
            break;
          case RewriteVerdict::kStop:
            given_up = true;
            return i + 1;
        }
      }
      block_at += count * kUploadRecordSize;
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
      if (!journal.TakesUpload(bytes)) put(bytes);
    }
    flush();
  } catch (const RunTimeFailure&) {
    // A torn log, a full disk: the log stays as it was.
    records_end_ = UINT64_MAX;
    journal.Undo();
    throw;
  }

  if (by_rename) {
    // On the disk before it takes the log's name: a crash leaves the old log or the new, whole.
    fresh.Sync();
    TryRemoveFile(backup_host_path);
    if (fresh.LinkAs(backup_host_path) == 0) {
      if (fresh.TryRenameTo(path_) == 0) {
        // The old log's descriptor now names a file nobody can reach; keep the new one, locked.
        file_.Close();
        file_ = std::move(fresh);
        file_.Seek(file_.Size());
        return RewriteResult::kDone;
      }
      TryRemoveFile(backup_host_path);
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
  file_.Seek(file_.Size());
  return RewriteResult::kDone;
}

}  // namespace vexa
