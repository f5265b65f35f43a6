/*
 * Checks the three texts that the activity log is built from: the one-line record of an entry, a
 * program's message reduced to plain words, and the phrase for how a run ended. The first two are
 * tested on tables of input and expected text. The third works on the run state behind Door(), so
 * a new run has to be started before the notes of each case are made.
 */
#include "door/activity_log.h"

#include <gtest/gtest.h>

#include "door/door.h"

namespace vexa {
namespace {

TEST(ActivityLine, FieldsInTheirOrderAndEveryLineOneLine) {
  ActivityEntry full;
  full.when = {2026, 3, 7, 9, 5, 2};
  full.node = 3;
  full.program = "VEXALIST";
  full.conference = "12";
  full.file_name = "DOOM.ZIP";
  full.exit_code = 0;
  full.outcome = "recorded";
  struct Case {
    const char* what;
    ActivityEntry entry;
    std::string line;
  };
  // Empty texts print as "-" and an empty outcome as "ended", so the number of fields before the
  // outcome stays the same; the exit code prints as a number.
  ActivityEntry empty = full;
  empty.conference.clear();
  empty.file_name.clear();
  empty.outcome.clear();
  empty.exit_code = 99;
  // In a one-word field a blank or control byte becomes an underscore, so "1 2\r\n" prints as
  // 1_2__ and remains one word. The outcome comes last and may hold blanks, so only its line feed
  // is replaced.
  ActivityEntry hostile = full;
  hostile.conference = "1 2\r\n";
  hostile.file_name = "A\x1b[2J B.ZIP";
  hostile.outcome = "message: Illegal conferencenumber (1\n2)!";
  ActivityEntry long_name = full;
  long_name.file_name = std::string(300, 'N');
  const std::vector<Case> cases = {
      {"all fields", full,
       "2026-03-07 09:05:02 node=3 VEXALIST conf=12 file=DOOM.ZIP exit=0 recorded\n"},
      {"fields the run did not have", empty,
       "2026-03-07 09:05:02 node=3 VEXALIST conf=- file=- exit=99 ended\n"},
      {"blanks and control bytes", hostile,
       "2026-03-07 09:05:02 node=3 VEXALIST conf=1_2__ file=A_[2J_B.ZIP exit=0 "
       "message: Illegal conferencenumber (1_2)!\n"},
      {"a field cut to 64 bytes", long_name,
       "2026-03-07 09:05:02 node=3 VEXALIST conf=12 file=" + std::string(64, 'N') +
           " exit=0 recorded\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ActivityLine(c.entry), c.line) << c.what;
}

TEST(ActivityLine, MessagesLoseTheirColourCodes) {
  // In the third case @x0f and |12 are whole codes and go, while "@X1 " and "|7x" lack a digit and
  // stay. In the last one the outer line ends vanish and the inner ones become single blanks.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  @X07File already exists in database! Aborting...",
       "File already exists in database! Aborting..."},
      {"  |07Can not find VEXAPOST.INI", "Can not find VEXAPOST.INI"},
      {"@x0fA@X1 |7x|123", "A@X1 |7x3"},  // only whole codes go
      {"   ", ""},
      {"\r\nPCEKiT: Abnormal termination.\r\nERROR #1\r\n\r\n",
       "PCEKiT: Abnormal termination. ERROR #1"},
  };
  for (const auto& [message, plain] : cases) EXPECT_EQ(PlainMessage(message), plain) << message;
}

TEST(ActivityOutcome, FirstNoteStandsUnlessTheRunFailedOrLostItsCaller) {
  struct Case {
    const char* what;
    std::vector<std::string> notes;  // "!carrier" notes a lost carrier
    // -1 means that no run-time failure happened.
    int failure_code;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"nothing noted", {}, -1, "ended"},
      {"an outcome, then the message that shows it",
       {"duplicate refused", "message: File already exists"},
       -1,
       "duplicate refused"},
      {"a run-time failure overrides", {"recorded"}, 100, "run-time failure, error code 100"},
      {"carrier lost after an outcome",
       {"duplicate refused", "!carrier"},
       -1,
       "duplicate refused, then lost carrier"},
      {"carrier lost first: later notes are its consequences",
       {"!carrier", "message: No carrier..."},
       -1,
       "lost carrier"},
      {"carrier lost in the failure report",
       {"!carrier"},
       100,
       "run-time failure, error code 100, then lost carrier"},
  };
  for (const Case& c : cases) {
    // The notes live in the shared run state and the first one stands, so a note left by the
    // previous case would decide this one.
    StartDoorRun(DoorProgram{}, {"prog"});
    for (const std::string& note : c.notes) {
      if (note == "!carrier") {
        NoteLostCarrier(Door().activity);
      } else {
        NoteOutcome(note);
      }
    }
    EXPECT_EQ(ActivityOutcome(Door().activity, c.failure_code), c.outcome) << c.what;
  }
  // The last case above left a lost carrier noted, which would show here if it survived the start
  // of a run.
  StartDoorRun(DoorProgram{}, {"prog"});
  EXPECT_EQ(ActivityOutcome(Door().activity, -1), "ended")
      << "a new run forgets the last run's notes";
}

}  // namespace
}  // namespace vexa
