// What `vexarium check` prints: findings wrapped to the width with nothing lost, and the JSON a
// monitor reads.
#include "sysop/check_output.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

namespace vexa::sysop {
namespace {

// The lines joined back as a reader of the wrapped text would.
std::string Rejoined(const std::string& wrapped, std::size_t prefix) {
  // The first line loses its prefix; each later one loses the four blanks of the indent and gets
  // back the single blank that the break replaced. The result equals the original text only if no
  // word was lost, cut or moved.
  std::istringstream in(wrapped);
  std::string joined;
  for (std::string line; std::getline(in, line);) {
    joined += joined.empty() ? line.substr(prefix) : " " + line.substr(4);
  }
  return joined;
}

int Widest(const std::string& wrapped) {
  std::istringstream in(wrapped);
  int widest = 0;
  for (std::string line; std::getline(in, line);) {
    int columns = 0;
    // Counts each byte that is not a UTF-8 continuation byte, so a box-drawing character of three
    // bytes is one column.
    for (unsigned char c : line) columns += (c & 0xC0) != 0x80;
    widest = std::max(widest, columns);
  }
  return widest;
}

TEST(WrapTextTest, EveryLineFitsAndTheWordsComeBackWhole) {
  // This path is 114 characters long, more than the widest width tried below.
  const std::string long_path = "/srv/bbs/c/" + std::string(90, 'p') + "/VEXALIST.DAT";
  const std::vector<std::string> texts = {
      "short",
      "the upload directory C:\\UPLOAD\\ of conference 1 (/srv/bbs/c/UPLOAD/) cannot be read by "
      "account bbs (owner root, group root, mode 0700): every upload of it is listed as missing",
      "a word longer than the line " + long_path + " stands alone on its line",
      "box \xe2\x94\x80\xe2\x94\x80 drawing counts one column a character, not three bytes",
  };
  for (const int width : {20, 40, 80}) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::to_string(width) + ": " + text);
      const std::string wrapped = WrapText("! ", text, width);
      EXPECT_EQ(Rejoined(wrapped, 2), text);
      std::size_t longest_word = 0;
      std::istringstream words(text);
      for (std::string word; words >> word;) longest_word = std::max(longest_word, word.size());
      // A word that cannot fit makes its line too wide by design, so the width is checked only
      // where the longest word fits after the indent of 4. The upload text has a word of 20
      // characters: 24 is too much for width 20, but is checked at 40 and 80. Sizes are in bytes,
      // which can only overstate the columns.
      if (longest_word + 4 <= static_cast<std::size_t>(width)) EXPECT_LE(Widest(wrapped), width);
      EXPECT_EQ(wrapped.back(), '\n');
    }
  }
  // The exact limit: the prefix and "aaaa" take 6 columns, " bbbb" brings them to 11, which still
  // fits, and " cccc" would make 16.
  EXPECT_EQ(WrapText("  ", "aaaa bbbb cccc", 11), "  aaaa bbbb\n    cccc\n");
}

TEST(CheckReportTest, CountsFindingsAndGivesEachItsFileFaultAndAdvice) {
  std::vector<CheckLine> lines(3);
  lines[0].text = "home C:\\PCE\\ is /srv/bbs/c/PCE/";
  lines[1] = {true, "/srv/bbs/c/PCE/VEXALIST.DAT", "VEXALIST.DAT is torn", "run vexarium repair",
              ""};
  lines[2] = {true, "", "the clock is off", "run NTP", ""};
  // A finding prints its fault and advice joined by "; ". Its file does not appear on its own
  // here, only in the JSON.
  EXPECT_EQ(CheckReport(lines, 80, false),
            "  home C:\\PCE\\ is /srv/bbs/c/PCE/\n"
            "! VEXALIST.DAT is torn; run vexarium repair\n"
            "! the clock is off; run NTP\n"
            "2 findings\n");
  EXPECT_EQ(CheckReport({lines[0]}, 80, false),
            "  home C:\\PCE\\ is /srv/bbs/c/PCE/\nno findings\n");
  // The colour covers the "! " as well and is reset before the line end; the sound line stays
  // plain.
  EXPECT_EQ(CheckReport({lines[0], lines[2]}, 80, true),
            "  home C:\\PCE\\ is /srv/bbs/c/PCE/\n\x1b[1;31m! the clock is off; run NTP\x1b[0m\n"
            "1 finding\n");

  const nlohmann::json json = nlohmann::json::parse(CheckReportJson(lines));
  EXPECT_EQ(json["finding_count"], 2);
  ASSERT_EQ(json["findings"].size(), 2u);
  EXPECT_EQ(json["findings"][0]["file"], "/srv/bbs/c/PCE/VEXALIST.DAT");
  EXPECT_EQ(json["findings"][0]["fault"], "VEXALIST.DAT is torn");
  EXPECT_EQ(json["findings"][0]["advice"], "run vexarium repair");
  EXPECT_EQ(json["notes"], nlohmann::json::array({"home C:\\PCE\\ is /srv/bbs/c/PCE/"}));
  // A path of any bytes still gives a document a monitor can parse.
  lines[1].file = "/srv/bbs/\xff\x80/VEXALIST.DAT";
  // The bytes FF and 80 are not valid UTF-8 here, and dump would throw on them under its default
  // strict handler.
  EXPECT_NO_THROW(nlohmann::json::parse(CheckReportJson(lines)));
}

}  // namespace
}  // namespace vexa::sysop
