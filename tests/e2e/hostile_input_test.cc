// Hostile input at the program level: garbage, truncated and oversized BBS files, settings files,
// upload logs and command lines. Every case runs a real program in a sandbox: the BBS home and
// the work directory, with a sentinel directory of known files beside them. No run may crash,
// hang or end with an exit code other than the one the programs document for the case, and no
// run may touch anything outside home/ and work/.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/e2e_harness.h"

namespace vexa::e2e {
namespace {

namespace fs = std::filesystem;

// Ample for runs that take milliseconds, also under the sanitizers; a run that needs it hangs.
constexpr int kRunLimitSeconds = 20;

// The statuses of "Failed to open port...": a COM device that does not exist (ENOENT), and a
// COM port outside 1 to 8, for which no device is looked at (ENXIO).
constexpr int kPortMissing = 2;
constexpr int kNoSuchComPort = 6;

constexpr const char* kReadPastEof = "  I/O ERROR: Disk read error, read past eof on Typed File";
constexpr const char* kSettings =
    "Today=@X0E\r\nYesterday=@X07\r\nMissing=@X04\r\nListYesterday=Y\r\nListMissing=Y\r\n";

// One line per entry outside home/ and work/: path, type, size, modification time.
using Listing = std::map<std::string, std::string>;

Listing OutsideListing(const BbsHome& bbs) {
  Listing listing;
  auto describe = [](const fs::directory_entry& entry) {
    const auto mtime = entry.last_write_time().time_since_epoch();
    std::string text = entry.is_directory() ? "dir" : "file " + std::to_string(entry.file_size());
    return text + " " + std::to_string(std::chrono::nanoseconds(mtime).count());
  };
  for (const fs::directory_entry& entry : fs::directory_iterator(bbs.root())) {
    const std::string name = entry.path().filename().string();
    if (name == "home" || name == "work") {
      listing[name] = "the sandbox";
      continue;
    }
    listing[name] = describe(entry);
    if (!entry.is_directory()) continue;
    for (const fs::directory_entry& inner : fs::recursive_directory_iterator(entry.path())) {
      listing[fs::relative(inner.path(), bbs.root()).string()] = describe(inner);
    }
  }
  return listing;
}

// A BBS home and work directory with a sentinel beside them, and every COM port a device that
// does not exist, so no run can reach a real serial line of the machine.
class Sandbox {
 public:
  Sandbox() {
    bbs_.MakeDir("sentinel");
    bbs_.MakeDir("sentinel/sub");
    bbs_.WriteFile("sentinel/KEEP.TXT", "known contents");
    bbs_.WriteFile("sentinel/PASSWD", "root:x:0:0\n");
    bbs_.WriteFile("sentinel/sub/DEEP.DAT", std::string(100, 'd'));
    // An old stamp, so that rewriting a file with the same bytes still shows.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    for (const char* path : {"sentinel/KEEP.TXT", "sentinel/PASSWD", "sentinel/sub/DEEP.DAT",
                             "sentinel/sub", "sentinel"}) {
      fs::last_write_time(bbs_.Path(path), old);
    }
    NoRealPorts(bbs_);
  }

  BbsHome& bbs() { return bbs_; }

  // Runs the program and checks what holds for every hostile case.
  RunResult Run(const std::string& program, const std::vector<std::string>& args,
                int expected_exit_code) {
    const Listing before = OutsideListing(bbs_);
    RunResult r = bbs_.Run(program, args, kRunLimitSeconds);
    EXPECT_EQ(r.exit_code, expected_exit_code) << r.out << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    EXPECT_EQ(OutsideListing(bbs_), before) << "a run touched something outside home/ and work/";
    return r;
  }

 private:
  BbsHome bbs_;
};

