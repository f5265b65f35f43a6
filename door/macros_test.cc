/*
 * Checks macro expansion against node files whose bytes are laid out from the tables in
 * docs/node-files.md, not from the offsets in the code under test. The fixture starts a door run
 * with a temporary home directory and parses those tables; its helpers then find a field by its
 * macro name and write values into the records in memory or into files on disk. The tests expand
 * texts and compare the results, and some also look at the local screen to see whether a @CLS@
 * took effect. Everything works on the one state behind Door(), so a value set in a test stays in
 * force until that test overwrites it.
 */
#include "door/macros.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "door/conference.h"
#include "door/door.h"
#include "door/output.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/system_calls.h"
#include "platform/testing/scoped_system_calls.h"
#include "platform/testing/scoped_temp_dir.h"

namespace vexa {
namespace {

// The macros of a text as the output expands them, a @CLS@ clearing the screens.
std::string Expand(std::string_view text) { return ExpandMacros(Door(), text, ClearScreen); }

// The node files are built from the tables of docs/node-files.md, read here, so that the
// documentation a sysop builds files from and the fields the macros read cannot part silently.
struct DocField {
  std::size_t offset = 0;
  // Counts the length byte too, so a "text 25" field has size 26.
  std::size_t size = 0;
  // As the table writes it, for example "u16" or "text 25"; SizeOfType and the Put helpers compare
  // this spelling literally.
  std::string type;
  std::string macro;  // without its "@"s; empty for fields no macro shows
};

struct DocTable {
  std::size_t record_size = 0;  // from the heading, 0 when it names none
  std::vector<DocField> fields;
};

// Strips spaces only. Once a first non-space is found, a last one exists too, so the length below
// cannot go wrong.
std::string Trim(const std::string& text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Guards the calls of std::stoul, which throws on text that does not start with a number; an empty
// string is no number.
bool IsNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Goes from this source file up to the directory above door/, so the test needs the source tree at
// the path it was compiled from.
std::filesystem::path DocPath() {
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "docs" / "node-files.md";
}

// Tables by file name as the headings write it: "PCEDOOR.DA<n>", "BBS.DAT", ...
std::map<std::string, DocTable> ReadDocTables() {
  std::map<std::string, DocTable> tables;
  // If the document cannot be opened, the loop reads nothing and the map stays empty, which SetUp
  // reports together with the path.
  std::ifstream in(DocPath());
  std::string line;
  std::string file;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) {
      std::string heading = line.substr(3);
      // The file name is the part before the colon, or the whole heading if there is none, as
      // substr accepts npos as a length.
      file = heading.substr(0, heading.find(':'));
      std::size_t bytes = heading.find(" bytes");
      // Finds the space before the number: a heading ending in ", 1704 bytes" yields "1704".
      // Without " bytes" the position is npos and this result means nothing, which is why both are
      // checked before use.
      std::size_t number = heading.find_last_of(' ', bytes - 1);
      if (bytes != std::string::npos && number != std::string::npos) {
        std::string size = heading.substr(number + 1, bytes - number - 1);
        // The entry is created only for a heading with a size; for other files the first field row
        // creates it and record_size stays 0.
        if (IsNumber(size)) tables[file].record_size = std::stoul(size);
      }
      continue;
    }
    // Drops prose, rows before the first heading, and separator rows written as "|---".
    if (file.empty() || line.rfind("| ", 0) != 0) continue;
    std::vector<std::string> cells;
    // The leading "|" is cut off, as it would otherwise produce an empty first cell and shift the
    // columns. "| 0 | 26 | text 25 | `@USERNAME@` |" becomes the cells 0, 26, text 25 and
    // `@USERNAME@`.
    std::stringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(Trim(cell));
    if (cells.size() < 4 || !IsNumber(cells[0])) continue;  // the header row
    DocField field;
    field.offset = std::stoul(cells[0]);
    field.size = std::stoul(cells[1]);
    field.type = cells[2];
    std::string macro = cells[3];
    // A macro cell is wrapped in two characters on each side: "`@BAUD@`" has 8, and the 4 from
    // index 2 on are BAUD. Requiring more than 4 rules out an empty name.
    if (macro.size() > 4 && macro.rfind("`@", 0) == 0 && macro.substr(macro.size() - 2) == "@`") {
      field.macro = macro.substr(2, macro.size() - 4);
    }
    // Fields without a macro are kept as well, since the test of the tables checks them for
    // overlaps and for the offsets the door itself reads.
    tables[file].fields.push_back(field);
  }
  return tables;
}

// The size a field of this documented type takes, or 0 for a type this test cannot build.
std::size_t SizeOfType(const std::string& type) {
  if (type == "byte") return 1;
  if (type == "u16" || type == "s16") return 2;
  if (type == "u32") return 4;
  // One byte more than the capacity, for the length byte: "text 25" takes 26.
  if (type.rfind("text ", 0) == 0 && IsNumber(type.substr(5)))
    return std::stoul(type.substr(5)) + 1;
  return 0;
}

// Holds the parsed tables and the home directory of one test. The helpers write through Door(), so
// they may be used only after SetUp has started the run.
class MacrosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartDoorRun(DoorProgram{}, {"VEXAPOST"});
    // The trailing slash is needed because the macros append the bare file name, as in home_dir +
    // "BBS.DAT".
    Door().settings.home_dir = dir_ + "/";
    docs_ = ReadDocTables();
    // Checked up front because docs_[file] creates an empty table for a missing name, and a loop
    // over its fields would then pass without checking anything.
    ASSERT_TRUE(docs_.count(kDoorInfo) && docs_.count(kBbsConfig) && docs_.count(kBbsDat) &&
                docs_.count(kConferCfg))
        << "tables missing in " << DocPath();
  }

  static constexpr const char* kDoorInfo = "PCEDOOR.DA<n>";
  static constexpr const char* kBbsConfig = "EXPRESS.CF<n>";
  static constexpr const char* kBbsDat = "BBS.DAT";
  static constexpr const char* kConferCfg = "CONFER.CFG";

  const DocField& Field(const std::string& file, const std::string& macro) {
    // Static, so that the reference returned after a failed search stays valid. Its empty type
    // makes PutText and PutNumber stop at their first assertion, before they write to the record.
    static const DocField kNone;
    for (const DocField& field : docs_[file].fields) {
      if (field.macro == macro) return field;
    }
    ADD_FAILURE() << file << " documents no field for @" << macro << "@";
    return kNone;
  }

  // Writes a length byte and then the characters, without clearing the rest of the field: a
  // shorter text leaves the tail of an earlier one behind, which the length hides. A failed
  // assertion leaves only this helper, and the calling test goes on.
  static void PutText(unsigned char* record, const DocField& field, std::string_view text) {
    ASSERT_EQ(field.type.rfind("text ", 0), 0u) << "@" << field.macro << "@ is " << field.type;
    ASSERT_LE(text.size(), field.size - 1);
    record[field.offset] = static_cast<unsigned char>(text.size());
    std::memcpy(record + field.offset + 1, text.data(), text.size());
  }

  static void PutNumber(unsigned char* record, const DocField& field, std::uint32_t value) {
    ASSERT_TRUE(field.type == "byte" || field.type == "u16" || field.type == "u32")
        << "@" << field.macro << "@ is " << field.type;
    for (std::size_t i = 0; i < field.size; ++i) {
      // Lowest byte first: 345 is 0x159 and is stored as 0x59, 0x01. Bits beyond the field's size
      // are dropped, so a value must fit its field to be read back whole.
      record[field.offset + i] = static_cast<unsigned char>(value >> (8 * i));
    }
  }

  void DoorInfoText(const std::string& macro, std::string_view text) {
    PutText(Door().door_info.data(), Field(kDoorInfo, macro), text);
  }
  void DoorInfoNumber(const std::string& macro, std::uint32_t value) {
    PutNumber(Door().door_info.data(), Field(kDoorInfo, macro), value);
  }
  void BbsConfigText(const std::string& macro, std::string_view text) {
    PutText(Door().bbs_config.data(), Field(kBbsConfig, macro), text);
  }
  void BbsConfigNumber(const std::string& macro, std::uint32_t value) {
    PutNumber(Door().bbs_config.data(), Field(kBbsConfig, macro), value);
  }

  std::string BbsDatBytes(std::uint32_t total_calls, std::uint32_t today_calls) {
    const DocField& total = Field(kBbsDat, "TOTALSCALLS");
    const DocField& today = Field(kBbsDat, "TODAYCALLS");
    // Just long enough for the field that ends last: with the total at 0 to 3 and today's count at
    // 4 and 5 that is 6 bytes. The test of truncated files relies on there being no spare bytes.
    std::string bytes(std::max(total.offset + total.size, today.offset + today.size), '\0');
    auto* data = reinterpret_cast<unsigned char*>(bytes.data());
    PutNumber(data, total, total_calls);
    PutNumber(data, today, today_calls);
    return bytes;
  }

  // Records follow one another without a header, so the first name belongs to conference 1, the
  // second to conference 2.
  void WriteConferCfg(const std::vector<std::string>& names) {
    std::string bytes;
    for (const std::string& name : names) {
      std::string record(kConferenceRecordSize, '\0');
      PutText(reinterpret_cast<unsigned char*>(record.data()), Field(kConferCfg, "CONFNAME"), name);
      bytes += record;
    }
    WriteHomeFile("CONFER.CFG", bytes);
  }

  void WriteHomeFile(const std::string& name, const std::string& bytes) {
    // The stream is a temporary that closes at the end of the statement, so the bytes are written
    // out before the next expansion reads the file. Opening it replaces earlier contents.
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }

  // A caller, a BBS and its files with a value in every field a macro reads.
  void FillEverything() {
    DoorInfoText("USERNAME", "John Doe");
    DoorInfoText("LOCATION", "Springfield");
    DoorInfoText("PHONENR", "555-0199");
    DoorInfoText("COMPUTERTYPE", "IBM PC/AT");
    DoorInfoText("LASTDATE", "12-20-26");
    DoorInfoText("LASTTIME", "23:15");
    DoorInfoNumber("BAUD", 115200);
    // The largest u16; a signed read would show -1.
    DoorInfoNumber("CALLS", 65535);
    DoorInfoNumber("SECLEVELS", 110);
    DoorInfoNumber("TIMEDAY", 90);
    // Selects the second record of the CONFER.CFG written below, "Uploads".
    DoorInfoNumber("CONFNAME", 2);
    DoorInfoNumber("LASTCONF", 7);
    DoorInfoNumber("UPS", 12);
    DoorInfoNumber("DOWNS", 345);
    // The largest u32, which shows that all four bytes are read and that none counts as a sign.
    DoorInfoNumber("UPK", 4294967295u);
    DoorInfoNumber("DOWNK", 70000);
    DoorInfoNumber("DOWNBDAY", 1048576);
    DoorInfoNumber("TOPUPCPS", 2400);
    DoorInfoNumber("TOPDOWNCPS", 3100);
    DoorInfoNumber("MPOSTED", 0);
    DoorInfoNumber("MRECIVED", 1);
    DoorInfoNumber("RATIO", 10);
    BbsConfigText("BOARDNAME", "The Vexarium BBS");
    BbsConfigText("SYSOP", "Sam Sysop");
    BbsConfigText("BBSLOCATION", "Stockholm, Sweden");
    BbsConfigNumber("RATIOTYPE", 1);
    WriteHomeFile("BBS.DAT", BbsDatBytes(123456, 42));
    WriteConferCfg({"Main Board", "Uploads", "Games"});
    Door().settings.node_number = 3;
  }

  // Declared before dir_, which is initialised from it; members are built in the order of
  // declaration.
  ScopedTempDir temp_{"macros_test"};
  std::string dir_ = temp_.path();
  std::map<std::string, DocTable> docs_;
};

