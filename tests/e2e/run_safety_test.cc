// Both programs in surroundings a multi-node BBS can give them: standard output a pipe whose
// reader has gone, a caller's line that names a file or a directory, a file-size limit. Each run
// must end as it would otherwise, with its exit code and its files, and never write where it
// should not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/e2e_harness.h"

namespace vexa::e2e {
namespace {

constexpr std::size_t kMinutesLeft = 1317;  // in PCEDOOR.DA0, lowered by the minutes a run took
const std::string kFailedToOpen = "\nFailed to open port...\nError code: ";

// Node files for node 0, dated in the past so that their write-back shows.
void WriteNodeFiles(const BbsHome& bbs, bool local) {
  NodeFiles node;
  node.local = local;
  bbs.WriteNodeFiles(0, node);
  bbs.MakeOld("home/PCEDOOR.DA0");
  bbs.MakeOld("home/EXPRESS.CF0");
}

// Both node files rewritten at exit: the exit handling ran.
void ExpectNodeFilesWrittenBack(const BbsHome& bbs) {
  for (const char* name : {"home/PCEDOOR.DA0", "home/EXPRESS.CF0"}) {
    struct stat st {};
    ASSERT_EQ(stat(bbs.Path(name).c_str(), &st), 0) << name;
    EXPECT_GT(st.st_mtime, kPast) << name << " was not written back";
  }
}

// Every file the run left in the BBS home and the current directory, by name; the minutes left
// blanked, as two runs a minute apart may store different ones. CONFER.CFG, which names a
// directory of its own home, is read only.
std::map<std::string, std::string> FilesOf(const BbsHome& bbs) {
  std::map<std::string, std::string> files;
  for (const char* dir : {"home", "work"}) {
    for (const std::string& name : bbs.List(dir)) {
      if (name == "CONFER.CFG") continue;
      std::string bytes = bbs.ReadFile(std::string(dir) + "/" + name);
      if (name == "PCEDOOR.DA0" && bytes.size() > kMinutesLeft + 1) {
        bytes[kMinutesLeft] = bytes[kMinutesLeft + 1] = 0;
      }
      files[std::string(dir) + "/" + name] = bytes;
    }
  }
  return files;
}

void ConferenceFiveWithUploads(const BbsHome& bbs, int conferences) {
  bbs.MakeDir("upload");
  bbs.WriteFile("upload/foo.zip", "zip");
  std::string cfg;
  for (int n = 1; n <= conferences; ++n) {
    cfg += ConferenceRecordBytes("Conf " + std::to_string(n), bbs.Path("upload") + "/");
  }
  bbs.WriteFile("home/CONFER.CFG", cfg);
  bbs.WriteFile("work/VEXAPOST.INI",
                "Today=@X0F\r\nYesterday=@X0B\r\nMissing=@X0C\r\nList yesterday=Y\r\n"
                "List missing=Y\r\n");
}

struct GoneReaderCase {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  std::function<void(const BbsHome&)> prepare;
  const char* shown;              // a line the local screen shows on a normal run
  bool node_files_loaded = true;  // the switch help ends the run before they are read
};

// A run whose standard output is a pipe with its read end closed before the program starts
// ends as the same run with its output kept: same exit code, same files, node files written
// back. Without SIGPIPE ignored, the first line shown would kill it (exit 141).
TEST(GoneStandardOutputReader, RunEndsAsItWouldWithItsOutputKept) {
  const std::vector<GoneReaderCase> cases = {
      {"VEXALIST records an upload",
       kVexalist,
       {"5", "foo.zip"},
       [](const BbsHome& bbs) { bbs.WriteLog({Foo(Yesterday())}); },
       nullptr},
      {"VEXALIST refuses a duplicate",
       kVexalist,
       {"5", "foo.zip"},
       [](const BbsHome& bbs) { bbs.WriteLog({Foo(Today())}); },
       "File already exists in database! Aborting..."},
      {"VEXALIST usage screen", kVexalist, {}, [](const BbsHome&) {}, "Usage: VEXALIST"},
      {"VEXALIST switch help", kVexalist, WithSwitches({"5", "foo.zip"}, {"-?"}),
       [](const BbsHome&) {}, "This help screen switch", false},
      {"VEXAPOST makes the bulletins",
       kVexapost,
       {"5"},
       [](const BbsHome& bbs) {
         ConferenceFiveWithUploads(bbs, 5);
         bbs.WriteLog({Foo(Yesterday()), Foo(Today()), LogRecord(Today(), 5, "GONE    .ZIP")});
       },
       "Creating "},
      {"VEXAPOST run-time failure report",
       kVexapost,
       {"5"},
       [](const BbsHome& bbs) {
         ConferenceFiveWithUploads(bbs, 3);
         bbs.WriteLog({Foo(Today())});
       },
       "read past eof on Typed File"},
  };
  for (const GoneReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    BbsHome kept;
    c.prepare(kept);
    WriteNodeFiles(kept, true);
    const RunResult normal = kept.Run(c.program, c.args);
    ASSERT_EQ(normal.exit_code, 0) << normal.out;
    if (c.shown != nullptr) {
      ASSERT_NE(normal.out.find(c.shown), std::string::npos) << normal.out;
    }

    BbsHome gone;
    c.prepare(gone);
    WriteNodeFiles(gone, true);
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    close(pipe_fds[0]);
    ChildOptions options;
    options.stdout_fd = pipe_fds[1];
    options.default_signals = true;
    RunningProgram run = gone.StartRun(c.program, c.args, options);
    close(pipe_fds[1]);
    const RunResult r = run.Wait();
    EXPECT_EQ(r.exit_code, normal.exit_code);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(FilesOf(gone), FilesOf(kept));
    if (c.node_files_loaded) ExpectNodeFilesWrittenBack(gone);
  }
}

// A caller's line that names a regular file or a directory is a port that cannot be opened: the
// door says so with the status of the refused open, writes the node files back and leaves the
// file as it was. Caller output once went over the file's bytes.
TEST(CallerLineThatIsNoDevice, FailedToOpenPortAndTheFileKeepsItsBytes) {
  const std::string bytes = "The sysop's notes\r\nline two\r\n";
  struct Case {
    const char* name;
    std::string com1;  // "@file" and "@dir" are filled in below
    int code;
  };
  const Case cases[] = {
      {"a regular file", "@file", 25},             // ENOTTY
      {"a directory", "@dir", 21},                 // EISDIR, as open(2) of a directory to write
      {"fd:N on a regular file", "fd:@file", 25},  // ENOTTY
      {"fd:N on a directory", "fd:@dir", 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BbsHome bbs;
    bbs.MakeDir("notes");
    bbs.WriteFile("notes/COM1.TXT", bytes);
    bbs.WriteLog({Foo(Today())});  // a duplicate: the run would send its message to the caller
    WriteNodeFiles(bbs, false);
    const std::string file = bbs.Path("notes/COM1.TXT");
    const std::string dir = bbs.Path("notes");
    std::string com1 = c.com1;
    ChildOptions options;
    int lent = -1;
    if (com1.starts_with("fd:")) {
      const bool is_file = com1 == "fd:@file";
      lent = open((is_file ? file : dir).c_str(), (is_file ? O_RDWR : O_RDONLY) | O_CLOEXEC);
      ASSERT_GE(lent, 0);
      options.inherit_fds = {lent};
      com1 = "fd:" + std::to_string(lent);
    } else {
      com1 = com1 == "@file" ? file : dir;
    }
    bbs.SetEnv("PCEXPRESS_COM1", com1);
    const RunResult r = bbs.StartRun(kVexalist, {"5", "foo.zip"}, options).Wait();
    if (lent >= 0) close(lent);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(WithoutBells(r.out), kFailedToOpen + std::to_string(c.code) + "\n") << r.out;
    EXPECT_EQ(CountOf(r.out, "\a"), 1);
    EXPECT_EQ(bbs.ReadFile("notes/COM1.TXT"), bytes);
    EXPECT_EQ(bbs.List("notes"), std::vector<std::string>{"COM1.TXT"});
    EXPECT_EQ(bbs.Log(), Foo(Today()));
    ExpectNodeFilesWrittenBack(bbs);
  }
}

// An append that would pass the file-size limit is a failed write (the run-time failure report
// with "Disk write error", exit code 0), not the end of the run by SIGXFSZ, and the log keeps
// its old bytes.
TEST(FileSizeLimit, AppendBeyondItIsADiskWriteErrorAndTheLogStays) {
  BbsHome bbs;
  std::vector<std::string> records;
  // Longer than the node files, so that their write-back stays within the limit.
  for (int i = 0; i < 600; ++i) records.push_back(LogRecord(Today(), 1, "OLD     .ZIP"));
  bbs.WriteLog(records);
  const std::string before = bbs.Log();
  WriteNodeFiles(bbs, true);
  ChildOptions options;
  options.default_signals = true;
  // Room for half a record: the append is cut short, then refused.
  options.file_size_limit = static_cast<long long>(before.size()) + 13;
  const RunResult r = bbs.StartRun(kVexalist, {"5", "foo.zip"}, options).Wait();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("  PCEKiT has intercepted a run-time error!"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  I/O ERROR: Disk write error"), std::string::npos) << r.out;
  EXPECT_EQ(bbs.Log(), before);
  ExpectNodeFilesWrittenBack(bbs);
}

}  // namespace
}  // namespace vexa::e2e