std::string RandomBytes(std::mt19937& random, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// CONFER.CFG of five conferences, all with the same upload directory.
std::string ConferFile(const std::string& upload_dir, std::uint16_t slot = 0) {
  std::string file;
  for (int n = 1; n <= 5; ++n) {
    file += ConferenceRecordBytes("Conf " + std::to_string(n), upload_dir, slot);
  }
  return file;
}

// A home that VEXAPOST 5 runs through: settings, CONFER.CFG, one upload in the upload directory.
void PrepareBulletinRun(const BbsHome& bbs) {
  bbs.WriteFile("work/VEXAPOST.INI", kSettings);
  bbs.MakeDir("home/upload");
  bbs.WriteFile("home/upload/FOO.ZIP", "zip bytes");
  bbs.WriteFile("home/CONFER.CFG", ConferFile(bbs.home() + "/upload/"));
  bbs.WriteLog({LogRecord(Today(), 5, "FOO     .ZIP")});
}

std::string ThreeRecords() {
  return LogRecord(Yesterday(), 5, "FOO     .ZIP") + LogRecord(Today(), 5, "BAR     .ZIP") +
         LogRecord(Today(), 7, "README      ");
}

TEST(HostileLog, CutAtEveryLengthOfThreeRecords) {
  const std::string log = ThreeRecords();
  Sandbox post;
  PrepareBulletinRun(post.bbs());
  Sandbox list;
  for (std::size_t length = 0; length <= log.size(); ++length) {
    SCOPED_TRACE("log cut to " + std::to_string(length) + " bytes");
    const std::string cut = log.substr(0, length);
    const bool torn = length % 26 != 0;

    post.bbs().WriteFile("home/VEXALIST.DAT", cut);
    RunResult r = post.Run(kVexapost, {"5"}, 0);
    EXPECT_EQ(r.out.find(kReadPastEof) != std::string::npos, torn) << r.out;

    list.bbs().WriteFile("home/VEXALIST.DAT", cut);
    r = list.Run(kVexalist, {"5", "new.zip"}, 0);
    EXPECT_EQ(r.out.find(kReadPastEof) != std::string::npos, torn) << r.out;
    const std::string after = list.bbs().Log();
    if (torn) {
      EXPECT_EQ(after, cut);  // the duplicate scan fails before anything is written
    } else {
      ASSERT_GE(after.size(), 26u);
      EXPECT_EQ(after.substr(after.size() - 26), LogRecord(Today(), 5, "NEW     .ZIP"));
    }
  }
}

TEST(HostileLog, RandomBytes) {
  std::mt19937 random(20240301);
  for (std::size_t size : {1, 25, 26, 27, 260, 1000, 4096}) {
    SCOPED_TRACE("random log of " + std::to_string(size) + " bytes");
    const std::string log = RandomBytes(random, size);
    Sandbox sandbox;
    PrepareBulletinRun(sandbox.bbs());
    sandbox.bbs().WriteFile("home/VEXALIST.DAT", log);
    sandbox.Run(kVexapost, {"5"}, 0);
    // Names are written as stored, control bytes aside: the plain bulletin carries no sequence.
    EXPECT_EQ(sandbox.bbs().ReadFile("home/VEXA-5.ASC").find('\x1b'), std::string::npos);
    sandbox.bbs().WriteFile("home/VEXALIST.DAT", log);
    sandbox.Run(kVexalist, {"5", "new.zip"}, 0);
    sandbox.bbs().WriteFile("home/VEXALIST.DAT", log);
    sandbox.Run(kVexalist, {"5", "new.zip", "-d"}, 0);
  }
}

TEST(HostileLog, FileNamesNeverLeaveTheUploadDirectory) {
  // Each name would find a file of at least 2 bytes if it were taken as a path from the upload
  // directory home/upload/; as one directory entry it finds nothing and is listed as missing.
  Sandbox sandbox;
  BbsHome& bbs = sandbox.bbs();
  PrepareBulletinRun(bbs);
  bbs.WriteFile("home/KEEP.TXT", "beside the upload directory");
  bbs.MakeDir("home/upload/sub");
  bbs.WriteFile("home/upload/sub/IN.ZIP", "below the upload directory");
  const std::vector<std::string> names = {"../KEEP.TXT ", "..\\KEEP.TXT ", "..          ",
                                          "sub/IN.ZIP  ", "sub\\IN.ZIP  ", "/etc/passwd "};
  std::vector<std::string> log;
  for (const std::string& name : names) log.push_back(LogRecord(Today(), 5, name));
  bbs.WriteLog(log);
  sandbox.Run(kVexapost, {"5", "-C"}, 0);
  const std::string plain = bbs.ReadFile("home/VEXA-5.ASC");
  for (const std::string& name : names) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(plain.find(" " + lower), std::string::npos) << name << " in " << plain;
  }
}

