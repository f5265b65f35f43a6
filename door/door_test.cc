/*
 * Checks what a door run puts on the caller's line and the local screen, how it ends, and the
 * text, clock and banner helpers behind it. The output and banner tests act on the one state
 * behind Door(), so a fixture starts a fresh run first and then changes its settings or hangs a
 * recording line on it. The start-up tests set PCEXPRESS before DoorInit reads it. The stop-signal
 * tests go through RunDoor itself, which takes a plain function, so the body and its line get
 * their case from globals and leave their results there.
 */
#include "door/door.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "door/failure_report.h"
#include "door/node_files.h"
#include "door/text.h"
#include "platform/dos_error.h"
#include "platform/process.h"

namespace vexa {
namespace {

// A caller's line that records what the door sends, and in how many pieces.
class RecordingLine : public CallerLine {
 public:
  // Borrows the test's variables instead of owning the record: DoorExit destroys the line, and the
  // tests still read what was sent after that.
  RecordingLine(std::string* sent, bool* carrier, int* sends)
      : sent_(sent), carrier_(carrier), sends_(sends) {}
  // Reports the whole text as taken, so the caller of Send never has a rest to send again and the
  // count shows how the door itself split its output.
  std::size_t Send(std::string_view bytes) override {
    sent_->append(bytes);
    ++*sends_;
    return bytes.size();
  }
  void GiveUpTimeSlice() override {}
  // Read through the pointer at each call, so a test can drop the carrier after the line was
  // handed over.
  bool CarrierPresent() override { return *carrier_; }
  bool TransmitterEmpty() override { return true; }
  void DrainOutput(int) override {}
  void DiscardInput() override {}
  void RaiseDtr() override {}
  void RaiseRts() override {}
  void EnableHardwareFlowControl(int, int) override {}
  void KeepDtrOnClose() override {}
  void Close() override {}
  LineSettings Settings() const override { return {}; }

