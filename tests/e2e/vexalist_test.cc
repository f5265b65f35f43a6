// VEXALIST end to end: the built logger in a fresh BBS home, checked by the bytes it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_harness.h"

namespace vexa::e2e {
namespace {

// Seeds a VEXALIST.DAT, runs the logger as its own process and compares exit code, printed text
// and the log's exact bytes with records built by the same helpers. The path under test goes from
// the arguments through the usage and conference checks to recording or removal, with node files
// and command line switches around it. Recording looks for a duplicate first, then cuts the log at
// a change of day, then appends. The lock tests hold the log from outside and measure how long a
// run waits. Cases use fresh homes, so a log or backup left by one cannot change the next.
constexpr const char* kTitle = "Vexarium v1.0";

TEST(VexalistUsage, ShowsTheUsageScreenAndTouchesNoLog) {
  // Three ways lead to the usage screen: fewer than two arguments, a first argument of -? or /?
  // whatever follows it, and an empty file name. The last list, 5, "" and -d, shows that a valid
  // conference and a delete request do not rescue an empty name.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"5"}, {"-?"}, {"/?"}, {"-?", "foo.zip"}, {"/?", "foo.zip", "-d"}, {"5", "", "-d"}};
  for (const auto& args : cases) {
    BbsHome bbs;
    RunResult r = bbs.Run(kVexalist, args);
    SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(CountOf(r.out, kTitle), 1);
    EXPECT_NE(r.out.find("  Usage: VEXALIST [conferencenumber] [filename] to add a file!\n"
                         "  or   : VEXALIST [conferencenumber] [filename] [-d] to delete a file!\n"
                         "\n"
                         "  E.g. : VEXALIST %4 %2 (in the top of your check.bat)\n"),
              std::string::npos)
        << r.out;
    // A log created before the arguments were judged would be left behind here even though the
    // screen is right.
    EXPECT_FALSE(bbs.Exists("home/VEXALIST.DAT"));
  }
}

TEST(VexalistUsage, IllegalConferenceNamesTheArgumentAsTyped) {
  // 0 and 201 stand just outside the valid range. 65537 would become 1 if it were cut to 16 bits
  // (65537 - 65536), so it has to be refused before any narrowing. A blank behind the number is
  // refused, although blanks in front of it are accepted by the leading-zeros test below.
  for (std::string conference : {"0", "201", "abc", "-5", "65537", "5 ", "$ZZ"}) {
    for (std::string third : {"", "-d"}) {
      BbsHome bbs;
      // The seeded record is foo.zip in conference 5, so a run that took "5 " or "-5" for 5 and
      // went on to delete would remove it and fail the comparison of the log.
      bbs.WriteLog({Foo(Yesterday())});
      RunResult r = bbs.Run(kVexalist, {conference, "foo.zip", third});
      SCOPED_TRACE(conference + " " + third);
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(CountOf(r.out, kTitle), 1);
      EXPECT_NE(
          r.out.find("  Illegal conferencenumber (" + conference + ")! Valid: 1-200! Aborting!"),
          std::string::npos)
          << r.out;
      EXPECT_EQ(bbs.Log(), Foo(Yesterday()));
    }
  }
}

TEST(VexalistRecord, FirstUploadCreatesTheLogSilently) {
  BbsHome bbs;
  RunResult r = bbs.Run(kVexalist, {"5", "foo.zip"});
  EXPECT_EQ(r.exit_code, 0);
  // A recorded upload prints nothing, not even the banner. The tests below use an empty output as
  // their sign that recording succeeded.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(bbs.Log(), Foo(Today()));
  // The listing of the whole home, not just the log's presence, catches a backup or helper file
  // that a run leaves behind.
  EXPECT_EQ(bbs.List("home"), std::vector<std::string>{"VEXALIST.DAT"});
}

TEST(VexalistRecord, ConferenceWithLeadingZerosAndSignsIsItsNumber) {
  // The stored conference is compared, not a message: all four forms must end up as the number 7
  // in the record.
  for (std::string typed : {"007", "+7", "  7", "$07"}) {
    BbsHome bbs;
    EXPECT_EQ(bbs.Run(kVexalist, {typed, "foo.zip"}).exit_code, 0);
    EXPECT_EQ(bbs.Log(), Foo(Today(), 7)) << typed;
  }
}

TEST(VexalistRecord, FileNamesAreNormalised) {
  // The expected names follow from three steps in order: upper case, cut to 12 characters, then
  // split at the first dot into 8 characters and 4, both filled with blanks. ABCDEFGHI.ZIP is cut
  // to ABCDEFGHI.ZI and splits into ABCDEFGH and ".ZI ". LONGFILENAME.ZIP loses its dot in the
  // cut, so its 12 characters stay as they are. The byte 0xE4 keeps its value, since upper case
  // here covers ASCII letters.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"foo.zip", "FOO     .ZIP"},
      {"README", "README      "},
      {"a.b.c", "A       .B.C"},
      {".profile", "        .PRO"},
      {"FILE.", "FILE    .   "},
      {"LONGFILENAME.ZIP", "LONGFILENAME"},
      {"ABCDEFGHIJK.ZIP", "ABCDEFGH.   "},
      {"ABCDEFGHI.ZIP", "ABCDEFGH.ZI "},
      {"x\xe4y.t\x01t", "X\xe4Y     .T\x01T"},
  };
  for (const auto& [typed, stored] : cases) {
    BbsHome bbs;
    EXPECT_EQ(bbs.Run(kVexalist, {"3", typed}).exit_code, 0);
    EXPECT_EQ(bbs.Log(), LogRecord(Today(), 3, stored)) << typed;
  }
}

TEST(VexalistRecord, AppendsBehindTodaysRecordWithoutRewriting) {
  BbsHome bbs;
  // The five-day-old record must survive: the log already ends in a record of today, so this
  // upload is not the first of its day and nothing is cut.
  std::string old =
      LogRecord(DaysAgo(5), 1, "OLD     .ZIP") + LogRecord(Today(), 2, "A       .ZIP");
  bbs.WriteFile("home/VEXALIST.DAT", old);
  EXPECT_EQ(bbs.Run(kVexalist, {"5", "foo.zip"}).exit_code, 0);
  EXPECT_EQ(bbs.Log(), old + Foo(Today()));
}

TEST(VexalistRecord, DayChangeKeepsExactlyYesterdaysRecordsInOrder) {
  BbsHome bbs;
  // Yesterday's records are mixed with older ones, and the oldest stands last, so keeping a tail
  // of the log would give other bytes. B, D and E stay in their order, A, C and F go, and the new
  // record follows: four records out of six and one.
  bbs.WriteLog({LogRecord(DaysAgo(3), 1, "A       .ZIP"), LogRecord(Yesterday(), 1, "B       .ZIP"),
                LogRecord(DaysAgo(2), 2, "C       .ZIP"), LogRecord(Yesterday(), 3, "D       .ZIP"),
                LogRecord(Yesterday(), 1, "E       .ZIP"),
                LogRecord(DaysAgo(40), 9, "F       .ZIP")});
  RunResult r = bbs.Run(kVexalist, {"5", "foo.zip"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(bbs.Log(), LogRecord(Yesterday(), 1, "B       .ZIP") +
                           LogRecord(Yesterday(), 3, "D       .ZIP") +
                           LogRecord(Yesterday(), 1, "E       .ZIP") + Foo(Today()));
  EXPECT_EQ(bbs.List("home"), std::vector<std::string>{"VEXALIST.DAT"});
}

TEST(VexalistRecord, EmptyLogGetsOneRecord) {
  BbsHome bbs;
  // A log of zero bytes exists but has no last record whose date could be read, so it has to be
  // handled like a log that is not there yet.
  bbs.WriteFile("home/VEXALIST.DAT", "");
  EXPECT_EQ(bbs.Run(kVexalist, {"5", "foo.zip"}).exit_code, 0);
  EXPECT_EQ(bbs.Log(), Foo(Today()));
  EXPECT_FALSE(bbs.Exists("home/VEXALIST.BAK"));
}

TEST(VexalistRecord, LeftoverBackupIsReplacedByTheNextRewrite) {
  BbsHome bbs;
  // With yesterday's record at the end, the upload is the first of its day and takes the path that
  // rewrites the log. An upload on the same day would just append and would not meet the old
  // backup.
  bbs.WriteLog({Foo(Yesterday(), 1)});
  bbs.WriteFile("home/VEXALIST.BAK", "stale backup of an interrupted run");
  EXPECT_EQ(bbs.Run(kVexalist, {"5", "bar.zip"}).exit_code, 0);
  // None of the stale backup's text may turn up in the log, and yesterday's record must come from
  // the log itself.
  EXPECT_EQ(bbs.Log(), Foo(Yesterday(), 1) + LogRecord(Today(), 5, "BAR     .ZIP"));
  EXPECT_FALSE(bbs.Exists("home/VEXALIST.BAK"));
}

TEST(VexalistRecord, DuplicatesAreRefusedWhateverTheirDate) {
  for (std::string date : {Today(), Yesterday(), DaysAgo(3)}) {
    for (std::string typed : {"foo.zip", "FOO.ZIP", "Foo.Zip"}) {
      BbsHome bbs;
      // The nine-day-old BAR record is the witness for the order of steps. When foo.zip is dated
      // yesterday or earlier, the upload would also be the first of its day, and a run that cut
      // the log before looking for duplicates would drop BAR.
      std::string old = LogRecord(DaysAgo(9), 2, "BAR     .ZIP") + Foo(date);
      bbs.WriteFile("home/VEXALIST.DAT", old);
      RunResult r = bbs.Run(kVexalist, {"5", typed});
      SCOPED_TRACE(date + " " + typed);
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(CountOf(r.out, kTitle), 1);
      EXPECT_NE(r.out.find("  File already exists in database! Aborting..."), std::string::npos);
      // Not even cut down to yesterday's records.
      EXPECT_EQ(bbs.Log(), old);
    }
  }
}

TEST(VexalistRecord, SameNameInAnotherConferenceIsRecorded) {
  BbsHome bbs;
  // A duplicate is the pair of conference and name. The same name under 7 does not block 5, and
  // the record of 7 keeps its place in front.
  bbs.WriteLog({Foo(Today(), 7)});
  EXPECT_EQ(bbs.Run(kVexalist, {"5", "foo.zip"}).out, "");
  EXPECT_EQ(bbs.Log(), Foo(Today(), 7) + Foo(Today(), 5));
}

TEST(VexalistRecord, ThirdArgumentOtherThanMinusDRecords) {
  // Deleting needs the exact text -d, in either letter case as the removal tests show. Near misses
  // are ignored without a message and the upload is recorded.
  for (std::string third : {"-x", "/d", "d", "--d"}) {
    BbsHome bbs;
    EXPECT_EQ(bbs.Run(kVexalist, {"5", "foo.zip", third}).out, "") << third;
    EXPECT_EQ(bbs.Log(), Foo(Today())) << third;
  }
}

TEST(VexalistRecord, HomeDirectoryStyles) {
  // PCEXPRESS without a trailing separator, and a DOS-style value through a mapped drive.
  {
    BbsHome bbs;
    // The value has no separator at its end, so the program must put one between the home and
    // VEXALIST.DAT. Without it the log would land beside the home under a joined name.
    bbs.SetHomeValue(bbs.home());
    EXPECT_EQ(bbs.Run(kVexalist, {"5", "foo.zip"}).out, "");
    EXPECT_EQ(bbs.Log(), Foo(Today()));
  }
  {
    BbsHome bbs;
    // Drive C: stands for the root of the test tree, so C:\HOME has to reach the directory named
    // home in lower case.
    bbs.SetEnv("PCEXPRESS_DRIVE_C", bbs.root());
    bbs.SetHomeValue("C:\\HOME");
    // The seeded record proves the mapping: the duplicate message can appear only if the run
    // opened this very file through the DOS path.
    bbs.WriteLog({Foo(Today(), 1)});
    RunResult r = bbs.Run(kVexalist, {"1", "foo.zip"});
    EXPECT_NE(r.out.find("  File already exists in database! Aborting..."), std::string::npos);
    bbs.Remove("home/VEXALIST.DAT");
    RunResult held = bbs.Run(kVexalist, {"1", "foo.zip", "-d"});
    // The message shows the path in the form the setting gave it, not the mapped one on disk.
    EXPECT_NE(held.out.find("  Can't find C:\\HOME\\VEXALIST.DAT! Aborting..."), std::string::npos)
        << held.out;
  }
  {
    // Without PCEXPRESS the log lives in the current directory.
    BbsHome bbs;
    bbs.UnsetHome();
    EXPECT_EQ(bbs.Run(kVexalist, {"5", "foo.zip"}).out, "");
    EXPECT_EQ(bbs.ReadFile("work/VEXALIST.DAT"), Foo(Today()));
  }
}

TEST(VexalistRecord, LogOfTornSizeIsARunTimeFailureAndStaysUntouched) {
  BbsHome bbs;
  // One record takes 26 bytes, so this log has 27: a second record begins but its read runs past
  // the end.
  std::string torn = Foo(Yesterday(), 1) + "X";
  bbs.WriteFile("home/VEXALIST.DAT", torn);
  RunResult r = bbs.Run(kVexalist, {"5", "bar.zip"});
  // A run-time failure is reported in the text alone. The exit code stays 0, so a calling batch
  // cannot tell it from success by the code.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("  PCEKiT has intercepted a run-time error!"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  I/O ERROR: Disk read error, read past eof on Typed File"),
            std::string::npos);
  EXPECT_NE(r.out.find("  namely: "), std::string::npos);
  // Yesterday's record would bring on a rewrite for the first upload of the day. The unchanged
  // bytes show that the failure comes before anything is written.
  EXPECT_EQ(bbs.Log(), torn);
}

// A holder that never lets go is waited for about ten seconds, then the run says so.
TEST(VexalistRecord, LogHeldByAnotherProcessGivesMessage5AfterItsWait) {
  BbsHome bbs;
  bbs.WriteLog({Foo(Today(), 1)});
  // Given no duration, the lock lasts as long as this object, so it covers the upload and the
  // removal below.
  HeldLock holder(bbs.Path("home/VEXALIST.DAT"));
  RunResult r = bbs.Run(kVexalist, {"5", "bar.zip"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("  Can't create " + bbs.home() + "/VEXALIST.DAT! Aborting..."),
            std::string::npos)
      << r.out;
  EXPECT_GT(r.seconds, 9.5) << "a held log is waited for about ten seconds before giving up";
  // The upper bound keeps the wait to one round: a second wait of ten seconds in the same run
  // would exceed it.
  EXPECT_LT(r.seconds, 13.0);
  EXPECT_EQ(bbs.Log(), Foo(Today(), 1));

  // A removal reports a held log with the words it uses for an absent one. The elapsed seconds are
  // what tell the two apart here.
  RunResult removal = bbs.Run(kVexalist, {"1", "foo.zip", "-d"});
  EXPECT_NE(removal.out.find("  Can't find " + bbs.home() + "/VEXALIST.DAT! Aborting..."),
            std::string::npos);
  EXPECT_GT(removal.seconds, 9.5);
  EXPECT_EQ(bbs.Log(), Foo(Today(), 1));
}

// A holder that lets go within the wait loses no upload: after a moment, or after seconds
// (longer than the two seconds the wait once had).
TEST(VexalistRecord, LogHeldBrieflyIsWaitedFor) {
  for (int hold_ms : {300, 5000}) {
    SCOPED_TRACE(hold_ms);
    BbsHome bbs;
    bbs.WriteLog({Foo(Today(), 1)});
    // The holder releases the lock by itself after hold_ms while this thread is blocked in Run, so
    // the upload has to notice the release within its own wait.
    HeldLock holder(bbs.Path("home/VEXALIST.DAT"), std::chrono::milliseconds(hold_ms));
    RunResult r = bbs.Run(kVexalist, {"5", "bar.zip"});
    // A wait that ends well leaves no trace in the output.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(bbs.Log(), Foo(Today(), 1) + LogRecord(Today(), 5, "BAR     .ZIP"));
  }
}

// A stop signal (the BBS's "time's up", a hang-up, a ^C) while a run waits for a held log ends
// the run at once, as a stop ends it anywhere: 128 + the signal, no message of a held log, the
// log as it was, and the activity line says which signal.
TEST(VexalistRecord, StopSignalDuringTheWaitForTheLogEndsTheRunAtOnce) {
  // A row joins one way of waiting for the log with one signal: recording, removal and the
  // bulletin maker each get a different one.
  struct Case {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    int signal_number;
    const char* name;
  };
  const Case cases[] = {
      {"recording", kVexalist, {"5", "bar.zip"}, SIGTERM, "SIGTERM"},
      {"removal", kVexalist, {"1", "foo.zip", "-d"}, SIGINT, "SIGINT"},
      {"bulletin", kVexapost, {"5"}, SIGHUP, "SIGHUP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsHome bbs;
    bbs.WriteLog({Foo(Today(), 1)});
    // Needed by the bulletin row: without its settings VEXAPOST ends before it comes to the log,
    // and there would be no wait to interrupt.
    bbs.WriteFile("work/VEXAPOST.INI", kBulletinSettings);
    bbs.SetEnv("PCEXPRESS_LOG", bbs.Path("activity.log"));
    HeldLock holder(bbs.Path("home/VEXALIST.DAT"));
    RunningProgram run = bbs.StartRun(c.program, c.args, ChildOptions{});
    // Time for the program to start and reach the held log. The check that follows fails the test
    // if the run ended instead of waiting, so a signal is not sent to a finished run.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_FALSE(run.Ended()) << "the run did not wait for the held log";
    const auto sent = std::chrono::steady_clock::now();
    run.Signal(c.signal_number);
    // Polling twice a millisecond keeps the measuring error far below the limit of 0.1 seconds.
    // The limit of 20 seconds ends the loop for a run that ignores the signal; such a run would
    // have given up after about ten seconds anyway.
    while (!run.Ended() && std::chrono::steady_clock::now() - sent < std::chrono::seconds(20)) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // Taken before Wait, so that collecting the output does not count as time the run needed to
    // stop.
    const double after =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    RunResult r = run.Wait();
    EXPECT_LT(after, 0.1) << "the run went on waiting after the signal";
    // SIGTERM gives 143, SIGINT 130 and SIGHUP 129, the codes a shell reports for a process ended
    // by these signals.
    EXPECT_EQ(r.exit_code, 128 + c.signal_number);
    // The three letters cover "Can't create", "Can't find" and "Can not open", the held-log
    // messages of the three rows.
    EXPECT_EQ(r.out.find("Can"), std::string::npos) << r.out;
    EXPECT_EQ(bbs.Log(), Foo(Today(), 1));
    EXPECT_NE(bbs.ReadFile("activity.log").find("stopped by " + std::string(c.name)),
              std::string::npos)
        << bbs.ReadFile("activity.log");
  }
}

// A refused duplicate writes nothing to the log, so the log is closed before its message waits
// on a caller's line that takes nothing (a stalled modem, flow control held): another node's
// upload goes in meanwhile, at once.
TEST(VexalistRecord, DuplicateLetsTheLogGoBeforeItsMessageWaitsOnTheLine) {
  BbsHome bbs;
  bbs.WriteLog({Foo(Today(), 5)});
  NodeFiles remote;
  // The message has to go out on the caller's line. For a local node it would go to the local
  // screen and could not be held up by the socket.
  remote.local = false;
  bbs.WriteNodeFiles(3, remote);
  SocketLine line;
  // The line toward the caller is full before the run starts: its first write waits.
  const int flags = fcntl(line.program(), F_GETFL);
  // Without O_NONBLOCK the filling loop would itself hang on the full line. With it, write returns
  // -1 once the buffer has no more room, and the loop ends.
  ASSERT_EQ(fcntl(line.program(), F_SETFL, flags | O_NONBLOCK), 0);
  const std::string filler(4096, 'x');
  while (write(line.program(), filler.data(), filler.size()) > 0) {
  }
  // The flag belongs to the open socket, which the started program shares. Left non-blocking, the
  // program's write would fail at once instead of waiting, and the test would not show what it is
  // for.
  ASSERT_EQ(fcntl(line.program(), F_SETFL, flags), 0);
  RunningProgram duplicate =
      bbs.StartRun(kVexalist, WithSwitches({"5", "foo.zip"}, {"-N3"}), line.LendTo(bbs));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ASSERT_FALSE(duplicate.Ended()) << "the message did not wait on the line";

  // The line is still full while this upload runs, so it can get through quickly only if the first
  // run has already released the log.
  RunResult other = bbs.Run(kVexalist, {"5", "bar.zip"});  // node 0: local
  EXPECT_EQ(other.out, "");
  EXPECT_LT(other.seconds, 2.0) << "the other node waited for the log";
  EXPECT_EQ(bbs.Log(), Foo(Today(), 5) + LogRecord(Today(), 5, "BAR     .ZIP"));

  // The caller reads at last: the message arrives and the run ends as always.
  std::string received;
  char buffer[65536];
  const int caller_flags = fcntl(line.caller(), F_GETFL);
  // Reads must not block either: the loop below has to keep looking whether the program has ended,
  // also when no bytes are there.
  ASSERT_EQ(fcntl(line.caller(), F_SETFL, caller_flags | O_NONBLOCK), 0);
  // Reading goes on while the program lives, because it can finish its message only when the line
  // has room again. The short sleep keeps the loop from spinning on an empty line.
  while (!duplicate.Ended()) {
    const ssize_t n = read(line.caller(), buffer, sizeof buffer);
    if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
    if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The program may write its last bytes and end between a read and the check of Ended, so what is
  // left in the socket is collected afterwards.
  for (ssize_t n; (n = read(line.caller(), buffer, sizeof buffer)) > 0;) {
    received.append(buffer, static_cast<std::size_t>(n));
  }
  RunResult r = duplicate.Wait();
  EXPECT_EQ(r.exit_code, 0);
  // The filler comes before the message in what was received, so the text is searched for and not
  // compared whole.
  EXPECT_NE(received.find("File already exists in database! Aborting..."), std::string::npos);
}

TEST(VexalistRecord, ConcurrentLoggersLoseNothing) {
  // Two races: without a log the twelve runs compete to create it, and with yesterday's record
  // they compete to be the first upload of the day, which rewrites it.
  for (bool log_exists : {false, true}) {
    BbsHome bbs;
    if (log_exists) bbs.WriteLog({Foo(Yesterday(), 1)});
    std::vector<std::vector<std::string>> runs;
    for (int i = 0; i < 12; ++i) runs.push_back({"5", "f" + std::to_string(i) + ".zip"});
    for (const RunResult& r : bbs.RunConcurrently(kVexalist, runs)) {
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.out, "");
    }
    std::string log = bbs.Log();
    // A size that is no multiple of 26 would mean that writes overlapped or were cut off.
    ASSERT_EQ(log.size() % 26, 0u);
    for (int i = 0; i < 12; ++i) {
      std::string name = "F" + std::to_string(i);
      // Names are filled to eight characters as the logger stores them: "F0" and ".ZIP" give "F0
      // .ZIP".
      name.resize(8, ' ');
      EXPECT_EQ(CountOf(log, LogRecord(Today(), 5, name + ".ZIP")), 1) << i;
    }
    // 12 records make 312 bytes and 13 make 338. Together with the count of one for every name
    // this leaves no room for a foreign record, and it shows that yesterday's record was kept.
    EXPECT_EQ(log.size(), (12u + (log_exists ? 1u : 0u)) * 26u);
    EXPECT_FALSE(bbs.Exists("home/VEXALIST.BAK"));
  }
}

TEST(VexalistRemove, RemovesEveryRecordOfTheNameInTheConference) {
  BbsHome bbs;
  std::string a = LogRecord(DaysAgo(4), 5, "A       .ZIP");
  std::string b = Foo(DaysAgo(3), 7);
  std::string c = LogRecord(Yesterday(), 5, "C       .ZIP");
  // Two records match, on different days and not side by side. The foo.zip of conference 7 and the
  // four-day-old record must stay: a removal does not cut old records as the first upload of a day
  // does.
  bbs.WriteLog({a, Foo(DaysAgo(2), 5), b, c, Foo(Today(), 5)});
  RunResult r = bbs.Run(kVexalist, {"5", "foo.zip", "-d"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(CountOf(r.out, kTitle), 1);
  EXPECT_NE(r.out.find("  Deleting FOO.ZIP from conference 5\n"), std::string::npos) << r.out;
  EXPECT_EQ(bbs.Log(), a + b + c);
  EXPECT_EQ(bbs.List("home"), std::vector<std::string>{"VEXALIST.DAT"});
}

TEST(VexalistRemove, MessageShowsTheArgumentsAsTyped) {
  const std::string longfile = LogRecord(Today(), 3, "LONGFILE.ZIP");
  const std::string foo7 = LogRecord(Today(), 7, "FOO     .ZIP");
  const std::string longname = LogRecord(Today(), 3, "LONGFILENAME");
  struct Case {
    std::vector<std::string> args;
    std::string message, log_after;
  };
  // The conference is echoed as typed, but the name appears in upper case, cut to 12 characters
  // and without its padding. LongFileName.zip becomes LONGFILENAME and must not remove
  // LONGFILE.ZIP, which shares its first eight characters. The capital -D deletes as well.
  const std::vector<Case> cases = {
      {{"007", "foo.zip", "-D"}, "  Deleting FOO.ZIP from conference 007", longfile + longname},
      {{"3", "LongFileName.zip", "-d"},
       "  Deleting LONGFILENAME from conference 3",
       longfile + foo7},
  };
  for (const Case& c : cases) {
    BbsHome bbs;
    bbs.WriteLog({longfile, foo7, longname});
    RunResult r = bbs.Run(kVexalist, c.args);
    EXPECT_NE(r.out.find(c.message + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(bbs.Log(), c.log_after) << c.message;
  }
}

TEST(VexalistRemove, NameNotInTheLogKeepsEveryRecord) {
  BbsHome bbs;
  // The same name stands in the conferences on both sides of 5, so a match on the name alone would
  // show as a missing record.
  std::string old = Foo(DaysAgo(6), 4) + Foo(Today(), 6);
  bbs.WriteFile("home/VEXALIST.DAT", old);
  RunResult r = bbs.Run(kVexalist, {"5", "foo.zip", "-d"});
  EXPECT_EQ(bbs.Log(), old);
  EXPECT_FALSE(bbs.Exists("home/VEXALIST.BAK"));
  EXPECT_EQ(CountOf(r.out, kTitle), 1);
}

TEST(VexalistRemove, WithoutALogShowsTheBannerTwiceAndCreatesNothing) {
  BbsHome bbs;
  RunResult r = bbs.Run(kVexalist, {"5", "foo.zip", "-d"});
  EXPECT_EQ(r.exit_code, 0);
  // The second banner belongs to the failure: it has to come after the deleting notice and before
  // the message that the log can't be found, as the positions below check.
  EXPECT_EQ(CountOf(r.out, kTitle), 2);
  std::size_t deleting = r.out.find("  Deleting FOO.ZIP from conference 5");
  // The search starts one character behind the first banner, otherwise it would find that one
  // again.
  std::size_t second_banner = r.out.find(kTitle, r.out.find(kTitle) + 1);
  std::size_t cant_find = r.out.find("  Can't find " + bbs.home() + "/VEXALIST.DAT! Aborting...");
  ASSERT_NE(cant_find, std::string::npos) << r.out;
  EXPECT_LT(deleting, second_banner);
  EXPECT_LT(second_banner, cant_find);
  EXPECT_TRUE(bbs.List("home").empty());
}

TEST(VexalistRemove, RemovingTodaysOnlyRecordMakesTheNextUploadCutTheLog) {
  BbsHome bbs;
  bbs.WriteLog({LogRecord(DaysAgo(2), 1, "OLD     .ZIP"), LogRecord(Yesterday(), 1, "Y       .ZIP"),
                Foo(Today())});
  // With today's record gone the log ends in yesterday's, so the next upload counts as the first
  // of its day again and drops OLD. Had the removal left a record of today, OLD would have stayed.
  bbs.Run(kVexalist, {"5", "foo.zip", "-d"});
  EXPECT_EQ(bbs.Run(kVexalist, {"5", "bar.zip"}).out, "");
  EXPECT_EQ(bbs.Log(),
            LogRecord(Yesterday(), 1, "Y       .ZIP") + LogRecord(Today(), 5, "BAR     .ZIP"));
}

// Node files: the record as read, written back whole; minutes left lowered by the minutes the
// run took as the clock counts them.
TEST(VexalistNodeFiles, WrittenBackWithMinutesLeft) {
  for (bool tracking : {true, false}) {
    BbsHome bbs;
    NodeFiles node;
    node.minutes_left = 30;
    std::string door_info = DoorInfoBytes(node);
    door_info[5] = 'x';  // the BBS's own fields must survive
    bbs.WriteFile("home/PCEDOOR.DA0", door_info);
    bbs.WriteFile("home/EXPRESS.CF0", BbsConfigBytes());
    // MakeOld sets the modification time to 1000000000. A later time afterwards proves a write
    // even where no byte changed.
    bbs.MakeOld("home/PCEDOOR.DA0");
    bbs.MakeOld("home/EXPRESS.CF0");

    auto minute_now = [] {
      std::time_t now = std::time(nullptr);
      std::tm t{};
      localtime_r(&now, &t);
      return t.tm_hour * 60 + t.tm_min;
    };
    int before = minute_now();
    RunResult r = bbs.Run(kVexalist, tracking ? std::vector<std::string>{"5", "foo.zip"}
                                              : WithSwitches({"5", "foo.zip"}, {"-T"}));
    // Adding 1440 covers a run across midnight: from 23:59 (1439) to 00:00 (0) gives (0 - 1439 +
    // 1440) % 1440 = 1. Minutes are clock minutes, so crossing one minute boundary counts as 1
    // however short the run was.
    int elapsed = (minute_now() - before + 1440) % 1440;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    std::string expected = door_info;
    if (tracking) {
      // Minutes left are a 16-bit number with the low byte first at offsets 1317 and 1318: 30 is
      // stored as 0x1E, 0x00. With -T these two bytes stay as they were, though the file is still
      // written.
      auto left = static_cast<std::uint16_t>(30 - elapsed);
      expected[1317] = static_cast<char>(left & 0xFF);
      expected[1318] = static_cast<char>(left >> 8);
    }
    EXPECT_EQ(bbs.ReadFile("home/PCEDOOR.DA0"), expected);
    EXPECT_EQ(bbs.ReadFile("home/EXPRESS.CF0"), BbsConfigBytes());
    struct stat info {};
    stat(bbs.Path("home/PCEDOOR.DA0").c_str(), &info);
    EXPECT_GT(info.st_mtime, 1000000000) << "the record was written back";
    stat(bbs.Path("home/EXPRESS.CF0").c_str(), &info);
    EXPECT_GT(info.st_mtime, 1000000000);
  }
}

TEST(VexalistNodeFiles, ShortNodeFileIsNotLoadedNorWrittenBack) {
  BbsHome bbs;
  // The minutes field alone reaches to offset 1318, so 1000 bytes cannot be a whole record. The
  // upload still goes in, and the file must not be filled up to full length.
  std::string short_info = DoorInfoBytes(NodeFiles{}).substr(0, 1000);
  bbs.WriteFile("home/PCEDOOR.DA0", short_info);
  bbs.WriteFile("home/EXPRESS.CF0", BbsConfigBytes());
  EXPECT_EQ(bbs.Run(kVexalist, {"5", "foo.zip"}).out, "");
  EXPECT_EQ(bbs.ReadFile("home/PCEDOOR.DA0"), short_info);
  EXPECT_EQ(bbs.Log(), Foo(Today()));
}

TEST(VexalistSwitches, HelpScreenGoesToTheLocalScreen) {
  BbsHome bbs;
  // The help switch ends the run when it is reached: the x behind it would be error #1 by itself,
  // as the next test shows.
  RunResult r = bbs.Run(kVexalist, WithSwitches({"5", "foo.zip"}, {"-Q", "/?", "x"}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("\n Valid command line switches for all doors written with PCEKiT V2.66\n"
                       "\n" +
                       std::string(kSwitchHelpLines) + "\n ─────────────────────────["),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(bbs.Exists("home/VEXALIST.DAT"));
}

TEST(VexalistSwitches, BadSwitchesAreReported) {
  // The exit code equals the error number. The node switch takes exactly one digit directly behind
  // -N, so -N12 and -N:3 are refused just like a letter or nothing.
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {"x", 1, "ERROR #1 Unknown or incorrect argument on command line."},
      {"-", 1, "ERROR #1 Unknown or incorrect argument on command line."},
      {"-N", 2, "ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9"},
      {"-N12", 2, "ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9"},
      {"-N:3", 2, "ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9"},
      {"-NX", 2, "ERROR #2 Invalid or missing value in -N:x. \"x\" should be 0..9"},
  };
  for (const auto& [arg, code, message] : cases) {
    BbsHome bbs;
    RunResult r = bbs.Run(kVexalist, WithSwitches({"5", "foo.zip"}, {"-Z", arg}));
    EXPECT_EQ(r.exit_code, code) << arg;
    // The comparison covers the whole output, so the logger's own banner must not appear: the
    // switches are judged first.
    EXPECT_EQ(r.out, "\nPCEKiT 2.66: Abnormal termination.\n" + message +
                         "\n\nUse /? or -? for help with command line switches...\n")
        << arg;
    EXPECT_FALSE(bbs.Exists("home/VEXALIST.DAT"));
  }
}

TEST(VexalistSwitches, FewerThanTenArgumentsAreNeverSwitches) {
  BbsHome bbs;
  // Nine arguments, one short of the first switch. -N12 would stop the run with error #2 from the
  // tenth place on; here it is ignored, and x in third place is not -d, so the upload is recorded.
  std::vector<std::string> args = {"5", "foo.zip", "x", "-?", "-N12", "/", "-", "y", "-L"};
  RunResult r = bbs.Run(kVexalist, args);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(bbs.Log(), Foo(Today()));
}

TEST(VexalistSwitches, NodeSwitchChoosesTheNodeFiles) {
  BbsHome bbs;
  NodeFiles node;
  node.minutes_left = 45;
  bbs.WriteNodeFiles(3, node);
  bbs.WriteNodeFiles(0, node);
  // Both nodes' files get the old time. Node 3's must be newer after the run and node 0's exactly
  // as old as before, which shows that the small n also chooses the node.
  for (std::string name : {"PCEDOOR.DA0", "PCEDOOR.DA3"}) bbs.MakeOld("home/" + name);
  EXPECT_EQ(bbs.Run(kVexalist, WithSwitches({"5", "foo.zip"}, {"-n3", "-T"})).out, "");
  struct stat info {};
  stat(bbs.Path("home/PCEDOOR.DA3").c_str(), &info);
  EXPECT_GT(info.st_mtime, 1000000000);
  stat(bbs.Path("home/PCEDOOR.DA0").c_str(), &info);
  EXPECT_EQ(info.st_mtime, 1000000000);
}

TEST(VexalistScale, MemoryDoesNotGrowWithTheLog) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed memory in quarantine, so this test's own memory, which the
  // forked child starts with, grows with the log it writes: peak sizes say nothing here.
  GTEST_SKIP() << "resident memory is not comparable under AddressSanitizer";
#endif
  auto peak_mib = [](const BbsHome& bbs, std::size_t records) {
    {
      // Written piece by piece, so that the test's own memory, which a forked child starts
      // with, is the same for both logs.
      std::ofstream out(bbs.Path("home/VEXALIST.DAT"), std::ios::binary);
      for (std::size_t i = 0; i < records; ++i) {
        // The records are all yesterday's, so the upload takes the day-change path and has to
        // carry every one over. The conference runs from 1 to 200 and starts again, which keeps it
        // valid.
        out << LogRecord(Yesterday(), static_cast<std::int16_t>(1 + i % 200),
                         "N" + std::to_string(i));
      }
    }
    // RUSAGE_CHILDREN gives the largest peak among the children a process has waited for, and it
    // does not fall again. A new process for each measurement starts it from zero.
    pid_t pid = fork();
    if (pid == 0) {
      // Measured in a grandchild so that only the logger's own peak counts.
      RunResult r = bbs.Run(kVexalist, {"5", "new.zip"}, 120);
      struct rusage usage {};
      getrusage(RUSAGE_CHILDREN, &usage);
      // On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB. An exit status holds 0 to
      // 255: sizes stop at 250 and 255 stands for a failed run. _exit skips the exit handlers
      // copied from the test program.
      _exit(r.exit_code == 0 ? static_cast<int>(std::min<long>(usage.ru_maxrss / 1024, 250)) : 255);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WEXITSTATUS(status);
  };
  BbsHome small;
  BbsHome large;
  int small_mib = peak_mib(small, 10);
  int large_mib = peak_mib(large, 400000);  // a log of 10 MB
  // Rules out both the cap of 250 and the failure mark 255, either of which would make the
  // comparison below meaningless.
  EXPECT_LT(small_mib, 250);
  // A peak counts the forked child's pages before its exec too, which a loaded machine may have
  // paged out for one run and not the other; a logger that held the 10 MB log would add 10.
  EXPECT_LE(large_mib, small_mib + 6) << "peak resident MiB: " << small_mib << " vs " << large_mib;
  // 400000 kept records and the new one: 10400026 bytes.
  EXPECT_EQ(large.Log().size(), 400001u * 26u);
}

}  // namespace
}  // namespace vexa::e2e
