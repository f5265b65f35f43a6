// The exact texts the caller and the local screen get where a message outgrows a text's 255
// characters (a long parameter, a long home directory), and the door-switch help screen, which
// has to fit the 80-column local screen.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_harness.h"

namespace vexa::e2e {
namespace {

std::string Repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// What the local screen shows of a text written from the start of a row: rows of 80
// characters, each as a line of its own.
std::string ScreenRows(const std::string& text) {
  std::string rows;
  for (std::size_t at = 0; at < text.size(); at += 80) rows += text.substr(at, 80) + "\n";
  return rows;
}

struct CallerRun {
  int exit_code = -1;
  std::string to_caller;  // every byte the caller received
  std::string local;      // the local screen as plain text lines
};

// Runs `program` with a caller on line over a socket lent as "fd:N" (node files of node 0 say
// remote, with or without ANSI) and collects what the caller received.
CallerRun RunWithCaller(BbsHome& bbs, const char* program, const std::vector<std::string>& args,
                        bool ansi) {
  NodeFiles node;
  node.ansi = ansi;
  node.local = false;
  bbs.WriteNodeFiles(0, node);
  SocketLine line;
  RunningProgram program_run = bbs.StartRun(program, args, line.LendTo(bbs));
  // Read while it runs: a socket takes only so many one-byte sends before the caller reads.
  CallerRun run;
  bool ended = false;
  for (;;) {
    pollfd ready{line.caller(), POLLIN, 0};
    if (poll(&ready, 1, 20) > 0 && (ready.revents & POLLIN)) {
      char buffer[4096];
      ssize_t n = read(line.caller(), buffer, sizeof buffer);
      if (n > 0) {
        run.to_caller.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
    }
    if (ended) break;  // nothing came after the end: all it sent has been read
    ended = program_run.Ended();
  }
  RunResult r = program_run.Wait();
  run.exit_code = r.exit_code;
  run.local = r.out;
  return run;
}

// A directory below the BBS home whose name is pipe codes that vanish in translation.
const std::string kPipesDir = Repeated("|16", 80);

// The home directory value that names the BBS home through kPipesDir: long, and shorter once
// translated.
std::string PipesHomeValue(const BbsHome& bbs) {
  bbs.MakeDir("home/" + kPipesDir);
  return bbs.home() + "/" + kPipesDir + "/../";
}

std::string WithoutPipes16(std::string text) {
  for (std::size_t at; (at = text.find("|16")) != std::string::npos;) text.erase(at, 3);
  return text;
}

TEST(MessageText, CutAt255BeforeItsCodesAreTranslated) {
  const std::string pipes07 = Repeated("|07", 80) + "b";
  const std::string pipes16 = Repeated("|16", 80) + "ABC";
  const std::string zeros5 = std::string(240, '0') + "5";
  const std::string zeros7 = std::string(200, '0') + "7";
  const std::string zeros7_too_long = std::string(251, '0') + "7";  // no such file name
  struct Case {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    bool ansi;
    bool pipes_home;
    // Given the run's home directory value: the caller's bytes, and what the local screen
    // shows after the last banner.
    std::string (*to_caller)(const std::string& home, const std::string& arg);
    std::string (*local)(const std::string& home, const std::string& arg);
  };
  const std::vector<Case> cases = {
      {"VEXALIST, illegal conference",
       kVexalist,
       {pipes07, "foo.zip"},
       false,
       false,
       [](const std::string&, const std::string&) {
         return std::string("  Illegal conferencenumber (|\r\n");
       },
       [](const std::string&, const std::string&) {
         return std::string("  Illegal conferencenumber (|\n");
       }},
      {"VEXALIST, deleting",
       kVexalist,
       {zeros5, "foo.zip", "-d"},
       false,
       false,
       [](const std::string&, const std::string&) {
         return "  Deleting FOO.ZIP from conference " + std::string(216, '0') + "\r\n";
       },
       [](const std::string&, const std::string&) {
         return ScreenRows("  Deleting FOO.ZIP from conference " + std::string(216, '0'));
       }},
      {"VEXALIST, log not found",
       kVexalist,
       {"5", "foo.zip", "-d"},
       false,
       true,
       [](const std::string& home, const std::string&) {
         return "  Deleting FOO.ZIP from conference 5\r\n  Can't find " +
                WithoutPipes16((home + "VEXALIST.DAT! Aborting...").substr(0, 238)) + "\r\n";
       },
       [](const std::string& home, const std::string&) {
         return ScreenRows("  Can't find " +
                           WithoutPipes16((home + "VEXALIST.DAT! Aborting...").substr(0, 238)));
       }},
      {"VEXAPOST, illegal conference",
       kVexapost,
       {pipes16},
       false,
       false,
       [](const std::string&, const std::string&) {
         return std::string("  \x1b[0;37mIllegal conferencenumber (|1\r\n");
       },
       [](const std::string&, const std::string&) {
         return std::string("  Illegal conferencenumber (|1\n");
       }},
      // The bulletin maker renders its colour codes whatever the node file says; a message
      // that grows in translation is cut again, and that cut takes its line end.
      {"VEXAPOST, bulletins not created",
       kVexapost,
       {zeros7_too_long},
       false,
       false,
       [](const std::string&, const std::string&) {
         return "  \x1b[0;37mCan not create VEXA-" + std::string(226, '0');
       },
       [](const std::string&, const std::string&) {
         return ScreenRows("  Can not create VEXA-" + std::string(226, '0'));
       }},
      {"VEXAPOST, creating",
       kVexapost,
       {zeros7},
       false,
       false,
       [](const std::string& home, const std::string& arg) {
         return "  \x1b[0;37mCreating " + (home + "VEXA-" + arg + ".ANS/ASC...").substr(0, 237);
       },
       [](const std::string& home, const std::string& arg) {
         return ScreenRows("  Creating " + (home + "VEXA-" + arg + ".ANS/ASC...").substr(0, 237));
       }},
      {"VEXAPOST, log not opened",
       kVexapost,
       {"7"},
       false,
       true,
       [](const std::string& home, const std::string&) {
         return "  \x1b[0;37mCan not open " +
                WithoutPipes16((home + "VEXALIST.DAT! Aborting!").substr(0, 237)) + "\r\n";
       },
       [](const std::string& home, const std::string&) {
         return ScreenRows("  Can not open " +
                           WithoutPipes16((home + "VEXALIST.DAT! Aborting!").substr(0, 237)));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsHome bbs;
    std::string home = bbs.home() + "/";
    if (c.pipes_home) {
      home = PipesHomeValue(bbs);
      bbs.SetHomeValue(home);
    }
    if (c.program == kVexalist) {
      if (!c.pipes_home) {
        bbs.WriteLog(
            {LogRecord(Today(), 5, "FOO     .ZIP"), LogRecord(Today(), 7, "FOO     .ZIP")});
      }
    } else {
      bbs.WriteFile("work/VEXAPOST.INI", "ListYesterday=Y\r\n");
      if (!c.pipes_home) bbs.WriteLog({});
    }
    CallerRun run = RunWithCaller(bbs, c.program, c.args, c.ansi);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.to_caller, c.to_caller(home, c.args[0]));
    std::size_t banner_end = run.local.rfind(kBoxCorner);
    ASSERT_NE(banner_end, std::string::npos) << run.local;
    EXPECT_EQ(run.local.substr(banner_end + 4), c.local(home, c.args[0]));
  }
}

TEST(MessageText, RemovalWithACutMessageRemovesTheUploadOfTheConferenceTyped) {
  BbsHome bbs;
  bbs.WriteLog({LogRecord(Today(), 5, "FOO     .ZIP"), LogRecord(Today(), 7, "FOO     .ZIP")});
  CallerRun run =
      RunWithCaller(bbs, kVexalist, {std::string(240, '0') + "5", "foo.zip", "-d"}, true);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.to_caller,
            "  \x1b[0m\x1b[0;37mDeleting FOO.ZIP from conference " + std::string(209, '0'));
  EXPECT_EQ(bbs.Log(), LogRecord(Today(), 7, "FOO     .ZIP"));
}

// Every line of the help screen fits the 80-column local screen with a column to spare, so
// none wraps onto a second row.
TEST(MessageText, HelpScreenLinesFitTheScreen) {
  const std::string rule = " " + Repeated("\xe2\x94\x80", 25) + "[ Vexarium door kit ]" +
                           Repeated("\xe2\x94\x80", 25) + "\n";
  const std::string switches = kSwitchHelpLines;
  struct Case {
    const char* program;
    std::string version_line;
  };
  const std::vector<Case> cases = {
      {kVexalist, " Valid command line switches for all doors written with PCEKiT V2.66"},
      {kVexapost, " Valid command line switches for all doors written with PCEKiT Version 2.66"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    BbsHome bbs;
    std::vector<std::string> args(9);
    args.push_back("-?");
    CallerRun run = RunWithCaller(bbs, c.program, args, true);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.to_caller, "");
    EXPECT_EQ(run.local, "\n" + c.version_line + "\n\n" + switches + "\n" + rule);
    std::size_t start = 0;
    while (start < run.local.size()) {
      std::size_t end = run.local.find('\n', start);
      std::string line = run.local.substr(start, end - start);
      int columns = 0;
      for (unsigned char ch : line) columns += (ch & 0xC0) != 0x80;  // UTF-8 lead bytes
      EXPECT_LE(columns, 79) << line;
      start = end + 1;
    }
  }
}

}  // namespace
}  // namespace vexa::e2e
