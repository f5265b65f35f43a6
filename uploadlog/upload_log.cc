#include "uploadlog/upload_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/record_bytes.h"

namespace vexa {
namespace {

constexpr std::size_t kDateLength = 0;
constexpr std::size_t kDateCapacity = 10;
constexpr std::size_t kConference = 11;
constexpr std::size_t kNameLength = 13;
constexpr std::size_t kNameCapacity = 12;
static_assert(kNameLength + 1 + kNameCapacity == kUploadRecordSize);

// Records copied per write while rewriting: large writes, bounded memory.
constexpr std::size_t kCopyChunkRecords = 4096;
// Records read per system call by a scan of the whole log: 1 MiB and a little.
// 40,960 records are 260 pages exactly, so that every block read starts and ends on a page of
// the page cache.
constexpr std::size_t kBlockRecords = 40960;

// The end of a journal, behind its records: it says they are all there.
//   offset  size  field
//   0       8     "VEXAJRNL"
//   8       8     number of records, little-endian
//   16      8     FNV-1a 64 of the records' bytes, little-endian
// 24 bytes, never a multiple of 26, so a journal is never taken for a plain backup.
constexpr std::size_t kJournalTrailerSize = 24;
constexpr std::string_view kJournalMagic = "VEXAJRNL";

struct JournalTrailer {
  std::uint64_t records = 0;
  std::uint64_t hash = 14695981039346656037ull;

