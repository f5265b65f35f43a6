/*
 * Writes bytes into Screen and compares the cells, attributes, cursor and counters it then holds
 * with results worked out by hand. The renderer tests go on to check what reaches a descriptor: a
 * temporary file read back by path, a pipe, or a replaced write call that delivers in small
 * pieces. Terminal output is also played into FakeTerminal, a small grid with its own cursor and
 * scrollback, which is then matched cell by cell against the model. Screen counts rows and columns
 * from 1 and FakeTerminal from 0, so comparisons between the two subtract one.
 */
#include "platform/screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/system_calls.h"
#include "platform/testing/scoped_system_calls.h"
#include "platform/testing/scoped_temp_dir.h"

namespace vexa {
namespace {

// Every cell of the screen as "character attribute" pairs, for whole-screen comparisons.
std::vector<std::pair<unsigned char, int>> Cells(const Screen& screen) {
  // The order is row by row, left to right. EraseSequences builds its expected vector with the
  // same loops, so the two must change together.
  std::vector<std::pair<unsigned char, int>> cells;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      cells.emplace_back(screen.At(row, column).character, screen.At(row, column).attribute);
    }
  }
  return cells;
}

// Only trailing blanks (byte 32) go; leading ones stay, so a test can still see the column where
// text starts. A cell holding byte 0 is not a blank here and stops the trimming.
std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Looks at characters only, so a screen cleared in a colour still counts as blank; tests that care
// about the colour check attributes separately.
bool ScreenIsBlank(const Screen& screen) {
  for (int row = 1; row <= kScreenRows; ++row) {
    if (!Trimmed(screen.RowText(row)).empty()) return false;
  }
  return true;
}

TEST(Cp437ToUtf8Test, BoxDrawingAndControlGlyphs) {
  EXPECT_EQ(Cp437ToUtf8(179), "│");
  EXPECT_EQ(Cp437ToUtf8(191), "┐");
  EXPECT_EQ(Cp437ToUtf8(192), "└");
  EXPECT_EQ(Cp437ToUtf8(196), "─");
  EXPECT_EQ(Cp437ToUtf8(217), "┘");
  EXPECT_EQ(Cp437ToUtf8(218), "┌");
  EXPECT_EQ(Cp437ToUtf8(0), " ");
  EXPECT_EQ(Cp437ToUtf8(1), "☺");
  EXPECT_EQ(Cp437ToUtf8(27), "←");
  EXPECT_EQ(Cp437ToUtf8(127), "⌂");
  EXPECT_EQ(Cp437ToUtf8(128), "Ç");
  EXPECT_EQ(Cp437ToUtf8(225), "ß");
  // Byte 255 is the no-break space, not the plain space of byte 32; the next test needs the two to
  // differ.
  EXPECT_EQ(Cp437ToUtf8(255), "\u00A0");
  EXPECT_EQ(Cp437ToUtf8('A'), "A");
}

// A slip in the table shows as a repeated glyph or a malformed sequence.
TEST(Cp437ToUtf8Test, EveryByteIsOneDistinctCodePoint) {
  // The set compares the bytes the views point at, not their addresses. It keeps views rather than
  // copies, so the glyph text must outlive the loop. Byte 0 is left out because it gives the same
  // blank as byte 32 and would count as a repeat.
  std::set<std::string_view> seen;
  for (int c = 1; c < 256; ++c) {
    std::string_view glyph = Cp437ToUtf8(static_cast<unsigned char>(c));
    ASSERT_FALSE(glyph.empty()) << c;
    unsigned char lead = static_cast<unsigned char>(glyph[0]);
    // The lead byte of a UTF-8 sequence tells its length: "─" is e2 94 80, and e2 lies between e0
    // and f0, so 3 bytes are expected. The bytes after the lead must then each have the top bits
    // 10.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    EXPECT_EQ(glyph.size(), length) << c;
    for (std::size_t i = 1; i < glyph.size(); ++i) {
      EXPECT_EQ(static_cast<unsigned char>(glyph[i]) & 0xc0, 0x80) << c;
    }
    EXPECT_TRUE(seen.insert(glyph).second) << "repeated glyph for " << c;
    if (c >= 32 && c < 127) {
      EXPECT_EQ(glyph, std::string(1, static_cast<char>(c)));
    }
  }
}

// One input with the 1-based cursor position expected after it.
struct CursorCase {
  const char* input;
  int row;
  int column;
};

// Each case starts from row 10, column 20 of a blank screen, and none may write a cell.
TEST(ScreenTest, CursorMovesArePositionedAndClamped) {
  // A count that is left out or 0 moves by one, and moves stop at the screen's edges. The count
  // 99999999999 does not fit a 32-bit int, so the parser has to limit it while reading digits.
  // With seven parameters the first two still position the cursor. From column 20 a tab goes to
  // 25, the next of 9, 17, 25; from 76 it stops at 80, since the next stop would be 81. Unknown
  // commands such as Z and p must be swallowed whole, without leaving their letters on the screen.
  const CursorCase cases[] = {
      {"\x1b[A", 9, 20},
      {"\x1b[3A", 7, 20},
      {"\x1b[0A", 9, 20},
      {"\x1b[99A", 1, 20},
      {"\x1b[B", 11, 20},
      {"\x1b[99B", 25, 20},
      {"\x1b[5C", 10, 25},
      {"\x1b[99C", 10, 80},
      {"\x1b[D", 10, 19},
      {"\x1b[99D", 10, 1},
      {"\x1b[99999999999D", 10, 1},
      {"\x1b[H", 1, 1},
      {"\x1b[5H", 5, 1},
      {"\x1b[;7H", 1, 7},
      {"\x1b[3;4H", 3, 4},
      {"\x1b[3;4f", 3, 4},
      {"\x1b[0;0f", 1, 1},
      {"\x1b[30;90H", 25, 80},
      {"\x1b[2;3;4;5;6;7;8H", 2, 3},
      {"\x1b[s\x1b[1;1H\x1b[u", 10, 20},
      {"\x1b[s\x1b[5B\x1b[s\x1b[H\x1b[u", 15, 20},
      {"\x1b[5Z", 10, 20},
      {"\x1b[=3h\x1b[?25l\x1b[2;8p", 10, 20},
      {"\r", 10, 1},
      {"\b", 10, 19},
      {"\x1b[1;1H\b", 1, 1},
      {"\t", 10, 25},
      {"\x1b[1;9H\t", 1, 17},
      {"\x1b[1;76H\t", 1, 80},
      {"\x1b[1;80H\t", 1, 80},
      {"\n", 11, 20},
  };
  for (const CursorCase& c : cases) {
    // A new screen for each case keeps a saved cursor or a half-read sequence from reaching the
    // next one.
    Screen screen;
    screen.SetCursor(10, 20);
    screen.Write(c.input);
    EXPECT_EQ(screen.cursor_row(), c.row) << c.input;
    EXPECT_EQ(screen.cursor_column(), c.column) << c.input;
    EXPECT_TRUE(ScreenIsBlank(screen)) << c.input;
  }
}

