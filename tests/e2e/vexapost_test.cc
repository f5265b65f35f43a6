// VEXAPOST end to end: the built bulletin maker in a fresh BBS home, checked by the bulletins it
// leaves, byte for byte, and by what it prints.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/e2e_harness.h"

namespace vexa::e2e {
namespace {

// Sets up a log, upload files and settings, runs the bulletin maker and compares both bulletins
// with expected text. A run checks the conference, creates the two bulletins, reads the settings,
// writes the openings and then goes through the upload log, looking up stored files through
// CONFER.CFG. The tests stop it at these stages, and the bytes already written show how far it
// came. The fixture's home is shared by the runs within a test, so cases that leave files behind
// must remove or overwrite them.
constexpr const char* kTitle = "Make VEXA bull v1.1";
const std::string kWhite = "\x1b[1;37m";      // @X0F, today
const std::string kLightCyan = "\x1b[1;36m";  // @X0B, yesterday
const std::string kLightRed = "\x1b[1;31m";   // @X0C, missing

// The five settings count by their order, not by the words before the equals sign; other tests
// here use different words for the same lines. The line that starts with a semicolon takes no
// place in that order. Both arguments go in unchanged, so a test can pass an empty or odd value.
std::string Settings(const std::string& list_yesterday, const std::string& list_missing) {
  return "; VEXAPOST settings\r\nToday colour=@X0F\r\nYesterday colour=@X0B\r\n"
         "Missing colour=@X0C\r\nList yesterday=" +
         list_yesterday + "\r\nList missing=" + list_missing + "\r\n";
}

// A BBS home with CONFER.CFG (conferences 1 to 5, conference 5's uploads in root/upload/), the
// settings file in the current directory and an empty upload log.
class VexapostTest : public ::testing::Test {
 protected:
  VexapostTest() {
    bbs_.MakeDir("upload");
    bbs_.MakeDir("upload/playpen");
    WriteConferences(5, UploadDir());
    bbs_.WriteFile("work/VEXAPOST.INI", Settings("Y", "Y"));
    // The log must exist even when empty: without one the run ends with a message before it closes
    // the bulletins.
    bbs_.WriteLog({});
  }

  std::string UploadDir() const { return bbs_.Path("upload") + "/"; }

  // CONFER.CFG with `count` records; conference `with_dir` (when there) keeps its uploads in
  // `dir`, the others somewhere that does not exist.
  void WriteConferences(int count, const std::string& dir, std::uint16_t slot = 0,
                        int with_dir = 5) {
    std::string bytes;
    for (int n = 1; n <= count; ++n) {
      // A conference is found by its place: the fifth record describes conference 5. Fewer records
      // than the requested number therefore put it past the end of the file.
      bytes += n == with_dir ? ConferenceRecordBytes("Uploads", dir, slot)
                             : ConferenceRecordBytes("Conf " + std::to_string(n),
                                                     "/nowhere/" + std::to_string(n) + "/");
    }
    bbs_.WriteFile("home/CONFER.CFG", bytes);
  }

  // A file of `size` bytes in the upload directory (or below it).
  void Store(const std::string& relative, std::size_t size = 100) {
    bbs_.WriteFile("upload/" + relative, std::string(size, 'x'));
  }

  RunResult Run(const std::vector<std::string>& args) { return bbs_.Run(kVexapost, args); }

  // The file name carries the argument as typed, so a test that runs with "007" has to ask for
  // "007" here too.
  std::string Ansi(const std::string& typed = "5") const {
    return bbs_.ReadFile("home/VEXA-" + typed + ".ANS");
  }
  std::string Plain(const std::string& typed = "5") const {
    return bbs_.ReadFile("home/VEXA-" + typed + ".ASC");
  }

  std::string Creating(const std::string& typed = "5") const {
    return "  Creating " + bbs_.home() + "/VEXA-" + typed + ".ANS/ASC...";
  }

  // Exit code 0, the banner once, then `message` as the last line printed.
  static void ExpectEnd(const RunResult& r, const std::string& message) {
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(CountOf(r.out, kTitle), 1) << r.out;
    const std::size_t banner = r.out.find(kTitle);
    const std::size_t at = r.out.find(message + "\n");
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_LT(banner, at) << r.out;
    // The line break behind the message must be the last byte of the output. This is what catches
    // a second message or a trailing report.
    EXPECT_EQ(at + message.size() + 1, r.out.size()) << "printed more after:\n" << r.out;
  }

