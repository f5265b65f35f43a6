// vexarium, the sysop's tool beside the two doors: lists the upload log, checks the BBS home as
// the doors will meet it, and mends the log. Exit status 0 when all is well, 1 for findings,
// 2 when the command line is wrong or the tool cannot do its work.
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
#include "platform/entry_facts.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "sysop/home_check.h"
#include "sysop/log_access.h"
#include "sysop/log_listing.h"
#include "sysop/log_repair.h"
#include "sysop/output.h"
#include "sysop/record_check.h"

namespace vexa::sysop {
namespace {

constexpr const char* kVersion = "vexarium " VEXARIUM_VERSION;
constexpr int kFine = 0;
constexpr int kFindings = 1;
constexpr int kCannotRun = 2;

bool UseColour() {
  return StandardOutputIsTerminal() && GetEnvironment("NO_COLOR").value_or("").empty();
}

bool HomeIsSet() {
  if (!GetEnvironment("PCEXPRESS").value_or("").empty()) return true;
  PrintError("vexarium: PCEXPRESS is not set: set it to the BBS home, as for the doors\n");
  return false;
}

int RunCheck(const CheckRequest& request) {
  const std::vector<CheckLine> lines = CheckHome(request);
  const bool colour = UseColour();
  std::string out;
  int findings = 0;
  for (const CheckLine& line : lines) {
    if (line.finding) {
      ++findings;
      out += colour ? "\x1b[1;31m! " + line.text + "\x1b[0m\n" : "! " + line.text + "\n";
    } else {
      out += "  " + line.text + "\n";
    }
  }
  out += findings == 0 ? "no findings\n"
                       : std::to_string(findings) + (findings == 1 ? " finding\n" : " findings\n");
  PrintOut(out);
  std::fflush(stdout);
  return findings == 0 ? kFine : kFindings;
}

// Appends a change to the activity log, as the doors' runs are noted there.
void NoteChange(const std::string& outcome) {
  const std::string path = GetEnvironment("PCEXPRESS_LOG").value_or("");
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
  RepairRequest request;
  request.home_dir = HomeDirFromEnvironment();
  request.dry_run = dry_run;
  request.drop_odd = drop_odd;
  request.odd = [](const LoggedRecord& record) {
    return FindOddities(record.bytes, record.date, record.conference).any();
  };
  const std::string log = UploadLogPath(request.home_dir);
  const std::string backup = UploadLogBackupPath(request.home_dir);
  const RepairReport report = RepairUploadLog(request);
  auto say = [](const std::string& line) { PrintOut(line + "\n"); };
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
    std::string cut = std::to_string(report.torn_bytes) + " bytes of a torn record";
    if (report.zero_records != 0) {
      cut += " and the " + std::to_string(report.zero_records) + " all-zero record" +
             (report.zero_records == 1 ? "" : "s") + " before them";
    }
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
  const std::string odd =
      std::to_string(report.odd_records) + " odd record" + (report.odd_records == 1 ? "" : "s");
  if (report.stopped_by != 0) {
    const std::string signal = SignalName(report.stopped_by);
    if (report.drop_undone) {
      change(signal + " came while dropping the " + odd + ": the rewrite was undone, " + log +
                 " holds every record it held before",
             "stopped by " + signal + ": the drop of " + odd + " undone");
    } else if (report.odd_dropped) {
      change("dropped " + odd + " from " + log + "; they are saved in " + report.odd_saved.path,
             "dropped " + odd + ", saved in " + report.odd_saved.path);
      say(signal + " came once the new log was whole: the rewrite was finished first");
      return status;
    } else {
      say(signal + " came: repair stopped before its next step, with no step half done; run "
          "it again for the rest");
    }
    return kCannotRun;
  }
  if (report.odd_records != 0) {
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
  if (report.torn_bytes == 0 && report.odd_records == 0 && report.rewrite == RewriteLeft::kNone &&
      !report.backup_found) {
    say(log + ": " + std::to_string(report.records) + " whole records, none odd: nothing to repair");
  }
  return status;
}

int Main(int argc, char** argv) {
  CLI::App app{"vexarium: see, check and mend the home of the VEXALIST and VEXAPOST doors",
               "vexarium"};
  app.set_version_flag("--version", kVersion);
  app.require_subcommand(1);
  app.fallthrough(false);

  std::optional<int> conference;
  std::string date;
  std::string format = "text";
  CLI::App* log = app.add_subcommand("log", "list the upload log's records");
  log->add_option("--conference", conference, "only this conference's records")
      ->check(CLI::Range(-32768, 32767));
  log->add_option("--date", date, "only records of this day: today, yesterday or YYYY-MM-DD");
  log->add_option("--format", format, "text, csv or json")
      ->check(CLI::IsMember({"text", "csv", "json"}));

  std::string events = ".";
  CLI::App* check = app.add_subcommand("check", "check the BBS home as the doors will meet it");
  check->add_option("--events", events,
                    "the directory the bulletin event runs in, holding VEXAPOST.INI (default: "
                    "the current directory)");

  bool dry_run = false;
  bool drop_odd = false;
  CLI::App* repair = app.add_subcommand("repair", "mend the upload log under its lock");
  repair->add_flag("--dry-run", dry_run, "say what would be done, change nothing");
  repair->add_flag("--drop-odd", drop_odd, "also drop the records vexarium log marks odd");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? kFine : kCannotRun;
  }

  try {
    if (*log) {
      if (!HomeIsSet()) return kCannotRun;
      ListRequest request;
      request.home_dir = HomeDirFromEnvironment();
      if (conference) request.conference = static_cast<std::int16_t>(*conference);
      if (!date.empty()) {
        const Days days = TodayAndYesterday();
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
      request.format = format == "csv"    ? ListFormat::kCsv
                       : format == "json" ? ListFormat::kJson
                                          : ListFormat::kText;
      request.colour = request.format == ListFormat::kText && UseColour();
      return ListLog(request);
    }
    if (*check) {
      CheckRequest request;
      request.events_dir = events;
      return RunCheck(request);
    }
    if (!HomeIsSet()) return kCannotRun;
    return RunRepair(dry_run, drop_odd);
  } catch (const RunTimeFailure& failure) {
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