TEST(ScreenTest, SetCursorIsClamped) {
  Screen screen;
  screen.SetCursor(0, 0);
  EXPECT_EQ(screen.cursor_row(), 1);
  EXPECT_EQ(screen.cursor_column(), 1);
  screen.SetCursor(26, 81);
  EXPECT_EQ(screen.cursor_row(), 25);
  EXPECT_EQ(screen.cursor_column(), 80);
}

// One input with the attribute byte expected after it, blink in bit 7, background in bits 4 to 6,
// bright in bit 3.
struct ColourCase {
  const char* input;
  std::uint8_t attribute;
};

TEST(ScreenTest, ColourSequencesGiveThePcAttribute) {
  // SGR and the PC number colours differently: red is 1 in SGR and 4 on the PC, blue the reverse,
  // so 31 gives 0x04 and 34 gives 0x01. The last case runs from 0 to 0x07, 1 to 0x0f, 33 to 0x0e,
  // 44 to 0x1e and 5 to 0x9e; its sixth parameter is beyond the five that are kept.
  const ColourCase cases[] = {
      {"", 0x07},
      {"\x1b[1;8m", 0x08},
      {"\x1b[0;1m", 0x0f},
      {"\x1b[0;37;40m", 0x07},
      {"\x1b[5m", 0x87},
      {"\x1b[30m", 0x00},
      {"\x1b[31m", 0x04},
      {"\x1b[32m", 0x02},
      {"\x1b[33m", 0x06},
      {"\x1b[34m", 0x01},
      {"\x1b[35m", 0x05},
      {"\x1b[36m", 0x03},
      {"\x1b[37m", 0x07},
      {"\x1b[40m", 0x07},
      {"\x1b[41m", 0x47},
      {"\x1b[42m", 0x27},
      {"\x1b[43m", 0x67},
      {"\x1b[44m", 0x17},
      {"\x1b[45m", 0x57},
      {"\x1b[46m", 0x37},
      {"\x1b[47m", 0x77},
      {"\x1b[8m", 0x00},
      {"\x1b[0;1;34m", 0x09},
      {"\x1b[0;1;33m", 0x0e},
      {"\x1b[5;34m", 0x81},
      {"\x1b[1;31m\x1b[32m", 0x0a},          // bright stays across a later colour
      {"\x1b[1;31m\x1b[8m", 0x08},           // and across 8
      {"\x1b[1;5;36;41m\x1b[0m", 0x07},      // 0 drops bright and blink
      {"\x1b[1;5;36;41m\x1b[m", 0x07},       // so does an empty list
      {"\x1b[1;44m\x1b[;33m", 0x06},         // an empty field counts as 0
      {"\x1b[44m\x1b[7;4;22;39;49m", 0x17},  // unknown parameters change nothing
      {"\x1b[1;2;3;4;5;31m", 0x8f},          // a sixth parameter is dropped
      {"\x1b[0;1;33;44;5;99m", 0x9e},
  };
  for (const ColourCase& c : cases) {
    Screen screen;
    // The X after the sequence shows that the parser is back in plain text and that a written cell
    // takes the new attribute. It must land in column 1, so the sequence itself may not have moved
    // the cursor or written anything.
    screen.Write(std::string(c.input) + "X");
    EXPECT_EQ(screen.attribute(), c.attribute) << c.input;
    EXPECT_EQ(screen.At(1, 1).character, 'X') << c.input;
    EXPECT_EQ(screen.At(1, 1).attribute, c.attribute) << c.input;
    EXPECT_EQ(screen.cursor_column(), 2) << c.input;
  }
}

// Erased cells run from (first_row, first_column) to (last_row, last_column) in reading order.
struct EraseCase {
  // A first_row of 0 means that nothing is erased, as for the unknown form "\x1b[3K".
  const char* input;
  int first_row, first_column, last_row, last_column;
  int row, column;  // the cursor afterwards
};

// The screen is filled row by row with 'A', 'B', ..., the cursor put at row 3 column 5 and the
// attribute set to 0x1f; erased cells become blanks in that attribute and nothing else changes.
TEST(ScreenTest, EraseSequences) {
  const EraseCase cases[] = {
      {"\x1b[K", 3, 5, 3, 80, 3, 5},
      {"\x1b[0K", 3, 5, 3, 80, 3, 5},
      {"\x1b[1K", 3, 1, 3, 5, 3, 5},
      {"\x1b[2K", 3, 1, 3, 80, 3, 5},
      {"\x1b[3K", 0, 0, 0, 0, 3, 5},
      {"\x1b[J", 3, 5, 25, 80, 3, 5},
      {"\x1b[1J", 1, 1, 3, 5, 3, 5},
      {"\x1b[2J", 1, 1, 25, 80, 1, 1},
      {"\f", 1, 1, 25, 80, 1, 1},
      {"\x1b[H\x1b[J", 1, 1, 25, 80, 1, 1},
      {"\x1b[25;80H\x1b[1J", 1, 1, 25, 80, 25, 80},
  };
  for (const EraseCase& c : cases) {
    Screen screen;
    screen.Write("\x1b[=7l");  // no wrap, so filling row 25 does not scroll
    for (int row = 1; row <= kScreenRows; ++row) {
      screen.SetCursor(row, 1);
      // The letters are written before SetAttribute below, so they carry the default 0x07; that is
      // the attribute expected in cells that were not erased.
      screen.Write(std::string(kScreenColumns, static_cast<char>('A' + row - 1)));
    }
    screen.SetCursor(3, 5);
    screen.SetAttribute(0x1f);
    screen.Write(c.input);

    std::vector<std::pair<unsigned char, int>> expected;
    for (int row = 1; row <= kScreenRows; ++row) {
      for (int column = 1; column <= kScreenColumns; ++column) {
        // Pairs compare by row first and by column only within equal rows, which is reading order.
        // For an erase from (1, 1) to (3, 5), cell (2, 80) is inside because its row is below 3,
        // while (3, 6) is outside.
        std::pair<int, int> at{row, column};
        bool erased = c.first_row > 0 && at >= std::pair{c.first_row, c.first_column} &&
                      at <= std::pair{c.last_row, c.last_column};
        expected.emplace_back(erased ? ' ' : 'A' + row - 1, erased ? 0x1f : 0x07);
      }
    }
    EXPECT_EQ(Cells(screen), expected) << c.input;
    // "\x1b[2J" and form feed send the cursor home. The J forms that reach from or to the cursor
    // leave it in place, even when they happen to cover the whole screen, as from (25, 80).
    EXPECT_EQ(screen.cursor_row(), c.row) << c.input;
    EXPECT_EQ(screen.cursor_column(), c.column) << c.input;
  }
}

