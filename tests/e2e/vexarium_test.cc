// vexarium, the sysop's tool, run as built in a temporary BBS home: the log listed in its three
// forms, the home checked (a sound one, and broken ones with one fault each), and the log mended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/timex.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_harness.h"
#include "uploadlog/testing/journal_bytes.h"

namespace vexa::e2e {
namespace {

namespace fs = std::filesystem;
constexpr const char* kVexarium = VEXARIUM_PATH;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of a check that are findings.
std::vector<std::string> Findings(const std::string& out) {
  std::vector<std::string> found;
  for (const std::string& line : Lines(out)) {
    if (line.rfind("! ", 0) == 0) found.push_back(line);
  }
  return found;
}

// A record with its length bytes as given, the texts' bytes blank-filled behind.
std::string RawRecord(unsigned char date_length, const std::string& date, int conference,
                      unsigned char name_length, const std::string& name) {
  std::string bytes = LogRecord(date, static_cast<std::int16_t>(conference), name);
  bytes[0] = static_cast<char>(date_length);
  bytes[13] = static_cast<char>(name_length);
  return bytes;
}

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Every file below the root (the runs' captured output left out) with its bytes.
std::map<std::string, std::string> Snapshot(const BbsHome& bbs) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(bbs.root())) {
    const std::string relative = fs::relative(entry.path(), bbs.root());
    if (relative.rfind(".out", 0) == 0 || relative.rfind(".err", 0) == 0) continue;
    files[relative] = entry.is_regular_file() ? bbs.ReadFile(relative) : "<dir>";
  }
  return files;
}

// --- vexarium log ---------------------------------------------------------------------------

// A log of every kind the upload-log fuzzer's seeds hold: sound records, lengths short and past
// their fields, a malformed date, and a torn tail.
class VexariumLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bbs_.WriteFile("home/VEXALIST.DAT",
                   Foo(Today(), 1) +                                          // 1 sound
                       RawRecord(10, Today(), 2, 12, "QUAKE   .ARJ") +        // 2 sound
                       RawRecord(200, Today(), 1, 12, "LONGDATE.ZIP") +      // 3 date length
                       RawRecord(10, Today(), 1, 255, "LONGNAME.ZIP") +      // 4 name length
                       RawRecord(10, Today(), 1, 5, "SHORT   .ZIP") +        // 5 bytes behind
                       RawRecord(10, "2026-13-45", 1, 12, "BADDATE .ZIP") +  // 6 malformed
                       Foo(Yesterday(), 1).substr(0, 9));                    // torn: 9 bytes
  }
  BbsHome bbs_;
};

TEST_F(VexariumLogTest, TextShowsNamesAsReadAndMarksEveryOddRecordAsItStands) {
  const RunResult r = bbs_.Run(kVexarium, {"log"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 9u) << r.out;
  EXPECT_EQ(lines[0], " record    offset  date        conf  name");
  EXPECT_EQ(lines[1], "      1         0  " + Today() + "     1  FOO.ZIP");
  EXPECT_EQ(lines[2], "      2        26  " + Today() + "     2  QUAKE.ARJ");
  EXPECT_EQ(lines[3].find("      3        52  " + Today() +
                          "     1  LONGDATE.ZIP  odd: date length 200 past its 10-byte field"),
            0u)
      << lines[3];
  EXPECT_NE(lines[4].find("odd: name length 255 past its 12-byte field"), std::string::npos);
  EXPECT_NE(lines[5].find("  SHORT         odd: name of 5 characters, bytes behind it; bytes "),
            std::string::npos)
      << lines[5];
  EXPECT_NE(lines[5].find("0553484f52542020202e5a4950"), std::string::npos);  // "   .ZIP" behind
  EXPECT_NE(lines[6].find("2026-13-45     1  BADDATE.ZIP   odd: malformed date"),
            std::string::npos);
  EXPECT_EQ(lines[7], "6 records listed; 4 odd in the log");
  EXPECT_EQ(lines[8].substr(0, 41), "torn tail: 9 bytes at offset 156 behind t");
}

TEST_F(VexariumLogTest, JsonParsesBackWithEveryRecordItsPlaceAndTheTornTail) {
  const RunResult r = bbs_.Run(kVexarium, {"log", "--format", "json"});
  EXPECT_EQ(r.exit_code, 1);
  const nlohmann::json log = nlohmann::json::parse(r.out);
  ASSERT_EQ(log["records"].size(), 6u);
  EXPECT_EQ(log["records"][0]["name"], "FOO.ZIP");
  EXPECT_EQ(log["records"][0]["field"], "FOO     .ZIP");
  EXPECT_EQ(log["records"][0]["date"], Today());
  EXPECT_EQ(log["records"][0]["odd"], false);
  EXPECT_FALSE(log["records"][0].contains("bytes"));
  EXPECT_EQ(log["records"][1]["conference"], 2);
  EXPECT_EQ(log["records"][5]["record"], 6);
  EXPECT_EQ(log["records"][5]["offset"], 130);
  EXPECT_EQ(log["records"][5]["oddities"], "malformed date");
  EXPECT_EQ(log["records"][5]["bytes"].get<std::string>().size(), 52u);
  EXPECT_EQ(log["records"][4]["name"], "SHORT");
  EXPECT_EQ(log["records"], nlohmann::json::parse(r.out)["records"]);
  EXPECT_EQ(log["torn_bytes"], 9);
  EXPECT_EQ(log["torn_offset"], 156);
  EXPECT_EQ(log["odd"], 4);
  EXPECT_EQ(log["record_count"], 6);
}

TEST_F(VexariumLogTest, CsvAndFiltersKeepEachRecordsPlaceInTheWholeLog) {
  RunResult r = bbs_.Run(kVexarium, {"log", "--format", "csv", "--conference", "2"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "record,offset,date,conference,name,odd,bytes\n2,26," + Today() +
                       ",2,QUAKE.ARJ,," + Hex(LogRecord(Today(), 2, "QUAKE   .ARJ")) + "\n");
  EXPECT_NE(r.err.find("torn tail: 9 bytes at offset 156"), std::string::npos);

  bbs_.WriteLog({Foo(Yesterday(), 1), Foo(Today(), 1), LogRecord(Today(), 3, "A,B\"C   .ZIP")});
  r = bbs_.Run(kVexarium, {"log", "--format", "csv", "--date", "today"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "record,offset,date,conference,name,odd,bytes\n2,26," + Today() +
                       ",1,FOO.ZIP,," + Hex(Foo(Today(), 1)) + "\n3,52," + Today() +
                       ",3,\"A,B\"\"C.ZIP\",," + Hex(LogRecord(Today(), 3, "A,B\"C   .ZIP")) + "\n");
  r = bbs_.Run(kVexarium, {"log", "--date", "yesterday", "--format", "json"});
  EXPECT_EQ(nlohmann::json::parse(r.out)["listed"], 1);
}

// A CSV line's fields, quoted ones unquoted.
std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// Every byte in every place of a name, in an otherwise sound record: each form shows the name as
// the others do. A name a form's own line cannot carry as it stands (a quote, a comma, a
// backslash, a control or PC byte) must take the general line in that form, and the other forms
// take the common one for the same name where they can: read back, the three must agree.
TEST(VexariumLogNameTest, EveryByteInEveryPlaceOfANameReadsTheSameInEachForm) {
  std::vector<std::string> records;
  for (int place = 0; place < 12; ++place) {
    for (int byte = 0; byte < 256; ++byte) {
      std::string name = "ABCDEFGH.ZIP";
      name[place] = static_cast<char>(byte);
      records.push_back(LogRecord(Today(), static_cast<std::int16_t>(1 + byte % 200), name));
    }
  }
  BbsHome bbs;
  bbs.WriteLog(records);

  const RunResult json_run = bbs.Run(kVexarium, {"log", "--format", "json"});
  EXPECT_EQ(json_run.exit_code, 0) << json_run.err;
  const nlohmann::json json = nlohmann::json::parse(json_run.out);  // throws on a raw byte
  ASSERT_EQ(json["records"].size(), records.size());
  const std::vector<std::string> text = Lines(bbs.Run(kVexarium, {"log"}).out);
  const std::vector<std::string> csv = Lines(bbs.Run(kVexarium, {"log", "--format", "csv"}).out);
  ASSERT_EQ(text.size(), records.size() + 2);
  ASSERT_EQ(csv.size(), records.size() + 1);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string name = json["records"][i]["name"];
    const std::vector<std::string> fields = CsvFields(csv[i + 1]);
    const bool right = json["records"][i]["odd"] == false && text[i + 1].size() >= 37 &&
                       text[i + 1].substr(37) == name && fields.size() == 7 && fields[4] == name;
    if (!right && ++wrong < 5) {
      ADD_FAILURE() << "place " << i / 256 << " byte " << i % 256 << ": json " << name
                    << "\ntext " << text[i + 1] << "\ncsv  " << csv[i + 1];
    }
  }
  EXPECT_EQ(wrong, 0u);
  // Each printable byte other than a blank or a dot stands for itself in the name.
  EXPECT_EQ(json["records"][3 * 256 + 'Q']["name"], "ABCQEFGH.ZIP");
  EXPECT_EQ(json["records"][3 * 256 + ',']["name"], "ABC,EFGH.ZIP");
}

// A log past the records a listing keeps in memory and larger than its output buffer, its
// numbers and offsets carried through every digit: each record's line as the general rule makes
// it, the odd ones among the common ones, in each form.
TEST(VexariumLogLargeTest, EveryRecordOfALongLogInEachForm) {
  struct Expected {
    std::string date;
    int conference;
    std::string field;
    std::string name;
    bool odd;
  };
  std::vector<Expected> expected;
  std::string log;
  for (int i = 0; i < 200000; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%07d", i);
    Expected e{i < 150000 ? Yesterday() : Today(), 1 + i % 200, "", "", i % 997 == 996};
    switch (i % 4) {
      case 0:
        e.field = "U" + std::string(number) + ".ZIP", e.name = e.field;
        break;
      case 1:
        e.field = Stored(std::string(number).substr(3)),
        e.name = std::string(number).substr(3) + ".ZIP";
        break;
      case 2:
        e.field = "README" + std::string(6, ' '), e.name = "README";
        break;
      case 3:  // quoted in CSV and escaped in JSON
        e.field = "A,B\"C   .T  ", e.name = "A,B\"C.T";
        break;
    }
    if (e.odd) e.conference = 0;
    log += LogRecord(e.date, static_cast<std::int16_t>(e.conference), e.field);
    expected.push_back(e);
  }
  BbsHome bbs;
  bbs.WriteFile("home/VEXALIST.DAT", log);

  RunResult r = bbs.Run(kVexarium, {"log"});
  EXPECT_EQ(r.exit_code, 1);
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), expected.size() + 2);
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Expected& e = expected[i];
    char line[128];
    std::snprintf(line, sizeof line, "%7zu%10zu  %s%6d  %s", i + 1, i * 26, e.date.c_str(),
                  e.conference, e.name.c_str());
    const bool right =
        e.odd ? lines[i + 1].find(std::string(line) + std::string(12 - e.name.size(), ' ') +
                                  "  odd: conference outside 1 to 200; bytes ") == 0
              : lines[i + 1] == line;
    if (!right && ++wrong < 5) ADD_FAILURE() << lines[i + 1] << "\n" << line;
  }
  EXPECT_EQ(lines.back(), "200000 records listed; 200 odd in the log");

  r = bbs.Run(kVexarium, {"log", "--format", "csv"});
  lines = Lines(r.out);
  ASSERT_EQ(lines.size(), expected.size() + 1);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Expected& e = expected[i];
    const std::string name = e.name.find(',') == std::string::npos ? e.name : "\"A,B\"\"C.T\"";
    const std::string line = std::to_string(i + 1) + "," + std::to_string(i * 26) + "," + e.date +
                             "," + std::to_string(e.conference) + "," + name + "," +
                             (e.odd ? "conference outside 1 to 200" : "") + "," +
                             Hex(log.substr(i * 26, 26));
    if (lines[i + 1] != line && ++wrong < 5) ADD_FAILURE() << lines[i + 1] << "\n" << line;
  }

  r = bbs.Run(kVexarium, {"log", "--format", "json"});
  const nlohmann::json json = nlohmann::json::parse(r.out);
  ASSERT_EQ(json["records"].size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Expected& e = expected[i];
    const nlohmann::json& entry = json["records"][i];
    if ((entry["record"] != i + 1 || entry["offset"] != i * 26 || entry["date"] != e.date ||
         entry["conference"] != e.conference || entry["name"] != e.name ||
         entry["field"] != e.field || entry["odd"] != e.odd) &&
        ++wrong < 5) {
      ADD_FAILURE() << entry.dump();
    }
  }
  EXPECT_EQ(json["odd"], 200);
  EXPECT_EQ(wrong, 0u);
}

