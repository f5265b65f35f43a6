// A bulletin as the sysop's terminal shows it: code page 437 in UTF-8, colours passed through,
// whatever else DOS's text or an escape sequence holds left out; the same in any split.
#include "sysop/bulletin_show.h"

#include <gtest/gtest.h>

namespace vexa::sysop {
namespace {

std::string Show(std::string_view bytes, bool colours, std::size_t piece = 0) {
  BulletinToTerminal terminal(colours);
  std::string out;
  if (piece == 0) piece = bytes.size() + 1;
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    out += terminal.Feed(bytes.substr(at, piece));
  return out + terminal.Finish();
}

TEST(BulletinToTerminalTest, EachByteAsTheCallerSeesIt) {
  const struct {
    std::string bytes;
    std::string colours;  // shown with colours
    std::string plain;    // shown without
  } cases[] = {
      {"\x1b[0m\r\n\x1b[1;33mDOOM    .ZIP\x1b[0m\r\n\r\n",
       "\x1b[0m\n\x1b[1;33mDOOM    .ZIP\x1b[0m\n\n\x1b[0m", "\nDOOM    .ZIP\n\n"},
      {"\xc9\xcd\xbb \x84 \x01", "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 \xc3\xa4 \xe2\x98\xba",
       "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 \xc3\xa4 \xe2\x98\xba"},
      {"a\rb\nc\r", "a\nb\nc\n", "a\nb\nc\n"},         // CR, LF alone
      {"a\x1b[2Jb\x1b[10;1Hc\x1bZd", "abcd", "abcd"},  // no cursor moves, no bare ESC
      {"shown\x1a"
       "after Ctrl-Z",
       "shown", "shown"},                                 // DOS's end of text
      {"\x1b[" + std::string(40, '1') + "mx", "x", "x"},  // a run-on sequence is dropped
      {"a\x1b[1\r\nb", "a\nb", "a\nb"},                   // a line end ends a sequence
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {0, 1, 2, 3}) {
      SCOPED_TRACE(c.bytes + " in pieces of " + std::to_string(piece));
      EXPECT_EQ(Show(c.bytes, true, piece), c.colours);
      EXPECT_EQ(Show(c.bytes, false, piece), c.plain);
    }
  }
}

}  // namespace
}  // namespace vexa::sysop
