// vexarium's repair of the upload log, through the log's own code (its opens, locks and rewrite).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sysop/log_access.h"

namespace vexa::sysop {

struct RepairRequest {
  std::string home_dir;
  bool dry_run = false;
  bool drop_odd = false;
  // Which records `vexarium log` marks odd.
  std::function<bool(const LoggedRecord&)> odd;
};

// A file beside the log that a repair put bytes in before it took them out of the log.
struct SavedAside {
  std::string path;      // host path; empty when none was made
  bool no_name = false;  // no new file could be made beside the log: nothing was taken out
};

struct RepairReport {
  LogAccess access = LogAccess::kDone;
  RewriteLeft rewrite = RewriteLeft::kNone;  // found (and, unless a dry run, settled)
  // A VEXALIST.BAK beside the log: with the log held, no rewrite is under way, so a run that
  // died left it. Found, and (unless a dry run) removed, or the errno of the refusal (EISDIR,
  // not tried, for a directory).
  bool backup_found = false;
  bool backup_removed = false;
  int backup_refusal = 0;
  std::uint32_t backup_owner = 0;
  // What stands behind the last sound record of a torn log: found (and, unless a dry run, cut).
  std::uint64_t torn_bytes = 0;
  std::uint64_t zero_records = 0;  // all-zero records right before the torn bytes
  SavedAside torn_saved;           // the cut bytes, zero records first
  std::uint64_t records = 0;       // whole records before any drop (after any cut)
  std::uint64_t odd_records = 0;
  bool odd_dropped = false;
  SavedAside odd_saved;  // the dropped records, 26 bytes each, in the log's order
  // A stop signal (SIGTERM, SIGINT, SIGQUIT, SIGHUP) noted during the repair: the steps after
  // it were not taken. The drop under way was undone (the log keeps every record), or, when it
  // came after the new log was whole, finished.
  int stopped_by = 0;
  bool drop_undone = false;
};

// Mends the log under one hold of its lock: settles a rewrite a crash cut short as the doors do,
// removes a leftover VEXALIST.BAK, cuts a torn tail and the all-zero records before it (the cut
// bytes saved first in a new file beside the log, VEXALIST.TRN, .T01 to .T99 or a name with a
// random part, never over anything), then, with `drop_odd`, rewrites the log without its odd
// records through the log's own rewrite, a copy of them saved first beside it the same way
// (VEXALIST.ODD, .O01 to .O99, ...). A stop signal (platform/process.h notes them) ends it at the
// next step, a drop under way undone. A dry run takes the lock, looks and changes nothing.
RepairReport RepairUploadLog(const RepairRequest& request);

}  // namespace vexa::sysop
