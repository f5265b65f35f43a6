#include "uploadlog/upload_log.h"

#include <algorithm>
#include <cstring>

#include "platform/dos_error.h"
#include "uploadlog/log_journal.h"

namespace vexa {
namespace {

constexpr std::size_t kDateCapacity = 10;
constexpr std::size_t kConference = 11;
constexpr std::size_t kNameLength = 13;
constexpr std::size_t kNameCapacity = 12;

std::uint64_t Load8(const unsigned char* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}
std::uint32_t Load4(const unsigned char* bytes) {
  std::uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// A date's length byte and its ten characters as two loads, to compare with a record's first
// eleven bytes.
struct DateWords {
  explicit DateWords(std::string_view day) {
    unsigned char bytes[1 + kDateCapacity] = {static_cast<unsigned char>(kDateCapacity)};
    std::memcpy(bytes + 1, day.data(), std::min(day.size(), kDateCapacity));
    front = Load8(bytes);
    back = Load4(bytes + 7);
    whole = day.size() == kDateCapacity;
  }
  bool Dates(const unsigned char* record) const {
    return whole && Load8(record) == front && Load4(record + 7) == back;
  }
  std::uint64_t front = 0;
  std::uint32_t back = 0;
  bool whole = false;
};

// Whether a record belongs to the log's day: dated today or, written by a node whose clock is
// ahead of ours, tomorrow. Only those two stamps count: a far-off or malformed date never keeps
// the log from its day change. The stamps of one day share their bytes, so the common answers
// take two loads.
class DayTest {
 public:
  explicit DayTest(std::string_view today)
      : today_(today), tomorrow_(DayAfter(today)), today_words_(today) {}
  // Notes in `later` the first date after today it meets.
  bool TodayOrTomorrow(const unsigned char* record, std::string& later) const {
    if (today_words_.Dates(record)) return true;
    // Compared as texts: a length byte past its field counts the field.
    const std::string_view date = RecordView(RecordBytes(record, kUploadRecordSize)).date();
    if (date <= today_) return date == today_;
    if (later.empty()) later = date;
    return date == tomorrow_;
  }

 private:
  std::string today_;
  std::string tomorrow_;
  DateWords today_words_;
};

bool SameUpload(const unsigned char* record, std::int16_t conference, std::string_view name) {
  const RecordView view(RecordBytes(record, kUploadRecordSize));
  return view.conference() == conference && view.file_name() == name;
}

// The scan of one block for an upload whose name fills its field, as the logger's always does:
// the bytes from the conference to the end of the name (offsets 11 to 25) in two loads. Once a
// record of the upload's day has been seen, the dates are not looked at any more. Gives the
// number of records taken when it finds the upload.
std::optional<std::size_t> ScanBlock(const unsigned char* records, std::size_t count,
                                     const unsigned char* wanted, const DayTest& day,
                                     LogScan& scan) {
  const std::uint64_t want_front = Load8(wanted + kConference);
  const std::uint64_t want_back = Load8(wanted + kUploadRecordSize - 8);
  const std::int16_t conference = RecordView(RecordBytes(wanted, kUploadRecordSize)).conference();
  const std::string_view name(reinterpret_cast<const char*>(wanted + kNameLength + 1),
                              kNameCapacity);
  auto duplicate = [&](const unsigned char* record) {
    return (Load8(record + kConference) == want_front &&
            Load8(record + kUploadRecordSize - 8) == want_back) ||
           // A length byte past the field counts the field: compared by the texts.
           (record[kNameLength] > kNameCapacity && SameUpload(record, conference, name));
  };
  std::size_t i = 0;
  for (; i < count && !scan.dated_today_or_later; ++i) {
    const unsigned char* record = records + i * kUploadRecordSize;
    if (duplicate(record)) return i + 1;
    scan.dated_today_or_later = day.TodayOrTomorrow(record, scan.later_date);
  }
  for (; i < count; ++i) {
    if (duplicate(records + i * kUploadRecordSize)) return i + 1;
  }
  return std::nullopt;
}

// Records read per system call by a scan of the whole log: 1 MiB and a little. 40,960 records
// are 260 pages exactly, so that every block read starts and ends on a page of the page cache.
constexpr std::size_t kBlockRecords = 40960;
constexpr std::size_t kBlockSize = kBlockRecords * kUploadRecordSize;

}  // namespace

OpenStatus UploadLog::Open(const std::string& host_path, ShareMode mode) {
  return OpenFor(host_path, mode, SharedFile::Use::kWrite);
}

OpenStatus UploadLog::OpenForReading(const std::string& host_path, ShareMode mode) {
  const OpenStatus status = OpenFor(host_path, mode, SharedFile::Use::kRead);
  if (status != OpenStatus::kOpened) return status;
  // Read as the rewrite will leave it: its journal's records once they are all there, else the
  // records that stand before the journal.
  if (tail_ == LogTail::kRewriteToFinish) {
    records_begin_ = journal_records_at_;
    records_end_ = journal_records_at_ + journal_count_ * kUploadRecordSize;
  } else if (tail_ == LogTail::kRewriteToDiscard) {
    records_end_ = journal_old_size_;
  }
  file_.Seek(records_begin_);
  return status;
}

OpenStatus UploadLog::OpenFor(const std::string& host_path, ShareMode mode, SharedFile::Use use) {
  path_ = host_path;
  torn_ = false;
  tail_ = LogTail::kNone;
  records_begin_ = 0;
  records_end_ = UINT64_MAX;
  const OpenStatus status = file_.OpenExisting(host_path, mode, kUploadLogAttempts, use);
  if (status == OpenStatus::kOpened) ReadTail();
  return status;
}

OpenStatus UploadLog::Create(const std::string& host_path, ShareMode mode) {
  path_ = host_path;
  torn_ = false;
  tail_ = LogTail::kNone;
  records_begin_ = 0;
  records_end_ = UINT64_MAX;
  return file_.CreateNew(host_path, mode);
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
  if (!trailer) return;
  journal_old_size_ = trailer->old_size;
  journal_records_at_ = JournalRecordsAt(trailer->old_size);
  journal_count_ = trailer->records;
  journal_hash_ = trailer->hash;
  tail_ = trailer->complete && JournalChecks() ? LogTail::kRewriteToFinish
                                               : LogTail::kRewriteToDiscard;
  file_.Seek(0);
}

// Whether the journal's records are the ones its trailer vouches for: a crash before they
// reached the disk leaves others.
bool UploadLog::JournalChecks() {
  JournalHash hash;
  file_.Seek(journal_records_at_);
  const std::uint64_t bytes = journal_count_ * kUploadRecordSize;
  for (std::uint64_t done = 0; done < bytes;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, bytes - done));
    if (file_.ReadUpTo(Block(), n) != n) return false;
    hash.Add(Block(), n);
    done += n;
  }
  return hash.Value() == journal_hash_;
}

