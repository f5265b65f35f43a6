#include "bulletin/compose.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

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

// Each bulletin's bytes gather in a block of this size before they go to its file, so that a
// name costs two copies into memory, not two calls down to the file.
constexpr std::size_t kBlock = 64 * 1024;
// A FileName is at most 12 characters (its field in the record).
constexpr std::size_t kFileNameCapacity = 12;

// A byte of a FileName as an entry shows it: control bytes (0 to 31, 127) become "_".
char Shown(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 32 || byte == 127 ? '_' : c;
}

// The bytes of one bulletin gathered for its file, handed on once a name fills the block.
class Block {
 public:
  Block() : bytes_(kBlock + kRoom) {}
  Block& Append(std::string_view text) {
    // Never taken with the colours the settings give: the room holds a name's line.
    if (text.size() > bytes_.size() - used_) bytes_.resize(used_ + text.size() + kRoom);
    std::memcpy(bytes_.data() + used_, text.data(), text.size());
    used_ += text.size();
    return *this;
  }
  bool Full() const { return used_ >= kBlock; }
  // Hands the bytes to `file`; empty afterwards, also when the file refuses them.
  void HandTo(BulletinFile& file) {
    const std::size_t used = std::exchange(used_, 0);
    if (used != 0) file.Write(std::string_view(bytes_.data(), used));
  }

 private:
  // More than a name and its line end take: reset and line end (6), blank, colour (7), 12.
  static constexpr std::size_t kRoom = 256;
  std::vector<char> bytes_;
  std::size_t used_ = 0;
};

// What the ListMissing setting makes of a missing file's name.
enum class MissingNames { kListed, kLeftOut, kPlaceKept };

class Composer {
 public:
  Composer(const ComposeRequest& request, BulletinFile& ansi, BulletinFile& plain)
      : request_(request),
        ansi_(ansi),
        plain_(plain),
        missing_names_(request.settings.list_missing == "Y"   ? MissingNames::kListed
                       : request.settings.list_missing == "N" ? MissingNames::kLeftOut
                                                              : MissingNames::kPlaceKept) {}

  void WriteFirstLines() {
    ansi_block_.Append(kAnsiReset).Append(kCrLf);
    plain_block_.Append(kCrLf);
  }

  // Counts one name into the bulletins and writes it unless it is left out.
  void CountAndWrite(std::string_view file_name, bool file_missing, std::string_view colour) {
    // Left out altogether: it takes no place on the line.
    if (file_missing && missing_names_ == MissingNames::kLeftOut) return;
    ++listed_count_;
    if (++names_on_line_ > kNamesPerLine) {
      names_on_line_ = 1;
      ansi_block_.Append(kAnsiReset).Append(kCrLf);
      plain_block_.Append(kCrLf);
    }
    if (file_missing && missing_names_ == MissingNames::kPlaceKept) {
      return;  // nothing written, but the place is kept
    }
    // Control bytes shown as "_", a missing file's name in lower case in the plain bulletin.
    char shown[kFileNameCapacity];
    char plain[kFileNameCapacity];
    const std::size_t length = std::min(file_name.size(), sizeof shown);
    for (std::size_t i = 0; i < length; ++i) {
      shown[i] = Shown(file_name[i]);
      plain[i] = file_missing ? AsciiLower(shown[i]) : shown[i];
    }
    ansi_block_.Append(" ")
        .Append(file_missing ? std::string_view(request_.colours.missing) : colour)
        .Append(std::string_view(shown, length));
    plain_block_.Append(" ").Append(std::string_view(plain, length));
    if (ansi_block_.Full()) ansi_block_.HandTo(ansi_);
    if (plain_block_.Full()) plain_block_.HandTo(plain_);
  }

  std::uint64_t listed_count() const { return listed_count_; }

  void WriteClosingLines() {
    if (listed_count_ != 0) ansi_block_.Append(kAnsiReset).Append(kCrLf).Append(kCrLf);
    plain_block_.Append(kCrLf).Append(kCrLf);
  }

  // Hands what is gathered to the files.
  void Flush() {
    ansi_block_.HandTo(ansi_);
    plain_block_.HandTo(plain_);
  }

  // Flushes, then closes the files, the ANSI bulletin first.
  void Close() {
    Flush();
    ansi_.Close();
    plain_.Close();
  }

 private:
  const ComposeRequest& request_;
  BulletinFile& ansi_;
  BulletinFile& plain_;
  const MissingNames missing_names_;
  int names_on_line_ = 0;
  Block ansi_block_;
  Block plain_block_;
  // Wider than the 16 bits the DOS program had, so that 65536 names still get the closing
  // colour reset.
  std::uint64_t listed_count_ = 0;
};

// Whether the listed file is missing, looked for with the conference record in force for it.
// `playpen_dir` keeps its storage from record to record.
bool FileMissing(const ComposeRequest& request, BulletinLookups& lookups,
                 const ConferenceRecord& conference, std::string_view file_name,
                 std::string& playpen_dir) {
  if (conference.upload_dir_slot >= kConfDirectorySlots) return true;
  const std::string& upload_dir = conference.conf_directory[conference.upload_dir_slot];
  if (lookups.FileSizeOf(upload_dir, file_name) >= kUploadDirMinimumSize) return false;
  if (!request.search_playpen) return true;
  playpen_dir.assign(upload_dir).append(kPlaypen);
  return lookups.FileSizeOf(playpen_dir, file_name) < kPlaypenMinimumSize;
}

}  // namespace

std::string ShownFileName(std::string_view file_name) {
  std::string shown(file_name);
  for (char& c : shown) c = Shown(c);
  return shown;
}

void WriteEmptyBulletins(BulletinFile& ansi, BulletinFile& plain) {
  const ComposeRequest no_request;
  Composer composer(no_request, ansi, plain);
  composer.WriteFirstLines();
  composer.Close();
}

const ConferenceRecord& HomeLookups::LookUpConference(std::uint8_t n) {
  LookupConference(conferences_, home_dir_, mode_, n);
  return conferences_.current;
}

std::int32_t HomeLookups::FileSizeOf(std::string_view directory_prefix,
                                     std::string_view entry_name) {
  // A length byte of CONFER.CFG may count NUL bytes into the directory: no file has such a
  // path, and the host would read it only up to the NUL, a shorter path that names another
  // directory (the playpen's parent, the upload directory itself).
  if (directory_prefix.find('\0') != std::string_view::npos) return -1;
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
  std::string playpen_dir;
  std::uint64_t looked_up = 0;
  try {
    while (const std::optional<ListedRecords::Entry> entry = listed.Next()) {
      // The records before it that are not listed are looked up all the same, in their turn.
      for (; looked_up < entry->index; ++looked_up) lookups.LookUpConference(n);
      const ConferenceRecord& conference = lookups.LookUpConference(n);
      ++looked_up;
      const RecordView& record = entry->record;
      const bool missing =
          FileMissing(request, lookups, conference, record.file_name(), playpen_dir);
      // Listed: dated today, or yesterday with ListYesterday on.
      composer.CountAndWrite(
          record.file_name(), missing,
          record.date() == request.today_stamp ? request.colours.today : request.colours.yesterday);
    }
    for (; looked_up < log_records; ++looked_up) lookups.LookUpConference(n);
  } catch (...) {
    // A run that fails here (CONFER.CFG ending before the conference) leaves the bulletins
    // with the names composed so far, as if each had gone to its file at once.
    try {
      composer.Flush();
    } catch (...) {
    }
    throw;
  }
  composer.WriteClosingLines();
  composer.Close();
  return composer.listed_count();
}

}  // namespace vexa