TEST(HostileLog, ControlBytesInFileNamesReachNoBulletin) {
  Sandbox sandbox;
  BbsHome& bbs = sandbox.bbs();
  PrepareBulletinRun(bbs);
  bbs.WriteLog({LogRecord(Today(), 5, "\x1b[2J\x1b[31m\r\n\a\x7f"),
                LogRecord(Today(), 5, std::string("A\0B\x0c", 4))});
  sandbox.Run(kVexapost, {"5"}, 0);
  const std::string ansi = bbs.ReadFile("home/VEXA-5.ANS");
  const std::string plain = bbs.ReadFile("home/VEXA-5.ASC");
  // The first line, two colour texts (missing files) and the closing reset: four sequences.
  EXPECT_EQ(CountOf(ansi, "\x1b"), 4) << ansi;
  EXPECT_EQ(plain.find_first_of(std::string("\x1b\a\x7f\x0c\0", 5)), std::string::npos);
}

struct SettingsCase {
  const char* name;
  std::function<std::string(std::mt19937&)> file;
};

TEST(HostileSettings, AnySettingsFileMakesBulletins) {
  const std::vector<SettingsCase> cases = {
      {"binary garbage", [](std::mt19937& r) { return RandomBytes(r, 4096); }},
      {"a 100 KB line without a line end", [](std::mt19937&) { return std::string(100000, 'x'); }},
      {"100 KB lines",
       [](std::mt19937&) { return Repeat("Today=" + std::string(100000, '@') + "\r\n", 6); }},
      {"100 KB of equals signs", [](std::mt19937&) { return std::string(100000, '='); }},
      {"line ends only", [](std::mt19937&) { return Repeat("\r\n\n\r", 20000); }},
      {"NUL bytes and Ctrl-Z", [](std::mt19937&) { return std::string(5000, '\0') + "\x1a=@X0F"; }},
      {"codes with escape bytes",
       [](std::mt19937&) {
         return std::string("a=@X0\x1b\r\nb=\x1b[2J\r\nc=|07@CLS@\r\nd=\x1b\r\ne=\a\r\n");
       }},
  };
  std::mt19937 random(7);
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    PrepareBulletinRun(sandbox.bbs());
    sandbox.bbs().WriteFile("work/VEXAPOST.INI", c.file(random));
    RunResult r = sandbox.Run(kVexapost, {"5"}, 0);
    EXPECT_NE(r.out.find("Creating "), std::string::npos) << r.out;
    EXPECT_TRUE(sandbox.bbs().Exists("home/VEXA-5.ANS"));
  }
  Sandbox sandbox;
  PrepareBulletinRun(sandbox.bbs());
  sandbox.bbs().Remove("work/VEXAPOST.INI");
  sandbox.bbs().MakeDir("work/VEXAPOST.INI");
  RunResult r = sandbox.Run(kVexapost, {"5"}, 0);
  EXPECT_NE(r.out.find("  Can not find VEXAPOST.INI"), std::string::npos) << r.out;
}

struct ConferCase {
  const char* name;
  std::function<void(const BbsHome&, std::mt19937&)> prepare;
  const char* expected_out;  // a line the run must print
};

