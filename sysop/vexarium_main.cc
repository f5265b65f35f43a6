// vexarium, the sysop's tool beside the two doors: lists the upload log, checks the BBS home as
// the doors will meet it, shows a bulletin as a caller sees it, and mends the log. Exit status 0
// when all is well, 1 for findings, 2 when the command line is wrong or the tool cannot do its
// work.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "door/activity_log.h"
#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/dos_path.h"
#include "platform/entry_facts.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/host_facts.h"
#include "platform/text_file.h"
#include "sysop/accounts.h"
#include "sysop/bulletin_show.h"
#include "sysop/check_output.h"
#include "sysop/home_check.h"
#include "sysop/log_access.h"
#include "sysop/log_listing.h"
#include "sysop/log_repair.h"
#include "sysop/output.h"
#include "sysop/record_check.h"

namespace vexa::sysop {
namespace {

// Two literals joined by the compiler, so VEXARIUM_VERSION must be defined as a quoted string.
constexpr const char* kVersion = "vexarium " VEXARIUM_VERSION;
constexpr int kFine = 0;
constexpr int kFindings = 1;
constexpr int kCannotRun = 2;

bool UseColour() {
  // NO_COLOR turns colours off with any text in it, even "0"; set but empty counts as not set.
  return StandardOutputIsTerminal() && GetEnvironment("NO_COLOR").value_or("").empty();
}

bool HomeIsSet() {
  // An empty PCEXPRESS counts as not set. Main puts --home into the environment before it calls
  // this, so either way of giving the home passes here.
  if (!GetEnvironment("PCEXPRESS").value_or("").empty()) return true;
  PrintError(
      "vexarium: PCEXPRESS is not set: set it to the BBS home, as for the doors, or give "
      "--home DIR\n");
  return false;
}

int RunCheck(const CheckRequest& request, bool json) {
  const std::vector<CheckLine> lines = CheckHome(request);
  int findings = 0;
  // Only lines marked as findings count towards the exit status; the others are printed all the
  // same. Text and JSON give the same status.
  for (const CheckLine& line : lines) findings += line.finding ? 1 : 0;
  // Without a known terminal width, as when the output goes to a file, the report is laid out for
  // 80 columns. The JSON form takes neither width nor colour.
  PrintOut(json ? CheckReportJson(lines)
                : CheckReport(lines, StandardOutputColumns().value_or(80), UseColour()));
  std::fflush(stdout);
  return findings == 0 ? kFine : kFindings;
}

// The conference of a command line's text: 1 to 200, else said and nothing.
std::optional<int> ConferenceArgument(const std::string& what, const std::string& text) {
  // Three digits at most keep std::stoi from overflowing and throwing. "007" passes as 7; a text
  // that fails gets the value 0, which the range test below turns away.
  const bool digits = !text.empty() && text.size() <= 3 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  const int value = digits ? std::stoi(text) : 0;
  if (value >= 1 && value <= 200) return value;
  // The ending depends on the mistake: 201 and -5 are numbers outside the range and are told the
  // range, while "abc" is told to be a number.
  PrintError("vexarium: " + what + " " + text + ": " +
             (digits || (text.size() > 1 && text[0] == '-' &&
                         text.find_first_not_of("0123456789", 1) == std::string::npos)
                  ? "conferences run 1 to 200\n"
                  : "give a conference number from 1 to 200\n"));
  return std::nullopt;
}

// Makes this run the account the BBS runs as, so that the check opens every file as the doors
// will. Only root may become another account.
bool BecomeCheckedAccount(const std::string& name_or_uid) {
  const AccountBook book = AccountBook::OfThisHost();
  const std::optional<Account> account = book.Find(name_or_uid);
  if (!account) {
    PrintError("vexarium: --as-user " + name_or_uid +
               ": /etc/passwd names no such account; give "
               "an account's name or number\n");
    return false;
  }
  // Already the wanted account: nothing to change, so this works without root too.
  if (account->uid == RunningUid()) return true;
  if (RunningUid() != 0) {
    PrintError("vexarium: only root may check as another account: run vexarium check as " +
               book.AccountName(account->uid) + " itself (sudo -u " +
               book.AccountName(account->uid) + " vexarium check), or as root\n");
    return false;
  }
  // The user, its main group and its further groups change together, since group rights also
  // decide which files can be opened. A refusal comes back as text; nothing means it worked.
  const std::optional<std::string> refused =
      BecomeAccount(account->uid, account->gid, book.GroupsOf(*account));
  if (refused) {
    PrintError("vexarium: cannot become account " + book.AccountName(account->uid) + ": " +
               *refused + "\n");
    return false;
  }
  return true;
}

// Prints one bulletin and returns the exit status. Conference 5 is looked for as VEXA-5.ANS, or as
// VEXA-5.ASC with `plain`. The caller has already checked the range and that a home is set.
int RunShow(int conference, bool plain) {
  const std::string path = ResolveDosPath(HomeDirFromEnvironment() + "VEXA-" +
                                          std::to_string(conference) + (plain ? ".ASC" : ".ANS"));
  // Asked before reading, so that a bulletin not made yet gets its own advice and is not reported
  // as unreadable.
  if (!FactsOf(path)) {
    PrintError("vexarium: conference " + std::to_string(conference) + " has no bulletin yet (" +
               path + "): VEXAPOST " + std::to_string(conference) + " makes it\n");
    return kCannotRun;
  }
  // One converter sees all the chunks in order and is closed by Finish, so it must live outside
  // the callback.
  BulletinToTerminal terminal(!plain);
  bool written = true;
  const bool read = ReadFileInChunks(path, [&](std::string_view chunk) {
    // `written` carries a failed write out of the callback, and returning it tells the reader
    // whether to go on.
    written = PrintOut(terminal.Feed(chunk));
    return written;
  });
  if (!read) {
    PrintError("vexarium: " + path +
               " cannot be read (no plain file, or this account may not "
               "read it)\n");
    return kCannotRun;
  }
  // Finish gives whatever the converter still has to print after the last chunk. It is skipped
  // once a write has failed.
  written = written && PrintOut(terminal.Finish());
  // PrintOut may only have filled stdio's buffer, so a full disk or a closed pipe can show up
  // first at this flush.
  if (std::fflush(stdout) != 0 || !written) {
    PrintError("vexarium: standard output cannot take the bulletin\n");
    return kCannotRun;
  }
  return kFine;
}

// Appends a change to the activity log, as the doors' runs are noted there.
void NoteChange(const std::string& outcome) {
  const std::string path = GetEnvironment("PCEXPRESS_LOG").value_or("");
  // Without PCEXPRESS_LOG no activity log is kept, and the change is simply not noted.
  if (path.empty()) return;
  ActivityEntry entry;
  entry.when = ReadClock();
  entry.program = "vexarium";
  entry.file_name = std::string(UploadLogName());
  entry.outcome = outcome;
  AppendInOneWrite(path, ActivityLine(entry));
}

// What the sysop must do about a leftover backup repair could not remove.
std::string BackupAdvice(const std::string& backup, const RepairReport& report) {
  // backup_refusal holds an errno value. A directory comes first because it needs rmdir and a
  // different explanation; missing rights name the owner who can help; anything else is given in
  // the system's own words.
  if (report.backup_refusal == EISDIR) {
    return backup + " is a directory, which no run of the doors leaves; it stops no run: "
           "remove it (rmdir) once nobody needs it";
  }
  const std::string owner = "uid " + std::to_string(report.backup_owner);
  if (report.backup_refusal == EPERM || report.backup_refusal == EACCES) {
    return "cannot remove " + backup + ", which a run that died left: it is " + owner +
           "'s, and this account may not remove it from the home (in a sticky home only its "
           "owner or root may); it stops no run meanwhile: as " + owner + " or root, rm " +
           backup;
  }
  return "cannot remove " + backup + ", which a run that died left (" +
         std::strerror(report.backup_refusal) + "); it stops no run meanwhile: rm " + backup;
}

int RunRepair(bool dry_run, bool drop_odd) {
  // A stop signal ends the repair at its next step, never in the middle of one.
  CatchStopSignals();
  // RepairUploadLog does all the work in one call and returns a report; what follows only tells
  // it, in the order rewrite, backup, torn end, stop signal, odd records. The status turns to 1
  // for what is still to be done, so a fault that was mended leaves it 0.
  RepairRequest request;
  request.home_dir = HomeDirFromEnvironment();
  request.dry_run = dry_run;
  request.drop_odd = drop_odd;
  // The same test as behind the listing's oddities: one odd length, date or conference is enough
  // for a record to count.
  request.odd = [](const LoggedRecord& record) {
    return FindOddities(record.bytes, record.date, record.conference).any();
  };
  const std::string log = UploadLogPath(request.home_dir);
  const std::string backup = UploadLogBackupPath(request.home_dir);
  const RepairReport report = RepairUploadLog(request);
  auto say = [](const std::string& line) { PrintOut(line + "\n"); };
  // For changes really made: said on standard output and noted in the activity log. The dry-run
  // branches use `say` alone, so that the activity log never claims a change that was only
  // proposed.
  auto change = [&](const std::string& line, const std::string& noted) {
    say(line);
    NoteChange("repair: " + noted);
  };
  switch (report.access) {
    case LogAccess::kDone:
      break;
    case LogAccess::kAbsent:
      say("no upload log at " + log + ": nothing to repair");
      return kFine;
    case LogAccess::kHeld:
      // A wait cut short by a signal ends as kHeld too, so the signal flags tell it from a log
      // that really stayed held.
      if (StopSignals().stop != 0 || StopSignals().hang_up != 0) {
        PrintError("vexarium: stopped by a signal while waiting for " + log +
                   "; nothing changed\n");
        return kCannotRun;
      }
      PrintError("vexarium: " + log + " stayed held by another run through the doors' attempts "
                 "(a logger at work, or a hung one: fuser " + log + "); nothing changed\n");
      return kCannotRun;
    case LogAccess::kRefused:
      PrintError("vexarium: cannot open " + log + " for reading and writing; nothing changed\n");
      return kCannotRun;
  }
  int status = kFine;
  if (report.rewrite != RewriteLeft::kNone) {
    // A cut-short rewrite is either carried through to the new log or taken back to the old one;
    // the report says which, and the words follow it.
    const bool finish = report.rewrite == RewriteLeft::kToFinish;
    if (dry_run) {
      say(std::string("would ") + (finish ? "finish" : "undo") + " the rewrite a run left cut "
          "short in " + log + (finish ? "" : ", back to the log before it"));
      status = kFindings;
    } else {
      change(std::string(finish ? "finished" : "undid") + " the rewrite a run left cut short in " +
                 log,
             std::string(finish ? "finished" : "undid") + " a rewrite an earlier run left cut short");
    }
  }
  if (report.backup_found) {
    // The refusal is tested before dry_run, so a backup that cannot be removed gets its advice in
    // both modes. When there is neither refusal, dry run nor removal, nothing is said here.
    if (report.backup_refusal != 0) {
      say(BackupAdvice(backup, report));
      status = kFindings;
    } else if (dry_run) {
      say("would remove " + backup +
          ", which a run that died left (no rewrite is under way while repair holds the log)");
      status = kFindings;
    } else if (report.backup_removed) {
      change("removed " + backup +
                 ", which a run that died left (no rewrite is under way while repair holds the "
                 "log)",
             "removed a leftover " + std::string(UploadLogBackupName()));
    }
  }
  if (report.torn_bytes != 0) {
    // Built once for all the messages below: 7 torn bytes and 2 zero records read "7 bytes of a
    // torn record and the 2 all-zero records before them".
    std::string cut = std::to_string(report.torn_bytes) + " bytes of a torn record";
    if (report.zero_records != 0) {
      cut += " and the " + std::to_string(report.zero_records) + " all-zero record" +
             (report.zero_records == 1 ? "" : "s") + " before them";
    }
    // No file could be made to save the bytes in, so nothing was cut. The return comes at once,
    // and odd records are not spoken of in this run.
    if (report.torn_saved.no_name) {
      say("the " + cut + " at the end of " + log +
          " could not be kept: the home refused this account a new file beside the log: "
          "nothing changed; run repair as an account that may add files to the home");
      return kFindings;
    }
    if (dry_run) {
      say("would cut the " + cut + " at the end of " + log + ", saving them beside it");
      status = kFindings;
    } else {
      change("cut the " + cut + " at the end of " + log + "; they are saved in " +
                 report.torn_saved.path,
             "cut " + std::to_string(report.torn_bytes) + " bytes of a torn record" +
                 (report.zero_records == 0
                      ? std::string()
                      : " and " + std::to_string(report.zero_records) + " all-zero records") +
                 ", saved in " + report.torn_saved.path);
    }
  }
  // "1 odd record", "3 odd records": shared by the messages for a stopped and for a completed run.
  const std::string odd =
      std::to_string(report.odd_records) + " odd record" + (report.odd_records == 1 ? "" : "s");
  // Must come before the odd-record part below, which would announce a finished drop a second
  // time, or pass over an undone one and return 0.
  if (report.stopped_by != 0) {
    const std::string signal = SignalName(report.stopped_by);
    // Three ways a stop can end. A drop taken back and a stop between steps both return 2, since
    // work is left. A drop that was already whole is finished and reported like any other.
    if (report.drop_undone) {
      change(signal + " came while dropping the " + odd + ": the rewrite was undone, " + log +
                 " holds every record it held before",
             "stopped by " + signal + ": the drop of " + odd + " undone");
    } else if (report.odd_dropped) {
      change("dropped " + odd + " from " + log + "; they are saved in " + report.odd_saved.path,
             "dropped " + odd + ", saved in " + report.odd_saved.path);
      say(signal + " came once the new log was whole: the rewrite was finished first");
      // The signal cost nothing here, so the status gathered so far stands.
      return status;
    } else {
      say(signal + " came: repair stopped before its next step, with no step half done; run "
          "it again for the rest");
    }
    return kCannotRun;
  }
  if (report.odd_records != 0) {
    // The order matters: without --drop-odd the records are only pointed out, a dry run only says
    // what it would do, and the last two cases tell whether the copy, and with it the drop, came
    // about.
    if (!drop_odd) {
      say(odd + " in " + log + " (see vexarium log): vexarium repair --drop-odd drops them");
      status = kFindings;
    } else if (dry_run) {
      say("would drop " + odd + " from " + log +
          ", keeping a copy of them beside it (see vexarium log)");
      status = kFindings;
    } else if (report.odd_saved.no_name) {
      say("the " + odd + " in " + log +
          " could not be copied aside: the home refused this account a new file beside the "
          "log: nothing dropped; run repair as an account that may add files to the home");
      status = kFindings;
    } else if (report.odd_dropped) {
      change("dropped " + odd + " from " + log + "; they are saved in " + report.odd_saved.path,
             "dropped " + odd + ", saved in " + report.odd_saved.path);
    }
  }
  // Said only when none of the parts above had anything to report, so the status is still 0 here.
  // A backup that was found rules it out even if nothing was said about it.
  if (report.torn_bytes == 0 && report.odd_records == 0 && report.rewrite == RewriteLeft::kNone &&
      !report.backup_found) {
    say(log + ": " + std::to_string(report.records) + " whole records, none odd: nothing to repair");
  }
  return status;
}

// What the sysop is told of a command line that cannot be taken: the tool's own words, never
// the parser's.
int CommandLineRefused(const CLI::ParseError& error) {
  const std::string what = error.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    // The parser's text starts with the option's name and a colon, so "--date: ..." leaves
    // "--date". Without a colon, find gives npos and the whole text stays.
    const std::string option = what.substr(0, what.find(':'));
    PrintError("vexarium: " + option + " needs a value (vexarium --help says which)\n");
  } else if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    PrintError(
        "vexarium: say what to do: vexarium log, check, show or repair (vexarium --help "
        "says more)\n");
  } else {
    PrintError("vexarium: this command line cannot be read (vexarium --help says how)\n");
  }
  return kCannotRun;
}

