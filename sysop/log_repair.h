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

struct RepairReport {
  LogAccess access = LogAccess::kDone;
  RewriteLeft rewrite = RewriteLeft::kNone;  // found (and, unless a dry run, settled)
  std::uint64_t torn_bytes = 0;              // found (and, unless a dry run, cut)
  std::string torn_saved_as;                 // host path of the file holding the cut bytes
  bool torn_not_saved = false;               // no free name for them: nothing was cut
  std::uint64_t records = 0;                 // whole records before any drop
  std::uint64_t odd_records = 0;
  bool odd_dropped = false;
};

// Mends the log under one hold of its lock: settles a rewrite a crash cut short as the doors do,
// cuts a torn tail to whole records (the cut bytes saved first in a new file beside the log,
// VEXALIST.TRN or VEXALIST.T01 to .T99, never over anything), then, with `drop_odd`, rewrites
// the log without its odd records through the log's own rewrite. A dry run takes the lock,
// looks and changes nothing.
RepairReport RepairUploadLog(const RepairRequest& request);

}  // namespace vexa::sysop
