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
#include <string>
#include <string_view>

#include "bulletin/bulletin_settings.h"
#include "bulletin/listed_records.h"
#include "door/conference.h"
#include "platform/shared_file.h"
#include "uploadlog/upload_log.h"

namespace vexa {

// A bulletin file being written. Failures of either call end the run (run-time failure).
class BulletinFile {
 public:
  virtual ~BulletinFile() = default;
  virtual void Write(std::string_view bytes) = 0;
  virtual void Close() = 0;
};

// Where the composition looks things up besides the log: CONFER.CFG and the upload directories.
class BulletinLookups {
 public:
  virtual ~BulletinLookups() = default;
  // Loads conference n's record anew and returns the record now in force.
  virtual const ConferenceRecord& LookUpConference(std::uint8_t n) = 0;
  // FileSizeOf(directory_prefix, entry_name): a size in bytes, -1 when absent.
  virtual std::int32_t FileSizeOf(std::string_view directory_prefix,
                                  std::string_view entry_name) = 0;
};

// The BBS home's: LookupConference in `home_dir` + CONFER.CFG with `mode`, and the host's
// FileSizeOf (dos_path.h).
class HomeLookups : public BulletinLookups {
 public:
  HomeLookups(ConferenceLookups& conferences, const std::string& home_dir, ShareMode mode)
      : conferences_(conferences), home_dir_(home_dir), mode_(mode) {}
  const ConferenceRecord& LookUpConference(std::uint8_t n) override;
  std::int32_t FileSizeOf(std::string_view directory_prefix,
                          std::string_view entry_name) override;

 private:
  ConferenceLookups& conferences_;
  const std::string& home_dir_;
  ShareMode mode_;
};

struct ComposeRequest {
  std::int16_t conference = 0;  // 1 to 200
  std::string today_stamp;
  std::string yesterday_stamp;
  bool search_playpen = false;  // parameter 2 was -C
  BulletinSettings settings;
  BulletinColours colours;
};

// The one filter of the bulletin: puts aside the log's records, from its current position to
// its end, that the bulletin lists (the requested conference's, dated today, or yesterday when
// ListYesterday is Y), each with its place in the log. Returns how many records the log held.
std::uint64_t TakeListedRecords(UploadLog& log, const ComposeRequest& request,
                                ListedRecords& listed);

// Writes both bulletins from the records `listed` holds, out of a log of `log_records` records,
// and closes them, the ANSI bulletin first. The requested conference is looked up afresh once
// for every record of the log, listed or not, in the log's order: the BBS may change CONFER.CFG
// meanwhile, and a listed record's file is searched for with the record in force for it. A
// file under 2 bytes in the upload directory counts as missing; with search_playpen, one of at
// least 1 byte in its playpen\ sub-directory counts as present again. An UploadDirSlot above 9
// names no directory: every file then counts as missing. A control byte of a FileName is
// written as "_", so that no name can carry escape sequences or line ends to the callers'
// terminals. Returns the number of names listed.
std::uint64_t ComposeBulletins(const ComposeRequest& request, ListedRecords& listed,
                               std::uint64_t log_records, BulletinLookups& lookups,
                               BulletinFile& ansi, BulletinFile& plain);

// Writes the bulletins of an empty list, for a log that cannot be read, and closes them: the
// first lines only, the ANSI bulletin first.
void WriteEmptyBulletins(BulletinFile& ansi, BulletinFile& plain);

// The FileName as an entry shows it: control bytes (0 to 31, 127) become "_".
std::string ShownFileName(std::string_view file_name);

}  // namespace vexa