// A day change that moved the log's tail, cut short with its journal complete: listed as the
// new log it stands for (the journal's few records, then the old log's tail where it stands),
// as the bulletin maker reads it, numbered from 1; and left as it is. Long enough that the two
// pieces and the listing's output buffer cross.
TEST(VexariumLogJournalTest, ACompleteTailMoveIsListedAsTheNewLog) {
  for (int old_count : {5, 30000}) {
    SCOPED_TRACE(std::to_string(old_count) + " old records");
    const int kept = old_count * 2 / 3;
    std::vector<UploadRecord> old_records;
    std::string new_log;
    for (int i = 0; i < old_count; ++i) {
      char name[24];
      std::snprintf(name, sizeof name, "O%07d.ZIP", i);
      old_records.push_back({Yesterday(), static_cast<std::int16_t>(1 + i % 200), name});
      if (i >= old_count - kept) {
        new_log += LogRecord(Yesterday(), static_cast<std::int16_t>(1 + i % 200), name);
      }
    }
    const UploadRecord upload{Today(), 9, "NEW     .ZIP"};
    new_log += LogRecord(Today(), 9, "NEW     .ZIP");
    BbsHome bbs;
    const std::string log = WithTailMoveJournal(old_records, kept, upload);
    bbs.WriteFile("home/VEXALIST.DAT", log);

    const RunResult r = bbs.Run(kVexarium, {"log", "--format", "csv"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kept) + 2);
    std::size_t wrong = 0;
    for (int i = 0; i <= kept; ++i) {
      // Each line's number, offset and bytes: the new log's record at that place.
      const std::string& line = lines[i + 1];
      const std::string expected_start = std::to_string(i + 1) + "," + std::to_string(i * 26) + ",";
      if ((line.rfind(expected_start, 0) != 0 ||
           line.substr(line.rfind(',') + 1) != Hex(new_log.substr(i * 26, 26))) &&
          ++wrong < 5) {
        ADD_FAILURE() << line;
      }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_NE(lines.back().find(",NEW.ZIP,"), std::string::npos);
    const nlohmann::json json =
        nlohmann::json::parse(bbs.Run(kVexarium, {"log", "--format", "json"}).out);
    EXPECT_EQ(json["record_count"], kept + 1);
    EXPECT_EQ(json["torn_bytes"], 0);
    EXPECT_TRUE(bbs.ReadFile("home/VEXALIST.DAT") == log);
  }
}

// An output that fails part way through a long listing: the run ends at once with
// its word and exit 2 (a full disk), or as a reader's going ends any program (a pipe's reader
// gone, SIGPIPE at its default action); never a hang.
TEST(VexariumLogOutputTest, AnOutputThatFailsEndsTheListing) {
  std::string log;
  for (int i = 0; i < 100000; ++i) log += Foo(Today(), 1 + i % 200);
  BbsHome bbs;
  bbs.WriteFile("home/VEXALIST.DAT", log);
  for (const char* format : {"text", "json"}) {
    SCOPED_TRACE(format);
    ChildOptions to_full;
    to_full.stdout_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(to_full.stdout_fd, 0);
    RunResult r = bbs.RunWith(kVexarium, {"log", "--format", format}, to_full);
    close(to_full.stdout_fd);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("standard output cannot take the listing"), std::string::npos) << r.err;

    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    close(pipe_fds[0]);  // no reader at all
    ChildOptions to_pipe;
    to_pipe.stdout_fd = pipe_fds[1];
    to_pipe.default_signals = true;
    r = bbs.RunWith(kVexarium, {"log", "--format", format}, to_pipe);
    close(pipe_fds[1]);
    EXPECT_EQ(r.exit_code, 128 + SIGPIPE);
  }
}

TEST(VexariumLogUsageTest, EmptyAbsentAndBadCommandLines) {
  BbsHome bbs;
  RunResult r = bbs.Run(kVexarium, {"log"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("no upload log at " + bbs.home() + "/VEXALIST.DAT"), std::string::npos);
  bbs.WriteLog({});
  r = bbs.Run(kVexarium, {"log", "--format", "json"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(nlohmann::json::parse(r.out)["records"].size(), 0u);
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"log", "--date", "2026-02-30"},
      {"log", "--date", "tomorrow"},
      {"log", "--format", "xml"},
      {"log", "--conference", "five"},
      {"lgo"},
      {"repair", "--force"},
  };
  for (const auto& args : bad) {
    r = bbs.Run(kVexarium, args);
    EXPECT_EQ(r.exit_code, 2) << args.size();
    EXPECT_FALSE(r.err.empty());
  }
  r = bbs.Run(kVexarium, {"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("repair"), std::string::npos);
  r = bbs.Run(kVexarium, {"--version"});
  EXPECT_EQ(r.out, "vexarium 1.0\n");
}

RunResult Check(const BbsHome& bbs, const std::vector<std::string>& args = {},
                const ChildOptions& options = {});

// Every command line the tool cannot take gets its own words and exit 2, never the parser's.
TEST(VexariumUsageTest, BadCommandLinesGetTheToolsOwnWords) {
  BbsHome bbs;
  bbs.WriteLog({Foo(Today(), 1)});
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{}, "vexarium: say what to do: vexarium log, check, show or repair"},
      {{"lgo"}, "vexarium: lgo: no such command"},
      {{"repair", "--force"}, "vexarium: --force: no such option here"},
      {{"log", "--conference", "abc"}, "vexarium: --conference abc: give a conference number"},
      {{"log", "--conference", "300"}, "vexarium: --conference 300: conferences run 1 to 200"},
      {{"log", "--conference", "0"}, "conferences run 1 to 200"},
      {{"log", "--conference", "-32769"}, "conferences run 1 to 200"},
      {{"log", "--conference"}, "vexarium: --conference needs a value"},
      {{"log", "--format", "xml"}, "vexarium: --format xml: give text, csv or json"},
      {{"check", "--as-user", "no-such-account-here"}, "/etc/passwd names no such account"},
      {{"show"}, "vexarium: show which conference's bulletin?"},
      {{"show", "201"}, "vexarium: show 201: conferences run 1 to 200"},
      {{"show", "1", "2"}, "vexarium: 2: no such command"},
  };
  for (const auto& c : cases) {
    const RunResult r = bbs.Run(kVexarium, c.args);
    SCOPED_TRACE(r.err);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.says), std::string::npos);
    for (const char* parser : {"A subcommand is required", "not in range", "not expected",
                               "Run with --help", "required", "ValidationError"}) {
      EXPECT_EQ(r.err.find(parser), std::string::npos) << parser;
    }
  }
}

