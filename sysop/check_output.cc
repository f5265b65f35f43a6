/*
 * Turns the lines of a check into text for a terminal or into JSON. CheckReport sends each line
 * through WrapText, colours the findings afterwards and closes with their count. CheckReportJson
 * does no wrapping and sorts the same lines into two arrays.
 */
#include "sysop/check_output.h"

#include <nlohmann/json.hpp>

namespace vexa::sysop {
namespace {

// Characters, not bytes: a UTF-8 continuation byte takes no column.
int Columns(std::string_view text) {
  int n = 0;
  for (const unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string WrapText(std::string_view prefix, std::string_view text, int width) {
  constexpr std::string_view kIndent = "    ";
  std::string out(prefix);
  int column = Columns(prefix);
  // The prefix does not count as a word, so the first word follows it directly, however long it
  // is.
  bool line_empty = true;
  while (!text.empty()) {
    const std::size_t blank = text.find(' ');
    const std::string_view word = text.substr(0, blank);
    text.remove_prefix(blank == std::string_view::npos ? text.size() : blank + 1);
    const int needed = Columns(word) + (line_empty ? 0 : 1);
    // The joining blank counts too: at column 6 a four-letter word needs 5, which fits a width of
    // 11 but not of 10. On a break the new line takes the place of that blank.
    if (!line_empty && column + needed > width) {
      out += "\n";
      out += kIndent;
      column = static_cast<int>(kIndent.size());
      line_empty = true;
    }
    if (!line_empty) out += ' ', ++column;
    out += word;
    column += Columns(word);
    line_empty = false;
  }
  return out + "\n";
}

std::string CheckReport(const std::vector<CheckLine>& lines, int width, bool colour) {
  std::string out;
  int findings = 0;
  for (const CheckLine& line : lines) {
    if (!line.finding) {
      out += WrapText("  ", line.text, width);
      continue;
    }
    ++findings;
    // Wrapped before it is coloured, so that the escape sequences take up no columns.
    const std::string wrapped = WrapText("! ", line.Text(), width);
    if (!colour) {
      out += wrapped;
      continue;
    }
    // Each line coloured on its own, so that a pager that shows part of it keeps the colour.
    std::size_t start = 0;
    while (start < wrapped.size()) {
      // A line end is found each time, because WrapText ends its result with one.
      const std::size_t end = wrapped.find('\n', start);
      out += "\x1b[1;31m" + wrapped.substr(start, end - start) + "\x1b[0m\n";
      start = end + 1;
    }
  }
  out += findings == 0 ? "no findings\n"
                       : std::to_string(findings) + (findings == 1 ? " finding\n" : " findings\n");
  return out;
}

std::string CheckReportJson(const std::vector<CheckLine>& lines) {
  // The ordered type keeps the keys in the order they are added here.
  nlohmann::ordered_json findings = nlohmann::ordered_json::array();
  nlohmann::ordered_json notes = nlohmann::ordered_json::array();
  for (const CheckLine& line : lines) {
    if (line.finding) {
      findings.push_back({{"file", line.file}, {"fault", line.fault}, {"advice", line.advice}});
    } else {
      notes.push_back(line.text);
    }
  }
  nlohmann::ordered_json report = {
      {"findings", findings}, {"notes", notes}, {"finding_count", findings.size()}};
  // Paths and names may hold any byte: replaced, never a throw.
  return report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace vexa::sysop