  void Add(RecordBytes record) {
    for (std::size_t i = 0; i < kUploadRecordSize; ++i) {
      hash = (hash ^ record[i]) * 1099511628211ull;
    }
    ++records;
  }
  void Encode(std::span<unsigned char, kJournalTrailerSize> bytes) const {
    std::memcpy(bytes.data(), kJournalMagic.data(), kJournalMagic.size());
    RecordWriter writer(bytes);
    writer.PutNumber(8, 8, records);
    writer.PutNumber(16, 8, hash);
  }
  bool Decode(std::span<const unsigned char, kJournalTrailerSize> bytes) {
    if (std::memcmp(bytes.data(), kJournalMagic.data(), kJournalMagic.size()) != 0) return false;
    const RecordReader reader(bytes);
    records = reader.Number(8, 8);
    hash = reader.Number(16, 8);
    return true;
  }
};

int DaysInPreviousMonth(int year, int month) {
  switch (month) {
    case 3:
      return year % 4 == 0 ? 29 : 28;  // divisible by 4, nothing more: the BBS's own rule
    case 5:
    case 7:
    case 10:
    case 12:
      return 30;
    default:
      return 31;
  }
}

}  // namespace

void EncodeUploadRecord(const UploadRecord& record,
                        std::span<unsigned char, kUploadRecordSize> bytes) {
  RecordWriter writer(bytes);
  writer.PutText(kDateLength, kDateCapacity, record.date);
  writer.PutNumber(kConference, 2, static_cast<std::uint16_t>(record.conference));
  writer.PutText(kNameLength, kNameCapacity, record.file_name);
}

UploadRecord DecodeUploadRecord(RecordBytes bytes) {
  const RecordView view(bytes);
  return UploadRecord{std::string(view.date()), view.conference(), std::string(view.file_name())};
}

namespace {
std::string_view CountedView(RecordBytes bytes, std::size_t at, std::size_t capacity) {
  const std::size_t length = std::min<std::size_t>(bytes[at], capacity);
  return std::string_view(reinterpret_cast<const char*>(bytes.data() + at + 1), length);
}
}  // namespace

std::string_view RecordView::date() const {
  return CountedView(bytes_, kDateLength, kDateCapacity);
}
std::int16_t RecordView::conference() const {
  return static_cast<std::int16_t>(bytes_[kConference] | (bytes_[kConference + 1] << 8));
}
std::string_view RecordView::file_name() const {
  return CountedView(bytes_, kNameLength, kNameCapacity);
}

std::string NormaliseFileName(std::string_view argument) {
  std::string_view kept = argument.substr(0, 12);
  std::string result;
  std::size_t dot = kept.find('.');
  if (dot == std::string_view::npos) {
    result = std::string(kept);
    result.resize(12, ' ');
  } else {
    std::string name(kept.substr(0, dot).substr(0, 8));
    std::string extension(kept.substr(dot + 1).substr(0, 3));
    name.resize(8, ' ');
    extension.resize(3, ' ');
    result = name + "." + extension;
  }
  return UpperStr(result);
}

std::string MakeDateStamp(int year, int month, int day) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

DateStamps ComputeDateStamps(int year, int month, int day) {
  int y = year;
  int m = month;
  int d = day - 1;
  if (day <= 1) {
    if (month == 1) {
      y = year - 1;
      m = 12;
      d = 31;
    } else {
      m = month - 1;
      d = DaysInPreviousMonth(year, month);
    }
  }
  return {MakeDateStamp(year, month, day), MakeDateStamp(y, m, d)};
}

DateStamps ComputeDateStamps() {
  LocalDateTime now = ReadClock();
  return ComputeDateStamps(now.year, now.month, now.day);
}

OpenStatus UploadLog::Open(const std::string& host_path, ShareMode mode) {
  path_ = host_path;
  return file_.OpenExisting(host_path, mode, kUploadLogAttempts);
}

OpenStatus UploadLog::Create(const std::string& host_path, ShareMode mode) {
  path_ = host_path;
  return file_.CreateNew(host_path, mode);
}

UploadRecord UploadLog::ReadNext() {
  if (torn_) throw RunTimeFailure(kReadPastEof, "read past the end of " + path_);
  unsigned char bytes[kUploadRecordSize];
  file_.Read(bytes, sizeof bytes);
  return DecodeUploadRecord(bytes);
}

template <typename VisitBlock>
void UploadLog::VisitBlocks(VisitBlock&& visit_block) {
  if (torn_) throw RunTimeFailure(kReadPastEof, "read past the end of " + path_);
  constexpr std::size_t kBlockSize = kBlockRecords * kUploadRecordSize;
  // Not cleared first: every byte used is read into it.
  if (!block_) block_.reset(new (std::align_val_t{kBlockAlignment}) unsigned char[kBlockSize]);
  for (;;) {
    const std::uint64_t start = file_.Position();
    const std::size_t n = file_.ReadUpTo(block_.get(), kBlockSize);
    const std::size_t whole = n - n % kUploadRecordSize;
    if (whole < n) {
      // Fewer bytes than asked for only at the end: the last record is torn. The whole ones
      // before it count first, as a reader going record by record sees them.
      file_.Seek(start + whole);
      torn_ = true;
    }
    // The visitor gives the number of records it took when it stops, nothing to go on.
    const std::optional<std::size_t> stopped = visit_block(block_.get(), whole / kUploadRecordSize);
    if (stopped) {
      file_.Seek(start + *stopped * kUploadRecordSize);
      torn_ = false;
      return;
    }
    if (torn_) throw RunTimeFailure(kReadPastEof, "read past the end of " + path_);
    if (n < kBlockSize) return;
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

namespace {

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

}  // namespace

namespace {

// Whether a record's Date is the given day (a whole 10-character stamp) or later, as text. The
// stamps of one day share their bytes, so the common answers take two loads.
class DayTest {
 public:
  explicit DayTest(std::string_view day) : day_(day) {
    unsigned char bytes[1 + kDateCapacity] = {static_cast<unsigned char>(kDateCapacity)};
    std::memcpy(bytes + 1, day.data(), std::min(day.size(), kDateCapacity));
    front_ = Load8(bytes);
    back_ = Load4(bytes + 7);
  }
  bool TodayOrLater(const unsigned char* record) const {
    if (Load8(record) == front_ && Load4(record + 7) == back_) return true;
    return RecordView(RecordBytes(record, kUploadRecordSize)).date() >= day_;
  }

 private:
  std::string day_;
  std::uint64_t front_ = 0;
  std::uint32_t back_ = 0;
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
                                     bool& today_or_later) {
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
  for (; i < count && !today_or_later; ++i) {
    const unsigned char* record = records + i * kUploadRecordSize;
    if (duplicate(record)) return i + 1;
    today_or_later = day.TodayOrLater(record);
  }
  for (; i < count; ++i) {
    if (duplicate(records + i * kUploadRecordSize)) return i + 1;
  }
  return std::nullopt;
}

}  // namespace

bool UploadLog::LastRecordDatedFrom(std::string_view day) {
  const std::uint64_t size = file_.Size();
  if (size < kUploadRecordSize || size % kUploadRecordSize != 0) return false;
  const std::uint64_t position = file_.Position();
  unsigned char last[kUploadRecordSize];
  file_.Seek(size - kUploadRecordSize);
  file_.Read(last, sizeof last);
  file_.Seek(position);
  return DayTest(day).TodayOrLater(last);
}

LogScan UploadLog::ScanForUpload(const UploadRecord& upload) {
  LogScan scan;
  unsigned char wanted[kUploadRecordSize];
  EncodeUploadRecord(upload, wanted);
  const DayTest day(upload.date);
  if (wanted[kNameLength] == kNameCapacity) {
    VisitBlocks([&](const unsigned char* records, std::size_t count) {
      const std::optional<std::size_t> found =
          ScanBlock(records, count, wanted, day, scan.dated_today_or_later);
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
      if (day.TodayOrLater(record.bytes().data())) scan.dated_today_or_later = true;
      return true;
    });
  }
  return scan;
}

void UploadLog::Append(const UploadRecord& record) {
  unsigned char bytes[kUploadRecordSize];
  EncodeUploadRecord(record, bytes);
  file_.Seek(file_.Size());
  file_.Write(bytes, sizeof bytes);
}

namespace {

// The trailer of the first `record_bytes` bytes of `file`, read back from it.
JournalTrailer TrailerOf(SharedFile& file, std::uint64_t record_bytes) {
  JournalTrailer trailer;
  std::vector<unsigned char> chunk(kCopyChunkRecords * kUploadRecordSize);
  file.Seek(0);
  for (std::uint64_t done = 0; done < record_bytes;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), record_bytes - done));
    file.Read(chunk.data(), n);
    for (std::size_t i = 0; i < n; i += kUploadRecordSize)
      trailer.Add(RecordBytes(chunk.data() + i, kUploadRecordSize));
    done += n;
  }
  return trailer;
}

}  // namespace