  void ExpectBulletins(const Bulletins& expected, const std::string& typed = "5") const {
    EXPECT_EQ(Ansi(typed), expected.Ansi());
    EXPECT_EQ(Plain(typed), expected.Plain());
  }

  BbsHome bbs_;
};

TEST_F(VexapostTest, EmptyLogAndLogWithoutTheConferenceGiveBareBulletins) {
  for (bool other_records : {false, true}) {
    SCOPED_TRACE(other_records ? "records of other conferences" : "empty log");
    if (other_records) {
      bbs_.WriteLog({LogRecord(Today(), 3, "FOO     .ZIP"), LogRecord(Today(), 4, "BAR     .ZIP")});
      // The file is there under conference 5's directory, but its record belongs to conference 3.
      // The bulletins must stay bare in both rounds.
      Store("foo.zip");
    }
    RunResult r = Run({"5"});
    ExpectEnd(r, Creating());
    // Without a name the ANSI bulletin consists of its opening alone, while the plain one gets its
    // opening line break and the two closing ones.
    EXPECT_EQ(Ansi(), "\x1b[0m\r\n");
    EXPECT_EQ(Plain(), "\r\n\r\n\r\n");
  }
}

TEST_F(VexapostTest, TwoPresentUploadsByteForByte) {
  bbs_.WriteLog({LogRecord(Today(), 5, "FOO     .ZIP"), LogRecord(Today(), 5, "README      ")});
  Store("FOO.ZIP");
  Store("README");
  RunResult r = Run({"5"});
  ExpectEnd(r, Creating());
  EXPECT_EQ(Ansi(), "\x1b[0m\r\n \x1b[1;37mFOO     .ZIP \x1b[1;37mREADME      \x1b[0m\r\n\r\n");
  // Opening 6 bytes, two names of 20 (a blank, a 7-byte colour, 12 characters), closing 8: 6 + 40
  // + 8 = 54.
  EXPECT_EQ(Ansi().size(), 54u);
  EXPECT_EQ(Plain(), "\r\n FOO     .ZIP README      \r\n\r\n");
  // Without colours a name takes 13 bytes: 2 + 26 + 4 = 32.
  EXPECT_EQ(Plain().size(), 32u);
}

TEST_F(VexapostTest, UploadsRecordedByTheLoggerAreListed) {
  // The log comes from the real logger here, so the two programs must agree on the record's
  // layout. The last name has no stored file and is expected as missing, and the files that are
  // stored differ in letter case from what was typed.
  for (const char* name : {"foo.zip", "Bar.Arj", "notes"}) {
    ASSERT_EQ(bbs_.Run(kVexalist, {"5", name}).exit_code, 0);
  }
  Store("foo.zip");
  Store("BAR.ARJ");
  RunResult r = Run({"5"});
  ExpectEnd(r, Creating());
  ExpectBulletins(Bulletins()
                      .Name(kWhite, "FOO     .ZIP")
                      .Name(kWhite, "BAR     .ARJ")
                      .Name(kLightRed, "NOTES       ", true));
}

TEST_F(VexapostTest, SevenPresentUploadsTakeTwoLines) {
  std::vector<std::string> log;
  Bulletins expected;
  for (int i = 1; i <= 7; ++i) {
    const std::string name = "FILE" + std::to_string(i) + "   .ZIP";
    log.push_back(LogRecord(Today(), 5, name));
    Store("file" + std::to_string(i) + ".zip");
    expected.Name(kWhite, name);
  }
  bbs_.WriteLog(log);
  Run({"5"});
  ExpectBulletins(expected);
  // Opening 6, seven names of 20, one break of 6 (reset and line end) and closing 8 make 160. The
  // plain bulletin has 2 + 91 + 2 + 4 = 99.
  EXPECT_EQ(Ansi().size(), 160u);
  EXPECT_EQ(Plain().size(), 99u);
  // The break stands in front of the seventh name.
  EXPECT_EQ(Plain().substr(2 + 6 * 13, 4), "\r\n F");
}

TEST_F(VexapostTest, MissingUploadsByListMissing) {
  // Six missing names and a present one: listed, left out, or keeping their places unwritten.
  std::vector<std::string> log;
  for (int i = 1; i <= 6; ++i)
    log.push_back(LogRecord(Today(), 5, "GONE" + std::to_string(i) + "   .ZIP"));
  log.push_back(LogRecord(Today(), 5, "HERE    .ZIP"));
  bbs_.WriteLog(log);
  Store("here.zip");

  Bulletins listed;
  for (int i = 1; i <= 6; ++i) listed.Name(kLightRed, "GONE" + std::to_string(i) + "   .ZIP", true);
  listed.Name(kWhite, "HERE    .ZIP");
  // Place counts a position in the line without writing a name, the effect expected when the
  // setting is neither Y nor N.
  Bulletins unwritten;
  for (int i = 1; i <= 6; ++i) unwritten.Place();
  unwritten.Name(kWhite, "HERE    .ZIP");

  struct Case {
    const char* name;
    std::string settings;
    Bulletins expected;
  };
  // Y and y list the missing names, and N drops them together with their places. An empty value or
  // an absent fifth line writes nothing for them but still counts them, so HERE becomes the
  // seventh entry and starts a new line.
  const std::vector<Case> cases = {
      {"Y", Settings("Y", "Y"), listed},
      {"y", Settings("Y", "y"), listed},
      {"N", Settings("Y", "N"), Bulletins().Name(kWhite, "HERE    .ZIP")},
      {"empty", Settings("Y", ""), unwritten},
      {"no fifth setting line",
       "Today=@X0F\r\nYesterday=@X0B\r\nMissing=@X0C\r\nList yesterday=Y\r\n", unwritten},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bbs_.WriteFile("work/VEXAPOST.INI", c.settings);
    ExpectEnd(Run({"5"}), Creating());
    ExpectBulletins(c.expected);
  }
  // The last case left this behind: opening, the break in front of the seventh place, the one
  // name, closing.
  EXPECT_EQ(Plain(), "\r\n\r\n HERE    .ZIP\r\n\r\n");
}

TEST_F(VexapostTest, OnlyUnwrittenMissingNamesStillCloseTheAnsiBulletin) {
  std::vector<std::string> log;
  for (int i = 1; i <= 7; ++i)
    log.push_back(LogRecord(Today(), 5, "GONE" + std::to_string(i) + "   .ZIP"));
  bbs_.WriteLog(log);
  bbs_.WriteFile("work/VEXAPOST.INI", Settings("Y", ""));
  Run({"5"});
  // Three resets: opening, the break before the seventh place, and closing. A log without listed
  // uploads has no closing in the ANSI bulletin, so the unwritten places alone are what bring it
  // on.
  EXPECT_EQ(Ansi(), kReset + kReset + kReset + "\r\n");
  EXPECT_EQ(Plain(), "\r\n\r\n\r\n\r\n");
}

TEST_F(VexapostTest, PresenceThresholdsWithAndWithoutPlaypen) {
  const std::string name = "UP      .LZH";
  bbs_.WriteLog({LogRecord(Today(), 5, name)});
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int upload_size;   // -1: absent
    int playpen_size;  // -1: absent
    bool present;
  };
  // A file in the upload directory counts from 2 bytes, one in playpen from 1 byte, and playpen is
  // searched only with -C or -c as second argument. So 1 byte above and 100 in playpen is missing
  // without -C, while 1 and 1 is present with it.
  const std::vector<Case> cases = {
      {"absent", {"5"}, -1, -1, false},
      {"1 byte is missing", {"5"}, 1, -1, false},
      {"2 bytes are present", {"5"}, 2, -1, true},
      {"without -C playpen is not searched", {"5"}, 1, 100, false},
      {"other second parameter", {"5", "-X"}, 1, 100, false},
      {"-C: 1 byte in playpen is present", {"5", "-C"}, 1, 1, true},
      {"-c is -C", {"5", "-c"}, -1, 1, true},
      {"-C: 0 bytes in playpen is missing", {"5", "-C"}, 1, 0, false},
      {"-C: absent from both", {"5", "-C"}, -1, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one home, so the files of the case before must go first; a left-over file
    // would make an absent case look present.
    bbs_.Remove("upload/up.lzh");
    bbs_.Remove("upload/playpen/up.lzh");
    // The check for -1 must come before the call: Store takes an unsigned size, and -1 would turn
    // into an enormous one.
    if (c.upload_size >= 0) Store("up.lzh", c.upload_size);
    if (c.playpen_size >= 0) Store("playpen/up.lzh", c.playpen_size);
    ExpectEnd(Run(c.args), Creating());
    ExpectBulletins(c.present ? Bulletins().Name(kWhite, name)
                              : Bulletins().Name(kLightRed, name, true));
  }
}

// An upload directory whose length byte counts NUL bytes names no directory: no file is found
// through it, neither in it nor in its playpen, and never in the shorter path before the NUL.
TEST_F(VexapostTest, UploadDirectoryHoldingNulBytesFindsNoFile) {
  const std::string name = "UP      .LZH";
  bbs_.WriteLog({LogRecord(Today(), 5, name)});
  // The two NUL bytes are part of the string and are counted in its length, so the record holds a
  // path that is longer than what a C string function would see of it.
  WriteConferences(5, UploadDir() + std::string(2, '\0'));
  struct Case {
    const char* name;
    int upload_size;   // -1: absent
    int playpen_size;  // -1: absent
  };
  // The first row relies on the two limits: 1 byte is too small for the upload directory but
  // enough for playpen. The file could count as present only if the playpen path were cut at the
  // NUL and led back to the upload directory.
  const Case cases[] = {
      {"1 byte in the upload directory, read as the playpen", 1, -1},
      {"a file in the playpen", -1, 100},
      {"a file in the upload directory", 100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bbs_.Remove("upload/up.lzh");
    bbs_.Remove("upload/playpen/up.lzh");
    if (c.upload_size >= 0) Store("up.lzh", c.upload_size);
    if (c.playpen_size >= 0) Store("playpen/up.lzh", c.playpen_size);
    ExpectEnd(Run({"5", "-C"}), Creating());
    ExpectBulletins(Bulletins().Name(kLightRed, name, true));
  }
}

// A settings file that is all zeros for gigabytes (sparse: no blocks on disk) is read only
// to its bound, as if it ended there: the bulletin is made with the defaults at once, and the
// activity line says why the settings were not read whole.
TEST_F(VexapostTest, HugeSettingsFileIsReadOnlyToItsBound) {
  bbs_.WriteLog({LogRecord(Today(), 5, "UP      .LZH")});
  Store("up.lzh");
  {
    // The inner block closes the stream, so its line is on disk before truncate stretches the
    // file.
    std::ofstream(bbs_.Path("work/VEXAPOST.INI"), std::ios::binary | std::ios::trunc)
        << "Today colour=@X0F\r\n";
  }
  // 8LL << 30 is 8 GiB; the LL matters because the value does not fit an int. Growing a file this
  // way adds zeros behind the first line.
  ASSERT_EQ(truncate(bbs_.Path("work/VEXAPOST.INI").c_str(), 8LL << 30), 0);
  bbs_.SetEnv("PCEXPRESS_LOG", bbs_.Path("activity.log"));
  RunResult r = Run({"5"});
  ExpectEnd(r, Creating());
  ExpectBulletins(Bulletins().Name(kWhite, "UP      .LZH"));
  EXPECT_NE(bbs_.ReadFile("activity.log").find("VEXAPOST.INI was read only to its first 16 MiB"),
            std::string::npos)
      << bbs_.ReadFile("activity.log");
}

TEST_F(VexapostTest, YesterdaysUploadsByListYesterday) {
  // LATE is from yesterday but stands behind today's record. The expected bulletin follows the
  // log's order and does not group by date, and OLD is left out although its file exists.
  bbs_.WriteLog({LogRecord(DaysAgo(2), 5, "OLD     .ZIP"),
                 LogRecord(Yesterday(), 5, "YEST    .ZIP"), LogRecord(Today(), 5, "TODAY   .ZIP"),
                 LogRecord(Yesterday(), 5, "LATE    .ZIP")});
  for (const char* name : {"old.zip", "yest.zip", "today.zip", "late.zip"}) Store(name);

  bbs_.WriteFile("work/VEXAPOST.INI", Settings("y", "Y"));
  Run({"5"});
  ExpectBulletins(Bulletins()
                      .Name(kLightCyan, "YEST    .ZIP")
                      .Name(kWhite, "TODAY   .ZIP")
                      .Name(kLightCyan, "LATE    .ZIP"));

  // The value is compared without trimming: a blank in front of Y switches the list off, just as N
  // or nothing does.
  for (const char* off : {"N", " Y", ""}) {
    SCOPED_TRACE(std::string("ListYesterday \"") + off + "\"");
    bbs_.WriteFile("work/VEXAPOST.INI", Settings(off, "Y"));
    Run({"5"});
    ExpectBulletins(Bulletins().Name(kWhite, "TODAY   .ZIP"));
  }
}

TEST_F(VexapostTest, OtherConferencesAreNeverListed) {
  bbs_.WriteLog({LogRecord(Today(), 3, "THREE   .ZIP"), LogRecord(Today(), 5, "FIVE    .ZIP"),
                 LogRecord(Today(), 7, "SEVEN   .ZIP"), LogRecord(Yesterday(), 4, "FOUR    .ZIP")});
  // Stored files exist for all four names, so the conference number alone must keep three of them
  // out. FOUR is from yesterday, which tries the same rule with the other date.
  for (const char* name : {"three.zip", "five.zip", "seven.zip", "four.zip"}) Store(name);
  RunResult r = Run({"5"});
  ExpectEnd(r, Creating());
  ExpectBulletins(Bulletins().Name(kWhite, "FIVE    .ZIP"));
}

TEST_F(VexapostTest, FirstParameterIsUsedAsTypedInFileNames) {
  // Conference 7 gets the upload directory here. A run that took one of the typed forms for
  // another number would look in a directory that does not exist or list other records.
  WriteConferences(7, UploadDir(), 0, 7);
  bbs_.WriteLog({LogRecord(Today(), 7, "SEVEN   .ZIP"), LogRecord(Today(), 5, "FIVE    .ZIP")});
  Store("seven.zip");
  for (std::string typed : {"007", "+7", "  7", "$07"}) {
    SCOPED_TRACE("\"" + typed + "\"");
    RunResult r = Run({typed});
    ExpectEnd(r, Creating(typed));
    ExpectBulletins(Bulletins().Name(kWhite, "SEVEN   .ZIP"), typed);
  }
  // The parsed number selects the records but not the file name, so no bulletin under the plain 7
  // may appear.
  EXPECT_FALSE(bbs_.Exists("home/VEXA-7.ANS"));
}

TEST_F(VexapostTest, ConferencePastTheEndOfConferCfgIsARunTimeFailure) {
  WriteConferences(3, UploadDir());
  // The one record belongs to conference 1 and would not be listed, yet a record in the log is
  // enough to make the run look up conference 5, which lies behind the three stored ones.
  bbs_.WriteLog({LogRecord(Today(), 1, "ONE     .ZIP")});
  RunResult r = Run({"5"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(CountOf(r.out, kTitle), 1) << r.out;
  const std::size_t creating = r.out.find(Creating());
  const std::size_t report =
      r.out.find("  I/O ERROR: Disk read error, read past eof on Typed File");
  EXPECT_NE(creating, std::string::npos) << r.out;
  EXPECT_NE(report, std::string::npos) << r.out;
  EXPECT_LT(creating, report);
  // Cut short, but what was written before the failure stays.
  EXPECT_EQ(bbs_.ReadFile("home/VEXA-5.ANS"), "\x1b[0m\r\n");
  EXPECT_EQ(bbs_.ReadFile("home/VEXA-5.ASC"), "\r\n");

  // With an empty log the conference is never looked up.
  bbs_.WriteLog({});
  ExpectEnd(Run({"5"}), Creating());
  ExpectBulletins(Bulletins());
}

TEST_F(VexapostTest, WithoutConferCfgTheCurrentDirectoryIsSearched) {
  bbs_.Remove("home/CONFER.CFG");
  // The second name exists in the upload directory but not in the current one, so it must come out
  // as missing. Without CONFER.CFG the run has no way to know that directory, and it goes on
  // without a failure.
  bbs_.WriteLog({LogRecord(Today(), 5, "HERE    .ZIP"), LogRecord(Today(), 5, "ELSEWHERE.ZI")});
  bbs_.WriteFile("work/here.zip", "present");
  Store("elsewhere.zi");
  ExpectEnd(Run({"5"}), Creating());
  ExpectBulletins(Bulletins().Name(kWhite, "HERE    .ZIP").Name(kLightRed, "ELSEWHERE.ZI", true));
}

TEST_F(VexapostTest, DosUploadPathThroughADriveMapping) {
  bbs_.MakeDir("c");
  bbs_.MakeDir("c/upload");
  bbs_.MakeDir("c/upload/PlayPen");
  bbs_.SetEnv("PCEXPRESS_DRIVE_C", bbs_.Path("c"));
  // The path in the record is in capitals with backslashes, while the directories on disk are in
  // lower and mixed case. Both the upload directory and PlayPen have to be found regardless of
  // case.
  WriteConferences(5, "C:\\UPLOAD\\");
  bbs_.WriteLog({LogRecord(Today(), 5, "FOO     .ZIP"), LogRecord(Today(), 5, "LATER   .ARJ"),
                 LogRecord(Today(), 5, "GONE    .ZIP")});
  bbs_.WriteFile("c/upload/foo.zip", "stored in lower case");
  // One byte is enough in playpen, and -C makes the run look there.
  bbs_.WriteFile("c/upload/PlayPen/later.arj", "x");
  ExpectEnd(Run({"5", "-C"}), Creating());
  ExpectBulletins(Bulletins()
                      .Name(kWhite, "FOO     .ZIP")
                      .Name(kWhite, "LATER   .ARJ")
                      .Name(kLightRed, "GONE    .ZIP", true));
}

TEST_F(VexapostTest, SettingsFileIsFoundInAnyLetterCase) {
  bbs_.Remove("work/VEXAPOST.INI");
  // The file has other words before the equals signs and no comment line; the values still count
  // by position. @X0E gives the yellow expected below, which none of the fixture's settings would
  // produce.
  bbs_.WriteFile("work/vexapost.ini", "a=@X0E\r\nb=@X0B\r\nc=@X0C\r\nd=N\r\ne=N\r\n");
  bbs_.WriteLog({LogRecord(Today(), 5, "FOO     .ZIP")});
  Store("foo.zip");
  ExpectEnd(Run({"5"}), Creating());
  ExpectBulletins(Bulletins().Name("\x1b[1;33m", "FOO     .ZIP"));
}

TEST_F(VexapostTest, HostileNamesAndSlotsInTheBbsFiles) {
  // A control byte in a logged name never reaches the callers' terminals, and a name that is a
  // path piece finds nothing.
  const std::string hostile = std::string("EV\x1b[2J\r\n") + ".ZIP";
  ASSERT_EQ(hostile.size(), 12u);
  bbs_.WriteLog({LogRecord(Today(), 5, hostile), LogRecord(Today(), 5, "..\\CONFER.CF"),
                 LogRecord(Today(), 5, "../HOME/VEXA")});
  ExpectEnd(Run({"5"}), Creating());
  ExpectBulletins(Bulletins()
                      .Name(kLightRed, "EV_[2J__.ZIP", true)
                      .Name(kLightRed, "..\\CONFER.CF", true)
                      .Name(kLightRed, "../HOME/VEXA", true));

  // An UploadDirSlot above 9 names no directory: every file counts as missing.
  WriteConferences(5, UploadDir(), 12);
  bbs_.WriteLog({LogRecord(Today(), 5, "HERE    .ZIP")});
  // The file is put in both places and -C is given, so neither search may fall back to a directory
  // when the slot is out of range.
  Store("here.zip");
  Store("playpen/here.zip");
  ExpectEnd(Run({"5", "-C"}), Creating());
  ExpectBulletins(Bulletins().Name(kLightRed, "HERE    .ZIP", true));
}

TEST_F(VexapostTest, ThousandsOfUploadsInADirectoryOfThousandsOfFiles) {
  std::vector<std::string> log;
  Bulletins expected;
  for (int i = 0; i < 3000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "U%04d   .ZIP", i);
    char stored[16];
    std::snprintf(stored, sizeof stored, "u%04d.zip", i);
    log.push_back(LogRecord(Today(), 5, name));
    // Adds 1000 records of another conference between the wanted ones, making 4000 in the log,
    // which must not disturb the order or the line breaks.
    if (i % 3 == 0) log.push_back(LogRecord(Today(), 4, name));
    // Every seventh name, 429 of the 3000, has no file and is expected as missing. The other 2571
    // share the directory with 2000 unrelated files.
    if (i % 7 == 0) {
      expected.Name(kLightRed, name, true);
    } else {
      Store(stored);
      expected.Name(kWhite, name);
    }
  }
  for (int i = 0; i < 2000; ++i) Store("other" + std::to_string(i) + ".txt", 3);
  bbs_.WriteLog(log);
  RunResult r = bbs_.Run(kVexapost, {"5"}, 120);
  ExpectEnd(r, Creating());
  ExpectBulletins(expected);
}

// The early exits: each prints its one message after the banner and ends with exit code 0.
TEST_F(VexapostTest, UsageAndBadConferenceNumbersTouchNoFile) {
  const std::string usage = "  Usage: VEXAPOST [conferencenumber] <-C>";
  // Having no argument is an illegal conference with empty brackets here, not a request for the
  // usage screen as in VEXALIST. -c in first place is judged as a conference too. 5/.. has to be
  // refused because the typed text becomes part of a file name.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-?"}, usage},
      {{"/?", "-C"}, usage},
      {{}, "  Illegal conferencenumber ()! Valid: 1-200! Aborting!"},
      {{"0"}, "  Illegal conferencenumber (0)! Valid: 1-200! Aborting!"},
      {{"201"}, "  Illegal conferencenumber (201)! Valid: 1-200! Aborting!"},
      {{"abc"}, "  Illegal conferencenumber (abc)! Valid: 1-200! Aborting!"},
      {{"-5"}, "  Illegal conferencenumber (-5)! Valid: 1-200! Aborting!"},
      {{"5 "}, "  Illegal conferencenumber (5 )! Valid: 1-200! Aborting!"},
      {{"-c"}, "  Illegal conferencenumber (-c)! Valid: 1-200! Aborting!"},
      {{"/C"}, "  Illegal conferencenumber (/C)! Valid: 1-200! Aborting!"},
      {{"5/.."}, "  Illegal conferencenumber (5/..)! Valid: 1-200! Aborting!"},
      {{"65537"}, "  Illegal conferencenumber (65537)! Valid: 1-200! Aborting!"},
  };
  // Taken once before the loop: no case may add a name to the home, so the same listing serves
  // them all.
  const std::vector<std::string> home_before = bbs_.List("home");
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
    ExpectEnd(Run(args), message);
    EXPECT_EQ(bbs_.List("home"), home_before);
  }
}

TEST_F(VexapostTest, BulletinsThatCannotBeCreated) {
  bbs_.WriteLog({LogRecord(Today(), 5, "FOO     .ZIP")});
  // A directory of that name makes the creation fail even for root, which permission bits would
  // not do.
  bbs_.MakeDir("home/VEXA-5.ASC");
  ExpectEnd(Run({"5"}), "  Can not create VEXA-5.ANS and .ASC Aborting!");
  EXPECT_TRUE(bbs_.Exists("home/VEXA-5.ANS"));
  // The ANSI bulletin is created first, so it stays behind empty when the plain one fails. The
  // second half turns this round and blocks the first creation.
  EXPECT_EQ(Ansi(), "");

  bbs_.Remove("home/VEXA-5.ASC");
  bbs_.Remove("home/VEXA-5.ANS");
  bbs_.MakeDir("home/VEXA-5.ANS");
  ExpectEnd(Run({"5"}), "  Can not create VEXA-5.ANS and .ASC Aborting!");
}

TEST_F(VexapostTest, SettingsFileMissingLeavesBothBulletinsEmpty) {
  bbs_.Remove("work/VEXAPOST.INI");
  bbs_.WriteFile("home/VEXAPOST.INI", Settings("Y", "Y"));  // not where it is looked for
  // Old contents in both files show that they are emptied before the settings are looked for:
  // after the failure no bulletin of an earlier day is left to be shown.
  bbs_.WriteFile("home/VEXA-5.ANS", "yesterday's bulletin");
  bbs_.WriteFile("home/VEXA-5.ASC", "yesterday's bulletin");
  bbs_.WriteLog({LogRecord(Today(), 5, "FOO     .ZIP")});
  ExpectEnd(Run({"5"}), "  Can not find VEXAPOST.INI");
  EXPECT_TRUE(bbs_.Exists("home/VEXA-5.ANS"));
  EXPECT_TRUE(bbs_.Exists("home/VEXA-5.ASC"));
  EXPECT_EQ(Ansi(), "");
  EXPECT_EQ(Plain(), "");
}

TEST_F(VexapostTest, UploadLogMissingLeavesEmptyLists) {
  bbs_.Remove("home/VEXALIST.DAT");
  ExpectEnd(Run({"5"}), "  Can not open " + bbs_.home() + "/VEXALIST.DAT! Aborting!");
  // The openings are written before the log is opened, so they are there without a closing. With a
  // missing settings file the run stops one step earlier and leaves zero bytes.
  EXPECT_EQ(Ansi(), "\x1b[0m\r\n");
  EXPECT_EQ(Plain(), "\r\n");
  EXPECT_FALSE(bbs_.Exists("home/VEXALIST.DAT"));
}

// Any account that may read CONFER.CFG can hold a shared lock on it. A bulletin of 100 records
// then waits once, not once a record: the run ends within one wait, its files counted missing,
// and the activity line says CONFER.CFG was held.
TEST_F(VexapostTest, ConferCfgHeldByAReadingAccountCostsOneWait) {
  REQUIRE_ROOT("to hold CONFER.CFG as another account");
  // The other account needs the right to pass through both directories to open CONFER.CFG at all.
  chmod(bbs_.root().c_str(), 0755);
  chmod(bbs_.home().c_str(), 0755);
  std::vector<std::string> records;
  Bulletins expected;
  for (int i = 0; i < 100; ++i) {
    const std::string base = "F" + std::to_string(i);
    records.push_back(LogRecord(Today(), 5, Stored(base)));
    Store(base + ".zip");
    // The files are stored and still expected as missing: without its conference record the run
    // does not know their directory.
    expected.Name(kLightRed, Stored(base), true);
  }
  bbs_.WriteLog(records);
  bbs_.SetEnv("PCEXPRESS_LOG", bbs_.Path("activity.log"));
  // An account of no group of the home's, that may only read the file.
  std::optional<HeldLock> reader;
  reader.emplace(bbs_.Path("home/CONFER.CFG"), SharedBy{23456});
  RunResult r = Run({"5"});
  reader.reset();
  ExpectEnd(r, Creating());
  // One wait of CONFER.CFG's attempts is about three seconds; a wait for every record, minutes.
  EXPECT_LT(r.seconds, 6.0);
  ExpectBulletins(expected);
  // The count of 100 shows that later lookups were given up without waiting, not that they were
  // skipped: one for each record in the log.
  EXPECT_NE(bbs_.ReadFile("activity.log")
                .find("(CONFER.CFG was held by another program or account: 100 lookups did "
                      "without it)"),
            std::string::npos)
      << bbs_.ReadFile("activity.log");
}

TEST_F(VexapostTest, UploadLogHeldByAnotherNode) {
  bbs_.WriteLog({LogRecord(Today(), 5, "FOO     .ZIP")});
  // Another node's logger, holding the log for longer than every attempt takes.
  HeldLock holder(bbs_.Path("home/VEXALIST.DAT"));
  RunResult r = Run({"5"});
  ExpectEnd(r, "  Can not open " + bbs_.home() + "/VEXALIST.DAT! Aborting!");
  EXPECT_GT(r.seconds, 9.5) << "a held log is waited for about ten seconds";
  // The same bytes as with a missing log. The openings are already written when the wait begins,
  // and giving up adds no closing.
  EXPECT_EQ(Ansi(), "\x1b[0m\r\n");
  EXPECT_EQ(Plain(), "\r\n");
}

}  // namespace
}  // namespace vexa::e2e