TEST_F(MacrosTest, DocumentedTablesAreSoundAndKeepTheFixedOffsets) {
  const std::map<std::string, std::size_t> record_sizes = {{kDoorInfo, kDoorInfoSize},
                                                           {kBbsConfig, kBbsConfigSize},
                                                           {kConferCfg, kConferenceRecordSize}};
  for (const auto& [file, table] : docs_) {
    SCOPED_TRACE(file);
    if (record_sizes.count(file)) {
      EXPECT_EQ(table.record_size, record_sizes.at(file));
    }
    std::size_t end_of_previous = 0;
    for (const DocField& field : table.fields) {
      // Rows must stand in ascending order of offset. Gaps are allowed, overlaps are not: LOCATION
      // at 26 with size 26 ends at 52, just where PHONENR starts.
      EXPECT_GE(field.offset, end_of_previous) << "field at " << field.offset << " overlaps";
      end_of_previous = field.offset + field.size;
      if (table.record_size != 0) {
        EXPECT_LE(end_of_previous, table.record_size);
      }
      std::size_t type_size = SizeOfType(field.type);
      if (type_size != 0) {
        EXPECT_EQ(field.size, type_size) << "field at " << field.offset;
      } else {
        // A type that SizeOfType does not know is accepted only for a field without a macro, as
        // the helpers could not fill it.
        EXPECT_TRUE(field.macro.empty()) << "@" << field.macro << "@ has no type to build";
      }
    }
  }
  // The door environment's own fields, where door.h reads them.
  const std::vector<std::pair<std::size_t, std::string>> door_info = {{kDoorInfoComPort, "byte"},
                                                                      {kDoorInfoMinutesLeft, "s16"},
                                                                      {kDoorInfoAnsi, "byte"},
                                                                      {kDoorInfoLocal, "byte"},
                                                                      {kDoorInfoPortType, "byte"}};
  const std::vector<std::pair<std::size_t, std::string>> bbs_config = {
      {kBbsConfigColors, "text 10"},
      {kBbsConfigColors + kBbsConfigColorSize, "text 10"},
      {kBbsConfigColors + 2 * kBbsConfigColorSize, "text 10"},
      {kBbsConfigColors + 3 * kBbsConfigColorSize, "text 10"},
      {kBbsConfigIrq, "byte"},
      {kBbsConfigBaseAddress, "u16"}};
  for (const auto& [file, fixed] :
       {std::pair{kDoorInfo, door_info}, std::pair{kBbsConfig, bbs_config}}) {
    for (const auto& [offset, type] : fixed) {
      bool found = false;
      for (const DocField& field : docs_[file].fields) {
        if (field.offset == offset) {
          found = true;
          EXPECT_EQ(field.type, type) << file << " at " << offset;
        }
      }
      // Tracked apart from the type check, since an offset missing from the table would otherwise
      // never reach an expectation.
      EXPECT_TRUE(found) << file << " does not document offset " << offset;
    }
  }
}

