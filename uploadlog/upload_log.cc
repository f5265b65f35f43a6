#include "uploadlog/upload_log.h"

#include <algorithm>
#include <cstring>

#include "platform/dos_error.h"
#include "uploadlog/log_blocks.h"
#include "uploadlog/log_journal.h"
#include "uploadlog/record_loads.h"

namespace vexa {
namespace {

using namespace record_loads;

// Whether a record of that place is of the log's day; a date after today is noted.
bool Note(DayPlace place, const unsigned char* record, LogScan& scan) {
  if ((place == DayPlace::kTomorrow || place == DayPlace::kLater) && scan.later_date.empty()) {
    scan.later_date = DayTest::DateOf(record);
  }
  return place == DayPlace::kToday || place == DayPlace::kTomorrow;
}

// The scan of one block: once a record of the upload's day has been seen, the dates are not
// looked at any more. Gives the number of records taken when it finds the upload.
std::optional<std::size_t> ScanBlock(const unsigned char* records, std::size_t count,
                                     const UploadMatch& upload, const DayTest& day, LogScan& scan) {
  std::size_t i = 0;
  for (; i < count && !scan.dated_today_or_later; ++i) {
    const unsigned char* record = records + i * kUploadRecordSize;
    if (upload.Matches(record)) return i + 1;
    scan.dated_today_or_later = Note(day.Place(record), record, scan);
  }
  for (; i < count; ++i) {
    if (upload.Matches(records + i * kUploadRecordSize)) return i + 1;
  }
  return std::nullopt;
}

}  // namespace

OpenStatus UploadLog::Open(const std::string& host_path, ShareMode mode) {
  return OpenFor(host_path, mode, SharedFile::Use::kWrite);
}

OpenStatus UploadLog::OpenForReading(const std::string& host_path, ShareMode mode) {
  const OpenStatus status = OpenFor(host_path, mode, SharedFile::Use::kRead);
  if (status != OpenStatus::kOpened) return status;
  // Read as the rewrite will leave it: its journal's records once they are all there (an earlier
  // version's MOVETAIL: the few it holds, then the old log's tail where it stands), the front's
  // once they stand there, else the records that stand before the journal.
  if (tail_ == LogTail::kRewriteToFinish && journal_state_ == JournalState::kMovesTail) {
    const TailMove move = TailMoveOf(journal_old_size_, journal_count_);
    records_begin_ = journal_records_at_;
    records_end_ = journal_records_at_ + move.front_bytes;
    then_begin_ = move.rest_at;
    then_end_ = journal_old_size_ + kUploadRecordSize;
    if (move.front_bytes == 0) TakeNextPiece();
  } else if (tail_ == LogTail::kRewriteToFinish && journal_state_ == JournalState::kFront) {
    records_end_ = journal_count_ * kUploadRecordSize;
  } else if (tail_ == LogTail::kRewriteToFinish) {
    records_begin_ = journal_records_at_;
    records_end_ = journal_records_at_ + journal_count_ * kUploadRecordSize;
  } else if (tail_ == LogTail::kRewriteToDiscard) {
    records_end_ = journal_old_size_;
  }
  file_.Seek(records_begin_);
  return status;
}

void UploadLog::StartOn(const std::string& host_path) {
  path_ = host_path;
  torn_ = false;
  tail_ = LogTail::kNone;
  records_begin_ = 0;
  records_end_ = UINT64_MAX;
  then_begin_ = then_end_ = 0;
}

OpenStatus UploadLog::OpenFor(const std::string& host_path, ShareMode mode, SharedFile::Use use) {
  StartOn(host_path);
  const OpenStatus status = use == SharedFile::Use::kRead && mode == ShareMode::kDenyNone
                                ? file_.OpenToRead(host_path, kUploadLogAttempts)
                                : file_.OpenExisting(host_path, mode, kUploadLogAttempts, use);
  if (status == OpenStatus::kOpened) ReadTail();
  if (status == OpenStatus::kNoLocks) met_no_locks_ = true;
  return status;
}

OpenStatus UploadLog::Create(const std::string& host_path, ShareMode mode) {
  StartOn(host_path);
  const OpenStatus status = file_.CreateNew(host_path, mode);
  if (status == OpenStatus::kNoLocks) met_no_locks_ = true;
  return status;
}

void UploadLog::Close() {
  file_.Close();
  tail_ = LogTail::kNone;
}

void UploadLog::ReadTail() {
  const std::uint64_t size = file_.Size();
  if (size % kUploadRecordSize == 0) return;
  tail_ = LogTail::kTorn;
  std::optional<JournalTrailer> trailer = ReadJournalTrailer(file_, size);
  if (trailer) {
    journal_old_size_ = trailer->old_size;
    journal_records_at_ = trailer->records_at();
    journal_count_ = trailer->records;
    journal_hash_ = trailer->hash;
    journal_state_ = trailer->state;
    journal_earlier_ = trailer->earlier;
    // A FRONT's records were on the disk before it was written; a journal's must be checked.
    const bool whole = trailer->state == JournalState::kFront ||
                       (trailer->state != JournalState::kWriting && JournalChecks());
    tail_ = whole ? LogTail::kRewriteToFinish : LogTail::kRewriteToDiscard;
  }
  // Whatever the tail was, the records are read from the start.
  file_.Seek(0);
}

// Whether the journal's records are the ones its trailer vouches for: a crash before they
// reached the disk leaves others.
bool UploadLog::JournalChecks() {
  JournalHash hash;
  std::uint64_t bytes = journal_count_ * kUploadRecordSize;
  file_.Seek(journal_records_at_);
  if (journal_state_ == JournalState::kMovesTail) {
    // The upload's record at S and the front's bytes behind it.
    bytes = kUploadRecordSize + TailMoveOf(journal_old_size_, journal_count_).front_bytes;
    file_.Seek(journal_old_size_);
  }
  for (std::uint64_t done = 0; done < bytes;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kLogBlockSize, bytes - done));
    if (file_.ReadUpTo(Block(), n) != n) return false;
    hash.Add(Block(), n);
    done += n;
  }
  return hash.Value() == journal_hash_;
}

