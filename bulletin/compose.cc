#include "bulletin/compose.h"

#include "platform/ascii.h"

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

bool FileMissing(const ComposeRequest& request, const ComposeSources& sources,
                 const ConferenceRecord& conference, const std::string& file_name) {
  if (conference.upload_dir_slot >= kConfDirectorySlots) return true;
  const std::string& upload_dir = conference.conf_directory[conference.upload_dir_slot];
  if (sources.file_size_of(upload_dir, file_name) >= kUploadDirMinimumSize) return false;
  if (!request.search_playpen) return true;
  return sources.file_size_of(upload_dir + std::string(kPlaypen), file_name) < kPlaypenMinimumSize;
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

std::uint64_t ComposeBulletins(const ComposeRequest& request, const ComposeSources& sources,
                               BulletinFile& ansi, BulletinFile& plain) {
  Composer composer(request, ansi, plain);
  composer.WriteFirstLines();
  while (!sources.log_at_end()) {
    const UploadRecord record = sources.read_log_record();
    // Looked up for every record, listed or not: the BBS may change CONFER.CFG meanwhile.
    const ConferenceRecord& conference =
        sources.look_up_conference(static_cast<std::uint8_t>(request.conference));
    const bool missing = FileMissing(request, sources, conference, record.file_name);
    if (record.conference != request.conference) continue;
    if (record.date == request.yesterday_stamp && request.settings.list_yesterday == "Y") {
      composer.CountAndWrite(record.file_name, missing, request.colours.yesterday);
    }
    if (record.date == request.today_stamp) {
      composer.CountAndWrite(record.file_name, missing, request.colours.today);
    }
  }
  composer.WriteClosingLines();
  ansi.Close();
  plain.Close();
  return composer.listed_count();
}

}  // namespace vexa
