// The activity log: one line for every run, appended to the file that PCEXPRESS_LOG names, so
// that the sysop can see afterwards what the programs did. Off while PCEXPRESS_LOG is unset or
// empty. A line:
//
//   2026-12-24 03:05:12 node=0 VEXALIST conf=1 file=DOOM.ZIP exit=0 recorded
//
// local date and time, the node, the program, the conference and file name as given ("-" when
// the run had none), the exit code, then the outcome as free text to the line's end. The log
// never changes what a run prints, writes or exits with.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace vexa {

struct ActivityEntry {
  LocalDateTime when;
  int node = 0;
  std::string program;
  std::string conference;
  std::string file_name;
  int exit_code = 0;
  std::string outcome;
};

// The entry's line, "\n" included. Control bytes become "_" everywhere, and so do blanks in the
// fields before the outcome, so that a line always splits into the same fields.
std::string ActivityLine(const ActivityEntry& entry);

// A message as the log shows it: without its colour codes (@X.., |..) and outer blanks, its
// lines joined by blanks.
std::string PlainMessage(std::string_view message);

// What a run noted for its line, kept in its door state.
struct ActivityNotes {
  std::string file_name;
  std::string outcome;
  std::string details;
  bool lost_carrier = false;
  std::string stopped_by;  // the termination signal that ended the run
};

// The file name the run works on.
void NoteFileName(ActivityNotes& notes, std::string_view name);
// What the run did; the first note of a run stands, later ones only led up to it.
void NoteOutcome(ActivityNotes& notes, std::string_view outcome);
// The message that ended the run, as the outcome "message: ...".
void NoteMessage(ActivityNotes& notes, std::string_view message);
// Something the sysop should hear of beside the outcome (a clock off, a rewrite finished for
// an earlier run), shown after it in parentheses; every detail of a run stands, in order.
void NoteDetail(ActivityNotes& notes, std::string_view detail);
// The caller's carrier was gone; it ends the run whatever was noted before.
void NoteLostCarrier(ActivityNotes& notes);
// A termination signal ended the run (its name, "SIGTERM"); the first one stands.
void NoteStopped(ActivityNotes& notes, std::string_view signal_name);
// The run's outcome from its notes, its run-time failure (`failure_code`, or -1) and carrier.
std::string ActivityOutcome(const ActivityNotes& notes, int failure_code);

// Appends the run's line to the activity log when one is asked for: the run of the program at
// `program_path()` (asked only then) on `node` for `conference` (the first argument). A log
// that cannot be written is left alone: it never stops or fails the run.
void WriteActivityLine(const ActivityNotes& notes, int node,
                       const std::function<std::string()>& program_path,
                       std::string_view conference, int exit_code, int failure_code);

}  // namespace vexa