// --home names the home as PCEXPRESS does, in either form, for every command, before or after
// the command's name.
TEST(VexariumUsageTest, HomeOptionStandsForPcexpress) {
  BbsHome bbs;
  bbs.WriteNodeFiles(0, NodeFiles{});
  bbs.MakeDir("upload");
  bbs.WriteFile("home/CONFER.CFG", ConferenceRecordBytes("Main", bbs.Path("upload") + "/"));
  bbs.WriteFile("work/VEXAPOST.INI", kBulletinSettings);
  bbs.WriteLog({Foo(Today(), 1)});
  EXPECT_EQ(bbs.Run(kVexapost, {"1"}).exit_code, 0);
  bbs.UnsetHome();
  bbs.SetEnv("PCEXPRESS_DRIVE_C", bbs.root());
  EXPECT_NE(bbs.Run(kVexarium, {"log"}).err.find("PCEXPRESS is not set"), std::string::npos);
  for (const std::string& home : {bbs.home(), bbs.home() + "/", std::string("C:\\HOME"),
                                  std::string("c:\\home\\")}) {
    SCOPED_TRACE(home);
    RunResult r = bbs.Run(kVexarium, {"log", "--home", home});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("FOO.ZIP"), std::string::npos);
    r = bbs.Run(kVexarium, {"--home", home, "log", "--format", "csv"});
    EXPECT_NE(r.out.find("FOO.ZIP"), std::string::npos) << r.err;
    r = Check(bbs, {"--home", home});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("VEXALIST.DAT: 1 records"), std::string::npos) << r.out;
    r = bbs.Run(kVexarium, {"repair", "--home", home});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("nothing to repair"), std::string::npos);
    r = bbs.Run(kVexarium, {"show", "1", "--home", home, "--plain"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("foo     .zip"), std::string::npos) << r.out;  // not in upload/
  }
}

// --- vexarium show --------------------------------------------------------------------------

