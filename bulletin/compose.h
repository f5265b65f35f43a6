// Composing the two bulletins of one conference from the upload log.
//
// ANSI bulletin VEXA-<conference>.ANS:
//   "\e[0m" CR LF
//   per name: " " + colour text (7 bytes) + FileName (12)          20 bytes an entry
//   in front of the 7th, 13th, 19th ... counted name: "\e[0m" CR LF
//   at the end, only when a name was counted: "\e[0m" CR LF, CR LF
// Plain bulletin VEXA-<conference>.ASC:
//   CR LF
//   per name: " " + FileName, lower case when the file is missing  13 bytes an entry
//   in front of the 7th, 13th, 19th ... counted name: CR LF
//   at the end, always: CR LF, CR LF
// Six entries make a line of 78 columns, which the BBS shows on an 80-column screen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "bulletin/bulletin_settings.h"
#include "door/conference.h"
#include "uploadlog/upload_log.h"

namespace vexa {

// A bulletin file being written. Failures of either call end the run (run-time failure).
class BulletinFile {
 public:
  virtual ~BulletinFile() = default;
  virtual void Write(std::string_view bytes) = 0;
  virtual void Close() = 0;
};

// What the composition reads besides the bulletins.
struct ComposeSources {
  // The upload log, read from its current position to its end.
  std::function<bool()> log_at_end;
  std::function<UploadRecord()> read_log_record;
  // Loads conference n's record (LookupConference) and returns the record now in force.
  std::function<const ConferenceRecord&(std::uint8_t n)> look_up_conference;
  // FileSizeOf(directory_prefix, entry_name): a size in bytes, -1 when absent.
  std::function<std::int32_t(std::string_view directory_prefix, std::string_view entry_name)>
      file_size_of;
};

struct ComposeRequest {
  std::int16_t conference = 0;  // 1 to 200
  std::string today_stamp;
  std::string yesterday_stamp;
  bool search_playpen = false;  // parameter 2 was -C
  BulletinSettings settings;
  BulletinColours colours;
};

// Writes both bulletins from the whole log and closes them, the ANSI bulletin first. The
// requested conference is looked up afresh for every record read. A file under 2 bytes in the
// upload directory counts as missing; with search_playpen, one of at least 1 byte in its
// playpen\ sub-directory counts as present again. An UploadDirSlot above 9 names no directory:
// every file then counts as missing. A control byte of a FileName is written as "_", so that
// no name can carry escape sequences or line ends to the callers' terminals. Returns the number
// of names listed.
std::uint64_t ComposeBulletins(const ComposeRequest& request, const ComposeSources& sources,
                               BulletinFile& ansi, BulletinFile& plain);

// Writes the bulletins of an empty list, for a log that cannot be read, and closes them: the
// first lines only, the ANSI bulletin first.
void WriteEmptyBulletins(BulletinFile& ansi, BulletinFile& plain);

// The FileName as an entry shows it: control bytes (0 to 31, 127) become "_".
std::string ShownFileName(std::string_view file_name);

}  // namespace vexa