// Covers 33 of the 36 macros; DATE, TIME and TIMELEFT depend on the clock and have their own test.
// BAUD gives "Local" although a speed is filled in, because the run is in local mode.
TEST_F(MacrosTest, EveryMacroGivesItsValueInAnyLetterCase) {
  FillEverything();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"BAUD", "Local"},
      {"BBSLOCATION", "Stockholm, Sweden"},
      {"BOARDNAME", "The Vexarium BBS"},
      {"CALLS", "65535"},
      {"CLS", ""},
      {"COMPUTERTYPE", "IBM PC/AT"},
      {"CONFNAME", "Uploads"},
      {"DOWNBDAY", "1048576"},
      {"DOWNK", "70000"},
      {"DOWNS", "345"},
      {"KITVERSION", "2.66"},
      {"LASTCONF", "7"},
      {"LASTDATE", "12-20-26"},
      {"LASTTIME", "23:15"},
      {"LOCATION", "Springfield"},
      {"MOREOFF", ""},
      {"MOREON", ""},
      {"MPOSTED", "0"},
      {"MRECIVED", "1"},
      {"NODENR", "3"},
      {"PHONENR", "555-0199"},
      {"RATIO", "10"},
      {"RATIOTYPE", "files only"},
      {"SECLEVELS", "110"},
      {"SYSOP", "Sam Sysop"},
      {"TIMEDAY", "90"},
      {"TODAYCALLS", "42"},
      {"TOPDOWNCPS", "3100"},
      {"TOPUPCPS", "2400"},
      {"TOTALSCALLS", "123456"},
      {"UPK", "4294967295"},
      {"UPS", "12"},
      {"USERNAME", "John Doe"},
  };
  for (const auto& [name, value] : cases) {
    std::string lower = name;
    // std::tolower is undefined for negative values, which a plain char can hold, hence the cast
    // to unsigned char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string mixed = lower;
    // Only the first letter goes back to upper case, so USERNAME is also tried as Username.
    mixed[0] = name[0];
    for (const std::string& written : {name, lower, mixed}) {
      // The brackets show that the text on both sides survives, and they make the empty values of
      // CLS, MOREOFF and MOREON visible.
      EXPECT_EQ(Expand("<@" + written + "@>"), "<" + value + ">") << written;
    }
  }
}