TEST(ScreenTest, LineFeedOnTheLastRowScrollsAndKeepsTheRow) {
  Screen screen;
  for (int line = 1; line <= 25; ++line) screen.Write("line " + std::to_string(line) + "\r\n");
  EXPECT_EQ(screen.cursor_row(), 25);
  EXPECT_EQ(screen.cursor_column(), 1);
  EXPECT_EQ(Trimmed(screen.RowText(1)), "line 2");
  EXPECT_EQ(Trimmed(screen.RowText(24)), "line 25");
  EXPECT_EQ(Trimmed(screen.RowText(25)), "");

  // LF alone keeps the column; the new bottom row takes the current attribute.
  screen.Write("\x1b[44mabc\n");
  EXPECT_EQ(screen.cursor_row(), 25);
  EXPECT_EQ(screen.cursor_column(), 4);
  EXPECT_EQ(Trimmed(screen.RowText(24)), "abc");
  EXPECT_EQ(Trimmed(screen.RowText(1)), "line 3");
  EXPECT_EQ(screen.At(25, 1).attribute, 0x17);
  EXPECT_EQ(screen.At(25, 80).attribute, 0x17);
  EXPECT_EQ(screen.At(23, 80).attribute, 0x07);
}

TEST(ScreenTest, WritingColumn80Wraps) {
  Screen screen;
  screen.SetCursor(1, 79);
  // The b fills column 80 of row 1, so c starts row 2.
  screen.Write("abc");
  EXPECT_EQ(screen.At(1, 79).character, 'a');
  EXPECT_EQ(screen.At(1, 80).character, 'b');
  EXPECT_EQ(screen.At(2, 1).character, 'c');
  EXPECT_EQ(screen.cursor_row(), 2);
  EXPECT_EQ(screen.cursor_column(), 2);

  // A full row leaves the cursor at the start of the next, as on the PC.
  screen.SetCursor(5, 1);
  screen.Write(std::string(80, 'x'));
  EXPECT_EQ(screen.cursor_row(), 6);
  EXPECT_EQ(screen.cursor_column(), 1);

  // At the bottom the wrap scrolls.
  screen.SetCursor(25, 80);
  screen.Write("yz");
  // The wrap follows the write of column 80 directly, so y is already scrolled up to row 24 when z
  // is written. The same scroll moves the row of x from 5 to 4, checked below.
  EXPECT_EQ(screen.At(24, 80).character, 'y');
  EXPECT_EQ(screen.At(25, 1).character, 'z');
  EXPECT_EQ(Trimmed(screen.RowText(4)), std::string(80, 'x'));
  EXPECT_EQ(screen.cursor_row(), 25);
  EXPECT_EQ(screen.cursor_column(), 2);
}

TEST(ScreenTest, WrapCanBeSwitchedOff) {
  Screen screen;
  screen.Write("\x1b[=7l\x1b[1;79Habc");
  // Without wrap the cursor stays at column 80 after b, so c overwrites it and the row ends in
  // "ac".
  EXPECT_EQ(Trimmed(screen.RowText(1)), std::string(78, ' ') + "ac");
  EXPECT_EQ(screen.cursor_row(), 1);
  EXPECT_EQ(screen.cursor_column(), 80);
  // Switching wrap on again does not move the cursor: d still goes to column 80, and only then
  // does the cursor go to the next row.
  screen.Write("\x1b[=7hd");
  EXPECT_EQ(screen.At(1, 80).character, 'd');
  EXPECT_EQ(screen.cursor_row(), 2);
  EXPECT_EQ(screen.cursor_column(), 1);
}

// The same bytes cut at every point into two writes give the same screen.
TEST(ScreenTest, SequenceSplitAcrossWritesContinues) {
  // X gets 0x0c from bright and red. After Y at (5, 10), the second colour sequence adds
  // background 1 and blink, giving 0x9c for Z at (5, 11). The cursor is then at column 12, and two
  // rows up puts W at (3, 12). The wrap switch is included so that its "=" is also cut off from
  // its number in some round.
  const std::string bytes = "\x1b[1;31mX\x1b[5;10HY\x1b[=7l\x1b[44;5mZ\x1b[2AW";
  Screen whole;
  whole.Write(bytes);
  EXPECT_EQ(whole.At(1, 1).attribute, 0x0c);
  EXPECT_EQ(whole.At(5, 10).character, 'Y');
  EXPECT_EQ(whole.At(5, 11).attribute, 0x9c);
  EXPECT_EQ(whole.At(3, 12).character, 'W');
  // Both ends are included, so one of the two writes is empty at cut 0 and at the full length; an
  // empty write must change nothing.
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    Screen screen;
    screen.Write(bytes.substr(0, cut));
    screen.Write(bytes.substr(cut));
    EXPECT_EQ(Cells(screen), Cells(whole)) << "cut at " << cut;
    EXPECT_EQ(screen.cursor_row(), whole.cursor_row()) << "cut at " << cut;
    EXPECT_EQ(screen.cursor_column(), whole.cursor_column()) << "cut at " << cut;
  }
}

