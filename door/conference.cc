#include "door/conference.h"

#include <cstring>

#include "platform/dos_error.h"
#include "platform/dos_path.h"
#include "platform/record_bytes.h"
#include "platform/shared_file.h"

namespace vexa {
namespace {

constexpr int kConferAttempts = 21;
constexpr std::size_t kNameOffset = 0;
constexpr std::size_t kNameCapacity = 16;
constexpr std::size_t kDirectoryOffset = 17;
constexpr std::size_t kDirectorySize = 67;
constexpr std::size_t kDirectoryCapacity = 66;
constexpr std::size_t kUploadSlotOffset = 687;
static_assert(kDirectoryOffset + 10 * kDirectorySize == kUploadSlotOffset);
static_assert(kUploadSlotOffset + 2 + 29 == kConferenceRecordSize);

}  // namespace

void DecodeConferenceRecordInto(std::span<const unsigned char, kConferenceRecordSize> bytes,
                                ConferenceRecord& record) {
  const RecordReader reader(bytes);
  reader.TextInto(kNameOffset, kNameCapacity, record.conf_name);
  for (std::size_t i = 0; i < record.conf_directory.size(); ++i) {
    reader.TextInto(kDirectoryOffset + i * kDirectorySize, kDirectoryCapacity,
                    record.conf_directory[i]);
  }
  record.upload_dir_slot = static_cast<std::uint16_t>(reader.Number(kUploadSlotOffset, 2));
}

ConferenceRecord DecodeConferenceRecord(
    std::span<const unsigned char, kConferenceRecordSize> bytes) {
  ConferenceRecord record;
  DecodeConferenceRecordInto(bytes, record);
  return record;
}

void LookupConference(ConferenceLookups& lookups, const std::string& home_dir, ShareMode mode,
                      std::uint8_t n) {
  if (n > 200) return;
  // Resolved once for the run: the bulletin maker looks the record up for every log record.
  // A file that is gone under that name is looked for again, in case it was renamed.
  if (lookups.resolved_for != home_dir || lookups.host_path.empty()) {
    lookups.host_path = ResolveDosPath(home_dir + "CONFER.CFG");
    lookups.resolved_for = home_dir;
  }
  SharedFile& file = lookups.file;
  // Opened without a look at what the path names: the fstat that look costs is made only when
  // the bytes read would change the record in force (below), which in a bulletin run is the
  // first lookup and the ones after the BBS changed the file.
  const int attempts = lookups.held == 0 ? kConferAttempts : 1;
  OpenStatus opened = file.OpenForRepeatedLookup(lookups.host_path, mode, attempts);
  if (opened == OpenStatus::kNotFound) {
    const std::string again = ResolveDosPath(home_dir + "CONFER.CFG");
    if (again != lookups.host_path) {
      lookups.host_path = again;
      opened = file.OpenForRepeatedLookup(lookups.host_path, mode, attempts);
    }
  }
  if (opened == OpenStatus::kLocked) ++lookups.held;
  if (opened != OpenStatus::kOpened) return;
  unsigned char bytes[kConferenceRecordSize];
  std::size_t got = 0;
  try {
    // Exactly the record: a read-ahead would fetch bytes no lookup uses.
    file.Seek(static_cast<std::uint64_t>(n > 1 ? n - 1 : 0) * kConferenceRecordSize);
    got = file.ReadUpTo(bytes, sizeof bytes);
  } catch (const RunTimeFailure&) {
    // A FIFO or device fails here (ESPIPE): a file that a look would have refused counts as
    // not opened, as it would have been. Either way the file is closed, its lock with it.
    const bool confirmed = file.ConfirmLookup();
    try {
      file.Close();
    } catch (const RunTimeFailure&) {
    }
    if (confirmed) throw;
    return;
  }
  // The same bytes as the record in force, taken from a file that was looked at: taking them
  // again changes nothing, whatever the path names now, so no look is needed.
  const bool unchanged = got == sizeof bytes && lookups.decoded &&
                         std::memcmp(bytes, lookups.bytes.data(), sizeof bytes) == 0;
  // Anything else counts only from a regular file with a write bit: one without any (for root,
  // whose open succeeds) is read-only, as DOS's attribute was, and counts as absent; a FIFO or
  // device never feeds the record.
  const bool confirmed = unchanged || file.ConfirmLookup();
  file.Close();
  if (unchanged || !confirmed) return;
  if (got != sizeof bytes) {
    throw RunTimeFailure(kReadPastEof, "read past the end of " + lookups.host_path);
  }
  std::memcpy(lookups.bytes.data(), bytes, sizeof bytes);
  // Decoded into the record in force, whose texts keep their storage from lookup to lookup.
  DecodeConferenceRecordInto(lookups.bytes, lookups.current);
  lookups.decoded = true;
}

std::string ConferenceHeldNote(std::uint64_t held) {
  return "CONFER.CFG was held by another program or account: " + std::to_string(held) +
         (held == 1 ? " lookup" : " lookups") + " did without it";
}

}  // namespace vexa
