#include "uploadlog/upload_log.h"

#include <cstdio>
#include <vector>

#include "platform/clock.h"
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

void EncodeUploadRecord(const UploadRecord& record, unsigned char* bytes) {
  PutCountedText(bytes + kDateLength, kDateCapacity, record.date);
  PutLittleEndian(bytes + kConference, 2, static_cast<std::uint16_t>(record.conference));
  PutCountedText(bytes + kNameLength, kNameCapacity, record.file_name);
}

UploadRecord DecodeUploadRecord(const unsigned char* bytes) {
  UploadRecord record;
  record.date = CountedText(bytes + kDateLength, kDateCapacity);
  record.conference = static_cast<std::int16_t>(LittleEndian(bytes + kConference, 2));
  record.file_name = CountedText(bytes + kNameLength, kNameCapacity);
  return record;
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
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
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
  unsigned char bytes[kUploadRecordSize];
  file_.Read(bytes, sizeof bytes);
  return DecodeUploadRecord(bytes);
}

void UploadLog::Append(const UploadRecord& record) {
  unsigned char bytes[kUploadRecordSize];
  EncodeUploadRecord(record, bytes);
  file_.Seek(file_.Size());
  file_.Write(bytes, sizeof bytes);
}

UploadLog::RewriteResult UploadLog::RewriteThroughBackup(
    const std::string& backup_host_path, ShareMode mode,
    const std::function<bool(const UploadRecord&)>& keep,
    const std::optional<UploadRecord>& append) {
  SharedFile backup;
  if (backup.CreateOrReplace(backup_host_path, mode, kUploadLogAttempts) != OpenStatus::kOpened) {
    return RewriteResult::kBackupNotCreated;
  }
  file_.Seek(0);
  std::vector<unsigned char> chunk;
  chunk.reserve(kCopyChunkRecords * kUploadRecordSize);
  unsigned char bytes[kUploadRecordSize];
  while (!file_.AtEnd()) {
    file_.Read(bytes, sizeof bytes);
    if (keep(DecodeUploadRecord(bytes))) {
      // Copied unchanged, so bytes behind a short text survive too.
      chunk.insert(chunk.end(), bytes, bytes + sizeof bytes);
      if (chunk.size() >= kCopyChunkRecords * kUploadRecordSize) {
        backup.Write(chunk.data(), chunk.size());
        chunk.clear();
      }
    }
  }
  if (append) {
    EncodeUploadRecord(*append, bytes);
    chunk.insert(chunk.end(), bytes, bytes + sizeof bytes);
  }
  if (!chunk.empty()) backup.Write(chunk.data(), chunk.size());
  // The new log is complete on the disk before it takes the log's name: a crash at any
  // instant leaves the old log or the new one, whole.
  backup.Sync();
  backup.RenameTo(path_);
  // The old log's descriptor now names a file nobody can reach; keep the new one, still locked.
  file_.Close();
  file_ = std::move(backup);
  file_.Seek(file_.Size());
  return RewriteResult::kDone;
}

}  // namespace vexa