TEST(ScreenTest, ControlBytesAreWrittenAsGlyphs) {
  Screen screen;
  // The explicit length keeps the zero byte from ending the string. The literal is split before A
  // because a hex escape takes every hex digit that follows, and A is one. An ESC that is not
  // followed by "[" is written as a glyph, and so is the byte after it.
  screen.Write(
      std::string("\x01\x00\x1f\x7f\x1b"
                  "A\xc4",
                  7));
  const unsigned char expected[] = {0x01, 0x00, 0x1f, 0x7f, 0x1b, 'A', 0xc4};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(screen.At(1, i + 1).character, expected[i]) << i;
  EXPECT_EQ(screen.cursor_column(), 8);
}

// A sequence broken by a byte that cannot be in it is dropped, and the byte still counts.
TEST(ScreenTest, BrokenSequenceLetsTheLineEndThrough) {
  Screen screen;
  // The CR breaks the first sequence and still returns the cursor, then LF goes to row 2. The
  // digits 12 are dropped and not shown, so row 1 stays empty. After X, the second ESC breaks the
  // sequence "3" and begins a new one, so Y is red.
  screen.Write("\x1b[12\r\nX\x1b[3\x1b[31mY");
  EXPECT_EQ(screen.At(2, 1).character, 'X');
  EXPECT_EQ(screen.At(2, 2).character, 'Y');
  EXPECT_EQ(screen.At(2, 2).attribute, 0x04);
  EXPECT_EQ(Trimmed(screen.RowText(1)), "");
}

TEST(ScreenTest, BellCountsAndWritesNoCell) {
  Screen screen;
  screen.Write("a\ab\a");
  EXPECT_EQ(screen.bell_count(), 2);
  EXPECT_EQ(Trimmed(screen.RowText(1)), "ab");
}

TEST(ScreenTest, FormFeedClearsInTheCurrentAttribute) {
  Screen screen;
  screen.Write("text\r\nmore\x1b[44m\f");
  EXPECT_TRUE(ScreenIsBlank(screen));
  EXPECT_EQ(screen.cursor_row(), 1);
  EXPECT_EQ(screen.cursor_column(), 1);
  EXPECT_EQ(screen.At(1, 1).attribute, 0x17);
  EXPECT_EQ(screen.At(25, 80).attribute, 0x17);

  // Puts a character back on the screen, so that Clear has something to remove.
  screen.Write("x");
  screen.SetAttribute(0x4f);
  screen.Clear();
  EXPECT_TRUE(ScreenIsBlank(screen));
  EXPECT_EQ(screen.At(13, 40).attribute, 0x4f);
}

TEST(ScreenTest, TextModeSequences) {
  Screen screen;
  EXPECT_EQ(screen.text_mode(), 3);
  // The number after "=" becomes the mode. Further down, "\x1b[3l" sets mode 3, which shows that
  // the l form and a sequence without "=" select a mode as well, while ?25, a missing number and 7
  // do not.
  screen.Write("\x1b[=1h");
  EXPECT_EQ(screen.text_mode(), 1);
  screen.Write("\x1b[?25l\x1b[=h\x1b[=7l");  // not video modes
  EXPECT_EQ(screen.text_mode(), 1);
  screen.Write("\x1b[3l");
  EXPECT_EQ(screen.text_mode(), 3);
  // The value needs more than 8 bits, so the mode must not be kept in a byte.
  screen.SetTextMode(0x103);
  EXPECT_EQ(screen.text_mode(), 0x103);
}

// How the door's title box uses the model: write lines, go back to a noted place, write there.
TEST(ScreenTest, BannerShapedOverwrite) {
  Screen screen;
  // This line has 79 characters, one short of the row, so CR LF goes down one row. A line of 80
  // would wrap first, and CR LF would then skip a row.
  screen.Write("\xda" + std::string(77, '\xc4') + "\xbf\r\n");
  screen.Write("\xb3 ");
  int noted_row = screen.cursor_row();
  int noted_column = screen.cursor_column();
  screen.Write(std::string(75, ' ') + "\xb3\r\n");
  screen.Write("\xc0" + std::string(77, '\xc4') + "\xd9\r\n");
  screen.SetCursor(noted_row, noted_column);
  // Title takes columns 3 to 7 of row 2 in bright white. Column 8 belongs to the blanks written
  // earlier and keeps 0x07, which is checked below.
  screen.Write("\x1b[0;1mTitle");
  EXPECT_EQ(noted_row, 2);
  EXPECT_EQ(noted_column, 3);
  EXPECT_EQ(screen.RowText(2), "\xb3 Title" + std::string(70, ' ') + "\xb3  ");
  EXPECT_EQ(screen.At(2, 3).attribute, 0x0f);
  EXPECT_EQ(screen.At(2, 8).attribute, 0x07);
  EXPECT_EQ(screen.RowText(1)[0], '\xda');
  EXPECT_EQ(screen.RowText(3)[78], '\xd9');
}

// Drawn from the last row, four lines of box scroll the screen so that the box's third line,
// noted on row 25, ends on row 23.
TEST(ScreenTest, FourLinesFromTheLastRowLeaveTheThirdOnRow23) {
  Screen screen;
  screen.SetCursor(25, 1);
  // Each line is written on row 25 and scrolled up by its own line feed, then once more for every
  // line after it. "three" gets two such moves and ends on row 23.
  for (const char* line : {"one", "two", "three", "four"}) {
    screen.Write(std::string(line) + "\r\n");
  }
  EXPECT_EQ(Trimmed(screen.RowText(23)), "three");
  EXPECT_EQ(Trimmed(screen.RowText(24)), "four");
  EXPECT_EQ(screen.cursor_row(), 25);
}