 private:
  std::string* sent_;
  bool* carrier_;
  int* sends_;
};

class DoorOutputTest : public testing::Test {
 protected:
  // StartDoorRun comes first because it replaces the state; settings or a line put in before it
  // would be lost. Local mode is on by default and would keep the text from the line.
  void SetUp() override {
    StartDoorRun(DoorProgram{}, {"prog"});
    Door().settings.local_mode = false;
    Door().settings.carrier_check = true;
    Door().line = std::make_unique<RecordingLine>(&sent_, &carrier_, &sends_);
  }
  // Trims the trailing blanks. For a blank row find_last_not_of gives npos, and npos + 1 wraps to
  // 0, so the result is an empty string.
  std::string Row(int row) {
    std::string text = Door().screen.RowText(row);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  std::string sent_;
  bool carrier_ = true;
  int sends_ = 0;
};

// The code |07 becomes an escape sequence for the caller but takes no cell on the local screen,
// where the two leading blanks and "Hi" remain.
TEST_F(DoorOutputTest, PrintLineSendsTranslatedTextWithLineEnd) {
  Door().settings.ansi_enabled = true;
  PrintLine("  |07Hi");
  EXPECT_EQ(sent_, "  \x1b[0;37mHi\r\n");
  EXPECT_EQ(sends_, 1) << "the whole text is handed to the line at once";
  EXPECT_EQ(Row(1), "  Hi");
  EXPECT_EQ(Door().screen.cursor_row(), 2);
}

// The limit of 255 covers the line end too: 254 characters with CR and LF make 256, so the LF
// goes; 255 characters leave room for neither.
TEST_F(DoorOutputTest, LongTextsAreCutAfterTheLineEnd) {
  PrintLine(std::string(254, 'a'));
  EXPECT_EQ(sent_, std::string(254, 'a') + "\r");
  sent_.clear();
  PrintLine(std::string(255, 'b'));
  EXPECT_EQ(sent_, std::string(255, 'b'));
}

// A message is cut to 255 characters before its codes are translated, and again after.
TEST_F(DoorOutputTest, MessagesAreCutBeforeTranslation) {
  const std::string a250(250, 'a');
  struct Case {
    const char* what;
    std::string text;
    bool ansi;
    std::string sent;
  };
  // In the first case 250 + 7 characters are cut to 255, leaving "|07|0": the whole code vanishes
  // without ANSI, the half one stays as text. In the last, 253 characters pass the first cut, the
  // 3 of |07 grow to 7, and the second cut keeps 7 + 248.
  const std::vector<Case> cases = {
      // Translated first, the codes would vanish and bring the cut-off "b" back in.
      {"pipe codes cut", a250 + "|07|07b", false, a250 + "|0\r\n"},
      {"codes inside the cut", std::string(248, 'a') + "@X07|07b", false,
       std::string(248, 'a') + "\r\n"},
      {"codes before the cut", "@X07" + a250 + "xyz", false, a250 + "x\r\n"},
      {"pipe code split at the cut", std::string(253, 'a') + "|07", false,
       std::string(253, 'a') + "|0"},
      // A translation that grows the text is cut after it as well; the line end is lost.
      {"grown by translation", "|07" + a250, true, "\x1b[0;37m" + std::string(248, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sent_.clear();
    Door().settings.ansi_enabled = c.ansi;
    PrintLine(c.text);
    EXPECT_EQ(sent_, c.sent);
  }
}

// Quiet mode holds the bell back from the local screen alone; the bytes for the line are
// unchanged. The second half shows that the counter does move once the mode is off.
TEST_F(DoorOutputTest, QuietModeKeepsBellsForTheCallerOnly) {
  Door().settings.quiet_mode = true;
  PrintText("\a\ax\a");
  EXPECT_EQ(sent_, "\a\ax\a");
  EXPECT_EQ(Door().screen.bell_count(), 0);
  Door().settings.quiet_mode = false;
  PrintText("\a");
  EXPECT_EQ(Door().screen.bell_count(), 1);
}

// The recording line stays attached, so an empty record proves that local mode holds the text
// back, not that there was nowhere to send it.
TEST_F(DoorOutputTest, LocalModeNeverTouchesTheLine) {
  Door().settings.local_mode = true;
  carrier_ = false;
  Door().settings.carrier_check = false;
  PrintLine("hello");
  SetColor(7, 0);
  EXPECT_EQ(sent_, "");
  EXPECT_EQ(Row(1), "hello");
}

TEST_F(DoorOutputTest, SetColorOnlyWithAnsi) {
  SetColor(7, 0);
  EXPECT_EQ(sent_, "");
  Door().settings.ansi_enabled = true;
  SetColor(7, 0);
  EXPECT_EQ(sent_, "\x1b[0;37;40m");
}

// PrintLine has to throw here: if it returned, code would stay 0. The handler takes RunDoor's
// place and calls DoorExit with 99 and with -1, which means no run-time failure.
TEST_F(DoorOutputTest, LostCarrierEndsTheRunWith99) {
  carrier_ = false;
  int code = 0;
  try {
    PrintLine("never sent");
  } catch (...) {
    code = DoorExit(99, -1);
  }
  EXPECT_EQ(code, 99);
  EXPECT_EQ(sent_, "");
  EXPECT_EQ(Row(1), "No carrier..., Exiting with error level 99.");
}

// A reported failure ends with exit code 0, not with the failure's number. The 14 characters
// compared are the 10 of the colour sequence and the 4 of the clear.
TEST_F(DoorOutputTest, RunTimeFailureReportReachesTheCallerAfterAClear) {
  Door().settings.ansi_enabled = true;
  EXPECT_EQ(DoorExit(100, 100), 0);
  EXPECT_EQ(sent_.substr(0, 14), "\x1b[0;37;40m\x1b[2J");
  EXPECT_NE(sent_.find("\r\n  I/O ERROR: Disk read error, read past eof on Typed File\r\n"),
            std::string::npos);
  EXPECT_NE(sent_.find("  of prog so they may correct the problem. \r\n"), std::string::npos);
  EXPECT_NE(sent_.find("  \xc4\xc4\xc4\xc4\xc4\xc4\xc4[ ERROR INFORMATION ]" +
                       std::string(37, '\xc4') + "\r\n"),
            std::string::npos);
  EXPECT_EQ(Door().line, nullptr) << "the port is shut at exit";
}

// A run whose lookups found CONFER.CFG held says so beneath the error line, and in its activity
// line; a run without such lookups prints the report as it always was.
TEST_F(DoorOutputTest, RunTimeFailureReportSaysCONFERCFGWasHeld) {
  Door().conferences.held = 3;
  EXPECT_EQ(DoorExit(100, 100), 0);
  EXPECT_NE(sent_.find("  I/O ERROR: Disk read error, read past eof on Typed File\r\n  CONFER.CFG "
                       "was held by another program or account: 3 lookups did without it.\r\n  " +
                       std::string(65, '\xc4') + "\r\n"),
            std::string::npos)
      << sent_;
  EXPECT_EQ(Door().activity.details,
            "CONFER.CFG was held by another program or account: 3 lookups did without it");
}

// Class and text are chosen separately: 216 lies in the FATAL class but has no text of its own,
// while 0 and 250 belong to no class either.
TEST(ErrorLine, ClassAndText) {
  EXPECT_EQ(ErrorLineText(100), "  I/O ERROR: Disk read error, read past eof on Typed File");
  EXPECT_EQ(ErrorLineText(216), "  FATAL ERROR: Unkown.");
  EXPECT_EQ(ErrorLineText(1), "  DOS ERROR: Unkown.");
  EXPECT_EQ(ErrorLineText(0), "  UNKNOWN ERROR: Unkown.");
  EXPECT_EQ(ErrorLineText(5), "  DOS ERROR: File access denied");
  EXPECT_EQ(ErrorLineText(101), "  I/O ERROR: Disk write error");
  EXPECT_EQ(ErrorLineText(162), "  CRITICAL ERROR: Hardware failure");
  EXPECT_EQ(ErrorLineText(203), "  FATAL ERROR: Heap overflow (Not enough memory to run)");
  EXPECT_EQ(ErrorLineText(250), "  UNKNOWN ERROR: Unkown.");
}

// The minutes used are taken from the hour and minute differences: 10:59 to 11:00 gives 30 + 59 -
// 0 - 60 = 29. From 23:58 to 0:01 three minutes pass, leaving 27. An overrun goes below zero, as 5
// minutes less 10 gives -5.
TEST(MinutesLeft, FollowsTheClockMinutes) {
  struct Case {
    int left, start_h, start_m, now_h, now_m, expected;
  };
  const std::vector<Case> cases = {
      {30, 23, 58, 0, 1, 27},
      {30, 10, 15, 10, 15, 30},
      {30, 10, 59, 11, 0, 29},
      {5, 9, 0, 9, 10, -5},
      {30, 22, 58, 0, 1, 30 + 58 - 1 - (0 - 22) * 60},
      {32767, 0, 0, 0, 0, 32767},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        MinutesLeftAt(static_cast<std::int16_t>(c.left), c.start_h, c.start_m, c.now_h, c.now_m),
        static_cast<std::int16_t>(c.expected))
        << c.start_h << ":" << c.start_m << " -> " << c.now_h << ":" << c.now_m;
  }
}

// Leading blanks, a sign and $ for hexadecimal are accepted; anything after the digits makes the
// result 0. A number that fits 32 bits keeps its low 16 as a signed value: 65537 is 0x10001 and
// gives 1, 32768 gives -32768. Larger ones give 0.
TEST(TextHelpers, StrToIntOrZero) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"", 0},
      {"5", 5},
      {"007", 7},
      {"  7", 7},
      {"+7", 7},
      {"-5", -5},
      {"$1F", 31},
      {"$ff", 255},
      {"7 ", 0},
      {"abc", 0},
      {"1e", 0},
      {"+", 0},
      {"$", 0},
      {" ", 0},
      {"65537", 1},
      {"32768", -32768},
      {"2147483647", -1},
      {"2147483648", 0},
      {"-2147483648", 0},
      {"99999999999", 0},
      {"1-", 0},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(StrToIntOrZero(text), expected) << "'" << text << "'";
  }
}

// Unlike StrToIntOrZero, which turns 65537 into 1 and so into a real conference, a number too
// large for 16 signed bits gives 0 here. A small negative number passes through unchanged.
TEST(TextHelpers, ConferenceNumbersNeverWrap) {
  EXPECT_EQ(ConferenceNumberOf("65537"), 0);
  EXPECT_EQ(ConferenceNumberOf("32768"), 0);
  EXPECT_EQ(ConferenceNumberOf("200"), 200);
  EXPECT_EQ(ConferenceNumberOf("007"), 7);
  EXPECT_EQ(ConferenceNumberOf("-5"), -5);
  EXPECT_EQ(ConferenceNumberOf("x"), 0);
}

// The bytes 0xE4 and 0xC4 differ by 0x20 just as ASCII cases do, and { and [ directly follow z and
// Z, so a range one too wide or a locale's rules would show.
TEST(TextHelpers, UpperAndLowerTouchOnlyAsciiLetters) {
  EXPECT_EQ(UpperStr("aZ\xe4{1.}"), "AZ\xe4{1.}");
  EXPECT_EQ(LowerStr("Az\xc4[1.]"), "az\xc4[1.]");
}

class BannerTest : public testing::Test {
 protected:
  void SetUp() override { StartDoorRun(DoorProgram{}, {"prog"}); }
  // Keeps the full width, unlike the output fixture's Row, because these tests index by column.
  // The text counts from 0 and Screen::At from 1: index 2 is column 3.
  std::string Row(int row) { return Door().screen.RowText(row); }
};

// The banner's title and credit stand inside line 3 of its box, wherever it was drawn.
TEST_F(BannerTest, TitleAndCreditInsideTheBoxAtTheTop) {
  // The 40-character title is longer than its room, so the checks on the funnel at index 38 and
  // the right edge at 78 show that neither text overwrites the frame.
  ShowBanner(std::string(40, 'T'), std::string(32, 'C'));
  std::string line3 = Row(3);
  EXPECT_EQ(line3[0], '\xb3');
  EXPECT_EQ(line3.substr(2, 33), std::string(33, 'T'));
  EXPECT_EQ(line3.substr(38, 4), "\\  /");
  EXPECT_EQ(line3.substr(45, 32), std::string(32, 'C'));
  EXPECT_EQ(line3[78], '\xb3');
  EXPECT_EQ(Row(1).substr(37, 6), "______");
  EXPECT_EQ(Row(2).substr(0, 1), "\xda");
  EXPECT_EQ(Row(2).substr(37, 6), "\\    /");
  EXPECT_EQ(Row(2)[78], '\xbf');
  EXPECT_EQ(Row(4).substr(38, 4), "\xc4\\/\xc4");
  EXPECT_EQ(Row(4)[78], '\xd9');
  EXPECT_EQ(Door().screen.cursor_row(), 5);
  EXPECT_EQ(Door().screen.cursor_column(), 1);
  // Frame dark grey, funnel and texts bright white.
  EXPECT_EQ(Door().screen.At(2, 1).attribute, 0x08);
  EXPECT_EQ(Door().screen.At(2, 39).attribute, 0x0F);
  EXPECT_EQ(Door().screen.At(3, 3).attribute, 0x0F);
  EXPECT_EQ(Door().screen.At(3, 46).attribute, 0x0F);
}

// The box takes four lines and the cursor goes below it. Started on 24, its third line would be 26
// and the cursor 28; scrolling by 3 to keep the cursor on 25 puts the title on 23. Started on 25
// it scrolls by 4, with the same end.
TEST_F(BannerTest, DrawnFromTheLastLineItEndsOnLine23) {
  for (int start_row : {24, 25}) {
    StartDoorRun(DoorProgram{}, {"prog"});
    Door().screen.SetCursor(start_row, 1);
    ShowBanner("Vexarium v1.0", "credit");
    EXPECT_EQ(Row(23).substr(0, 15), "\xb3 Vexarium v1.0") << start_row;
    EXPECT_EQ(Row(23).substr(45, 6), "credit") << start_row;
    EXPECT_EQ(Row(24)[0], '\xc0') << start_row;
    EXPECT_EQ(Door().screen.cursor_row(), 25);
  }
}

TEST_F(BannerTest, NeverReachesTheCaller) {
  std::string sent;
  bool carrier = true;
  int sends = 0;
  Door().settings.local_mode = false;
  Door().line = std::make_unique<RecordingLine>(&sent, &carrier, &sends);
  ShowBanner("t", "c");
  EXPECT_EQ(sent, "");
}

class DoorInitTest : public testing::Test {
 protected:
  void SetUp() override { StartDoorRun(DoorProgram{}, {"prog"}); }
  // The environment belongs to the whole process, so a fresh door state does not clear it; a value
  // left behind would reach later tests.
  void TearDown() override { unsetenv("PCEXPRESS"); }
};

// A path written with / gets a / at its end, the others a backslash. An empty value stays empty,
// since a lone separator would name the root; an unset variable gives the same result.
TEST_F(DoorInitTest, HomeDirGetsItsSeparator) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\PCE", "C:\\PCE\\"},
      {"C:\\PCE\\", "C:\\PCE\\"},
      {"/srv/bbs", "/srv/bbs/"},
      {"/srv/bbs/", "/srv/bbs/"},
      {"", ""},
      {"bbs", "bbs\\"},
  };
  for (const auto& [value, home] : cases) {
    StartDoorRun(DoorProgram{}, {"prog"});
    setenv("PCEXPRESS", value.c_str(), 1);
    DoorInit();
    EXPECT_EQ(Door().settings.home_dir, home) << value;
    // Without node files the door runs locally, checking no carrier.
    EXPECT_TRUE(Door().settings.local_mode);
    EXPECT_FALSE(Door().settings.carrier_check);
    EXPECT_EQ(Door().bbs_colors[0], "\x1b[0;37m");
    EXPECT_EQ(Door().bbs_colors[3], "\x1b[0;34m");
  }
  unsetenv("PCEXPRESS");
  StartDoorRun(DoorProgram{}, {"prog"});
  DoorInit();
  EXPECT_EQ(Door().settings.home_dir, "");
}

