// CONFER.CFG: the BBS's conference records, read one at a time.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/shared_file.h"

namespace vexa {

// ConferenceRecord, 718 bytes, the BBS's layout:
//   offset  size  field
//   0       17    ConfName: length byte (0 to 16) and 16 characters
//   17      670   ConfDirectory[0..9]: 67 bytes each, length byte (0 to 66) and 66 characters
//   687     2     UploadDirSlot: unsigned 16-bit little-endian, 0 to 9
//   689     29    the BBS's own
inline constexpr std::size_t kConferenceRecordSize = 718;

struct ConferenceRecord {
  std::string conf_name;
  std::array<std::string, 10> conf_directory;
  std::uint16_t upload_dir_slot = 0;
};

ConferenceRecord DecodeConferenceRecord(
    std::span<const unsigned char, kConferenceRecordSize> bytes);
// The same into `record`, reusing its texts' storage.
void DecodeConferenceRecordInto(std::span<const unsigned char, kConferenceRecordSize> bytes,
                                ConferenceRecord& record);

// A run's lookups of CONFER.CFG: the record in force (all empty before the first successful
// lookup), and the file's path and object, which keep their storage from lookup to lookup.
struct ConferenceLookups {
  ConferenceRecord current;
  std::string resolved_for;  // the home directory the path was resolved in
  std::string host_path;
  SharedFile file;
  // The bytes `current` was decoded from, so that a record read again unchanged (every lookup
  // but the ones after the BBS changed the file) is neither decoded nor its file looked at again.
  std::array<unsigned char, kConferenceRecordSize> bytes{};
  bool decoded = false;
  // Lookups that found the file held by another opener (the first after its whole wait). Once
  // one has waited its full time, later lookups of the run try once and never wait again: any
  // account that may read CONFER.CFG can hold it, and a bulletin looks it up for every record.
  std::uint64_t held = 0;
};

// Loads conference n's record from `home_dir` + "CONFER.CFG" into `lookups.current`, opened in
// `mode`. Above 200, or when the file cannot be opened in 21 attempts (a single one once a
// lookup of the run waited for it in vain), the record stays as it was. A record past the end of
// the file is run-time failure 100.
void LookupConference(ConferenceLookups& lookups, const std::string& home_dir, ShareMode mode,
                      std::uint8_t n);

// What a run says of the lookups that found CONFER.CFG held (`held` of them, at least one), in
// its activity line and its run-time failure report.
std::string ConferenceHeldNote(std::uint64_t held);

}  // namespace vexa