// Renderers write to a file in a fresh temporary directory, read back after Finish.
class RendererTest : public ::testing::Test {
 protected:
  // The file is opened empty, and a failed open ends the test here; fd_ is then -1 and TearDown
  // closes nothing.
  void SetUp() override {
    path_ = directory_ + "/out";
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // Opens the file by path each time, so reading does not move the offset at which fd_ writes, and
  // a test can look at the output between two writes. The result is everything since the last
  // truncation, not just what is new. A file that cannot be opened gives empty text.
  std::string Output() const {
    std::string text;
    FILE* file = std::fopen(path_.c_str(), "rb");
    if (file == nullptr) return text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return text;
  }
  // The plain text shown for `bytes` written in one call.
  std::string Plain(std::string_view bytes) {
    // The file is not emptied first, so a second call in one test would also return the text of
    // the first.
    Screen screen;
    screen.SetRenderer(MakePlainTextRenderer(fd_));
    screen.Write(bytes);
    screen.Finish();
    return Output();
  }

  // Members are initialised in the order they are declared, so temp_ must stay above directory_,
  // which takes its path from it.
  ScopedTempDir temp_{"screen_test"};
  std::string directory_ = temp_.path();
  std::string path_;
  int fd_ = -1;
};

TEST_F(RendererTest, PlainTextIsUtf8WithoutEscapes) {
  std::string out = Plain(
      "\x1b[1;8m\xda\xc4\xc4\xbf\r\n"
      "\xb3\x1b[0;1;31mhi\x1b[1;8m\xb3   \r\n"
      "\xc0\xc4\xc4\xd9\x1b[0m\r\n");
  // The three blanks after the second line are trimmed, and the empty rows below the box give no
  // lines at all.
  EXPECT_EQ(out, "┌──┐\n│hi│\n└──┘\n");
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

TEST_F(RendererTest, PlainTextShowsLinesAsTheyFinallyStand) {
  // The first row becomes XYcdef after the CR and gets its Z in column 8 last of all, so column 7
  // shows as a blank. Row 4 was never written but lies above "low" on row 5, so it gives an empty
  // line.
  EXPECT_EQ(Plain("abcdef\rXY\r\n\r\n  indented\x1b[5;3Hlow\x1b[1;8HZ"),
            "XYcdef Z\n\n  indented\n\n  low\n");
}

TEST_F(RendererTest, PlainTextKeepsScrolledLinesInOrder) {
  std::string bytes;
  std::string expected;
  for (int line = 1; line <= 60; ++line) {
    bytes += "line " + std::to_string(line) + "\r\n";
    expected += "line " + std::to_string(line) + "\n";
  }
  EXPECT_EQ(Plain(bytes), expected);
}

// A line that scrolled off is out as soon as the write that scrolled it ends.
TEST_F(RendererTest, PlainTextWritesAScrolledLineAtOnce) {
  Screen screen;
  screen.SetRenderer(MakePlainTextRenderer(fd_));
  screen.Write("first\r\n");
  // The line is complete but still on the model, where a later write could change it, so it is
  // held back.
  EXPECT_EQ(Output(), "");
  screen.SetCursor(25, 1);
  screen.Write("bottom\r\n");
  EXPECT_EQ(Output(), "first\n");
  screen.Finish();
  // The scroll left "bottom" on row 24, so Finish writes the 23 blank rows above it as empty
  // lines.
  EXPECT_EQ(Output(), "first\n" + std::string(23, '\n') + "bottom\n");
}

TEST_F(RendererTest, PlainTextKeepsTextBeforeAClear) {
  // Every kind of full clear shows the text it removes: form feed, "\x1b[2J", and an erase from
  // the top left corner. Empty rows below the last text are dropped, and the last form feed finds
  // a blank screen and adds no line.
  EXPECT_EQ(Plain("one\r\n\r\ntwo\r\n\fthree\x1b[2Jfour\x1b[H\x1b[J\r\n\ffive"),
            "one\n\ntwo\nthree\nfour\nfive\n");
}

TEST_F(RendererTest, PlainTextBellIsWrittenWhenItSounds) {
  // The bell goes out at once while the line "ding" is still held by the model, so byte 7 comes
  // before the text it followed.
  EXPECT_EQ(Plain("ding\a\r\ndong"), "\ading\ndong\n");
}

TEST_F(RendererTest, PlainTextShowsBytesZeroAsBlanks) {
  // The length of 5 keeps the zero bytes in the string. The one between the letters shows as a
  // blank, and the two at the end are trimmed as blanks are.
  EXPECT_EQ(Plain(std::string("a\0b\0\0", 5)), "a b\n");
}

TEST_F(RendererTest, FinishTwiceAndAfterwardsShowsNothingMore) {
  Screen screen;
  screen.SetRenderer(MakePlainTextRenderer(fd_));
  screen.Write("once");
  screen.Finish();
  screen.Finish();
  // A finished screen has no renderer left, so the text, the clear and the bell change only the
  // model.
  screen.Write("\r\nlater\f\a");
  screen.Finish();
  EXPECT_EQ(Output(), "once\n");
}

TEST_F(RendererTest, DroppedScreenAndReplacedRendererFinish) {
  {
    // The inner scope ends without a call to Finish, so the line can only come from the
    // destructor.
    Screen screen;
    screen.SetRenderer(MakePlainTextRenderer(fd_));
    screen.Write("kept");
  }
  EXPECT_EQ(Output(), "kept\n");

  Screen screen;
  screen.SetRenderer(MakePlainTextRenderer(fd_));
  screen.Write("first");
  // Setting nullptr must finish the old renderer first. The output adds to "kept", since both
  // screens write through the same open descriptor.
  screen.SetRenderer(nullptr);
  EXPECT_EQ(Output(), "kept\nfirst\n");
  screen.Write("\rsecond");
  screen.Finish();
  EXPECT_EQ(Output(), "kept\nfirst\n");
}

// Standard output a pipe whose reader has gone: the first refused write ends the showing for
// good (the model goes on). The descriptor is then made a file, which must stay empty.
TEST_F(RendererTest, OutputRefusedForGoodIsNeverWrittenAgain) {
  IgnoreRunSignals();  // as every run does; the refused write is then EPIPE
  struct Maker {
    const char* name;
    std::unique_ptr<ScreenRenderer> (*make)(int);
  };
  for (const Maker& maker :
       {Maker{"plain", MakePlainTextRenderer}, Maker{"terminal", MakeTerminalRenderer}}) {
    SCOPED_TRACE(maker.name);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    Screen screen;
    screen.SetRenderer(maker.make(fds[1]));
    screen.Write("lost\f\a");  // the clear and the bell make both renderers write at once
    // The descriptor number held by the renderer now leads to the test's file, where a write would
    // succeed. Any further attempt therefore leaves bytes that the check for empty output finds.
    ASSERT_EQ(::dup2(fd_, fds[1]), fds[1]);
    screen.Write("later\r\n\fstill kept\a");
    // Thirty line feeds scroll the model, which would make a renderer that is still showing write
    // again. They also prove that the model works on: the last "scrolled" ends on row 24.
    for (int line = 0; line < 30; ++line) screen.Write("scrolled\r\n");
    screen.Finish();
    ::close(fds[1]);
    EXPECT_EQ(Output(), "");
    EXPECT_EQ(Trimmed(screen.RowText(24)), "scrolled");
  }
}

// A descriptor that cannot take output just now loses that output only.
TEST_F(RendererTest, OutputRefusedForNowIsWrittenAgainLater) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  const std::string block(4096, 'x');
  // Fills the pipe until it refuses a whole block. Neither end blocks, so the loop ends with
  // EAGAIN instead of waiting for a reader.
  while (::write(fds[1], block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(errno, EAGAIN);
  Screen screen;
  screen.SetRenderer(MakePlainTextRenderer(fds[1]));
  screen.Write("dropped\f");
  char scrap[4096];
  // Empties the pipe, so that the next read can return only what the renderer writes from here on.
  while (::read(fds[0], scrap, sizeof scrap) > 0) {
  }
  screen.Write("shown\f");
  ssize_t n = ::read(fds[0], scrap, sizeof scrap);
  // A failed read returns -1, which would turn into a huge length; the maximum with 0 makes it an
  // empty string and an ordinary test failure.
  EXPECT_EQ(std::string(scrap, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "shown\n");
  // Finishes the renderer while its descriptor is still open. Without this the screen would do so
  // in its destructor, after the close calls below.
  screen.SetRenderer(nullptr);
  ::close(fds[0]);
  ::close(fds[1]);
}

// Standard output is reached through the system-call table: whether it is a terminal chooses
// the form, and writes that are interrupted or cut short still deliver every byte in order.
TEST_F(RendererTest, StandardOutputTakesTheFormItsDescriptorAsksForAndLosesNothing) {
  // These are static so that the replacement functions below can use them without captures. They
  // keep their values from one round to the next, so the loop sets each of them again.
  static bool terminal;
  static int interruptions;
  static std::string delivered;
  ScopedSystemCalls calls;
  Sys().isatty = [](int fd) { return fd == 1 && terminal ? 1 : 0; };
  Sys().write = [](int fd, const void* data, size_t size) -> ssize_t {
    // Writes to other descriptors go to the real call, so the renderer on fd_ still reaches the
    // file that serves as the reference.
    if (fd != 1) return RealSystemCalls().write(fd, data, size);
    if (interruptions > 0) {
      --interruptions;
      errno = EINTR;
      return -1;
    }
    // Taking at most 3 bytes per call forces the renderer to go on from where a write stopped, and
    // can cut an escape sequence or a UTF-8 character in the middle.
    const std::size_t taken = std::min<std::size_t>(size, 3);
    delivered.append(static_cast<const char*>(data), taken);
    return static_cast<ssize_t>(taken);
  };
  const std::string_view bytes = "\x1b[1;31mRed\x1b[0m \xc4\xc4\r\nnext\a";
  for (const bool is_terminal : {false, true}) {
    SCOPED_TRACE(is_terminal ? "terminal" : "not a terminal");
    terminal = is_terminal;
    interruptions = 2;
    delivered.clear();
    ASSERT_EQ(::ftruncate(fd_, 0), 0);
    // Truncating does not move the offset; without the seek, the next write would leave a run of
    // zero bytes at the start of the file.
    ASSERT_EQ(::lseek(fd_, 0, SEEK_SET), 0);
    // The same bytes are shown once through descriptor 1 and once straight to the file. The two
    // outputs are then compared, so no expected text is spelled out here.
    for (const bool to_stdout : {true, false}) {
      Screen screen;
      screen.SetRenderer(to_stdout     ? MakeStdoutRenderer()
                         : is_terminal ? MakeTerminalRenderer(fd_)
                                       : MakePlainTextRenderer(fd_));
      screen.Write(bytes);
      screen.Finish();
    }
    // Both failures were used up, which proves that the renderer tried again after EINTR.
    EXPECT_EQ(interruptions, 0);
    EXPECT_EQ(delivered, Output());
    EXPECT_EQ(delivered.find('\x1b') != std::string::npos, is_terminal) << delivered;
  }
}

TEST_F(RendererTest, TerminalMapsColoursAndShowsTextAtOnce) {
  Screen screen;
  screen.SetRenderer(MakeTerminalRenderer(fd_));
  // Output is read before Finish, so the text must already have been written. Each expected colour
  // sequence begins with 0 and states the whole attribute: C has 0x92, which is blink, background
  // 1 and foreground 2, and becomes 0;5;32;44. Adding 1 and 8 makes it 0x98, sent as 0;5;1;30;44.
  screen.Write("\x1b[1;31mA\x1b[0;44;33mB\x1b[5;32mC\x1b[1;8m\xc4\x1b[0mD\a");
  std::string out = Output();
  EXPECT_NE(out.find("\x1b[0;1;31;40mA"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[0;33;44mB"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[0;5;32;44mC"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[0;5;1;30;44m─"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[0;37;40mD\a"), std::string::npos) << out;
  screen.Finish();
  out = Output();
  // The last 6 bytes are the 4 of the colour reset and the CR LF that puts the prompt on a fresh
  // line.
  EXPECT_EQ(out.substr(out.size() - 6), "\x1b[0m\r\n");
}

TEST_F(RendererTest, TerminalMovesRelatively) {
  Screen screen;
  screen.SetRenderer(MakeTerminalRenderer(fd_));
  screen.Write("abc\x1b[3;10HX\x1b[1;3HY");
  // Y was written at (1, 3), so reaching (3, 1) takes two rows down, and a CR serves for column 1.
  screen.Write("\x1b[3;1HZ");
  std::string out = Output();
  // Row 3 is new: the lines are opened with CR LF, then it moves right 9 and writes X.
  EXPECT_NE(out.find("\r\n\x1b[K\r\n\x1b[K\x1b[9CX"), std::string::npos) << out;
  // Back up two rows and left from column 11 to 3.
  EXPECT_NE(out.find("\x1b[2A\x1b[8DY"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[2B\rZ"), std::string::npos) << out;
  // No text in this test contains an H, so finding one would mean an absolute position. That would
  // be wrong on a terminal where the output did not start on the first row.
  EXPECT_EQ(out.find('H'), std::string::npos) << out;
  screen.Write("\f");
  EXPECT_NE(Output().find("\x1b[2J\x1b[H"), std::string::npos);
}

// A small terminal that understands what the terminal renderer sends: UTF-8 characters, CR,
// LF, CUU/CUD/CUF/CUB, H, 2J, K, SGR (turned back into a PC attribute) and the bell, with
// pending wrap at its last column and a scrollback above its first row.
class FakeTerminal {
 public:
  // The start row is 1-based, as a terminal would count it, and is kept 0-based.
  FakeTerminal(int rows, int columns, int start_row) : rows_(rows), columns_(columns) {
    screen_.assign(rows, std::vector<Cell>(columns));
    row_ = start_row - 1;
  }

  // Each call must hold whole escape sequences and whole characters, since nothing is carried over
  // except the grid and the cursor. A failed ASSERT only returns from the function it is in, so
  // callers have to check HasFatalFailure before relying on the grid.
  void Feed(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1b) {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[');
        std::size_t end = i + 2;
        while (end < bytes.size() && !std::isalpha(static_cast<unsigned char>(bytes[end]))) {
          ++end;
        }
        ASSERT_LT(end, bytes.size());
        Sequence(bytes.substr(i + 2, end - i - 2), bytes[end]);
        i = end + 1;
      } else if (c == '\r') {
        column_ = 0;
        pending_wrap_ = false;
        ++i;
      } else if (c == '\n') {
        // LF moves down only and leaves the column alone, so a renderer that forgets the CR ends
        // up in the wrong column.
        LineFeed();
        ++i;
      } else if (c == '\a') {
        ++bells;
        ++i;
      } else {
        ASSERT_GE(c, 0x20) << "raw control byte " << int{c};
        std::size_t length = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
        Put(bytes.substr(i, length));
        i += length;
      }
    }
  }

  // The terminal row (0-based, counting the scrollback) that holds the cursor.
  int CursorLine() const { return static_cast<int>(scrollback_.size()) + row_; }
  // The pointer leads into the grid and holds only until the next Feed, which may move or replace
  // the lines.
  const std::string* Glyph(int line, int column) const { return &LineAt(line)[column].glyph; }
  int AttributeAt(int line, int column) const { return LineAt(line)[column].attribute; }
  int Lines() const { return static_cast<int>(scrollback_.size()) + rows_; }
  int cursor_column() const { return column_; }
  bool pending_wrap() const { return pending_wrap_; }
  bool attribute_reset() const { return reset_; }
  int bells = 0;

 private:
  struct Cell {
    std::string glyph = " ";
    int attribute = 0x07;
  };

  const std::vector<Cell>& LineAt(int line) const {
    int size = static_cast<int>(scrollback_.size());
    return line < size ? scrollback_[line] : screen_[line - size];
  }

  // A character in the last column leaves the cursor on it with the wrap pending; the move to the
  // next line happens only when another character arrives. The model wraps at once, so the
  // renderer has to bridge this difference.
  void Put(const std::string& glyph) {
    if (pending_wrap_) {
      column_ = 0;
      LineFeed();
    }
    screen_[row_][column_] = Cell{glyph, attribute_};
    if (column_ == columns_ - 1) {
      pending_wrap_ = true;
    } else {
      ++column_;
    }
  }

  void LineFeed() {
    pending_wrap_ = false;
    if (row_ < rows_ - 1) {
      ++row_;
      return;
    }
    scrollback_.push_back(screen_[0]);
    screen_.erase(screen_.begin());
    // The new bottom line takes the colour in force at the time of the scroll, so a renderer that
    // scrolls in the wrong colour is caught by the attribute comparison.
    screen_.push_back(std::vector<Cell>(columns_, Cell{" ", attribute_}));
  }

  void Sequence(const std::string& text, char command) {
    std::vector<int> p;
    std::size_t start = 0;
    // An empty field counts as 0, and the loop runs once even for empty text, so p has at least
    // one entry and p[0] can be read below. "1;31" gives 1 and 31, and ";5" gives 0 and 5. A field
    // that does not start with a number, such as "?25", makes stoi throw and fails the test.
    while (start <= text.size()) {
      std::size_t semicolon = text.find(';', start);
      if (semicolon == std::string::npos) semicolon = text.size();
      p.push_back(semicolon == start ? 0 : std::stoi(text.substr(start, semicolon - start)));
      start = semicolon + 1;
    }
    int n = std::max(p[0], 1);
    // Every sequence ends a pending wrap here, colour changes included, and leaves the cursor on
    // the last column.
    pending_wrap_ = false;
    switch (command) {
      case 'A':
        row_ = std::max(row_ - n, 0);
        break;
      case 'B':
        row_ = std::min(row_ + n, rows_ - 1);
        break;
      case 'C':
        column_ = std::min(column_ + n, columns_ - 1);
        break;
      case 'D':
        column_ = std::max(column_ - n, 0);
        break;
      case 'H':
        // Only the form without parameters is accepted, because the row where the output started
        // is not known to the renderer.
        ASSERT_TRUE(text.empty()) << "absolute position";
        row_ = column_ = 0;
        break;
      case 'J':
        ASSERT_EQ(p[0], 2);
        // Only the visible lines are cleared, in the current colour. The scrollback stays and the
        // cursor does not move, so the renderer has to send H as well.
        for (auto& line : screen_) line.assign(columns_, Cell{" ", attribute_});
        break;
      case 'K': {
        // 0 clears from the cursor to the end of the line, 1 from its start to the cursor, and 2
        // the whole line; the cursor's own cell is included each time.
        int first = p[0] == 0 ? column_ : 0;
        int last = p[0] == 1 ? column_ : columns_ - 1;
        for (int c = first; c <= last; ++c) screen_[row_][c] = Cell{" ", attribute_};
        break;
      }
      case 'm':
        SetAttribute(p);
        break;
      default:
        FAIL() << "unexpected command " << command;
    }
  }

  void SetAttribute(const std::vector<int>& p) {
    // Turns an SGR colour number into the PC's, where red and blue change places: 33 has index 3
    // and gives 6.
    static constexpr int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    // True only for a lone 0, so a sequence that begins with 0 and then sets colours does not
    // count as a reset.
    reset_ = p.size() == 1 && p[0] == 0;
    for (int v : p) {
      if (v == 0) attribute_ = 0x07;
      if (v == 1) attribute_ |= 0x08;
      if (v == 5) attribute_ |= 0x80;
      // The mask 0xf8 keeps blink, background and bright, and 0x8f below keeps everything but the
      // background. The list 0, 1, 31, 40 goes from 0x07 to 0x0f, then to 0x0c, and stays there.
      if (v >= 30 && v <= 37) attribute_ = (attribute_ & 0xf8) | kPc[v - 30];
      if (v >= 40 && v <= 47) attribute_ = (attribute_ & 0x8f) | kPc[v - 40] << 4;
    }
  }

  int rows_, columns_;
  std::vector<std::vector<Cell>> screen_;
  std::vector<std::vector<Cell>> scrollback_;
  int row_ = 0;
  int column_ = 0;
  bool pending_wrap_ = false;
  int attribute_ = 0x07;
  bool reset_ = false;
};

// A terminal's size and the 1-based row its cursor is on when the output begins.
struct TerminalShape {
  int rows, columns, start_row;
};

// After every write the terminal shows what the model holds, whatever the terminal's size and
// the row the output starts on, and its cursor is where the model's is.
TEST_F(RendererTest, TerminalReplaysAsTheModel) {
  std::vector<std::string> writes = {
      "\x1b[0;1;37;44m\f",
      "Title\r\n",
      "\x1b[5;70H0123456789ABCDEF",
      "\x1b[25;75Hwrapping at the bottom",
      "\x1b[10;10H\x1b[1;8m\xda\xc4\xc4\xbf\x1b[0m",
      "\x1b[12;1H\x1b[41mred bar\x1b[K",
      "\x1b[3;40H\x1b[0;33m\x1b[1K",
      "\x1b[20;5H\x1b[J",
      "\x1b[s\x1b[1;1H\x1b[1;32mhome\x1b[u",
      "a\tb\tc\b\bX\a",
      "\x1b[0m\x1b[2J",
      "after clear\r\n\r\n\r\n",
      "\x1b[24;1Hbottom\r\n\n\n",
      "\x1b[1;80HZ",
      "\x1b[=7l\x1b[7;78Hxyz\x1b[=7h",            // column 80 written, cursor stays there
      "\x1b[0;44m\f\x1b[0m\x1b[5;80HX\x1b[7;1H",  // a fresh row first reached at column 80
      "\x1b[1;1H\x1b[0J\x1b[45mpurple\x1b[1;8H\x1b[1;33m\x1b[2K",
  };
  // Thirty line feeds from row 1 scroll the model six times, each time with a colour set, and
  // leave the cursor on row 25 for the last text.
  for (int line = 1; line <= 30; ++line) {
    writes.push_back("\x1b[0;3" + std::to_string(line % 8) + "mline " + std::to_string(line) +
                     "\r\n");
  }
  writes.push_back("\x1b[0mlast words");

  for (TerminalShape shape : {TerminalShape{25, 80, 1}, TerminalShape{25, 80, 10},
                              TerminalShape{40, 100, 5}, TerminalShape{30, 80, 30}}) {
    SCOPED_TRACE(::testing::Message()
                 << shape.rows << "x" << shape.columns << " from row " << shape.start_row);
    ASSERT_EQ(ftruncate(fd_, 0), 0);
    ASSERT_EQ(lseek(fd_, 0, SEEK_SET), 0);
    FakeTerminal terminal(shape.rows, shape.columns, shape.start_row);
    Screen screen;
    screen.SetRenderer(MakeTerminalRenderer(fd_));
    // Counts the bytes already played. Output returns the whole file each time, and playing a part
    // twice would move the cursor and repeat text.
    std::size_t fed = 0;
    auto feed_new_output = [&] {
      std::string out = Output();
      terminal.Feed(out.substr(fed));
      fed = out.size();
    };
    for (const std::string& bytes : writes) {
      SCOPED_TRACE(bytes);
      screen.Write(bytes);
      feed_new_output();
      // A failed ASSERT inside Feed returns only from Feed, so the test has to stop itself here.
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_EQ(terminal.cursor_column(), screen.cursor_column() - 1);
      // The column alone would not show a pending wrap: with wrap off, both cursors can stand in
      // the last column while the terminal would still put the next character on a new line.
      ASSERT_FALSE(terminal.pending_wrap());
      // The model's row 1 sits this many lines above the terminal's cursor line.
      int top = terminal.CursorLine() - (screen.cursor_row() - 1);
      for (int row = 1; row <= kScreenRows; ++row) {
        if (top + row - 1 >= terminal.Lines()) {
          EXPECT_EQ(Trimmed(screen.RowText(row)), "") << "row " << row << " not shown";
          continue;
        }
        for (int column = 1; column <= kScreenColumns; ++column) {
          const ScreenCell& cell = screen.At(row, column);
          ASSERT_EQ(*terminal.Glyph(top + row - 1, column - 1), Cp437ToUtf8(cell.character))
              << "row " << row << " column " << column;
          ASSERT_EQ(terminal.AttributeAt(top + row - 1, column - 1), cell.attribute)
              << "row " << row << " column " << column;
        }
      }
    }
    EXPECT_EQ(terminal.bells, 1);

    // Taken before Finish, which moves the terminal's cursor and leaves the model's where it was.
    // Model row 25 is line top + 24, so the fresh line is top + 25.
    int top = terminal.CursorLine() - (screen.cursor_row() - 1);
    screen.Finish();
    feed_new_output();
    // "last words" stands on the last row; the prompt goes on a fresh line below it.
    EXPECT_EQ(terminal.CursorLine(), top + kScreenRows);
    EXPECT_EQ(terminal.cursor_column(), 0);
    EXPECT_TRUE(terminal.attribute_reset());
  }
}

// The prompt goes below the last row that shows something, not below where the cursor is.
TEST_F(RendererTest, TerminalFinishesBelowTheLastShownRow) {
  FakeTerminal terminal(25, 80, 1);
  Screen screen;
  screen.SetRenderer(MakeTerminalRenderer(fd_));
  screen.Write("one\r\ntwo\r\n\r\n\r\n\x1b[2;2H");
  screen.Finish();
  terminal.Feed(Output());
  // Lines count from 0, so 2 is the line right after "two", although two further blank rows had
  // been opened below it.
  EXPECT_EQ(terminal.CursorLine(), 2);
  EXPECT_EQ(terminal.cursor_column(), 0);
  // The cursor stood inside "two", so this checks that leaving the row did not damage its text.
  EXPECT_EQ(*terminal.Glyph(1, 2), "o");
}

}  // namespace
}  // namespace vexa
