/*
 * Checks the ANSI and plain bulletins byte for byte against an upload log, file sizes and a
 * conference record held in the fixture. Compose writes the log to a temporary file, filters it
 * with TakeListedRecords and passes the result to ComposeBulletins. That calls back into Tables,
 * which answers from the fixture and notes each lookup and search, while RecordingBulletin keeps
 * the bytes and the order of the closes. Recorded output piles up from one composition to the
 * next, so a test that composes more than once calls Restart in between.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bulletin/compose.h"
#include "platform/dos_error.h"
#include "platform/shared_file.h"
#include "platform/testing/scoped_temp_dir.h"

namespace vexa {
namespace {

constexpr std::string_view kToday = "2024-03-01";
// 2024 is a leap year, so this is the day before 1 March. Both stamps go into the request as they
// are; the tests never consult the clock.
constexpr std::string_view kYesterday = "2024-02-29";
// Six bytes that open the ANSI bulletin, stand between two of its lines and, with one more line
// end, close it.
const std::string kReset = "\x1b[0m\r\n";
const std::string kTodayColour = "\x1b[1;37m";
const std::string kYesterdayColour = "\x1b[0;36m";
const std::string kMissingColour = "\x1b[1;31m";
const std::string kUploadDir = "C:\\PCE\\UPLOAD\\";
const std::string kPlaypenDir = kUploadDir + "playpen\\";

// Keeps what is written in memory. Both bulletins push their name onto one shared list when
// closed, which is how a test sees the order of the closes and notices a missing or repeated one.
class RecordingBulletin : public BulletinFile {
 public:
  RecordingBulletin(std::vector<std::string>* closes, std::string name)
      : closes_(closes), name_(std::move(name)) {}
  void Write(std::string_view bytes) override {
    // A non-fatal check: the late bytes are still appended, so the comparison of the text fails as
    // well and shows them.
    EXPECT_FALSE(closed_) << name_ << " written after its close";
    bytes_ += bytes;
  }
  void Close() override {
    closed_ = true;
    closes_->push_back(name_);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  // Not owned: points at the fixture's list, which has to outlive the bulletin.
  std::vector<std::string>* closes_;
  std::string name_;
  std::string bytes_;
  bool closed_ = false;
};

// The upload log as a table, written to a file for each composition; CONFER.CFG and the upload
// directory as tables, recording what is asked.
class ComposeTest : public ::testing::Test {
 protected:
  // The defaults each test starts from: conference 5, its uploads in directory slot 3, and both
  // yesterday's and missing uploads listed. A test changes only the setting it is about.
  ComposeTest() {
    conference_.conf_directory[3] = kUploadDir;
    conference_.upload_dir_slot = 3;
    request_.conference = 5;
    request_.today_stamp = kToday;
    request_.yesterday_stamp = kYesterday;
    request_.settings.list_yesterday = "Y";
    request_.settings.list_missing = "Y";
    request_.colours = {kTodayColour, kYesterdayColour, kMissingColour};
  }

  // Records are kept in the order of the calls, which becomes the order of the log file and so of
  // the names in the bulletins.
  void Log(std::string_view date, std::int16_t conference, std::string file_name) {
    log_.push_back({std::string(date), conference, std::move(file_name)});
  }
  void Today(std::string file_name) { Log(kToday, 5, std::move(file_name)); }
  // A file of `size` bytes under `dir`.
  void Store(const std::string& dir, const std::string& file_name, std::int32_t size) {
    // The key joins directory and name with a bar and is compared exactly, case and blanks
    // included, so a test also pins down how the composer spells the path. Storing a name again
    // replaces its size.
    sizes_[dir + "|" + file_name] = size;
  }
  // 100 bytes is well above the 2 that the upload directory needs for a file to count as present.
  void Present(const std::string& file_name) { Store(kUploadDir, file_name, 100); }

  // The log written as a file and filtered as the program does, then composed.
  void Compose() {
    // The file is created anew by each composition and removed before ComposeBulletins runs, so a
    // lookup that throws leaves no log behind. A failed ASSERT in here returns from Compose only;
    // the calling test goes on to its own checks.
    const std::string path = temp_.path() + "/VEXALIST.DAT";
    {
      // The inner scope ends the writer's life before the same path is opened for reading.
      SharedFile file;
      ASSERT_EQ(file.CreateNew(path, ShareMode::kDenyWrite), OpenStatus::kOpened);
      for (const UploadRecord& record : log_) {
        unsigned char bytes[kUploadRecordSize];
        EncodeUploadRecord(record, bytes);
        file.Write(bytes, sizeof bytes);
      }
    }
    UploadLog log;
    ASSERT_EQ(log.OpenForReading(path, ShareMode::kDenyWrite), OpenStatus::kOpened);
    ListedRecords listed;
    // Returns the number of all records read, not only of those listed. ComposeBulletins needs
    // that total because it looks the conference up for unlisted records too.
    const std::uint64_t records = TakeListedRecords(log, request_, listed);
    log.Close();
    RemoveFile(path);
    EXPECT_EQ(records, log_.size());
    Tables tables(*this);
    ComposeBulletins(request_, listed, records, tables, ansi_, plain_);
  }

  // Starts over with empty bulletins and no recorded calls; the log and the files stay.
  void Restart() {
    // Fresh objects also clear the closed mark; without that the first write of the next
    // composition would fail its check. The conference, the request and the log keep whatever the
    // test last gave them.
    ansi_ = RecordingBulletin(&closes_, "ansi");
    plain_ = RecordingBulletin(&closes_, "plain");
    lookups_.clear();
    searches_.clear();
    closes_.clear();
  }

  static std::string AnsiEntry(const std::string& colour, const std::string& name) {
    return " " + colour + name;
  }

  // Answers the composer's questions from the fixture's tables and notes each one before
  // answering, so that a failing lookup is counted too.
  class Tables : public BulletinLookups {
   public:
    explicit Tables(ComposeTest& test) : test_(test) {}
    const ConferenceRecord& LookUpConference(std::uint8_t n) override {
      test_.lookups_.push_back(n);
      // The size is taken after the push, so it is the number of this lookup counted from 1, and a
      // failing_lookup_ of 0 never matches.
      if (test_.lookups_.size() == test_.failing_lookup_) {
        throw RunTimeFailure(kReadPastEof, "read past the end of CONFER.CFG");
      }
      if (!test_.later_conference_.empty() && test_.lookups_.size() > 1) {
        // Overwrites the record that earlier lookups returned by reference, so a reference kept
        // from the first lookup shows the new directory as well. The change outlasts the
        // composition: Restart does not undo it.
        test_.conference_ = test_.later_conference_.front();
      }
      return test_.conference_;
    }
    std::int32_t FileSizeOf(std::string_view dir, std::string_view name) override {
      const std::string key = std::string(dir) + "|" + std::string(name);
      test_.searches_.push_back(key);
      const auto found = test_.sizes_.find(key);
      // -1 stands for an absent file and differs from 0, an empty one.
      return found == test_.sizes_.end() ? -1 : found->second;
    }

   private:
    ComposeTest& test_;
  };

  ScopedTempDir temp_{"compose_test"};
  ComposeRequest request_;
  ConferenceRecord conference_;
  std::vector<ConferenceRecord> later_conference_;  // in force from the second lookup on
  std::size_t failing_lookup_ = 0;  // the lookup (1 for the first) that fails; 0: none
  std::vector<UploadRecord> log_;
  std::map<std::string, std::int32_t> sizes_;
  // Held as int, not as the byte the lookup takes, so that a failed comparison prints numbers
  // instead of characters.
  std::vector<int> lookups_;
  std::vector<std::string> searches_;
  std::vector<std::string> closes_;
  RecordingBulletin ansi_{&closes_, "ansi"};
  RecordingBulletin plain_{&closes_, "plain"};
};

// The two frames differ: the ANSI bulletin gets no closing reset when no name was placed, while
// the plain one still gets its two closing line ends after the first. With no records there is no
// lookup either.
TEST_F(ComposeTest, EmptyLogGivesTheBareFrames) {
  Compose();
  EXPECT_EQ(ansi_.bytes(), "\x1b[0m\r\n");
  EXPECT_EQ(plain_.bytes(), "\r\n\r\n\r\n");
  EXPECT_TRUE(lookups_.empty());
  EXPECT_EQ(closes_, (std::vector<std::string>{"ansi", "plain"}));
}

// An unreadable log leaves the first lines only: the plain bulletin lacks the closing line ends
// that an empty log's gets.
TEST_F(ComposeTest, UnreadableLogGivesTheFirstLinesOnly) {
  WriteEmptyBulletins(ansi_, plain_);
  EXPECT_EQ(ansi_.bytes(), "\x1b[0m\r\n");
  EXPECT_EQ(plain_.bytes(), "\r\n");
  EXPECT_EQ(closes_, (std::vector<std::string>{"ansi", "plain"}));
}

// The three records carry today's or yesterday's date, so the conference number alone keeps them
// out. OTHER is stored as present to show that a file on disk makes no difference.
TEST_F(ComposeTest, OtherConferencesAreLookedUpButNeverSearchedForNorListed) {
  Log(kToday, 3, "OTHER   .ZIP");
  Log(kYesterday, 7, "SEVEN   .ZIP");
  Log(kToday, 205, "WIDE    .ZIP");
  Present("OTHER   .ZIP");
  Compose();
  EXPECT_EQ(ansi_.bytes(), "\x1b[0m\r\n");
  EXPECT_EQ(plain_.bytes(), "\r\n\r\n\r\n");
  // Always the requested conference, once for every record read.
  EXPECT_EQ(lookups_, (std::vector<int>{5, 5, 5}));
  // A record the bulletin does not list has no file to look for.
  EXPECT_TRUE(searches_.empty());
}

TEST_F(ComposeTest, AListedRecordIsSearchedForWithTheLookupOfItsOwnTurn) {
  // CONFER.CFG changed after the first lookup: the listed record behind an unlisted one is the
  // log's second record and sees the new directory; the records after it are looked up still.
  ConferenceRecord moved;
  moved.conf_directory[0] = "D:\\NEW\\";
  moved.upload_dir_slot = 0;
  later_conference_.push_back(moved);
  Log(kToday, 3, "OTHER   .ZIP");
  Today("TWO     .ZIP");
  Log("2024-02-01", 5, "OLD     .ZIP");
  Log(kToday, 9, "NINE    .ZIP");
  // Stored in the new directory only, so the upper-case name in the plain bulletin proves it was
  // found there.
  Store("D:\\NEW\\", "TWO     .ZIP", 5);
  Compose();
  EXPECT_EQ(lookups_, (std::vector<int>{5, 5, 5, 5}));
  EXPECT_EQ(searches_, (std::vector<std::string>{"D:\\NEW\\|TWO     .ZIP"}));
  EXPECT_EQ(plain_.bytes(), "\r\n TWO     .ZIP\r\n\r\n");
}

// A lookup that ends the run (CONFER.CFG ending before the conference) leaves the names
// composed before it in the bulletins, unclosed, as the run's failure finds them.
TEST_F(ComposeTest, ALookupThatFailsLeavesTheNamesBeforeIt) {
  Today("FIRST   .ZIP");
  Today("SECOND  .ARJ");
  Today("THIRD   .ZIP");
  Present("FIRST   .ZIP");
  // The first two names are each written before the next record's lookup, so the third lookup
  // throws with both in place. SECOND was not stored and shows as missing: the missing colour in
  // one bulletin, lower case in the other.
  failing_lookup_ = 3;
  try {
    Compose();
    FAIL() << "the failing lookup must end the composition";
  } catch (const RunTimeFailure& failure) {
    EXPECT_EQ(failure.code(), kReadPastEof);
  }
  EXPECT_EQ(ansi_.bytes(), "\x1b[0m\r\n \x1b[1;37mFIRST   .ZIP \x1b[1;31mSECOND  .ARJ");
  EXPECT_EQ(plain_.bytes(), "\r\n FIRST   .ZIP second  .arj");
  // Neither bulletin was closed, since the exception left ComposeBulletins before its closing
  // lines.
  EXPECT_TRUE(closes_.empty());
}

TEST_F(ComposeTest, TwoPresentUploadsByteForByte) {
  Today("FIRST   .ZIP");
  Today("SECOND  .ARJ");
  Present("FIRST   .ZIP");
  Present("SECOND  .ARJ");
  Compose();
  const std::string ansi =
      "\x1b[0m\r\n \x1b[1;37mFIRST   .ZIP \x1b[1;37mSECOND  .ARJ\x1b[0m\r\n\r\n";
  EXPECT_EQ(ansi_.bytes(), ansi);
  // 6 for the opening reset, 20 for each name (blank, 7 of colour, 12 of name), 6 for the closing
  // reset and 2 for the line end: 6 + 40 + 8 = 54. The plain one has 2 + 2 * 13 + 4 = 32.
  EXPECT_EQ(ansi_.bytes().size(), 54u);
  EXPECT_EQ(plain_.bytes(), "\r\n FIRST   .ZIP SECOND  .ARJ\r\n\r\n");
  EXPECT_EQ(plain_.bytes().size(), 32u);
  EXPECT_EQ(closes_, (std::vector<std::string>{"ansi", "plain"}));
}

TEST_F(ComposeTest, SixNamesFillALineTheSeventhStartsTheNext) {
  std::vector<std::string> names;
  for (int i = 1; i <= 13; ++i) {
    names.push_back("FILE" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "  .ZIP");
  }
  // A full last line (6, 12) and one name beyond it (7, 13). The break belongs to the name that
  // starts a new line, not to the one that fills the old, so 6 names give no break and 12 give
  // one.
  for (int count : {6, 7, 12, 13}) {
    SCOPED_TRACE(count);
    // Restart keeps the log, so without this the names of the previous count would be listed
    // again.
    log_.clear();
    Restart();
    std::string ansi = kReset;
    std::string plain = "\r\n";
    for (int i = 0; i < count; ++i) {
      Today(names[i]);
      Present(names[i]);
      if (i > 0 && i % 6 == 0) {
        ansi += kReset;
        plain += "\r\n";
      }
      ansi += AnsiEntry(kTodayColour, names[i]);
      plain += " " + names[i];
    }
    Compose();
    EXPECT_EQ(ansi_.bytes(), ansi + kReset + "\r\n");
    EXPECT_EQ(plain_.bytes(), plain + "\r\n\r\n");
    if (count == 6) {
      EXPECT_EQ(ansi_.bytes().size(), 134u);
      EXPECT_EQ(plain_.bytes().size(), 84u);
    }
    if (count == 7) {
      // One name more than the 134 bytes of six adds its 20 and the 6 of the line break; in the
      // plain bulletin 84 grows by 13 and 2 to 99.
      EXPECT_EQ(ansi_.bytes().size(), 160u);
      EXPECT_EQ(plain_.bytes().size(), 99u);
    }
  }
}

// With three names no line fills up, so "N", an empty setting and "X" look the same here; the next
// test tells leaving a name out from keeping its place.
TEST_F(ComposeTest, MissingUploadsByListMissing) {
  struct Case {
    std::string list_missing;
    std::string ansi;
    std::string plain;
  };
  const std::string here = AnsiEntry(kTodayColour, "HERE    .ZIP");
  const std::string last = AnsiEntry(kTodayColour, "LAST    .ZIP");
  const std::vector<Case> cases = {
      {"Y", kReset + here + AnsiEntry(kMissingColour, "GONE    .ZIP") + last + kReset + "\r\n",
       "\r\n HERE    .ZIP gone    .zip LAST    .ZIP\r\n\r\n"},
      {"N", kReset + here + last + kReset + "\r\n", "\r\n HERE    .ZIP LAST    .ZIP\r\n\r\n"},
      {"", kReset + here + last + kReset + "\r\n", "\r\n HERE    .ZIP LAST    .ZIP\r\n\r\n"},
      // Anything but Y or N keeps the place and writes nothing.
      {"X", kReset + here + last + kReset + "\r\n", "\r\n HERE    .ZIP LAST    .ZIP\r\n\r\n"},
  };
  Today("HERE    .ZIP");
  Today("GONE    .ZIP");
  Today("LAST    .ZIP");
  Present("HERE    .ZIP");
  Present("LAST    .ZIP");
  for (const Case& c : cases) {
    SCOPED_TRACE("ListMissing \"" + c.list_missing + "\"");
    Restart();
    request_.settings.list_missing = c.list_missing;
    Compose();
    EXPECT_EQ(ansi_.bytes(), c.ansi);
    EXPECT_EQ(plain_.bytes(), c.plain);
  }
}

TEST_F(ComposeTest, MissingNameKeepsItsPlaceUnlessListMissingIsN) {
  // Six missing names, then a present one: the missing ones fill the first line unless they
  // are left out altogether.
  for (int i = 1; i <= 6; ++i) Today("GONE" + std::to_string(i) + "   .ZIP");
  Today("HERE    .ZIP");
  Present("HERE    .ZIP");
  const std::string here = AnsiEntry(kTodayColour, "HERE    .ZIP");

  request_.settings.list_missing = "";
  Compose();
  // The second reset is the break before the seventh name: six unwritten names have used up the
  // first line.
  EXPECT_EQ(ansi_.bytes(), kReset + kReset + here + kReset + "\r\n");
  EXPECT_EQ(plain_.bytes(), "\r\n\r\n HERE    .ZIP\r\n\r\n");

  Restart();
  request_.settings.list_missing = "N";
  Compose();
  // With "N" the missing names take no place, so the present one is first on the first line.
  EXPECT_EQ(ansi_.bytes(), kReset + here + kReset + "\r\n");
  EXPECT_EQ(plain_.bytes(), "\r\n HERE    .ZIP\r\n\r\n");
}

TEST_F(ComposeTest, OnlyUnwrittenMissingNames) {
  // Seven missing names with ListMissing empty: nothing written, yet a line break with no
  // name behind it and the closing reset; with "N" not even the closing reset.
  for (int i = 1; i <= 7; ++i) Today("GONE" + std::to_string(i) + "   .ZIP");
  request_.settings.list_missing = "";
  Compose();
  // Opening, break before the seventh place, closing. Places are counted, not written names, and
  // that also decides whether the closing reset appears.
  EXPECT_EQ(ansi_.bytes(), kReset + kReset + kReset + "\r\n");
  EXPECT_EQ(plain_.bytes(), "\r\n\r\n\r\n\r\n");

  Restart();
  request_.settings.list_missing = "N";
  Compose();
  // The same bytes as for an empty log, since no name took a place.
  EXPECT_EQ(ansi_.bytes(), kReset);
  EXPECT_EQ(plain_.bytes(), "\r\n\r\n\r\n");
}

// The two directories have different thresholds: a file needs 2 bytes in the upload directory but
// only 1 in playpen. Playpen is searched only when asked for and only after the upload directory
// has not settled it, so a 1-byte upload passes on to playpen and a 2-byte one does not.
TEST_F(ComposeTest, PresenceThresholdsAndPlaypen) {
  struct Case {
    const char* name;
    bool search_playpen;
    std::int32_t upload_size;   // -1: absent
    std::int32_t playpen_size;  // -1: absent
    bool listed_present;
    bool playpen_searched;
  };
  const Case cases[] = {
      {"absent", false, -1, -1, false, false},
      {"0 bytes", false, 0, -1, false, false},
      {"1 byte is missing", false, 1, -1, false, false},
      {"2 bytes are present", false, 2, -1, true, false},
      {"without -C playpen is never searched", false, -1, 100, false, false},
      {"-C: present in the upload directory, playpen not searched", true, 2, 100, true, false},
      {"-C: 1 byte in playpen is present", true, -1, 1, true, true},
      {"-C: 1 byte in both is present", true, 1, 1, true, true},
      {"-C: 0 bytes in playpen is missing", true, 1, 0, false, true},
      {"-C: absent from both", true, -1, -1, false, true},
  };
  const std::string name = "UP      .LZH";
  Today(name);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sizes left from the previous case would make an absent file present, as Restart does not
    // clear them.
    sizes_.clear();
    Restart();
    if (c.upload_size >= 0) Store(kUploadDir, name, c.upload_size);
    if (c.playpen_size >= 0) Store(kPlaypenDir, name, c.playpen_size);
    request_.search_playpen = c.search_playpen;
    Compose();
    const std::string colour = c.listed_present ? kTodayColour : kMissingColour;
    EXPECT_EQ(ansi_.bytes(), kReset + AnsiEntry(colour, name) + kReset + "\r\n");
    EXPECT_EQ(plain_.bytes(),
              "\r\n " + (c.listed_present ? name : std::string("up      .lzh")) + "\r\n\r\n");
    // The upload directory comes first in every case, and the exact list also fails on a search
    // too many.
    std::vector<std::string> searched = {kUploadDir + "|" + name};
    if (c.playpen_searched) searched.push_back(kPlaypenDir + "|" + name);
    EXPECT_EQ(searches_, searched);
  }
}

TEST_F(ComposeTest, YesterdayListedOnlyWhenSwitchedOn) {
  Log("2024-02-28", 5, "OLD     .ZIP");
  Log(kYesterday, 5, "YEST    .ZIP");
  Today("TODAY   .ZIP");
  Log("2024-03-02", 5, "FUTURE  .ZIP");
  // Not stored as present: with missing uploads listed it would show in lower case if an empty
  // date were let through. OLD and FUTURE sit just outside the two listed days.
  Log("", 5, "NODATE  .ZIP");
  for (const char* name : {"OLD     .ZIP", "YEST    .ZIP", "TODAY   .ZIP", "FUTURE  .ZIP"}) {
    Present(name);
  }
  Compose();
  EXPECT_EQ(ansi_.bytes(), kReset + AnsiEntry(kYesterdayColour, "YEST    .ZIP") +
                               AnsiEntry(kTodayColour, "TODAY   .ZIP") + kReset + "\r\n");
  EXPECT_EQ(plain_.bytes(), "\r\n YEST    .ZIP TODAY   .ZIP\r\n\r\n");

  for (const char* off : {"", "N", " "}) {
    SCOPED_TRACE(std::string("ListYesterday \"") + off + "\"");
    Restart();
    request_.settings.list_yesterday = off;
    Compose();
    EXPECT_EQ(ansi_.bytes(), kReset + AnsiEntry(kTodayColour, "TODAY   .ZIP") + kReset + "\r\n");
    EXPECT_EQ(plain_.bytes(), "\r\n TODAY   .ZIP\r\n\r\n");
  }
}

// The names are neither sorted nor grouped by day. A missing upload takes the missing colour in
// place of its day's.
TEST_F(ComposeTest, YesterdayAndTodayMixedInLogOrder) {
  Today("B       .ZIP");
  Log(kYesterday, 5, "A       .ZIP");
  Today("C       .ZIP");
  Present("A       .ZIP");
  Present("B       .ZIP");
  Compose();
  EXPECT_EQ(ansi_.bytes(), kReset + AnsiEntry(kTodayColour, "B       .ZIP") +
                               AnsiEntry(kYesterdayColour, "A       .ZIP") +
                               AnsiEntry(kMissingColour, "C       .ZIP") + kReset + "\r\n");
  EXPECT_EQ(plain_.bytes(), "\r\n B       .ZIP A       .ZIP c       .zip\r\n\r\n");
}

TEST_F(ComposeTest, ControlBytesOfAFileNameAreWrittenAsUnderscores) {
  // An escape sequence or a line end in a name must not reach the callers' terminals.
  const std::string hostile = std::string("A\x1b[2J\r\n") + '\0' + "\x7f.Z\x01";
  ASSERT_EQ(hostile.size(), 12u);
  const std::string shown = "A_[2J____.Z_";
  Today(hostile);
  // The same name twice: each record is listed, with no merging of duplicates.
  Today(hostile);
  Store(kUploadDir, hostile, 10);
  Compose();
  // The search takes the name as stored.
  EXPECT_EQ(searches_.front(), kUploadDir + "|" + hostile);
  EXPECT_EQ(ansi_.bytes(), kReset + AnsiEntry(kTodayColour, shown) +
                               AnsiEntry(kTodayColour, shown) + kReset + "\r\n");
  EXPECT_EQ(plain_.bytes(), "\r\n " + shown + " " + shown + "\r\n\r\n");

  sizes_.clear();
  Restart();
  Compose();
  EXPECT_EQ(ansi_.bytes(), kReset + AnsiEntry(kMissingColour, shown) +
                               AnsiEntry(kMissingColour, shown) + kReset + "\r\n");
  // Lower case for a missing name applies to the letters; the underscores stay as they are.
  EXPECT_EQ(plain_.bytes(), "\r\n a_[2j____.z_ a_[2j____.z_\r\n\r\n");
}

// The file is stored and playpen is switched on, yet a slot of 12 names no directory, so neither
// place is searched and the upload is listed as missing.
TEST_F(ComposeTest, UploadDirSlotAboveNineMeansMissing) {
  conference_.upload_dir_slot = 12;
  request_.search_playpen = true;
  Today("HERE    .ZIP");
  Present("HERE    .ZIP");
  Compose();
  EXPECT_TRUE(searches_.empty());
  EXPECT_EQ(ansi_.bytes(), kReset + AnsiEntry(kMissingColour, "HERE    .ZIP") + kReset + "\r\n");
  EXPECT_EQ(plain_.bytes(), "\r\n here    .zip\r\n\r\n");
}

TEST_F(ComposeTest, EachRecordUsesTheConferenceRecordReadForIt) {
  // CONFER.CFG changed while the bulletin was made: the second record sees the new directory.
  ConferenceRecord moved;
  moved.conf_directory[0] = "D:\\NEW\\";
  moved.upload_dir_slot = 0;
  later_conference_.push_back(moved);
  Today("ONE     .ZIP");
  Today("TWO     .ZIP");
  Store(kUploadDir, "ONE     .ZIP", 5);
  // TWO is stored in both directories and would be listed either way; only the recorded searches
  // tell which directory was used.
  Store(kUploadDir, "TWO     .ZIP", 5);
  Store("D:\\NEW\\", "TWO     .ZIP", 5);
  Compose();
  EXPECT_EQ(searches_,
            (std::vector<std::string>{kUploadDir + "|ONE     .ZIP", "D:\\NEW\\|TWO     .ZIP"}));
  EXPECT_EQ(plain_.bytes(), "\r\n ONE     .ZIP TWO     .ZIP\r\n\r\n");
}

TEST_F(ComposeTest, EmptyUploadDirectorySearchesTheBareName) {
  // An all-zero record (CONFER.CFG never read): the name alone, relative to the current
  // directory.
  conference_ = ConferenceRecord{};
  Today("HERE    .ZIP");
  Store("", "HERE    .ZIP", 2);
  Compose();
  // Nothing is put in front of the name, not even a separator: the bar is the one the key adds.
  EXPECT_EQ(searches_, (std::vector<std::string>{"|HERE    .ZIP"}));
  EXPECT_EQ(plain_.bytes(), "\r\n HERE    .ZIP\r\n\r\n");
}

TEST(ShownFileNameTest, OnlyControlBytesChange) {
  EXPECT_EQ(ShownFileName("FOO     .ZIP"), "FOO     .ZIP");
  // Bytes from 0x80 up stay as they are. Where char is signed they are negative, so a plain
  // comparison with the blank would wrongly turn them into underscores.
  EXPECT_EQ(ShownFileName("\x80\xe9\xff~ !.Z"), "\x80\xe9\xff~ !.Z");
  // The explicit length keeps the leading zero byte, which would otherwise end the string at once.
  // 0x1F and 0x7F are replaced, while 0x20, the blank, is the first byte kept.
  EXPECT_EQ(ShownFileName(std::string("\x00\x1f\x20\x7f", 4)), "__ _");
  EXPECT_EQ(ShownFileName("SHORT"), "SHORT");
}

}  // namespace
}  // namespace vexa