// The clock of the system-call table stopped at one moment and read in UTC until dropped; the
// table and the time zone are put back then.
class FixedClock {
 public:
  // Copies TZ into a string before setenv, which may invalidate the pointer that getenv returned.
  explicit FixedClock(std::time_t moment) {
    if (const char* zone = std::getenv("TZ")) saved_zone_ = zone;
    moment_ = moment;
    // The lambda captures nothing and reads the static moment_, so it does not depend on this
    // object's address.
    Sys().time = [] { return moment_; };
    setenv("TZ", "UTC0", 1);
    // setenv alone changes only the environment; tzset makes the C library take the new zone over.
    tzset();
  }
  ~FixedClock() {
    if (saved_zone_.has_value()) {
      setenv("TZ", saved_zone_->c_str(), 1);
    } else {
      // A zone that was not set before is removed again, as an empty TZ is not the same as none.
      unsetenv("TZ");
    }
    tzset();
  }
  // A copy would put the zone and the table back a second time, possibly while the first clock is
  // still in use.
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;

 private:
  // Shared by all clocks, so two alive at once would both show the moment of the later one.
  static inline std::time_t moment_ = 0;
  // Being a member, it is built before the constructor's body replaces the time call, and
  // destroyed after the destructor's body has restored the zone.
  ScopedSystemCalls calls_;
  std::optional<std::string> saved_zone_;
};