// Moves a reader on to the second piece of the records in force, when there is one.
bool UploadLog::TakeNextPiece() {
  if (then_end_ <= then_begin_) return false;
  records_begin_ = then_begin_;
  records_end_ = then_end_;
  then_begin_ = then_end_ = 0;
  file_.Seek(records_begin_);
  return true;
}

unsigned char* UploadLog::Block() {
  // Not cleared first: every byte used is read into it.
  if (!block_) block_.reset(new (std::align_val_t{kBlockAlignment}) unsigned char[kLogBlockSize]);
  return block_.get();
}

UploadLog::TornEnd UploadLog::TornTail(
    const std::function<void(const unsigned char* bytes, std::size_t size)>& visit) {
  TornEnd end;
  if (tail_ != LogTail::kTorn) return end;
  const std::uint64_t size = file_.Size();
  const std::uint64_t position = file_.Position();
  end.torn_bytes = size % kUploadRecordSize;
  end.at = size - end.torn_bytes;
  // The zero records, read back from the torn bytes a block at a time.
  unsigned char* block = Block();
  for (bool zero = true; zero && end.at != 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kLogBlockSize, end.at));
    file_.Seek(end.at - n);
    file_.Read(block, n);
    for (std::size_t record = n; zero && record != 0; record -= kUploadRecordSize) {
      zero = std::all_of(block + record - kUploadRecordSize, block + record,
                         [](unsigned char b) { return b == 0; });
      if (zero) {
        end.at -= kUploadRecordSize;
        ++end.zero_records;
      }
    }
  }
  if (visit) {
    file_.Seek(end.at);
    for (std::uint64_t left = size - end.at; left != 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kLogBlockSize, left));
      file_.Read(block, n);
      visit(block, n);
      left -= n;
    }
  }
  file_.Seek(position);
  return end;
}

void UploadLog::CutTornTail(const TornEnd& end) {
  if (tail_ != LogTail::kTorn) return;
  file_.Truncate(end.at);
  file_.Sync();
  tail_ = LogTail::kNone;
  torn_ = false;
}

UploadRecord UploadLog::ReadNext() {
  if (torn_) throw RunTimeFailure(kReadPastEof, "read past the end of " + path_);
  if (file_.Position() >= records_end_) TakeNextPiece();
  if (file_.Position() + kUploadRecordSize > records_end_) {
    throw RunTimeFailure(kReadPastEof, "read past the end of " + path_);
  }
  unsigned char bytes[kUploadRecordSize];
  file_.Read(bytes, sizeof bytes);
  return DecodeUploadRecord(bytes);
}

void UploadLog::ForEachRecord(const std::function<bool(const RecordView&)>& visit) {
  VisitRecords(visit);
}

void UploadLog::ForEachBlock(
    const std::function<bool(const unsigned char* records, std::size_t count)>& visit) {
  VisitBlocks([&](const unsigned char* records, std::size_t count) {
    // A block of none is only the torn rest of a read: there is nothing to hand on.
    if (count == 0 || visit(records, count)) return std::optional<std::size_t>();
    return std::optional<std::size_t>(count);
  });
}

bool UploadLog::LastRecordDatedTodayOrTomorrow(std::string_view today) {
  const bool later = then_end_ > then_begin_;
  const std::uint64_t begin = later ? then_begin_ : records_begin_;
  const std::uint64_t size = std::min(file_.Size(), later ? then_end_ : records_end_);
  if (size < begin + kUploadRecordSize || (size - begin) % kUploadRecordSize != 0) {
    return false;
  }
  const std::uint64_t position = file_.Position();
  unsigned char last[kUploadRecordSize];
  file_.Seek(size - kUploadRecordSize);
  file_.Read(last, sizeof last);
  file_.Seek(position);
  const DayPlace place = DayTest(today).Place(last);
  return place == DayPlace::kToday || place == DayPlace::kTomorrow;
}

LogScan UploadLog::ScanForUpload(const UploadRecord& upload) {
  LogScan scan;
  const UploadMatch match(upload);
  const DayTest day(upload.date);
  VisitBlocks([&](const unsigned char* records, std::size_t count) {
    const std::optional<std::size_t> found = ScanBlock(records, count, match, day, scan);
    if (found) scan.duplicate = true;
    return found;
  });
  return scan;
}

void UploadLog::Append(const UploadRecord& record) {
  if (tail_ == LogTail::kRewriteToFinish || tail_ == LogTail::kRewriteToDiscard) {
    SettleInterruptedRewrite();
  }
  unsigned char bytes[kUploadRecordSize];
  EncodeUploadRecord(record, bytes);
  file_.Seek(file_.Size());
  file_.Write(bytes, sizeof bytes);
}

}  // namespace vexa