UploadLog::RewriteResult UploadLog::RewriteThroughBackup(
    const std::string& backup_host_path, ShareMode mode,
    const std::function<bool(const RecordView&)>& keep, const std::optional<UploadRecord>& append,
    const std::function<bool(const RecordView&)>& give_up) {
  SharedFile backup;
  if (backup.CreateFresh(backup_host_path, mode, kUploadLogAttempts) != OpenStatus::kOpened) {
    return RewriteResult::kBackupNotCreated;
  }
  // A rename gives the log a new file: only when that file can be the old one in every way
  // another account or a link sees it. A log behind a link, or with several names, is rewritten
  // in place so that the link and every name still lead to it.
  const FileIdentity identity = file_.Identity();
  const bool by_rename =
      !IsSymbolicLink(path_) && identity.links == 1 && backup.TakeIdentity(identity);

  file_.Seek(0);
  // Kept records gather in a block of 1 MiB and go to the backup a block at a time. Only a
  // journal needs their hash.
  constexpr std::size_t kChunkSize = kBlockRecords * kUploadRecordSize;
  std::unique_ptr<unsigned char[], PageAlignedDelete> chunk(
      new (std::align_val_t{kBlockAlignment}) unsigned char[kChunkSize]);
  std::size_t used = 0;
  JournalTrailer trailer;
  std::uint64_t records = 0;
  auto put = [&](const unsigned char* record) {
    std::memcpy(chunk.get() + used, record, kUploadRecordSize);
    used += kUploadRecordSize;
    ++records;
    if (!by_rename) trailer.Add(RecordBytes(record, kUploadRecordSize));
    if (used == kChunkSize) {
      backup.Write(chunk.get(), used);
      used = 0;
    }
  };
  torn_ = false;
  bool given_up = false;
  try {
    VisitRecords([&](const RecordView& record) {
      if (give_up && give_up(record)) {
        given_up = true;
        return false;
      }
      // Copied unchanged, so bytes behind a short text survive too.
      if (keep(record)) put(record.bytes().data());
      return true;
    });
  } catch (const RunTimeFailure&) {
    // A torn log: the backup of its whole records is of no use to anyone.
    try {
      backup.Close();
      RemoveFile(backup_host_path);
    } catch (const RunTimeFailure&) {
      // The log's own failure is the one to report.
    }
    throw;
  }
  if (given_up) {
    backup.Close();
    RemoveFile(backup_host_path);
    file_.Seek(0);
    return RewriteResult::kGivenUp;
  }
  if (append) {
    unsigned char bytes[kUploadRecordSize];
    EncodeUploadRecord(*append, bytes);
    put(bytes);
  }
  if (used != 0) backup.Write(chunk.get(), used);
  chunk.reset();

  if (by_rename) {
    // The new log is complete on the disk before it takes the log's name: a crash at any
    // instant leaves the old log or the new one, whole.
    backup.Sync();
    if (backup.TryRenameTo(path_) == 0) {
      // The old log's descriptor now names a file nobody can reach; keep the new one, locked.
      file_.Close();
      file_ = std::move(backup);
      file_.Seek(file_.Size());
      return RewriteResult::kDone;
    }
    // Refused (a sticky directory, say): the backup becomes the journal, ours alone again.
    FileIdentity own = backup.Identity();
    own.mode = 0600;
    backup.TakeIdentity(own);
    trailer = TrailerOf(backup, records * kUploadRecordSize);
  }
  unsigned char end[kJournalTrailerSize];
  trailer.Encode(end);
  backup.Seek(records * kUploadRecordSize);
  backup.Write(end, sizeof end);
  backup.Sync();
  CopyBackJournal(backup, records * kUploadRecordSize);
  backup.Close();
  RemoveFile(backup_host_path);
  file_.Seek(file_.Size());
  return RewriteResult::kDone;
}