TEST_F(MacrosTest, ClockMacrosReadTheClock) {
  Door().settings.time_left_at_start = 30;
  // 2026-03-01 00:10 UTC: an hour before is the day before.
  const FixedClock clock(1772323200 + 10 * 60);
  LocalDateTime before = ReadClock();
  // The run starts at the very minute the clock shows, so no time has passed and all 30 minutes
  // are left.
  Door().settings.start_hour = before.hour;
  Door().settings.start_minute = before.minute;
  std::string now = Expand("@DATE@ @TIME@ @TIMELEFT@");
  Door().settings.start_hour = (before.hour + 23) % 24;  // an hour ago, over midnight
  std::string hour_ago = Expand("@TIMELEFT@");
  char expected[32];
  std::snprintf(expected, sizeof expected, "%02d-%02d-%02d %02d:%02d 30", before.month, before.day,
                before.year % 100, before.hour, before.minute);
  // With the clock at 00:10 on 1 March 2026 this is "03-01-26 00:10 30".
  EXPECT_EQ(now, expected);
  // The start hour is (0 + 23) % 24 = 23, so 60 minutes have passed since 23:10 and 30 - 60 leaves
  // -30. The count neither stops at zero nor breaks at midnight.
  EXPECT_EQ(hour_ago, "-30");
}