TEST(HostileConferenceFile, ReadOnlyWhateverItHolds) {
  auto confer = [](const std::string& file) {
    return [file](const BbsHome& bbs, std::mt19937&) { bbs.WriteFile("home/CONFER.CFG", file); };
  };
  const std::vector<ConferCase> cases = {
      {"cut inside conference 5's record", confer(ConferFile("").substr(0, 4 * 718 + 100)),
       kReadPastEof},
      {"empty", confer(""), kReadPastEof},
      {"garbage",
       [](const BbsHome& bbs, std::mt19937& r) {
         bbs.WriteFile("home/CONFER.CFG", RandomBytes(r, 5 * 718));
       },
       "Creating "},
      {"UploadDirSlot 65535",
       [](const BbsHome& bbs, std::mt19937&) {
         bbs.WriteFile("home/CONFER.CFG", ConferFile(bbs.home() + "/upload/", 65535));
       },
       "Creating "},
      {"a relative upload directory out of the tree", confer(ConferFile("..\\..\\etc\\")),
       "Creating "},
      {"an absolute upload directory", confer(ConferFile("/etc/")), "Creating "},
      {"length bytes beyond their fields",
       [](const BbsHome& bbs, std::mt19937&) {
         std::string record(718, '\xff');
         record[687] = 0;
         record[688] = 0;
         bbs.WriteFile("home/CONFER.CFG", Repeat(record, 5));
       },
       "Creating "},
      {"a directory",
       [](const BbsHome& bbs, std::mt19937&) {
         bbs.Remove("home/CONFER.CFG");
         bbs.MakeDir("home/CONFER.CFG");
       },
       "Creating "},
  };
  std::mt19937 random(11);
  for (const ConferCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sandbox;
    PrepareBulletinRun(sandbox.bbs());
    c.prepare(sandbox.bbs(), random);
    RunResult r = sandbox.Run(kVexapost, {"5", "-C"}, 0);
    EXPECT_NE(r.out.find(c.expected_out), std::string::npos) << r.out;
  }
}

TEST(HostileConferenceFile, SentinelFilesAreOnlyLookedAt) {
  Sandbox sandbox;
  BbsHome& bbs = sandbox.bbs();
  PrepareBulletinRun(bbs);
  bbs.WriteFile("home/CONFER.CFG", ConferFile(bbs.root() + "/sentinel/"));
  bbs.WriteLog({LogRecord(Today(), 5, "KEEP    .TXT")});
  sandbox.Run(kVexapost, {"5"}, 0);
  // The upload directory comes from the BBS and is trusted: its file is found, and left alone.
  EXPECT_NE(bbs.ReadFile("home/VEXA-5.ASC").find(" KEEP    .TXT"), std::string::npos);
}

struct NodeCase {
  const char* name;
  std::string door_info;   // PCEDOOR.DA0; not written when empty
  std::string bbs_config;  // EXPRESS.CF0; not written when empty
  int exit_code;
  std::string expected_out;  // printed on the local screen; nothing checked when empty
};

std::string DoorInfo(std::uint8_t com_port, bool local, std::uint8_t port_type = 0) {
  NodeFiles node;
  node.com_port = com_port;
  node.local = local;
  node.port_type = port_type;
  return DoorInfoBytes(node);
}

// The bell sounds as it is written, ahead of the line, so the two lines are looked for apart.
std::string PortFailure(int status) { return "\nError code: " + std::to_string(status) + "\n"; }