unsigned char* UploadLog::Block() {
  // Not cleared first: every byte used is read into it.
  if (!block_) block_.reset(new (std::align_val_t{kBlockAlignment}) unsigned char[kBlockSize]);
  return block_.get();
}

UploadRecord UploadLog::ReadNext() {
  if (torn_) throw RunTimeFailure(kReadPastEof, "read past the end of " + path_);
  if (file_.Position() + kUploadRecordSize > records_end_) {
    throw RunTimeFailure(kReadPastEof, "read past the end of " + path_);
  }
  unsigned char bytes[kUploadRecordSize];
  file_.Read(bytes, sizeof bytes);
  return DecodeUploadRecord(bytes);
}

template <typename VisitBlock>
void UploadLog::VisitBlocks(VisitBlock&& visit_block) {
  if (torn_) throw RunTimeFailure(kReadPastEof, "read past the end of " + path_);
  unsigned char* block = Block();
  for (;;) {
    const std::uint64_t start = file_.Position();
    if (start >= records_end_) return;
    const std::size_t asked =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, records_end_ - start));
    const std::size_t n = file_.ReadUpTo(block, asked);
    const std::size_t whole = n - n % kUploadRecordSize;
    if (whole < n) {
      // Fewer bytes than asked for only at the end: the last record is torn. The whole ones
      // before it count first, as a reader going record by record sees them.
      file_.Seek(start + whole);
      torn_ = true;
    }
    // The visitor gives the number of records it took when it stops, nothing to go on.
    const std::optional<std::size_t> stopped = visit_block(block, whole / kUploadRecordSize);
    if (stopped) {
      file_.Seek(start + *stopped * kUploadRecordSize);
      torn_ = false;
      return;
    }
    if (torn_) throw RunTimeFailure(kReadPastEof, "read past the end of " + path_);
    if (n < asked) return;
  }
}

template <typename Visit>
void UploadLog::VisitRecords(Visit&& visit) {
  VisitBlocks([&](const unsigned char* records, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!visit(RecordView(RecordBytes(records + i * kUploadRecordSize, kUploadRecordSize)))) {
        return std::optional<std::size_t>(i + 1);
      }
    }
    return std::optional<std::size_t>();
  });
}

void UploadLog::ForEachRecord(const std::function<bool(const RecordView&)>& visit) {
  VisitRecords(visit);
}

bool UploadLog::LastRecordDatedTodayOrTomorrow(std::string_view today) {
  const std::uint64_t size = std::min(file_.Size(), records_end_);
  if (size < records_begin_ + kUploadRecordSize || (size - records_begin_) % kUploadRecordSize != 0) {
    return false;
  }
  const std::uint64_t position = file_.Position();
  unsigned char last[kUploadRecordSize];
  file_.Seek(size - kUploadRecordSize);
  file_.Read(last, sizeof last);
  file_.Seek(position);
  std::string later;
  return DayTest(today).TodayOrTomorrow(last, later);
}

LogScan UploadLog::ScanForUpload(const UploadRecord& upload) {
  LogScan scan;
  unsigned char wanted[kUploadRecordSize];
  EncodeUploadRecord(upload, wanted);
  const DayTest day(upload.date);
  if (wanted[kNameLength] == kNameCapacity) {
    VisitBlocks([&](const unsigned char* records, std::size_t count) {
      const std::optional<std::size_t> found = ScanBlock(records, count, wanted, day, scan);
      if (found) scan.duplicate = true;
      return found;
    });
  } else {
    const RecordView want(wanted);
    VisitRecords([&](const RecordView& record) {
      if (SameUpload(record.bytes().data(), want.conference(), want.file_name())) {
        scan.duplicate = true;
        return false;
      }
      if (day.TodayOrTomorrow(record.bytes().data(), scan.later_date)) {
        scan.dated_today_or_later = true;
      }
      return true;
    });
  }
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
