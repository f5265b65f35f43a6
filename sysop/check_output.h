// How `vexarium check` prints what it found: lines wrapped to the terminal for the sysop, or one
// JSON document for monitoring.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sysop/home_check.h"

namespace vexa::sysop {

// `text` after `prefix`, broken at blanks into lines of at most `width` columns (a word longer
// than that stands alone); lines after the first start with four blanks. Each line ends in
// "\n". Columns are counted in characters, not bytes.
std::string WrapText(std::string_view prefix, std::string_view text, int width);

// The check's lines as the sysop reads them: "  " before a sound line, "! " before a finding
// (in bold red when `colour`), then the count ("no findings", "1 finding", "N findings").
std::string CheckReport(const std::vector<CheckLine>& lines, int width, bool colour);

// The check's lines as one JSON object: "findings" (each with "file", "fault" and "advice"),
// "notes" (the sound lines) and "finding_count".
std::string CheckReportJson(const std::vector<CheckLine>& lines);

}  // namespace vexa::sysop