// Most cases put a valid macro behind the "@" that fails, to show that the search ends there
// instead of skipping ahead. In "@@USERNAME@" the first two "@"s enclose an empty name, which is
// no macro, so USERNAME stays as well.
TEST_F(MacrosTest, ExpansionStopsAtTheFirstAtThatOpensNoMacro) {
  DoorInfoText("USERNAME", "John Doe");
  BbsConfigText("SYSOP", "Sam Sysop");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no macro here", "no macro here"},
      {"  @X07Hello @USERNAME@", "  @X07Hello @USERNAME@"},
      {"@X07 @USERNAME@", "@X07 @USERNAME@"},
      {"mail a@b.com, @USERNAME@", "mail a@b.com, @USERNAME@"},
      {"@UNKNOWN@ @USERNAME@", "@UNKNOWN@ @USERNAME@"},
      {"@USER NAME@ @USERNAME@", "@USER NAME@ @USERNAME@"},
      {"@@USERNAME@", "@@USERNAME@"},
      {"@USERNAME", "@USERNAME"},
      {"ends in @", "ends in @"},
      // 20 characters between the "@"s is the longest name looked at; both are no name.
      {"@ABCDEFGHIJKLMNOPQRST@ @USERNAME@", "@ABCDEFGHIJKLMNOPQRST@ @USERNAME@"},
      {"@ABCDEFGHIJKLMNOPQRSTU@ @USERNAME@", "@ABCDEFGHIJKLMNOPQRSTU@ @USERNAME@"},
      {"Hi @USERNAME@, @X0C@SYSOP@", "Hi John Doe, @X0C@SYSOP@"},
      {"Hi @USERNAME@, mail @SYSOP@ at a@b", "Hi John Doe, mail Sam Sysop at a@b"},
      // After each macro the search starts over and meets the next one.
      {"@USERNAME@@SYSOP@", "John DoeSam Sysop"},
      {"@USERNAME@ writes to @sysop@.", "John Doe writes to Sam Sysop."},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Expand(text), expected) << text;
  }
}

TEST_F(MacrosTest, AValueIsNeverReadAsMacroText) {
  BbsConfigText("SYSOP", "Sam Sysop");
  Door().settings.node_number = 3;
  // A witness on the screen: if the @CLS@ inside a user name were ever run, this word would be
  // gone at the end of the test.
  Door().screen.Write("Hello");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"@USERNAME@", "@USERNAME@ on node 3"},
      {"@CLS@", "@CLS@ on node 3"},
      {"a@b", "a@b on node 3"},
      {"x@NODEN", "x@NODEN on node 3"},
  };
  for (const auto& [name, expected] : cases) {
    DoorInfoText("USERNAME", name);
    EXPECT_EQ(Expand("@USERNAME@ on node @NODENR@"), expected) << name;
  }
  // A value and the text after it do not join into a macro either.
  DoorInfoText("USERNAME", "x@NODE");
  // The value has 6 characters, so the search resumes at index 6 of "x@NODENR@" and finds only the
  // last "@", which has no partner. A search from the start would have found @NODENR@ and shown 3.
  EXPECT_EQ(Expand("@USERNAME@NR@"), "x@NODENR@");
  EXPECT_EQ(Door().screen.RowText(1).substr(0, 5), "Hello");
}

