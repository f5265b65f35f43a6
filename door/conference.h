// CONFER.CFG: the BBS's conference records, read one at a time.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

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

// The record of the latest successful lookup; all empty before the first.
const ConferenceRecord& CurrentConference();
void ResetConference();

// Loads conference n's record from HomeDir + "CONFER.CFG". Above 200, or when the file cannot
// be opened in 21 attempts, the record stays as it was. A record past the end of the file is
// run-time failure 100.
void LookupConference(std::uint8_t n);

}  // namespace vexa
