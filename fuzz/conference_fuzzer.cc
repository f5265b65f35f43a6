// CONFER.CFG as LookupConference reads it. The input's first byte is the conference number n,
// the rest the whole file. A decoded record keeps its texts within their fields; a lookup loads
// record n (n 0 and 1 both the first), fails with run-time failure 100 when the file does not
// hold the whole record, and leaves the record as it was for n above 200.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "door/conference.h"
#include "door/door.h"
#include "fuzz/fuzz_support.h"
#include "platform/dos_error.h"
#include "platform/record_bytes.h"

namespace {

bool SameRecord(const vexa::ConferenceRecord& a, const vexa::ConferenceRecord& b) {
  return a.conf_name == b.conf_name && a.conf_directory == b.conf_directory &&
         a.upload_dir_slot == b.upload_dir_slot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexa;
  static const fuzz::ScratchDir dir;
  fuzz::InputReader input(data, size);
  const std::uint8_t n = input.Byte();
  const std::string_view file = input.Rest();

  // The decoder on the file's first 718 bytes, what is missing read as zeros.
  unsigned char bytes[kConferenceRecordSize] = {};
  std::memcpy(bytes, file.data(), std::min(file.size(), sizeof bytes));
  const ConferenceRecord decoded = DecodeConferenceRecord(bytes);
  FUZZ_CHECK(decoded.conf_name.size() <= 16);
  for (const std::string& directory : decoded.conf_directory) FUZZ_CHECK(directory.size() <= 66);
  FUZZ_CHECK(decoded.upload_dir_slot == RecordReader(bytes).Number(687, 2));

  StartDoorRun(DoorProgram{}, {"conference_fuzzer"});
  Door().settings.home_dir = dir.path() + "/";
  fuzz::WriteBytes(dir.File("CONFER.CFG"), file);
  bool failed = false;
  try {
    LookupConference(n);
  } catch (const RunTimeFailure& failure) {
    FUZZ_CHECK(failure.code() == kReadPastEof);
    failed = true;
  }
  const std::size_t offset = n > 1 ? (n - 1) * kConferenceRecordSize : 0;
  if (n > 200) {
    FUZZ_CHECK(!failed);
    FUZZ_CHECK(SameRecord(CurrentConference(), ConferenceRecord{}));
  } else if (offset + kConferenceRecordSize > file.size()) {
    FUZZ_CHECK(failed);
    FUZZ_CHECK(SameRecord(CurrentConference(), ConferenceRecord{}));
  } else {
    FUZZ_CHECK(!failed);
    const auto* record = reinterpret_cast<const unsigned char*>(file.data()) + offset;
    FUZZ_CHECK(
        SameRecord(CurrentConference(),
                   DecodeConferenceRecord(std::span<const unsigned char, kConferenceRecordSize>(
                       record, kConferenceRecordSize))));
  }
  return 0;
}