// A whole run through RunDoor whose body meets a termination signal: what the line received,
// whether it was closed, and the run's exit code.
struct StoppedRun {
  int signal_number = 0;
  bool with_line = true;
  // Counts only together with with_line: StoppedBody turns carrier checking off when there is no
  // line.
  bool carrier_check = true;
  bool fail = false;  // the body ends in a run-time failure, the signal comes during its report
};

StoppedRun g_stopped_run;
std::string g_stopped_sent;
bool g_stopped_line_closed = false;

class SignallingLine : public CallerLine {
 public:
  std::size_t Send(std::string_view bytes) override {
    g_stopped_sent.append(bytes);
    // Arrives while the first text waits for the caller.
    if (g_stopped_run.fail && g_stopped_sent.size() == bytes.size()) {
      raise(g_stopped_run.signal_number);
    }
    return bytes.size();
  }
  void GiveUpTimeSlice() override {}
  // Ties the carrier to the signal: a noted SIGHUP looks like a caller who has hung up.
  bool CarrierPresent() override { return StopSignals().hang_up == 0; }
  bool TransmitterEmpty() override { return true; }
  void DrainOutput(int) override {}
  void DiscardInput() override {}
  void RaiseDtr() override {}
  void RaiseRts() override {}
  void EnableHardwareFlowControl(int, int) override {}
  void KeepDtrOnClose() override {}
  void Close() override { g_stopped_line_closed = true; }
  LineSettings Settings() const override { return {}; }
};