void UploadLog::CopyBackJournal(SharedFile& journal, std::uint64_t record_bytes) {
  std::vector<unsigned char> chunk(kCopyChunkRecords * kUploadRecordSize);
  journal.Seek(0);
  file_.Seek(0);
  for (std::uint64_t done = 0; done < record_bytes;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), record_bytes - done));
    journal.Read(chunk.data(), n);
    file_.Write(chunk.data(), n);
    done += n;
  }
  file_.Truncate(record_bytes);
  file_.Sync();
}

bool UploadLog::CompleteInterruptedRewrite(const std::string& backup_host_path, ShareMode mode) {
  const std::optional<FileIdentity> entry = EntryIdentity(backup_host_path);
  if (!entry || !entry->regular || entry->links != 1) return false;
  const std::uint32_t owner = entry->owner;
  if (owner != RunningAccount() && owner != 0 && owner != file_.Identity().owner) return false;
  if ((entry->mode & 022) != 0) return false;  // another account may have written it
  SharedFile journal;
  if (journal.OpenExisting(backup_host_path, mode, 1) != OpenStatus::kOpened) return false;
  const std::uint64_t size = journal.Size();
  if (size < kJournalTrailerSize || (size - kJournalTrailerSize) % kUploadRecordSize != 0) {
    return false;
  }
  const std::uint64_t record_bytes = size - kJournalTrailerSize;
  unsigned char end[kJournalTrailerSize];
  journal.Seek(record_bytes);
  journal.Read(end, sizeof end);
  JournalTrailer found;
  if (!found.Decode(end) || found.records * kUploadRecordSize != record_bytes) return false;
  const JournalTrailer check = TrailerOf(journal, record_bytes);
  if (check.records != found.records || check.hash != found.hash) return false;
  CopyBackJournal(journal, record_bytes);
  journal.Close();
  RemoveFile(backup_host_path);
  file_.Seek(0);
  return true;
}

}  // namespace vexa