// The bulletins the demo's home gets (VEXAPOST's own), shown as a caller sees them: the colours
// through, the PC's characters in UTF-8, the plain one without a single escape.
TEST(VexariumShowTest, ABulletinIsShownAsTheCallerSeesIt) {
  BbsHome bbs;
  bbs.WriteNodeFiles(0, NodeFiles{});
  bbs.MakeDir("upload");
  bbs.WriteFile("upload/doom.zip", "doom");
  bbs.WriteFile("home/CONFER.CFG", ConferenceRecordBytes("Main", bbs.Path("upload") + "/"));
  bbs.WriteFile("work/VEXAPOST.INI", kBulletinSettings);
  bbs.WriteLog({Foo(Yesterday(), 1), LogRecord(Today(), 1, "DOOM    .ZIP"),
                LogRecord(Today(), 1, "GONE    .ZIP")});
  ASSERT_EQ(bbs.Run(kVexapost, {"1"}).exit_code, 0);
  const std::string ans = bbs.ReadFile("home/VEXA-1.ANS");
  std::string expected = ans;
  for (std::size_t at; (at = expected.find("\r\n")) != std::string::npos;) expected.erase(at, 1);
  RunResult r = bbs.Run(kVexarium, {"show", "1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, expected + "\x1b[0m");
  EXPECT_NE(r.out.find(kTodayColour + "DOOM    .ZIP"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(kMissingColour + "GONE    .ZIP"), std::string::npos);

  r = bbs.Run(kVexarium, {"show", "1", "--plain"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
  EXPECT_NE(r.out.find("DOOM    .ZIP gone    .zip"), std::string::npos) << r.out;

  // A sysop's own bulletin art in code page 437: box drawing and PC letters in UTF-8.
  bbs.WriteFile("home/VEXA-2.ANS", "\x1b[1;33m\xc9\xcd\xbb\r\n\xba\x84\xba\r\n");
  r = bbs.Run(kVexarium, {"show", "2"});
  EXPECT_EQ(r.out, "\x1b[1;33m\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97\n\xe2\x95\x91\xc3\xa4"
                   "\xe2\x95\x91\n\x1b[0m");

  r = bbs.Run(kVexarium, {"show", "3"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("conference 3 has no bulletin yet"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("VEXAPOST 3 makes it"), std::string::npos);
}

// --- vexarium check -------------------------------------------------------------------------

// Whether this host's kernel holds its clock synchronised, asked as the check asks it.
bool HostClockSynchronised() {
  struct timex facts {};
  const int state = adjtimex(&facts);
  return state >= 0 && state != TIME_ERROR && (facts.status & STA_UNSYNC) == 0;
}

// A check's output with each wrapped line joined back to the line it continues.
std::string Unwrapped(const std::string& out) {
  std::string joined;
  for (const std::string& line : Lines(out)) {
    if (line.rfind("    ", 0) == 0 && !joined.empty()) {
      joined.back() = ' ';
      joined += line.substr(4);
    } else {
      joined += line;
    }
    joined += "\n";
  }
  return joined;
}

// Runs vexarium check (args after "check") and gives its output unwrapped. The host's clock is
// no part of a home: where this host's clock is not synchronised, the check must say so first,
// and that finding is taken out here, so that what is left is the home's alone.
RunResult Check(const BbsHome& bbs, const std::vector<std::string>& args,
                const ChildOptions& options) {
  std::vector<std::string> command = {"check"};
  command.insert(command.end(), args.begin(), args.end());
  RunResult r = bbs.RunWith(kVexarium, command, options);
  r.out = Unwrapped(r.out);
  if (HostClockSynchronised()) {
    EXPECT_EQ(r.out.find("this host's clock is not"), std::string::npos) << r.out;
    return r;
  }
  constexpr const char* kClock = "! this host's clock is not synchronised";
  const std::size_t at = r.out.find(kClock);
  EXPECT_EQ(at, 0u) << "the clock is not synchronised here, and check must say so first:\n"
                    << r.out;
  if (at != 0) return r;
  r.out.erase(0, r.out.find('\n') + 1);
  const std::size_t count = r.out.rfind('\n', r.out.size() - 2) + 1;
  const std::string last = r.out.substr(count);
  const int findings = std::atoi(last.c_str()) - 1;
  r.out.erase(count);
  r.out += findings == 0 ? "no findings\n"
                         : std::to_string(findings) + (findings == 1 ? " finding\n" : " findings\n");
  if (findings == 0 && r.exit_code == 1) r.exit_code = 0;
  return r;
}

// A sound home: node 0 on the local console, conference 1 with its upload directory and
// playpen, the settings in the work directory, a log of today.
void MakeSoundHome(BbsHome& bbs) {
  bbs.WriteNodeFiles(0, NodeFiles{});
  bbs.MakeDir("upload");
  bbs.MakeDir("upload/playpen");
  bbs.WriteFile("home/CONFER.CFG", ConferenceRecordBytes("Main", bbs.Path("upload") + "/"));
  bbs.WriteFile("work/VEXAPOST.INI", kBulletinSettings);
  bbs.WriteLog({Foo(Yesterday(), 1), Foo(Today(), 1)});
}

TEST(VexariumCheckTest, ASoundHomeHasNoFindingAndShowsTheSettingsAsTheBulletinTakesThem) {
  BbsHome bbs;
  MakeSoundHome(bbs);
  const RunResult r = Check(bbs);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(Findings(r.out), std::vector<std::string>{});
  EXPECT_NE(r.out.find("today @X0F (white), yesterday @X0B (light cyan), missing @X0C (light "
                       "red), list yesterday \"Y\" (listed), list missing \"Y\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("node 0: local console"), std::string::npos);
  EXPECT_NE(r.out.find("VEXALIST.DAT: 2 records, the newest dated " + Today()), std::string::npos);
  EXPECT_EQ(Lines(r.out).back(), "no findings");
}

// A home with one fault, and a text of the one finding check gives for it.
struct BrokenHome {
  const char* fault;
  std::function<void(BbsHome&)> do_break;
  std::string named;
  std::vector<std::string> args = {};  // after "check"
  std::string named_as_account = {};   // where the BBS's account gets other words than root
};

std::vector<BrokenHome> BrokenHomes() {
  return {
      {"PCEXPRESS unset", [](BbsHome& b) { b.UnsetHome(); }, "PCEXPRESS is not set"},
      {"home missing", [](BbsHome& b) { b.SetHomeValue(b.Path("nohome")); },
       "nohome/ (PCEXPRESS="},
      {"drive unmapped",
       [](BbsHome& b) { b.SetHomeValue("Q:\\VEXA-NO-SUCH-HOME"); },
       "PCEXPRESS_DRIVE_Q is not set"},
      {"drive mapping not a directory",
       [](BbsHome& b) {
         b.SetEnv("PCEXPRESS_DRIVE_C", b.Path("nothing"));
         b.SetHomeValue("C:\\HOME");
       },
       "PCEXPRESS_DRIVE_C="},
      {"other drive mapping broken",
       [](BbsHome& b) { b.SetEnv("PCEXPRESS_DRIVE_D", b.Path("nothing")); },
       "PCEXPRESS_DRIVE_D="},
      {"one node file", [](BbsHome& b) { b.Remove("home/EXPRESS.CF0"); },
       "node 0: PCEDOOR.DA0 without EXPRESS.CF0"},
      {"short node file",
       [](BbsHome& b) { b.WriteFile("home/PCEDOOR.DA0", std::string(1000, '\0')); },
       "PCEDOOR.DA0 holds 1000 bytes, less than its 1704-byte record"},
      {"read-only node file",
       [](BbsHome& b) { fs::permissions(b.Path("home/EXPRESS.CF0"), fs::perms(0444)); },
       "EXPRESS.CF0 cannot be opened for reading and writing"},
      {"port missing",
       [](BbsHome& b) {
         NodeFiles node;
         node.local = false;
         node.com_port = 2;
         b.WriteNodeFiles(0, node);
         b.SetEnv("PCEXPRESS_COM2", b.Path("no-tty"));
       },
       "COM2 is PCEXPRESS_COM2="},
      {"port a plain file",
       [](BbsHome& b) {
         NodeFiles node;
         node.local = false;
         b.WriteNodeFiles(0, node);
         b.WriteFile("tty", "");
         b.SetEnv("PCEXPRESS_COM1", b.Path("tty"));
       },
       "which is no terminal device"},
      {"port out of range",
       [](BbsHome& b) {
         NodeFiles node;
         node.local = false;
         node.com_port = 9;
         b.WriteNodeFiles(0, node);
       },
       "names COM port 9, not 1 to 8"},
      {"no CONFER.CFG", [](BbsHome& b) { b.Remove("home/CONFER.CFG"); },
       "CONFER.CFG is not in the home"},
      {"read-only CONFER.CFG",
       [](BbsHome& b) { fs::permissions(b.Path("home/CONFER.CFG"), fs::perms(0444)); },
       "CONFER.CFG cannot be opened for reading and writing"},
      {"part record in CONFER.CFG",
       [](BbsHome& b) {
         b.WriteFile("home/CONFER.CFG",
                     ConferenceRecordBytes("Main", b.Path("upload") + "/") + "part");
       },
       "CONFER.CFG ends in a part record (722 bytes)"},
      {"upload directory missing", [](BbsHome& b) { b.Remove("upload"); },
       "upload/, which is not a directory: every upload of it is listed as missing; create it"},
      {"playpen missing for -C", [](BbsHome& b) { b.Remove("upload/playpen"); },
       "has no playpen\\", {"-C"}},
      {"playpen missing for an event with -C", [](BbsHome& b) { b.Remove("upload/playpen"); },
       "has no playpen\\", {"--event", "/usr/bin/VEXAPOST 1 -c x x x x x x x -L -T"}},
      {"upload slot names nothing",
       [](BbsHome& b) {
         b.WriteFile("home/CONFER.CFG", ConferenceRecordBytes("Main", b.Path("upload") + "/", 12));
       },
       "upload slot 12 names no directory"},
      {"no VEXAPOST.INI", [](BbsHome& b) { b.Remove("work/VEXAPOST.INI"); },
       "VEXAPOST.INI is not in ."},
      {"torn log",
       [](BbsHome& b) { b.WriteFile("home/VEXALIST.DAT", Foo(Today(), 1) + "torn"); },
       "ends in 4 bytes of a torn record"},
      {"odd record",
       [](BbsHome& b) { b.WriteLog({Foo(Today(), 1), Foo("2026-02-30", 1)}); },
       "1 odd record (the first is record 2)"},
      {"a record of tomorrow",
       [](BbsHome& b) { b.WriteLog({Foo(Today(), 1), Foo(DaysAgo(-1), 1)}); },
       "1 record dated after today"},
      {"leftover backup", [](BbsHome& b) { b.WriteFile("home/VEXALIST.BAK", ""); },
       "VEXALIST.BAK stands beside the log"},
      {"log held",
       [](BbsHome&) {},  // held below
       "VEXALIST.DAT stayed held by another run"},
      {"bulletin not writable",
       [](BbsHome& b) {
         b.WriteFile("home/VEXA-1.ASC", "\r\n");
         fs::permissions(b.Path("home/VEXA-1.ASC"), fs::perms(0444));
       },
       "VEXA-1.ASC is not writable by the home's owner", {},
       "VEXA-1.ASC cannot be written by account 2101 (owner 2101, group 2101, mode 0444): the "
       "doors' runs as it fail on it; chmod u+w "},
      {"activity log in no directory",
       [](BbsHome& b) { b.SetEnv("PCEXPRESS_LOG", b.Path("gone/vexarium.log")); },
       "PCEXPRESS_LOG="},
  };
}

TEST(VexariumCheckTest, EachBrokenHomeNamesItsOneFault) {
  for (const BrokenHome& c : BrokenHomes()) {
    SCOPED_TRACE(c.fault);
    BbsHome bbs;
    MakeSoundHome(bbs);
    c.do_break(bbs);
    std::optional<HeldLock> held;
    if (std::string(c.fault) == "log held") held.emplace(bbs.home() + "/VEXALIST.DAT");
    const RunResult r = Check(bbs, c.args);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const std::vector<std::string> found = Findings(r.out);
    ASSERT_EQ(found.size(), 1u) << r.out;
    EXPECT_NE(found[0].find(c.named), std::string::npos) << found[0];
  }
}

// The BBS's account in these tests: a number without a passwd line, as the harness's others.
constexpr int kBbsAccount = 2101;

// Gives every entry below the root (the runs' captured output left out) to `uid`.
void GiveTree(const BbsHome& bbs, int uid, int gid = -1) {
  const std::string root = bbs.root();
  ASSERT_EQ(lchown(root.c_str(), 0, 0), 0);
  chmod(root.c_str(), 0755);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(lchown(entry.path().c_str(), uid, gid < 0 ? uid : gid), 0) << entry.path();
  }
}

// The same homes, each given to the BBS's account before it is checked: check as root with
// --as-user, and check run as that account, name the same one fault.
TEST(VexariumCheckTest, EachBrokenHomeNamesItsOneFaultAsTheBbsAccount) {
  REQUIRE_ROOT("to give the home to another account and run as it");
  for (const BrokenHome& c : BrokenHomes()) {
    SCOPED_TRACE(c.fault);
    BbsHome bbs;
    MakeSoundHome(bbs);
    c.do_break(bbs);
    GiveTree(bbs, kBbsAccount);
    std::optional<HeldLock> held;
    if (std::string(c.fault) == "log held") held.emplace(bbs.home() + "/VEXALIST.DAT");
    std::vector<std::string> as_user = {"--as-user", std::to_string(kBbsAccount)};
    as_user.insert(as_user.end(), c.args.begin(), c.args.end());
    const RunResult by_root = Check(bbs, as_user);
    const RunResult by_account = Check(bbs, c.args, AsAccount(kBbsAccount));
    const std::string& named = c.named_as_account.empty() ? c.named : c.named_as_account;
    for (const RunResult* r : {&by_root, &by_account}) {
      EXPECT_EQ(r->exit_code, 1) << r->out << r->err;
      const std::vector<std::string> found = Findings(r->out);
      ASSERT_EQ(found.size(), 1u) << r->out;
      EXPECT_NE(found[0].find(named), std::string::npos) << found[0];
    }
    EXPECT_EQ(Findings(by_root.out), Findings(by_account.out));
  }
}

// What the BBS's account meets in a home that root set up: each fault a door loses an upload or
// a bulletin on (or, for the activity log, a line), found by check as root with --as-user and by
// check run as the account, with its cause and advice that works for it; then the door run as
// the account does what the finding said. The sound home first: no finding either way.
TEST(VexariumCheckTest, WhatTheBbsAccountMeetsIsNamedWithItsCauseAndTheDoorsAgree) {
  REQUIRE_ROOT("to give the home to another account and run as it");
  const std::string account = std::to_string(kBbsAccount);
  auto home_of_the_account = [](BbsHome& bbs) {
    MakeSoundHome(bbs);
    bbs.WriteFile("upload/foo.zip", "foo");
    GiveTree(bbs, kBbsAccount);
  };
  {
    BbsHome bbs;
    home_of_the_account(bbs);
    for (const RunResult& r : {Check(bbs, {"--as-user", account}),
                               Check(bbs, {}, AsAccount(kBbsAccount))}) {
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_EQ(Findings(r.out), std::vector<std::string>{});
      EXPECT_NE(r.out.find("checked as account 2101 (uid 2101): what the doors meet"), std::string::npos) << r.out;
    }
  }
  struct Case {
    const char* fault;
    std::function<void(BbsHome&)> do_break;
    std::vector<std::string> named;                 // texts of the one finding
    std::function<void(BbsHome&)> door = nullptr;  // the door run as the account, as it fares
  };
  const std::vector<Case> cases = {
      {"a home no account may write, no log yet",
       [](BbsHome& b) {
         b.Remove("home/VEXALIST.DAT");
         ASSERT_EQ(chown(b.home().c_str(), 0, 0), 0);
         chmod(b.home().c_str(), 0755);
       },
       {"the home " + std::string() + "", "cannot be written by account 2101 (owner root, group "
        "root, mode 0755): the first upload is lost (\"Can't create ",
        "and the bulletins of conference 1 cannot be made", "; as root: chown 2101 "},
       [](BbsHome& b) {
         RunResult r = b.RunWith(kVexalist, {"1", "new.zip"}, AsAccount(kBbsAccount));
         EXPECT_NE(r.out.find("Can't create"), std::string::npos) << r.out;
         EXPECT_FALSE(b.Exists("home/VEXALIST.DAT"));
         r = b.RunWith(kVexapost, {"1"}, AsAccount(kBbsAccount));
         EXPECT_NE(r.out.find("Can not create"), std::string::npos) << r.out;
       }},
      {"an upload directory of root, mode 0700",
       [](BbsHome& b) {
         ASSERT_EQ(chown(b.Path("upload").c_str(), 0, 0), 0);
         chmod(b.Path("upload").c_str(), 0700);
       },
       {"upload/) cannot be read by account 2101 (owner root, group root, mode 0700): every "
        "upload of it is listed as missing; as root: chmod o+rx "},
       [](BbsHome& b) {
         EXPECT_EQ(b.RunWith(kVexapost, {"1"}, AsAccount(kBbsAccount)).exit_code, 0);
         EXPECT_NE(b.ReadFile("home/VEXA-1.ASC").find("foo     .zip"), std::string::npos)
             << "listed as missing, in lower case";
       }},
      {"settings with Linux line ends",
       [](BbsHome& b) {
         b.WriteFile("work/VEXAPOST.INI", "Today=@X0F\nYesterday=@X0B\nMissing=@X0C\nY=Y\nM=Y\n");
         ASSERT_EQ(chown(b.Path("work/VEXAPOST.INI").c_str(), kBbsAccount, kBbsAccount), 0);
       },
       {"VEXAPOST.INI has Linux line ends (LF)", "only its first colour is read",
        "unix2dos "},
       [](BbsHome& b) {
         EXPECT_EQ(b.RunWith(kVexapost, {"1"}, AsAccount(kBbsAccount)).exit_code, 0);
         EXPECT_EQ(b.ReadFile("home/VEXA-1.ANS").find(kYesterdayColour), std::string::npos);
       }},
      {"settings of root, mode 0600",
       [](BbsHome& b) {
         ASSERT_EQ(chown(b.Path("work/VEXAPOST.INI").c_str(), 0, 0), 0);
         chmod(b.Path("work/VEXAPOST.INI").c_str(), 0600);
       },
       {"VEXAPOST.INI in . cannot be read by account 2101 (owner root, group root, mode 0600)",
        "as root: chmod o+r "},
       [](BbsHome& b) {
         const RunResult r = b.RunWith(kVexapost, {"1"}, AsAccount(kBbsAccount));
         EXPECT_NE(r.out.find("Can not find VEXAPOST.INI"), std::string::npos) << r.out;
       }},
      {"a log of root, mode 0644",
       [](BbsHome& b) {
         ASSERT_EQ(chown(b.Path("home/VEXALIST.DAT").c_str(), 0, 0), 0);
         chmod(b.Path("home/VEXALIST.DAT").c_str(), 0644);
       },
       {"VEXALIST.DAT cannot be opened for reading and writing by account 2101 (owner root, "
        "group root, mode 0644), so the logger cannot record uploads",
        "; as root: chown 2101 "},
       [](BbsHome& b) {
         const std::string log = b.Log();
         const RunResult r = b.RunWith(kVexalist, {"1", "new.zip"}, AsAccount(kBbsAccount));
         EXPECT_NE(r.out.find("Can't create"), std::string::npos) << r.out;
         EXPECT_EQ(b.Log(), log);
       }},
      {"an activity log of root, mode 0644",
       [](BbsHome& b) {
         b.WriteFile("activity.log", "");
         chmod(b.Path("activity.log").c_str(), 0644);
         b.SetEnv("PCEXPRESS_LOG", b.Path("activity.log"));
       },
       {"the activity log PCEXPRESS_LOG=", "cannot be written by account 2101 (owner root",
        "the doors' runs as account 2101 are left out of it (the runs themselves go on)"},
       [](BbsHome& b) {
         const RunResult r = b.RunWith(kVexalist, {"1", "new.zip"}, AsAccount(kBbsAccount));
         EXPECT_EQ(r.exit_code, 0) << r.out;
         EXPECT_EQ(Records(b.Log()).size(), 3u) << "the upload is recorded all the same";
         EXPECT_EQ(b.ReadFile("activity.log"), "");
       }},
      {"a line of group root",
       [](BbsHome& b) {
         NodeFiles node;
         node.local = false;
         b.WriteNodeFiles(0, node);
         ASSERT_EQ(chown(b.Path("home/PCEDOOR.DA0").c_str(), kBbsAccount, kBbsAccount), 0);
         ASSERT_EQ(chown(b.Path("home/EXPRESS.CF0").c_str(), kBbsAccount, kBbsAccount), 0);
         ASSERT_EQ(mknod(b.Path("line").c_str(), S_IFCHR | 0660, makedev(1, 3)), 0);  // null
         chmod(b.Path("line").c_str(), 0660);
         b.SetEnv("PCEXPRESS_COM1", b.Path("line"));
       },
       {"which account 2101 may not read and write (owner root, group root, mode 0660)",
        "give the device a group of its own"},
       [](BbsHome& b) {
         const RunResult r = b.RunWith(kVexalist, {"1", "new.zip"}, AsAccount(kBbsAccount));
         EXPECT_NE(r.out.find("Failed to open port"), std::string::npos) << r.out;
         EXPECT_EQ(r.exit_code, 13);
       }},
      {"CONFER.CFG held by a reader's shared lock",
       [](BbsHome&) {},  // held below
       {"CONFER.CFG stayed held by another program through the doors' attempts (held by "
        "process ",
        "of account 2102 with a shared lock", "chmod o-r "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    BbsHome bbs;
    home_of_the_account(bbs);
    c.do_break(bbs);
    std::optional<HeldLock> reader;
    if (std::string(c.fault).rfind("CONFER.CFG held", 0) == 0) {
      reader.emplace(bbs.home() + "/CONFER.CFG", SharedBy{kBbsAccount + 1});
    }
    const RunResult by_root = Check(bbs, {"--as-user", account});
    const RunResult by_account = Check(bbs, {}, AsAccount(kBbsAccount));
    for (const RunResult* r : {&by_root, &by_account}) {
      EXPECT_EQ(r->exit_code, 1) << r->out << r->err;
      const std::vector<std::string> found = Findings(r->out);
      ASSERT_EQ(found.size(), 1u) << r->out;
      for (const std::string& text : c.named) {
        EXPECT_NE(found[0].find(text), std::string::npos) << text << "\n" << found[0];
      }
      // Nothing the account cannot do itself is put to it as its own.
      EXPECT_EQ(found[0].find("chmod u+w"), std::string::npos) << found[0];
      EXPECT_EQ(found[0].find("add the BBS's account to that group"), std::string::npos);
    }
    EXPECT_EQ(Findings(by_root.out), Findings(by_account.out));
    reader.reset();
    if (c.door) c.door(bbs);
  }
}

TEST(VexariumCheckTest, RemoteNodesWhoseLineTheDoorCanOpenAreSound) {
  BbsHome bbs;
  MakeSoundHome(bbs);
  NodeFiles node;
  node.local = false;
  for (int n : {1, 2, 3}) {
    node.com_port = static_cast<std::uint8_t>(n);
    bbs.WriteNodeFiles(n, node);
  }
  bbs.SetEnv("PCEXPRESS_COM1", "/dev/null");  // a character device everyone may use
  bbs.SetEnv("PCEXPRESS_COM2", "fd:3");
  bbs.SetEnv("PCEXPRESS_COM3", "stdio");
  const RunResult r = Check(bbs);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("node 1: COM1 is /dev/null\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("node 2: COM2 is fd:3: a descriptor the BBS lends"), std::string::npos);
  EXPECT_NE(r.out.find("node 3: COM3 is stdio"), std::string::npos);
}

// The guide's home for several accounts of one group: set-group-ID, group-writable files,
// umask 002.
TEST(VexariumCheckTest, ASharedHomeNeedsSetgidGroupWritableFilesAndUmask002) {
  auto shared_home = [](BbsHome& bbs) {
    MakeSoundHome(bbs);
    fs::permissions(bbs.home(), fs::perms(02775));
    for (const auto& entry : fs::directory_iterator(bbs.home()))
      fs::permissions(entry.path(), fs::perms(0664));
  };
  ChildOptions umask002;
  umask002.umask_bits = 002;
  {
    BbsHome bbs;
    shared_home(bbs);
    const RunResult r = Check(bbs, {}, umask002);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("home is shared with group"), std::string::npos);
    EXPECT_NE(r.out.find("umask 0002"), std::string::npos);
  }
  const struct {
    const char* fault;
    int umask;
    std::function<void(BbsHome&)> do_break;
    const char* named;
  } cases[] = {
      {"not setgid", 002, [](BbsHome& b) { fs::permissions(b.home(), fs::perms(0775)); },
       "but not set-group-ID"},
      {"umask 022", 022, [](BbsHome&) {}, "umask 0022 makes files group"},
      {"a log of 644", 002,
       [](BbsHome& b) { fs::permissions(b.Path("home/VEXALIST.DAT"), fs::perms(0644)); },
       "VEXALIST.DAT is not writable by group"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    BbsHome bbs;
    shared_home(bbs);
    c.do_break(bbs);
    ChildOptions options;
    options.umask_bits = c.umask;
    const RunResult r = Check(bbs, {}, options);
    EXPECT_EQ(r.exit_code, 1);
    const std::vector<std::string> found = Findings(r.out);
    ASSERT_EQ(found.size(), 1u) << r.out;
    EXPECT_NE(found[0].find(c.named), std::string::npos) << found[0];
  }
}

// Only root may become another account to check as it; an account names itself by name or
// number and is checked as itself.
TEST(VexariumCheckTest, OnlyRootChecksAsAnotherAccount) {
  REQUIRE_ROOT("to run as another account");
  BbsHome bbs;
  MakeSoundHome(bbs);
  GiveTree(bbs, kBbsAccount);
  RunResult r = bbs.RunWith(kVexarium, {"check", "--as-user", "root"}, AsAccount(kBbsAccount));
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("only root may check as another account: run vexarium check as root "
                       "itself"),
            std::string::npos)
      << r.err;
  r = Check(bbs, {"--as-user", std::to_string(kBbsAccount)}, AsAccount(kBbsAccount));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  r = Check(bbs, {"--as-user", "root"});
  EXPECT_NE(r.out.find("checked as account root (uid 0)"), std::string::npos) << r.out;
}

// The event's directory the account cannot read is the cause named, not a settings file that
// is not there.
TEST(VexariumCheckTest, AnEventsDirectoryTheAccountCannotReadIsNamed) {
  REQUIRE_ROOT("to check as another account");
  BbsHome bbs;
  MakeSoundHome(bbs);
  GiveTree(bbs, kBbsAccount);
  bbs.MakeDir("events");
  bbs.WriteFile("events/VEXAPOST.INI", kBulletinSettings);
  chmod(bbs.Path("events").c_str(), 0700);  // root's
  const RunResult r = Check(bbs, {"--as-user", std::to_string(kBbsAccount), "--events",
                                  bbs.Path("events")});
  EXPECT_EQ(r.exit_code, 1);
  const std::vector<std::string> found = Findings(r.out);
  ASSERT_EQ(found.size(), 1u) << r.out;
  EXPECT_NE(found[0].find("events cannot be read by account 2101 (owner root, group root, mode "
                          "0700): VEXAPOST run there prints \"Can not find VEXAPOST.INI\""),
            std::string::npos)
      << found[0];
  EXPECT_NE(found[0].find("as root: chmod o+rx "), std::string::npos) << found[0];
}

// A sound home needs no playpen\ unless the bulletins are made with -C, and a black colour may
// be the sysop's choice: neither is a finding.
TEST(VexariumCheckTest, NoPlaypenAndABlackColourAreNoFindings) {
  BbsHome bbs;
  MakeSoundHome(bbs);
  bbs.Remove("upload/playpen");
  bbs.WriteFile("work/VEXAPOST.INI", "T=@X0F\r\nY=@X00\r\nM=@X0C\r\nLY=Y\r\nLM=Y\r\n");
  RunResult r = Check(bbs);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(Findings(r.out), std::vector<std::string>{});
  EXPECT_NE(r.out.find("conference 1: uploads in " + bbs.Path("upload") + "/ (" +
                       bbs.Path("upload") + "/)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  note: the yesterday colour is black, which a black screen does not "
                       "show"),
            std::string::npos)
      << r.out;
  // An event of another conference's -C asks nothing of conference 1's playpen.
  r = Check(bbs, {"--event", "VEXAPOST 2 -C x x x x x x x -L -T", "--event", "VEXAPOST 1"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

// The demo's and the package's set-up for several accounts: the guide's recipe (a set-group-ID
// home of group bbs, files of the group writable by it, umask 002), checked by each account of
// the group and used by it.
TEST(VexariumCheckTest, TheGuidesSharedHomeIsSoundForEveryAccountOfTheGroup) {
  REQUIRE_ROOT("to run as the accounts of the group");
  constexpr int kGroup = 2100;
  BbsHome bbs;
  MakeSoundHome(bbs);
  bbs.WriteFile("vexarium.log", "");
  bbs.SetEnv("PCEXPRESS_LOG", bbs.Path("vexarium.log"));
  GiveTree(bbs, 0, kGroup);
  for (const char* dir : {"home", "work", "upload", "upload/playpen"}) {
    chmod(bbs.Path(dir).c_str(), 02775);
  }
  for (const char* file : {"home/CONFER.CFG", "home/PCEDOOR.DA0", "home/EXPRESS.CF0",
                           "home/VEXALIST.DAT", "work/VEXAPOST.INI", "vexarium.log"}) {
    chmod(bbs.Path(file).c_str(), 0664);
  }
  for (const int uid : {kBbsAccount, kBbsAccount + 1}) {
    SCOPED_TRACE(uid);
    ChildOptions member = AsAccount(uid, kGroup);
    member.umask_bits = 002;
    const RunResult r = Check(bbs, {"-C"}, member);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(Findings(r.out), std::vector<std::string>{});
    EXPECT_EQ(bbs.RunWith(kVexapost, {"1", "-C"}, member).exit_code, 0);
    EXPECT_EQ(bbs.RunWith(kVexalist, {"1", "n" + std::to_string(uid) + ".zip"}, member).out, "");
  }
  EXPECT_EQ(Records(bbs.Log()).size(), 4u);
  EXPECT_EQ(CountOf(bbs.ReadFile("vexarium.log"), "\n"), 4);
  // Made by the runs, the bulletins are the group's too: the next member's check finds them so.
  const RunResult r = Check(bbs, {"-C"}, [] {
    ChildOptions options = AsAccount(kBbsAccount, kGroup);
    options.umask_bits = 002;
    return options;
  }());
  EXPECT_EQ(Findings(r.out), std::vector<std::string>{}) << r.out;
}

TEST(VexariumCheckTest, JsonGivesEachFindingItsFileFaultAndAdvice) {
  BbsHome bbs;
  MakeSoundHome(bbs);
  bbs.WriteFile("home/VEXALIST.DAT", Foo(Today(), 1) + "torn");
  bbs.WriteFile("home/VEXALIST.BAK", "");
  const RunResult r = bbs.Run(kVexarium, {"check", "--json"});
  EXPECT_EQ(r.exit_code, 1);
  const nlohmann::json json = nlohmann::json::parse(r.out);
  std::vector<nlohmann::json> home_findings;
  for (const nlohmann::json& finding : json["findings"]) {
    if (finding["fault"].get<std::string>().find("clock") == std::string::npos) {
      home_findings.push_back(finding);
    }
  }
  ASSERT_EQ(home_findings.size(), 2u) << r.out;
  EXPECT_EQ(json["finding_count"], json["findings"].size());
  EXPECT_EQ(home_findings[0]["file"], bbs.home() + "/VEXALIST.DAT");
  EXPECT_EQ(home_findings[0]["fault"],
            "VEXALIST.DAT ends in 4 bytes of a torn record: the doors fail on it (run-time "
            "error 100)");
  EXPECT_EQ(home_findings[0]["advice"], "run vexarium repair");
  EXPECT_EQ(home_findings[1]["file"], bbs.home() + "/VEXALIST.BAK");
  EXPECT_EQ(home_findings[1]["advice"], "vexarium repair removes it");
  EXPECT_GT(json["notes"].size(), 3u);
}

// Findings wrapped to the terminal's width, or to 80 columns where the output is no terminal;
// the words all there when joined back.
TEST(VexariumCheckTest, FindingsAreWrappedToTheTerminalOr80Columns) {
  BbsHome bbs;
  MakeSoundHome(bbs);
  bbs.Remove("home/CONFER.CFG");
  const std::string expected = Findings(Check(bbs).out).at(0);
  auto widest = [](const std::string& out) {
    std::size_t widest = 0;
    for (const std::string& line : Lines(out)) {
      std::size_t columns = 0;
      for (unsigned char c : line) columns += (c & 0xC0) != 0x80;
      widest = std::max(widest, columns);
    }
    return widest;
  };
  const RunResult plain = bbs.Run(kVexarium, {"check"});
  EXPECT_LE(widest(plain.out), 80u) << plain.out;
  EXPECT_GT(Lines(plain.out).size(), Lines(Unwrapped(plain.out)).size());

  PtyLine pty;
  winsize size{};
  size.ws_col = 50;
  size.ws_row = 25;
  ASSERT_EQ(ioctl(pty.bbs(), TIOCSWINSZ, &size), 0);
  ChildOptions options;
  options.stdout_fd = pty.bbs();
  options.env["NO_COLOR"] = "1";
  const RunResult r = bbs.RunWith(kVexarium, {"check"}, options);
  EXPECT_EQ(r.exit_code, 1);
  std::string out;
  char buffer[4096];
  fcntl(pty.caller(), F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = read(pty.caller(), buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  EXPECT_LE(widest(out), 50u) << out;
  EXPECT_NE(Unwrapped(out).find(expected + "\n"), std::string::npos) << out;
}

TEST(VexariumCheckTest, EventsOptionNamesWhereTheSettingsAre) {
  BbsHome bbs;
  MakeSoundHome(bbs);
  bbs.MakeDir("events");
  bbs.WriteFile("events/vexapost.ini", "T=@X0E\r\nY=@X07\r\nM=@X04\r\nLY=n\r\nLM=N\r\n");
  bbs.Remove("work/VEXAPOST.INI");
  const RunResult r = Check(bbs, {"--events", bbs.Path("events")});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("today @X0E (yellow), yesterday @X07 (light grey), missing @X04 (red), "
                       "list yesterday \"N\" (not listed), list missing \"N\" (left out)"),
            std::string::npos)
      << r.out;
}

// Whether the log can be locked as the doors lock it, polled for up to `seconds`.
bool LockFreeWithin(const std::string& path, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool free = false;
  while (!free && std::chrono::steady_clock::now() < until) {
    free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!free) usleep(2000);
  }
  close(fd);  // the lock, if taken, goes with it
  return free;
}

// A log of Foo records of today, and its listing's lines of records.
std::string FooLog(int records) {
  std::string log;
  for (int i = 0; i < records; ++i) log += Foo(Today(), 1 + i % 200);
  return log;
}
void ExpectFooListing(const std::string& text, int records) {
  const std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(records) + 2);
  std::size_t wrong = 0;
  for (int i = 0; i < records; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "%7d%10d  %s%6d  FOO.ZIP", i + 1, i * 26, Today().c_str(),
                  1 + i % 200);
    if (lines[i + 1] != line && ++wrong < 5) ADD_FAILURE() << lines[i + 1] << "\n" << line;
  }
  EXPECT_EQ(lines.back(), std::to_string(records) + " records listed");
}

// A logger records an upload while a listing that let the log go still runs: the listing, read
// at last, is the log as it stood when it began.
void ExpectUploadRecordedBeside(BbsHome& bbs, const std::string& log, RunningProgram& listing) {
  EXPECT_FALSE(listing.Ended()) << "the listing is still waiting on its output";
  const RunResult logged = bbs.Run(kVexalist, {"3", "new.zip"});
  EXPECT_EQ(logged.exit_code, 0) << logged.out << logged.err;
  EXPECT_EQ(bbs.Log(), log + LogRecord(Today(), 3, "NEW     .ZIP"));
}

// A listing into a pipe nobody reads yet: started, and its first bytes read, which come once it
// has the log open, or had it; the rest read by Finish.
class ListingIntoAPipe {
 public:
  ListingIntoAPipe(const BbsHome& bbs, const std::vector<std::string>& args)
      : listing_(Start(bbs, args)) {
    char block[4096];
    const ssize_t first = read(fd_, block, sizeof block);
    EXPECT_GT(first, 0) << "the listing wrote nothing";
    if (first > 0) text_.assign(block, static_cast<std::size_t>(first));
  }
  ~ListingIntoAPipe() {
    if (fd_ >= 0) close(fd_);
  }
  RunningProgram& program() { return listing_; }
  // Reads the rest and waits for the end.
  RunResult Finish() {
    char block[1 << 16];
    for (ssize_t n; (n = read(fd_, block, sizeof block)) > 0;) text_.append(block, n);
    close(fd_);
    fd_ = -1;
    return listing_.Wait(120);
  }
  const std::string& text() const { return text_; }

 private:
  RunningProgram Start(const BbsHome& bbs, const std::vector<std::string>& args) {
    int pipe_fds[2] = {-1, -1};
    EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    ChildOptions options;
    options.stdout_fd = pipe_fds[1];
    RunningProgram listing = bbs.StartRun(kVexarium, args, options);
    close(pipe_fds[1]);
    fd_ = pipe_fds[0];
    return listing;
  }

  int fd_ = -1;
  RunningProgram listing_;
  std::string text_;
};

// A listing into a pipe nobody reads yet lets the log go before it writes: it never keeps the
// doors waiting on a pager.
TEST(VexariumLogHoldTest, AListingIntoAnUnreadPipeLetsTheLogGo) {
  // Past the records a listing keeps in memory, and far more text than a pipe holds.
  constexpr int kRecords = 300000;
  const std::string log = FooLog(kRecords);
  BbsHome bbs;
  MakeSoundHome(bbs);
  bbs.WriteFile("home/VEXALIST.DAT", log);
  ListingIntoAPipe listing(bbs, {"log"});
  EXPECT_TRUE(LockFreeWithin(bbs.home() + "/VEXALIST.DAT", 10.0));
  ExpectUploadRecordedBeside(bbs, log, listing.program());
  const RunResult r = listing.Finish();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ExpectFooListing(listing.text(), kRecords);
}

// A listing into a file whose every write is slow (a slow disk; strace holds each back) holds
// the log only while it copies the records aside, not until its last line is written.
TEST(VexariumLogHoldTest, AListingWithSlowWritesLetsTheLogGoAfterAShortHold) {
  if (std::string(VEXA_TEST_EMULATOR).size() > 0) {
    GTEST_SKIP() << "strace would slow the emulator's writes, not the program's";
  }
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "needs strace to slow the writes";
  constexpr int kRecords = 300000;  // past the records a listing keeps in memory
  const std::string log = FooLog(kRecords);
  BbsHome bbs;
  MakeSoundHome(bbs);
  bbs.WriteFile("home/VEXALIST.DAT", log);
  const std::string file = bbs.Path("listing.txt");
  ChildOptions options;
  options.env["ASAN_OPTIONS"] = "detect_leaks=0";  // a sanitizer's leak check fails under ptrace
  options.stdout_fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(options.stdout_fd, 0);
  RunningProgram listing = bbs.StartRun(
      "/usr/bin/strace",
      {"-f", "-qq", "-o", "/dev/null", "-e", "trace=write", "-e", "inject=write:delay_enter=50000",
       kVexarium, "log"},
      options);
  close(options.stdout_fd);
  // Its first write done, the listing has the log open, or had it; some seventy more follow.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fs::file_size(file) == 0 && !listing.Ended() && std::chrono::steady_clock::now() < until) {
    usleep(2000);
  }
  if (listing.Ended()) {
    const RunResult r = listing.Wait();
    if (r.err.find("Operation not permitted") != std::string::npos) {
      GTEST_SKIP() << "strace may not trace here: " << r.err;
    }
    FAIL() << "the listing ended before its first write was done: " << r.err;
  }
  ASSERT_GT(fs::file_size(file), 0u);
  EXPECT_TRUE(LockFreeWithin(bbs.home() + "/VEXALIST.DAT", 1.0));
  ExpectUploadRecordedBeside(bbs, log, listing);
  const RunResult r = listing.Wait(120);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ExpectFooListing(bbs.ReadFile("listing.txt"), kRecords);
}

// A log too long to be set aside (its file past 64 MiB: here sparse, its records behind the first
// ones all zeros, each odd) is listed while it stays held, as the listing says: into a pipe
// nobody reads yet the doors wait, and every record is counted once it is read.
TEST(VexariumLogHoldTest, ALogTooLongToSetAsideIsListedHeld) {
  constexpr int kRecords = 100000;  // far more text than a pipe holds
  constexpr std::uint64_t kSize = (70u << 20) + 5;
  constexpr std::uint64_t kAll = kSize / 26;
  BbsHome bbs;
  std::string log;
  for (int i = 0; i < kRecords; ++i) log += Foo(Today(), 1);
  bbs.WriteFile("home/VEXALIST.DAT", log);
  ASSERT_EQ(truncate(bbs.Path("home/VEXALIST.DAT").c_str(), kSize), 0);
  ListingIntoAPipe listing(bbs, {"log", "--conference", "1"});
  EXPECT_FALSE(LockFreeWithin(bbs.home() + "/VEXALIST.DAT", 0.5));
  EXPECT_FALSE(listing.program().Ended());
  const RunResult r = listing.Finish();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(
      r.err.find("is too long to be set aside: the doors wait for it until this listing ends"),
      std::string::npos)
      << r.err;
  const std::vector<std::string> lines = Lines(listing.text());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kRecords) + 3);
  char last[96];
  std::snprintf(last, sizeof last, "%7d%10d  %s     1  FOO.ZIP", kRecords, (kRecords - 1) * 26,
                Today().c_str());
  EXPECT_EQ(lines[kRecords], last);
  EXPECT_EQ(lines[kRecords + 1], std::to_string(kRecords) + " records listed of " +
                                     std::to_string(kAll) + "; " + std::to_string(kAll - kRecords) +
                                     " odd in the log");
  EXPECT_EQ(lines[kRecords + 2].find("torn tail: " + std::to_string(kSize % 26) + " bytes at "),
            0u);
  EXPECT_TRUE(LockFreeWithin(bbs.home() + "/VEXALIST.DAT", 1.0));
}

// An account that may only read the log (another account's, mode 0644) lists it as its owner
// does, in a home of the sysop's, a 0777 and a sticky 1777 home; one that may not read it is
// told so, and nothing is changed either way.
TEST(VexariumLogReaderTest, AnAccountThatMayOnlyReadTheLogListsIt) {
  REQUIRE_ROOT("to run as other accounts");
  constexpr int kOwner = 2031;
  constexpr int kReader = 2032;
  ChildOptions as_reader;
  as_reader.uid = kReader;
  as_reader.gid = kReader;
  for (const mode_t home_mode : {0755, 0777, 01777}) {
    SCOPED_TRACE("home mode " + std::to_string(home_mode));
    BbsHome bbs;
    chmod(bbs.root().c_str(), 0755);
    chmod(bbs.work().c_str(), 0777);
    chmod(bbs.home().c_str(), home_mode);
    bbs.WriteLog({Foo(Yesterday(), 1), LogRecord(Today(), 2, "QUAKE   .ARJ")});
    const std::string path = bbs.Path("home/VEXALIST.DAT");
    ASSERT_EQ(chown(path.c_str(), kOwner, kOwner), 0);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    const std::string before = bbs.Log();
    const RunResult owner = bbs.Run(kVexarium, {"log"});
    RunResult r = bbs.RunWith(kVexarium, {"log"}, as_reader);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, owner.out);
    EXPECT_NE(r.out.find("     2  QUAKE.ARJ\n2 records listed\n"), std::string::npos) << r.out;
    r = bbs.RunWith(kVexarium, {"log", "--format", "json"}, as_reader);
    EXPECT_EQ(nlohmann::json::parse(r.out)["listed"], 2);

    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    r = bbs.RunWith(kVexarium, {"log"}, as_reader);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("cannot open " + path + " (no read permission, or not a file)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(bbs.Log(), before);
  }
}

// --- vexarium repair ------------------------------------------------------------------------

TEST(VexariumRepairTest, ATornLogIsCutSavedNotedAndTheDoorsWorkOnItAgain) {
  BbsHome bbs;
  MakeSoundHome(bbs);
  const std::string whole = Foo(Today(), 1) + LogRecord(Today(), 1, "DOOM    .ZIP");
  bbs.WriteFile("home/VEXALIST.DAT", whole + "\x0a" "20");
  bbs.WriteFile("upload/doom.zip", "doom");
  bbs.SetEnv("PCEXPRESS_LOG", bbs.Path("activity.log"));

  RunResult r = bbs.Run(kVexalist, {"1", "quake.arj"});
  EXPECT_EQ(bbs.Log(), whole + "\x0a" "20");  // the logger fails on a torn log

  r = bbs.Run(kVexarium, {"repair"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "cut the 3 bytes of a torn record at the end of " + bbs.home() +
                       "/VEXALIST.DAT; they are saved in " + bbs.home() + "/VEXALIST.TRN\n");
  EXPECT_EQ(bbs.Log(), whole);
  EXPECT_EQ(bbs.ReadFile("home/VEXALIST.TRN"), "\x0a" "20");
  const std::string activity = bbs.ReadFile("activity.log");
  EXPECT_NE(activity.find(" node=0 vexarium conf=- file=VEXALIST.DAT exit=0 repair: cut 3 bytes "
                          "of a torn record, saved in "),
            std::string::npos)
      << activity;

  r = bbs.Run(kVexalist, {"1", "quake.arj"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(bbs.Log(), whole + LogRecord(Today(), 1, "QUAKE   .ARJ"));
  r = bbs.Run(kVexapost, {"1"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(bbs.ReadFile("home/VEXA-1.ASC").find("DOOM    .ZIP"), std::string::npos);

  r = bbs.Run(kVexarium, {"repair"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("3 whole records, none odd: nothing to repair"), std::string::npos);
}

TEST(VexariumRepairTest, DryRunChangesNoByteAndSaysWhatItWouldDo) {
  BbsHome bbs;
  MakeSoundHome(bbs);
  bbs.WriteFile("home/VEXALIST.DAT", Foo(Today(), 1) + Foo("2026-02-30", 2) + "x");
  bbs.SetEnv("PCEXPRESS_LOG", bbs.Path("activity.log"));
  const auto before = Snapshot(bbs);
  const RunResult r = bbs.Run(kVexarium, {"repair", "--dry-run", "--drop-odd"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("would cut the 1 bytes of a torn record"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("would drop 1 odd record from"), std::string::npos);
  EXPECT_EQ(Snapshot(bbs), before);
}

TEST(VexariumRepairTest, DropOddOnlyWhenAskedThenTheDoorsListAsOnASoundLog) {
  BbsHome bbs;
  MakeSoundHome(bbs);
  const std::string odd = RawRecord(10, Today(), 1, 40, "ODD     .ZIP");
  bbs.WriteLog({Foo(Today(), 1), odd, Foo("9999-99-99", 1)});
  RunResult r = bbs.Run(kVexarium, {"repair"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("2 odd records in"), std::string::npos) << r.out;
  EXPECT_EQ(bbs.Log(), Foo(Today(), 1) + odd + Foo("9999-99-99", 1));

  r = bbs.Run(kVexarium, {"repair", "--drop-odd"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "dropped 2 odd records from " + bbs.home() +
                       "/VEXALIST.DAT; they are saved in " + bbs.home() + "/VEXALIST.ODD\n");
  EXPECT_EQ(bbs.Log(), Foo(Today(), 1));
  EXPECT_EQ(bbs.ReadFile("home/VEXALIST.ODD"), odd + Foo("9999-99-99", 1));
  EXPECT_FALSE(bbs.Exists("home/VEXALIST.BAK"));
  r = bbs.Run(kVexalist, {"1", "foo.zip"});
  EXPECT_NE(r.out.find("File already exists in database!"), std::string::npos);
}

TEST(VexariumRepairTest, ALogHeldByARunningLoggerIsWaitedForThenLeftAlone) {
  BbsHome bbs;
  MakeSoundHome(bbs);
  const std::string log = Foo(Today(), 1) + "torn";
  bbs.WriteFile("home/VEXALIST.DAT", log);
  HeldLock held(bbs.home() + "/VEXALIST.DAT");
  const RunResult r = bbs.Run(kVexarium, {"repair"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("stayed held by another run"), std::string::npos) << r.err;
  EXPECT_GE(r.seconds, 1.0) << "the doors wait about two seconds for a held log";
  EXPECT_EQ(bbs.Log(), log);
  EXPECT_FALSE(bbs.Exists("home/VEXALIST.TRN"));
}

// Nothing a crash or an older version left at VEXALIST.BAK stands in a repair's way, and with
// the log held no rewrite is under way: the leftover goes, and the repair says so.
TEST(VexariumRepairTest, ALeftoverBackupStopsNothingAndIsRemoved) {
  BbsHome bbs;
  MakeSoundHome(bbs);
  const std::string good = Foo(Today(), 1);
  bbs.WriteFile("home/VEXALIST.DAT", good + Foo("2026-02-30", 1) + "torn");
  bbs.WriteFile("home/VEXALIST.BAK", "left by a crash");
  const RunResult r = bbs.Run(kVexarium, {"repair", "--drop-odd"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("removed " + bbs.home() + "/VEXALIST.BAK, which a run that died left"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(bbs.Exists("home/VEXALIST.BAK"));
  EXPECT_TRUE(bbs.Log() == good) << r.out;
  EXPECT_EQ(bbs.Run(kVexalist, {"1", "next.zip"}).out, "");
  EXPECT_TRUE(bbs.Log() == good + LogRecord(Today(), 1, Stored("next")));
}

}  // namespace
}  // namespace vexa::e2e