// RunDoor starts its own state, so the settings can be made only in here. raise returns after the
// handler has run, so the signal is already noted when the first PrintLine looks for it. In the
// failure case the throw skips that raise, and the line's Send raises the signal instead.
void StoppedBody() {
  DoorState& door = Door();
  door.exit_armed = true;
  door.settings.local_mode = !g_stopped_run.with_line;
  door.settings.carrier_check = g_stopped_run.carrier_check && g_stopped_run.with_line;
  if (g_stopped_run.with_line) door.line = std::make_unique<SignallingLine>();
  if (g_stopped_run.fail) throw RunTimeFailure(100, "torn");
  raise(g_stopped_run.signal_number);
  PrintLine("first");
  PrintLine("second");
}

int RunStopped(const StoppedRun& run) {
  g_stopped_run = run;
  g_stopped_sent.clear();
  g_stopped_line_closed = false;
  char name[] = "prog";
  char* argv[] = {name, nullptr};
  const int code = RunDoor(DoorProgram{}, 1, argv, &StoppedBody);
  // Both the noted signals and the handlers outlast the run. Without this clean-up the next case
  // would meet the old stop at its first message, and a real Ctrl-C would no longer end the test
  // program.
  ForgetStopSignals();
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) signal(signal_number, SIG_DFL);
  return code;
}