TEST_F(MacrosTest, ClsClearsTheLocalScreenAndShowsNothing) {
  Door().screen.Write("Hello\r\nWorld");
  ASSERT_EQ(Door().screen.RowText(2).substr(0, 5), "World");
  // The first "@" opens the unknown name "X07 ", so expansion ends before the @CLS@ and the screen
  // keeps its text.
  EXPECT_EQ(Expand("@X07 @CLS@"), "@X07 @CLS@");
  EXPECT_EQ(Door().screen.RowText(1).substr(0, 5), "Hello");

  EXPECT_EQ(Expand("@CLS@Menu"), "Menu");
  EXPECT_EQ(Door().screen.RowText(1), std::string(kScreenColumns, ' '));
  EXPECT_EQ(Door().screen.RowText(2), std::string(kScreenColumns, ' '));
  // Rows and columns count from 1, so this is the top left corner.
  EXPECT_EQ(Door().screen.cursor_row(), 1);
  EXPECT_EQ(Door().screen.cursor_column(), 1);
}

TEST_F(MacrosTest, ResultHoldsAtMost255Characters) {
  BbsConfigText("BOARDNAME", "The Vexarium BBS");
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "@BOARDNAME@";
  std::string names;
  for (int i = 0; i < 20; ++i) names += "The Vexarium BBS";
  // The input has only 220 characters, but each name adds 5. After 15 names the text is 240
  // characters of names and 15 of macros; the 16th macro is still whole, and its value is cut to
  // reach exactly 255. The search then starts at 256, past the end, and finds nothing.
  EXPECT_EQ(Expand(twenty), names.substr(0, 255));
  // The limit holds for a text without macros too, since it is cut before the search begins.
  EXPECT_EQ(Expand(std::string(300, 'x')), std::string(255, 'x'));

  // A @CLS@ that the board name pushes past the end is gone before it is reached.
  Door().screen.Write("Hello");
  std::string text = "@BOARDNAME@" + std::string(235, 'x') + "@CLS@";
  ASSERT_EQ(text.size(), 251u);
  // The board name has 16 characters where its macro had 11, so the text grows from 251 to 256 and
  // loses its last character, the closing "@" of @CLS@. What is left opens no macro, and the
  // screen stays as it was.
  EXPECT_EQ(Expand(text), "The Vexarium BBS" + std::string(235, 'x') + "@CLS");
  EXPECT_EQ(Door().screen.RowText(1).substr(0, 5), "Hello");
}

TEST_F(MacrosTest, TextLengthAboveItsRoomCountsAsTheRoom) {
  const DocField& field = Field(kDoorInfo, "USERNAME");
  std::size_t room = field.size - 1;
  unsigned char* record = Door().door_info.data();
  // The length byte claims 255 characters where only 25 fit; the reader must stop at 25 and not
  // run on into LOCATION.
  record[field.offset] = 255;
  for (std::size_t i = 0; i < room; ++i)
    record[field.offset + 1 + i] = static_cast<unsigned char>('a' + i % 26);
  record[field.offset + 1 + room] = '!';  // the next field's first byte
  std::string expected;
  for (std::size_t i = 0; i < room; ++i) expected += static_cast<char>('a' + i % 26);
  EXPECT_EQ(Expand("@USERNAME@"), expected);
}

TEST_F(MacrosTest, BaudIsLocalInLocalModeElseTheConnectSpeed) {
  // Set before both expansions, so the first one shows that local mode wins over a stored speed.
  DoorInfoNumber("BAUD", 38400);
  EXPECT_EQ(Expand("@BAUD@"), "Local");
  Door().settings.local_mode = false;  // no line is open, so nothing reaches a port
  EXPECT_EQ(Expand("@BAUD@"), "38400");
}

// 3 is the last type with a name of its own. 4 is the first value past the table and 255 the
// largest a byte can hold; both show the text of type 3.
TEST_F(MacrosTest, RatioTypeNamesTheFourTypesAndNoRatioElse) {
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {0, "files+bytes"}, {1, "files only"}, {2, "bytes only"},
      {3, "disabled"},    {4, "disabled"},   {255, "disabled"}};
  for (const auto& [type, expected] : cases) {
    BbsConfigNumber("RATIOTYPE", type);
    EXPECT_EQ(Expand("@RATIOTYPE@"), expected) << type;
  }
}

