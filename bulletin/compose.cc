#include "bulletin/compose.h"

#include <optional>

#include "platform/ascii.h"
#include "platform/dos_path.h"

namespace vexa {
namespace {

constexpr std::string_view kAnsiReset = "\x1b[0m";
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kPlaypen = "playpen\\";
constexpr int kNamesPerLine = 6;
constexpr std::size_t kConfDirectorySlots = 10;

// A file of fewer bytes than this in the upload directory counts as missing; in playpen\ a
// single byte is enough.
constexpr std::int32_t kUploadDirMinimumSize = 2;
constexpr std::int32_t kPlaypenMinimumSize = 1;

class Composer {
 public:
  Composer(const ComposeRequest& request, BulletinFile& ansi, BulletinFile& plain)
      : request_(request), ansi_(ansi), plain_(plain) {}

  void WriteFirstLines() {
    ansi_.Write(std::string(kAnsiReset) + std::string(kCrLf));
    plain_.Write(kCrLf);
  }

  // Counts one name into the bulletins and writes it unless it is left out.
  void CountAndWrite(const std::string& file_name, bool file_missing, const std::string& colour) {
    const std::string& list_missing = request_.settings.list_missing;
    ++names_on_line_;
    ++listed_count_;
    if (file_missing && list_missing == "N") {
      // Left out altogether: it takes no place on the line.
      --names_on_line_;
      --listed_count_;
    }
    if (names_on_line_ > kNamesPerLine) {
      names_on_line_ = 1;
      ansi_.Write(std::string(kAnsiReset) + std::string(kCrLf));
      plain_.Write(kCrLf);
    }
    // Built in two texts kept from entry to entry: a bulletin of thousands of names makes
    // no allocation per name.
    const std::string shown = ShownFileName(file_name);
    if (!file_missing) {
      ansi_entry_.assign(" ").append(colour).append(shown);
      plain_entry_.assign(" ").append(shown);
    } else if (list_missing == "Y") {
      ansi_entry_.assign(" ").append(request_.colours.missing).append(shown);
      plain_entry_.assign(" ").append(LowerStr(shown));
    } else {
      return;  // missing with any other ListMissing: nothing written, but the place is kept
    }
    ansi_.Write(ansi_entry_);
    plain_.Write(plain_entry_);
  }

  std::uint64_t listed_count() const { return listed_count_; }

  void WriteClosingLines() {
    if (listed_count_ != 0) {
      ansi_.Write(std::string(kAnsiReset) + std::string(kCrLf) + std::string(kCrLf));
    }
    plain_.Write(std::string(kCrLf) + std::string(kCrLf));
  }

 private:
  const ComposeRequest& request_;
  BulletinFile& ansi_;
  BulletinFile& plain_;
  int names_on_line_ = 0;
  std::string ansi_entry_;
  std::string plain_entry_;
  // Wider than the 16 bits the DOS program had, so that 65536 names still get the closing
  // colour reset.
  std::uint64_t listed_count_ = 0;
};

bool FileMissing(const ComposeRequest& request, BulletinLookups& lookups,
                 const ConferenceRecord& conference, const std::string& file_name) {
  if (conference.upload_dir_slot >= kConfDirectorySlots) return true;
  const std::string& upload_dir = conference.conf_directory[conference.upload_dir_slot];
  if (lookups.FileSizeOf(upload_dir, file_name) >= kUploadDirMinimumSize) return false;
  if (!request.search_playpen) return true;
  return lookups.FileSizeOf(upload_dir + std::string(kPlaypen), file_name) < kPlaypenMinimumSize;
}

}  // namespace

std::string ShownFileName(std::string_view file_name) {
  std::string shown(file_name);
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '_';
  }
  return shown;
}

void WriteEmptyBulletins(BulletinFile& ansi, BulletinFile& plain) {
  const ComposeRequest no_request;
  Composer(no_request, ansi, plain).WriteFirstLines();
  ansi.Close();
  plain.Close();
}

const ConferenceRecord& HomeLookups::LookUpConference(std::uint8_t n) {
  LookupConference(conferences_, home_dir_, mode_, n);
  return conferences_.current;
}

std::int32_t HomeLookups::FileSizeOf(std::string_view directory_prefix,
                                     std::string_view entry_name) {
  return vexa::FileSizeOf(directory_prefix, entry_name);
}

std::uint64_t TakeListedRecords(UploadLog& log, const ComposeRequest& request,
                                ListedRecords& listed) {
  std::uint64_t records = 0;
  const bool yesterday_listed = request.settings.list_yesterday == "Y";
  log.ForEachRecord([&](const RecordView& record) {
    if (record.conference() == request.conference &&
        (record.date() == request.today_stamp ||
         (yesterday_listed && record.date() == request.yesterday_stamp))) {
      listed.Add(records, record);
    }
    ++records;
    return true;
  });
  return records;
}

std::uint64_t ComposeBulletins(const ComposeRequest& request, ListedRecords& listed,
                               std::uint64_t log_records, BulletinLookups& lookups,
                               BulletinFile& ansi, BulletinFile& plain) {
  const auto n = static_cast<std::uint8_t>(request.conference);
  Composer composer(request, ansi, plain);
  composer.WriteFirstLines();
  std::uint64_t looked_up = 0;
  while (const std::optional<ListedRecords::Entry> entry = listed.Next()) {
    // The records before it that are not listed are looked up all the same, in their turn.
    for (; looked_up < entry->index; ++looked_up) lookups.LookUpConference(n);
    const ConferenceRecord& conference = lookups.LookUpConference(n);
    ++looked_up;
    const UploadRecord& record = entry->record;
    const bool missing = FileMissing(request, lookups, conference, record.file_name);
    // Listed: dated today, or yesterday with ListYesterday on.
    composer.CountAndWrite(record.file_name, missing,
                           record.date == request.today_stamp ? request.colours.today
                                                              : request.colours.yesterday);
  }
  for (; looked_up < log_records; ++looked_up) lookups.LookUpConference(n);
  composer.WriteClosingLines();
  ansi.Close();
  plain.Close();
  return composer.listed_count();
}

}  // namespace vexa