// A stop ends the run at the message it meets, 128 + its number; a SIGHUP is the caller
// hanging up where there is a line (99, or the run goes on without carrier checking) and a stop
// where there is none.
TEST(StopSignals, EndTheRunAtTheNextMessage) {
  struct Case {
    const char* what;
    StoppedRun run;
    int exit_code;
    std::string sent;
  };
  const Case cases[] = {
      {"SIGTERM", {SIGTERM, true, true, false}, 128 + SIGTERM, ""},
      {"SIGINT, local", {SIGINT, false, true, false}, 128 + SIGINT, ""},
      {"SIGHUP, line", {SIGHUP, true, true, false}, 99, ""},
      {"SIGHUP, line, no carrier check", {SIGHUP, true, false, false}, 0, "first\r\nsecond\r\n"},
      {"SIGHUP, local", {SIGHUP, false, true, false}, 128 + SIGHUP, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RunStopped(c.run), c.exit_code);
    EXPECT_EQ(g_stopped_sent, c.sent);
    EXPECT_EQ(g_stopped_line_closed, c.run.with_line) << "the line is shut on the way out";
  }
}

// A stop during the run-time failure report cuts the report short, and the line is still shut.
TEST(StopSignals, StopDuringTheFailureReportStillShutsTheLine) {
  // The clear is the first text sent and brings the signal, so the report stops at its next
  // message. The stop's 143 takes the place of the 0 that a finished report returns.
  EXPECT_EQ(RunStopped({SIGTERM, true, true, true}), 128 + SIGTERM);
  EXPECT_TRUE(g_stopped_sent.starts_with("\x1b[2J")) << g_stopped_sent;
  EXPECT_EQ(g_stopped_sent.find("ERROR INFORMATION"), std::string::npos);
  EXPECT_TRUE(g_stopped_line_closed);
}

}  // namespace
}  // namespace vexa