TEST_F(MacrosTest, CallCountersShowZeroWhereBbsDatHoldsNoField) {
  // No BBS.DAT has been written yet, so both counters fall back to 0.
  EXPECT_EQ(Expand("@TOTALSCALLS@/@TODAYCALLS@"), "0/0");
  const std::string bytes = BbsDatBytes(70000, 65535);
  const DocField& total = Field(kBbsDat, "TOTALSCALLS");
  const DocField& today = Field(kBbsDat, "TODAYCALLS");
  // Runs through every cut of the file, the empty and the full one included. Each counter depends
  // only on its own end: with 4 or 5 bytes the total is complete and today's count is not, which
  // gives "70000/0".
  for (std::size_t length = 0; length <= bytes.size(); ++length) {
    WriteHomeFile("BBS.DAT", bytes.substr(0, length));
    std::string expected = std::string(length >= total.offset + total.size ? "70000" : "0") + "/" +
                           (length >= today.offset + today.size ? "65535" : "0");
    EXPECT_EQ(Expand("@TOTALSCALLS@/@TODAYCALLS@"), expected) << length << " bytes";
  }
  // The BBS counts calls while the door runs: every use reads the file again.
  WriteHomeFile("BBS.DAT", BbsDatBytes(70001, 1) + "the BBS's own");
  // The bytes appended after the two fields do not matter, as the file only has to be long enough
  // for the field.
  EXPECT_EQ(Expand("@TOTALSCALLS@/@TODAYCALLS@"), "70001/1");
}

TEST_F(MacrosTest, ConfNameLooksTheCurrentConferenceUp) {
  // Without CONFER.CFG nothing was ever looked up: the name is empty.
  DoorInfoNumber("CONFNAME", 2);
  EXPECT_EQ(Expand("[@CONFNAME@]"), "[]");

  WriteConferCfg({"Main Board", "Uploads", "Games"});
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {0, "Main Board"}, {1, "Main Board"}, {2, "Uploads"}, {3, "Games"}};
  // The order matters: conference 3 comes last, so "Games" is the latest name that the checks
  // below expect to stay.
  for (const auto& [conference, expected] : cases) {
    DoorInfoNumber("CONFNAME", conference);
    EXPECT_EQ(Expand("[@CONFNAME@]"), "[" + expected + "]") << conference;
  }
  // Numbers the lookup ignores leave the latest name; 257 does not wrap round to conference 1.
  for (std::uint32_t conference : {201u, 255u, 257u, 65535u}) {
    DoorInfoNumber("CONFNAME", conference);
    // 257 cut to one byte would be 1 and show "Main Board"; it is limited to 255 instead, which
    // the lookup ignores.
    EXPECT_EQ(Expand("[@CONFNAME@]"), "[Games]") << conference;
  }
  // The file gone: the latest name stays.
  std::filesystem::remove(dir_ + "/CONFER.CFG");
  // 1 would give "Main Board" if the file were still there, so an unchanged "Games" proves that
  // the name comes from the earlier lookup.
  DoorInfoNumber("CONFNAME", 1);
  EXPECT_EQ(Expand("[@CONFNAME@]"), "[Games]");
}

// Conference 4 lies one past the three records written. Unlike a missing file or an ignored
// number, this is not passed over: the failure leaves ExpandMacros as an exception.
TEST_F(MacrosTest, ConfNamePastTheEndOfConferCfgIsReadFailure100) {
  WriteConferCfg({"Main Board", "Uploads", "Games"});
  DoorInfoNumber("CONFNAME", 4);
  // Caught by hand because the failure's code is checked too, not only its type. FAIL returns from
  // the test if the expansion comes back normally.
  try {
    Expand("@CONFNAME@");
    FAIL() << "no run-time failure";
  } catch (const RunTimeFailure& failure) {
    EXPECT_EQ(failure.code(), kReadPastEof);
  }
}

}  // namespace
}  // namespace vexa
