// The upload log VEXALIST.DAT, shared by the logger (which writes it) and the bulletin maker
// (which reads it). A plain sequence of 26-byte records, no header, no count, no end mark:
//
//   offset  size  field
//   0       1     length of Date, 0 to 10 (the logger writes 10)
//   1       10    Date: a DateStamp, YYYY-MM-DD, the day the upload was recorded
//   11      2     Conference: signed 16-bit little-endian, 1 to 200
//   13      1     length of FileName, 0 to 12 (the logger writes 12)
//   14      12    FileName: upper case, blank-filled 8.3 ("FOO     .ZIP") or 12 characters
//
// Only the characters a length byte counts belong to a text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shared_file.h"

namespace vexa {

// The log's name in the BBS home directory, and its backup's beside it.
inline constexpr std::string_view kUploadLogName = "VEXALIST.DAT";
inline constexpr std::string_view kUploadLogBackupName = "VEXALIST.BAK";

inline constexpr std::size_t kUploadRecordSize = 26;
inline constexpr int kUploadLogAttempts = 51;

struct UploadRecord {
  std::string date;  // at most 10 characters
  std::int16_t conference = 0;
  std::string file_name;  // at most 12 characters

  bool operator==(const UploadRecord&) const = default;
};

using RecordBytes = std::span<const unsigned char, kUploadRecordSize>;

// Encodes a record into its 26 bytes; texts are cut to their fields, unused bytes are blanks.
void EncodeUploadRecord(const UploadRecord& record,
                        std::span<unsigned char, kUploadRecordSize> bytes);
// Decodes 26 bytes; a length byte beyond its field counts the whole field.
UploadRecord DecodeUploadRecord(RecordBytes bytes);

// A record as it stands in the log: its fields read straight from its 26 bytes, which it views
// (they must outlive it). A scan of the whole log needs no copy of any record.
class RecordView {
 public:
  explicit RecordView(RecordBytes bytes) : bytes_(bytes) {}
  std::string_view date() const;
  std::int16_t conference() const;
  std::string_view file_name() const;
  RecordBytes bytes() const { return bytes_; }
  UploadRecord Decode() const { return DecodeUploadRecord(bytes_); }

 private:
  RecordBytes bytes_;
};

// What a recording needs to know of the log before it appends.
struct LogScan {
  bool duplicate = false;  // a record of the upload's FileName and Conference
  // Whether a record is dated the upload's Date or later, as text: the log already belongs to
  // the upload's day (or to a clock ahead of ours), so the day has not changed for it.
  bool dated_today_or_later = false;
};

// The 12-character FileName of an uploaded file's name as typed: the first 12 characters, the
// name part (before the first dot) cut to 8 and blank-filled, ".", the extension cut to 3 and
// blank-filled; a name without a dot blank-filled to 12; upper case.
std::string NormaliseFileName(std::string_view argument);

struct DateStamps {
  std::string today;
  std::string yesterday;
};

// "YYYY-MM-DD" with leading zeros.
std::string MakeDateStamp(int year, int month, int day);
// Today's and yesterday's stamps for a given date; a year divisible by 4 is a leap year.
DateStamps ComputeDateStamps(int year, int month, int day);
// The same for the clock's current local date.
DateStamps ComputeDateStamps();

// The log or its backup file, open as a shared file of records.
class UploadLog {
 public:
  // Opens the existing file for reading and writing in `mode`, with up to 51 attempts.
  OpenStatus Open(const std::string& host_path, ShareMode mode);
  // Makes a new empty log; never empties one that exists.
  OpenStatus Create(const std::string& host_path, ShareMode mode);

  bool AtEnd() { return !torn_ && file_.AtEnd(); }
  // Reads the next record; fewer than 26 bytes left is run-time failure 100.
  UploadRecord ReadNext();
  // Hands every record from the current position to the end to `visit`, in order, read in
  // large blocks; stops early when `visit` returns false. A torn last record is run-time
  // failure 100, raised once every whole record before it has been visited.
  void ForEachRecord(const std::function<bool(const RecordView&)>& visit);
  // The duplicate scan of a recording over the whole log: stops at the first record of
  // `upload`'s FileName and Conference; otherwise tells whether a record is dated `upload`'s
  // Date or later.
  LogScan ScanForUpload(const UploadRecord& upload);
  // Writes the record at the end of the log. A record that cannot be written whole is undone.
  void Append(const UploadRecord& record);
  // Flushes the log to the disk.
  void Sync() { file_.Sync(); }
  void Close() { file_.Close(); }

  enum class RewriteResult { kDone, kBackupNotCreated, kGivenUp };
  // Rewrites the log to hold exactly the records that pass `keep`, in their order, and then
  // `append` when given, so that both reach the log at once. The kept records go to the backup
  // file `backup_host_path`, a new file (whatever stood at that name is removed, never
  // followed), flushed to the disk. The log keeps its identity: when the backup can take the
  // log's owner, group and mode, and the log is one plain file (no symbolic link leads to it, no
  // second hard link), the backup is renamed over it; otherwise the backup is a journal (the
  // records and a trailer that says they are complete) copied back into the log in place and
  // then removed, and CompleteInterruptedRewrite finishes that copy after a crash. At every
  // instant the log on disk is the old one or the new one, or a journal holds the new one.
  // Afterwards the log is open and positioned behind its last record. When the backup file
  // cannot be created the log is unchanged. `give_up`, when given, sees every record of the
  // pass: the first for which it is true ends the rewrite (kGivenUp) with the log unchanged and
  // the backup removed, so that one pass over the log can also be the scan that decides whether
  // the rewrite is wanted at all.
  RewriteResult RewriteThroughBackup(
      const std::string& backup_host_path, ShareMode mode,
      const std::function<bool(const RecordView&)>& keep,
      const std::optional<UploadRecord>& append = std::nullopt,
      const std::function<bool(const RecordView&)>& give_up = nullptr);

  // Whether the log's last record is dated `day` (a DateStamp) or later, as text; false for an
  // empty log or one whose last record is torn. Reads that one record.
  bool LastRecordDatedFrom(std::string_view day);

  // With the log open: when `backup_host_path` holds the complete journal of a rewrite that was
  // cut short while it copied the journal back, finishes that copy and removes the journal.
  // A journal is taken only from this account, root or the log's owner, and only when no other
  // account can have written it; anything else at that name is left for the next rewrite to
  // remove. True when a journal was copied back. Leaves the log positioned at its start.
  bool CompleteInterruptedRewrite(const std::string& backup_host_path, ShareMode mode);

 private:
  void CopyBackJournal(SharedFile& journal, std::uint64_t record_bytes);
  template <typename VisitBlock>
  void VisitBlocks(VisitBlock&& visit_block);
  template <typename Visit>
  void VisitRecords(Visit&& visit);
  SharedFile file_;
  std::string path_;
  bool torn_ = false;  // the bytes left are less than a record: the next read is failure 100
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