std::vector<NodeCase> NodeCases() {
  std::mt19937 random(1704);
  std::string garbage_local = RandomBytes(random, 1704);
  garbage_local[1383] = 1;
  std::string garbage_remote = RandomBytes(random, 1704);
  garbage_remote[1383] = 0;
  const auto garbage_port = static_cast<std::uint8_t>(garbage_remote[1306]);
  const int garbage_status = garbage_port >= 1 && garbage_port <= 8 ? kPortMissing : kNoSuchComPort;
  std::string custom_uart = BbsConfigBytes();
  custom_uart[5053] = 4;
  custom_uart[5054] = '\xe8';
  custom_uart[5055] = '\x03';
  return {
      {"truncated door information", DoorInfo(1, false).substr(0, 1000), BbsConfigBytes(), 0, ""},
      {"truncated configuration", DoorInfo(1, false), BbsConfigBytes().substr(0, 15210), 0, ""},
      {"door information one byte", "\x01", BbsConfigBytes(), 0, ""},
      {"garbage, local byte set", garbage_local, RandomBytes(random, 15211), 0, ""},
      {"garbage, local byte 0", garbage_remote, RandomBytes(random, 15211), garbage_status,
       PortFailure(garbage_status)},
      {"oversized files, local", DoorInfo(1, true) + RandomBytes(random, 1704),
       BbsConfigBytes() + RandomBytes(random, 15211), 0, ""},
      {"remote on COM 1", DoorInfo(1, false), BbsConfigBytes(), kPortMissing,
       PortFailure(kPortMissing)},
      {"remote on COM 8 through FOSSIL", DoorInfo(8, false, 3), BbsConfigBytes(), kPortMissing,
       PortFailure(kPortMissing)},
      {"remote on COM 1 with a custom UART", DoorInfo(1, false), custom_uart, kPortMissing,
       PortFailure(kPortMissing)},
      {"remote on COM 0", DoorInfo(0, false), BbsConfigBytes(), kNoSuchComPort,
       PortFailure(kNoSuchComPort)},
      {"remote on COM 200", DoorInfo(200, false), BbsConfigBytes(), kNoSuchComPort,
       PortFailure(kNoSuchComPort)},
  };
}

TEST(HostileNodeFiles, NoRealDeviceAndOnlyWholeRecordsWrittenBack) {
  for (const NodeCase& c : NodeCases()) {
    for (const char* program : {kVexalist, kVexapost}) {
      SCOPED_TRACE(std::string(c.name) + ", " + program);
      Sandbox sandbox;
      BbsHome& bbs = sandbox.bbs();
      PrepareBulletinRun(bbs);
      bbs.WriteFile("home/PCEDOOR.DA0", c.door_info);
      bbs.WriteFile("home/EXPRESS.CF0", c.bbs_config);
      const std::vector<std::string> args = program == kVexalist
                                                ? std::vector<std::string>{"5", "new.zip"}
                                                : std::vector<std::string>{"5"};
      RunResult r = sandbox.Run(program, args, c.exit_code);
      if (!c.expected_out.empty()) {
        EXPECT_NE(r.out.find("Failed to open port..."), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.expected_out), std::string::npos) << r.out;
      }
      // A record that was not read whole is never written back; a whole one keeps every byte
      // but the minutes left, and what lies behind it.
      const std::string door_info = bbs.ReadFile("home/PCEDOOR.DA0");
      ASSERT_EQ(door_info.size(), c.door_info.size());
      if (c.door_info.size() < 1704) {
        EXPECT_EQ(door_info, c.door_info);
      } else {
        EXPECT_EQ(door_info.substr(0, 1317), c.door_info.substr(0, 1317));
        EXPECT_EQ(door_info.substr(1319), c.door_info.substr(1319));
      }
      EXPECT_EQ(bbs.ReadFile("home/EXPRESS.CF0"), c.bbs_config);
    }
  }
}