// Words of a command line no command or option takes.
bool NothingLeftOver(const CLI::App& app) {
  // remaining() of the main command leaves out its subcommands' words, so these are gathered as
  // well. The main command's own words come first, and only the first word is named in the
  // message.
  std::vector<std::string> left = app.remaining();
  for (const CLI::App* sub : app.get_subcommands()) {
    for (const std::string& word : sub->remaining()) left.push_back(word);
  }
  if (left.empty()) return true;
  const std::string& word = left.front();
  PrintError("vexarium: " + word +
             (word.rfind("-", 0) == 0 ? ": no such option here" : ": no such command") +
             " (vexarium --help lists them)\n");
  return false;
}

int Main(int argc, char** argv) {
  CLI::App app{"vexarium: see, check and mend the home of the VEXALIST and VEXAPOST doors",
               "vexarium"};
  app.set_version_flag("--version", kVersion);
  // Zero commands pass the parser on purpose: Main looks for that itself further down, after it
  // has looked for unknown words.
  app.require_subcommand(0, 1);
  // An option after a command is not handed up to the main command. That is why the loop below
  // gives --home to each command as well.
  app.fallthrough(false);
  // Unknown words are collected and not thrown as an error, so that NothingLeftOver can name them.
  app.allow_extras();

  // The home as PCEXPRESS gives it to the doors (DOS or Linux form), for a plain shell.
  std::string home;
  const char* const kHomeHelp =
      "the BBS home, DOS (C:\\PCE, with PCEXPRESS_DRIVE_C) or Linux form: sets PCEXPRESS";
  app.add_option("--home", home, kHomeHelp);

  std::string conference_text;
  std::string date;
  std::string format = "text";
  CLI::App* log = app.add_subcommand("log", "list the upload log's records");
  log->add_option("--conference", conference_text, "only this conference's records (1 to 200)");
  log->add_option("--date", date, "only records of this day: today, yesterday or YYYY-MM-DD");
  log->add_option("--format", format, "text, csv or json");

  std::string events = ".";
  std::string as_user;
  bool every_playpen = false;
  std::vector<std::string> event_lines;
  bool json = false;
  CLI::App* check = app.add_subcommand("check", "check the BBS home as the doors will meet it");
  check->add_option("--events", events,
                    "the directory the bulletin event runs in, holding VEXAPOST.INI (default: "
                    "the current directory)");
  check->add_option("--as-user", as_user,
                    "the account the BBS runs as, a name or a number (default: this one); "
                    "root checks as it");
  check->add_flag("-C", every_playpen,
                  "the bulletins are made with VEXAPOST's -C: look at every playpen\\");
  check->add_option("--event", event_lines,
                    "a bulletin event's command line (VEXAPOST 1 -C ...): its playpen\\ is "
                    "looked at when it gives -C; may be given again");
  check->add_flag("--json", json, "one JSON object, for monitoring");

  std::string show_conference;
  bool plain = false;
  CLI::App* show = app.add_subcommand("show", "show a conference's bulletin as a caller sees it");
  // Not marked as required, so a bare "vexarium show" reaches the question further down.
  show->add_option("conference", show_conference, "the conference, 1 to 200");
  show->add_flag("--plain", plain, "the plain bulletin (.ASC) instead of the ANSI one");

  bool dry_run = false;
  bool drop_odd = false;
  CLI::App* repair = app.add_subcommand("repair", "mend the upload log under its lock");
  repair->add_flag("--dry-run", dry_run, "say what would be done, change nothing");
  repair->add_flag("--drop-odd", drop_odd, "also drop the records vexarium log marks odd");

  for (CLI::App* sub : {log, check, show, repair}) {
    // All the --home options write to the one variable, so the home may stand before or after the
    // command's name.
    sub->add_option("--home", home, kHomeHelp);
    sub->allow_extras();
  }

  try {
    // CLI::Success is itself a ParseError, so its handler must stand first; otherwise --help and
    // --version would be answered as a bad command line.
    app.parse(argc, argv);
  } catch (const CLI::Success& done) {
    return app.exit(done) == 0 ? kFine : kCannotRun;  // --help, --version
  } catch (const CLI::ParseError& error) {
    return CommandLineRefused(error);
  }
  // Before the test for a missing command: a mistyped command leaves the list of commands empty
  // too, and this names the word.
  if (!NothingLeftOver(app)) return kCannotRun;
  if (app.get_subcommands().empty()) {
    PrintError(
        "vexarium: say what to do: vexarium log, check, show or repair (vexarium --help "
        "says more)\n");
    return kCannotRun;
  }
  // Must come before HomeIsSet, HomeDirFromEnvironment and the check, which find the home through
  // the environment. An empty --home leaves PCEXPRESS as it was.
  if (!home.empty()) SetEnvironment("PCEXPRESS", home);

  try {
    // An App is true in a condition when its command was given. At most one was, so the order of
    // these blocks does not matter.
    if (*log) {
      if (!HomeIsSet()) return kCannotRun;
      ListRequest request;
      request.home_dir = HomeDirFromEnvironment();
      if (!conference_text.empty()) {
        const std::optional<int> conference = ConferenceArgument("--conference", conference_text);
        // ConferenceArgument has already printed the reason.
        if (!conference) return kCannotRun;
        request.conference = static_cast<std::int16_t>(*conference);
      }
      if (!date.empty()) {
        const Days days = TodayAndYesterday();
        // The two words become day stamps here, so the request holds a stamp in every case. A
        // typed day must be real: 2026-02-30 is refused.
        if (date == "today") {
          request.date = days.today;
        } else if (date == "yesterday") {
          request.date = days.yesterday;
        } else if (IsCalendarDateStamp(date)) {
          request.date = date;
        } else {
          PrintError("vexarium: --date " + date +
                     ": give today, yesterday or a day as YYYY-MM-DD\n");
          return kCannotRun;
        }
      }
      if (format != "text" && format != "csv" && format != "json") {
        PrintError("vexarium: --format " + format + ": give text, csv or json\n");
        return kCannotRun;
      }
      request.format = format == "csv"    ? ListFormat::kCsv
                       : format == "json" ? ListFormat::kJson
                                          : ListFormat::kText;
      // Colour codes would spoil csv and json for the program reading them, so these get none even
      // on a terminal.
      request.colour = request.format == ListFormat::kText && UseColour();
      return ListLog(request);
    }
    if (*check) {
      // Unlike the other commands, check does not call HomeIsSet: CheckHome runs even when
      // PCEXPRESS is not set.
      CheckRequest request;
      request.events_dir = events;
      request.every_playpen = every_playpen;
      for (const std::string& line : event_lines) {
        const int conference = PlaypenConferenceOfEvent(line);
        // A conference of 0 means the line gives no playpen to look at, so it is left out.
        if (conference != 0) request.playpen_conferences.insert(conference);
      }
      // The account changes only after the command line is fully read and before CheckHome opens
      // its first file.
      if (!as_user.empty() && !BecomeCheckedAccount(as_user)) return kCannotRun;
      return RunCheck(request, json);
    }
    if (*show) {
      if (show_conference.empty()) {
        PrintError("vexarium: show which conference's bulletin? vexarium show N (1 to 200)\n");
        return kCannotRun;
      }
      const std::optional<int> conference = ConferenceArgument("show", show_conference);
      if (!conference) return kCannotRun;
      if (!HomeIsSet()) return kCannotRun;
      return RunShow(*conference, plain);
    }
    // One command is certain by now and the three others have returned, so only repair is left.
    if (!HomeIsSet()) return kCannotRun;
    return RunRepair(dry_run, drop_odd);
  } catch (const RunTimeFailure& failure) {
    // A failure thrown anywhere in a command's work ends here with status 2, so that it is not
    // taken for a finding.
    PrintError(std::string("vexarium: ") + failure.what() + " (DOS error " +
               std::to_string(failure.code()) + ")\n");
    return kCannotRun;
  } catch (const std::bad_alloc&) {
    PrintError("vexarium: out of memory\n");
    return kCannotRun;
  }
}

}  // namespace
}  // namespace vexa::sysop

int main(int argc, char** argv) { return vexa::sysop::Main(argc, argv); }
