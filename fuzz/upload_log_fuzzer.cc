// VEXALIST.DAT as both programs read it: the input is the whole log. Every record is read until
// the end; a torn last record is run-time failure 100 and nothing else may come out of the
// reader. A log of whole records is then rewritten through the backup file, as the logger's day
// change does, and must afterwards hold exactly the kept records' bytes, with no backup left.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/dos_error.h"
#include "uploadlog/upload_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexa;
  static const fuzz::ScratchDir dir;
  const std::string log_path = dir.File("VEXALIST.DAT");
  const std::string backup_path = dir.File("VEXALIST.BAK");
  fuzz::WriteBytes(log_path, std::string_view(reinterpret_cast<const char*>(data), size));

  UploadLog log;
  FUZZ_CHECK(log.Open(log_path, ShareMode::kDenyWrite) == OpenStatus::kOpened);
  std::size_t records = 0;
  bool torn = false;
  std::string kept;
  auto keep = [](const RecordView& record) { return record.conference() % 2 == 0; };
  try {
    while (!log.AtEnd()) {
      const UploadRecord record = log.ReadNext();
      const unsigned char* bytes = data + records * kUploadRecordSize;
      // The read-ahead hands out the file's bytes in order, record by record.
      FUZZ_CHECK(record == DecodeUploadRecord(RecordBytes(bytes, kUploadRecordSize)));
      FUZZ_CHECK(record.date.size() <= 10);
      FUZZ_CHECK(record.file_name.size() <= 12);
      unsigned char encoded[kUploadRecordSize];
      EncodeUploadRecord(record, encoded);
      FUZZ_CHECK(DecodeUploadRecord(encoded) == record);
      if (keep(RecordView(RecordBytes(bytes, kUploadRecordSize))))
        kept.append(reinterpret_cast<const char*>(bytes), kUploadRecordSize);
      ++records;
    }
  } catch (const RunTimeFailure& failure) {
    FUZZ_CHECK(failure.code() == kReadPastEof);
    torn = true;
  }
  FUZZ_CHECK(torn == (size % kUploadRecordSize != 0));
  FUZZ_CHECK(records == size / kUploadRecordSize);

  if (!torn) {
    FUZZ_CHECK(log.RewriteThroughBackup(backup_path, ShareMode::kDenyWrite,
                                        [&keep](const RecordView& record) {
                                          return keep(record) ? RewriteVerdict::kKeep
                                                              : RewriteVerdict::kDrop;
                                        }) == UploadLog::RewriteResult::kDone);
    FUZZ_CHECK(log.AtEnd());
    FUZZ_CHECK(fuzz::ReadBytes(log_path) == kept);
    FUZZ_CHECK(!std::filesystem::exists(backup_path));
  }
  log.Close();
  return 0;
}