TEST(HostileNodeFiles, DirectoriesAndEmptyFilesAreNotNodeFiles) {
  for (bool directories : {true, false}) {
    SCOPED_TRACE(directories ? "directories" : "empty files");
    Sandbox sandbox;
    BbsHome& bbs = sandbox.bbs();
    if (directories) {
      bbs.MakeDir("home/PCEDOOR.DA0");
      bbs.MakeDir("home/EXPRESS.CF0");
    } else {
      bbs.WriteFile("home/PCEDOOR.DA0", "");
      bbs.WriteFile("home/EXPRESS.CF0", "");
    }
    sandbox.Run(kVexalist, {"5", "foo.zip"}, 0);
    EXPECT_EQ(bbs.Log(), LogRecord(Today(), 5, "FOO     .ZIP"));
  }
}

struct ArgumentCase {
  const char* program;
  std::vector<std::string> args;
  int exit_code;
  const char* expected_out;  // a piece of what the run prints; "" for a silent run
};

TEST(HostileArguments, EveryArgumentListEndsAsDocumented) {
  const std::string codes = "|07@X07@CLS@@USERNAME@";
  const std::string long_name = std::string(300, 'A') + ".ZIP";
  const std::string escapes = "\x1b[2J\x1b[31m\x1b[6n\r\n\afoo.zip";
  const char* illegal = "Illegal conferencenumber (";
  std::vector<ArgumentCase> cases = {
      {kVexalist, {"5", escapes}, 0, ""},
      {kVexalist, {"5", escapes, "-d"}, 0, "Deleting"},
      {kVexalist, {escapes, "foo.zip"}, 0, illegal},
      {kVexalist, {"5", codes}, 0, ""},
      {kVexalist, {"5", codes, "-d"}, 0, "Deleting @CLS@ from conference 5"},
      {kVexalist, {codes, "foo.zip"}, 0, illegal},
      {kVexalist, {"5", long_name}, 0, ""},
      {kVexalist, {"5", long_name, "-d"}, 0, "Deleting AAAAAAAAAAAA from conference 5"},
      {kVexalist, {std::string(300, '5'), "foo.zip"}, 0, illegal},
      {kVexalist, {"5", ""}, 0, "Usage: VEXALIST"},
      {kVexalist, WithSwitches({"5", "foo.zip"}, {"../../x"}), 1, "ERROR #1"},
      {kVexalist, WithSwitches({"5", "foo.zip"}, {"-N/"}), 2, "ERROR #2"},
      {kVexalist, WithSwitches({"5", "foo.zip"}, {"/etc/passwd"}), 0, ""},
      {kVexapost, {escapes}, 0, illegal},
      {kVexapost, {codes}, 0, illegal},
      {kVexapost, {"@CLS@@USERNAME@@TIMELEFT@"}, 0, illegal},
      {kVexapost, {std::string(300, 'A')}, 0, illegal},
      {kVexapost, {"5", escapes + codes}, 0, "Creating "},
      {kVexapost, {" 5", "-C"}, 0, "Creating "},
      {kVexapost, WithSwitches({"5"}, {"-N../"}), 2, "ERROR #2"},
  };
  for (const std::string piece : {"..", "../../x", "a\\b", "/etc/passwd"}) {
    cases.push_back({kVexalist, {"5", piece}, 0, ""});
    cases.push_back({kVexalist, {"5", piece, "-d"}, 0, "Deleting "});
    cases.push_back({kVexalist, {piece, "foo.zip"}, 0, illegal});
    cases.push_back({kVexapost, {piece}, 0, illegal});
    cases.push_back({kVexapost, {"5", piece}, 0, "Creating "});
  }
  for (const ArgumentCase& c : cases) {
    std::string trace = c.program;
    for (const std::string& arg : c.args) trace += " [" + arg + "]";
    SCOPED_TRACE(trace);
    Sandbox sandbox;
    PrepareBulletinRun(sandbox.bbs());
    RunResult r = sandbox.Run(c.program, c.args, c.exit_code);
    EXPECT_NE(r.out.find(c.expected_out), std::string::npos) << r.out;
    // Whatever the log holds now, the bulletin maker reads it through.
    sandbox.Run(kVexapost, {"5"}, 0);
  }
}

}  // namespace
}  // namespace vexa::e2e
