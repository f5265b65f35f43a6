/*
 * Turns what a run noted about itself into one line of text and appends it to the file an
 * environment variable names. The note functions only gather raw text and flags in an
 * ActivityNotes that the caller owns. At the end WriteActivityLine merges them through
 * ActivityOutcome and formats the result with ActivityLine, which is where control bytes are
 * replaced and lengths cut.
 */
#include "door/activity_log.h"

#include <cstdio>

#include "platform/append_file.h"
#include "platform/ascii.h"
#include "platform/environment.h"

namespace vexa {
namespace {

// Long enough for any DOS name, short enough that a hostile argument cannot flood the log.
constexpr std::size_t kMaxField = 64;
constexpr std::size_t kMaxOutcome = 200;

// Cuts before replacing, and replaces byte for byte, so the result never exceeds `limit`. Bytes of
// 128 and above pass unchanged.
std::string Cleaned(std::string_view text, std::size_t limit, bool blanks_too) {
  std::string out(text.substr(0, limit));
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127 || (blanks_too && byte == ' ')) c = '_';
  }
  return out;
}

// The "-" holds the place of an empty field; "MY FILE.ZIP" becomes "MY_FILE.ZIP".
std::string Field(std::string_view text) {
  return text.empty() ? std::string("-") : Cleaned(text, kMaxField, true);
}

std::string ProgramName(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::string ActivityLine(const ActivityEntry& entry) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", entry.when.year,
                entry.when.month, entry.when.day, entry.when.hour, entry.when.minute,
                entry.when.second);
  std::string line = stamp;
  line += " node=" + std::to_string(entry.node);
  line += " " + Field(entry.program);
  line += " conf=" + Field(entry.conference);
  line += " file=" + Field(entry.file_name);
  line += " exit=" + std::to_string(entry.exit_code);
  // Blanks may stay here because the outcome is the last thing on the line.
  line += " " + (entry.outcome.empty() ? std::string("ended")
                                       : Cleaned(entry.outcome, kMaxOutcome, false));
  return line + "\n";
}

std::string PlainMessage(std::string_view message) {
  std::string out;
  for (std::size_t i = 0; i < message.size(); ++i) {
    // The bound makes sure both digits exist before they are read: a message ending in "@X0" keeps
    // those characters as text.
    if (message[i] == '@' && i + 3 < message.size() &&
        (message[i + 1] == 'X' || message[i + 1] == 'x') && HexDigitValue(message[i + 2]) >= 0 &&
        HexDigitValue(message[i + 3]) >= 0) {
      // The loop's own ++i passes the fourth character, so "@X0FHi" gives "Hi".
      i += 3;
      continue;
    }
    if (message[i] == '|' && i + 2 < message.size() && IsAsciiDigit(message[i + 1]) &&
        IsAsciiDigit(message[i + 2])) {
      i += 2;
      continue;
    }
    if (message[i] == '\r' || message[i] == '\n') {
      // A message of several lines reads as one.
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    out += message[i];
  }
  std::size_t first = out.find_first_not_of(' ');
  // With nothing but blanks, `first` is npos and substr would throw.
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

void NoteFileName(ActivityNotes& notes, std::string_view name) {
  notes.file_name = std::string(name);
}

void NoteOutcome(ActivityNotes& notes, std::string_view outcome) {
  // Once the carrier is lost, later outcomes are dropped, so the text before "then lost carrier"
  // was noted earlier.
  if (!notes.lost_carrier && notes.outcome.empty()) notes.outcome = std::string(outcome);
}

void NoteMessage(ActivityNotes& notes, std::string_view message) {
  NoteOutcome(notes, "message: " + PlainMessage(message));
}

void NoteDetail(ActivityNotes& notes, std::string_view detail) {
  if (!notes.details.empty()) notes.details += "; ";
  notes.details += detail;
}

void NoteLostCarrier(ActivityNotes& notes) { notes.lost_carrier = true; }

void NoteStopped(ActivityNotes& notes, std::string_view signal_name) {
  if (notes.stopped_by.empty()) notes.stopped_by = std::string(signal_name);
}

std::string ActivityOutcome(const ActivityNotes& notes, int failure_code) {
  // Code 0 counts as a failure too; a failure replaces the noted outcome, but the details still
  // follow.
  std::string outcome = failure_code >= 0
                            ? "run-time failure, error code " + std::to_string(failure_code)
                            : notes.outcome;
  if (notes.lost_carrier)
    outcome = outcome.empty() ? "lost carrier" : outcome + ", then lost carrier";
  // Endings add up: "recorded, then lost carrier, then stopped by SIGTERM".
  if (!notes.stopped_by.empty()) {
    const std::string stopped = "stopped by " + notes.stopped_by;
    outcome = outcome.empty() ? stopped : outcome + ", then " + stopped;
  }
  if (outcome.empty()) outcome = "ended";
  if (!notes.details.empty()) outcome += " (" + notes.details + ")";
  return outcome;
}

void WriteActivityLine(const ActivityNotes& notes, int node,
                       const std::function<std::string()>& program_path,
                       std::string_view conference, int exit_code, int failure_code) {
  try {
    const std::string path = GetEnvironment("PCEXPRESS_LOG").value_or("");
    // Leaves before the clock is read or `program_path` is called.
    if (path.empty()) return;
    ActivityEntry entry;
    entry.when = ReadClock();
    entry.node = node;
    entry.program = ProgramName(program_path());
    entry.conference = std::string(conference);
    entry.file_name = notes.file_name;
    entry.exit_code = exit_code;
    entry.outcome = ActivityOutcome(notes, failure_code);
    AppendInOneWrite(path, ActivityLine(entry));
  } catch (...) {
    // Out of memory while building the line: the run's own result stands.
  }
}

}  // namespace vexa
