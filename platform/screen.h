// The local screen: a model of an 80 x 25 text screen (code page 437 characters with their
// attributes, cursor, scrolling) that interprets ANSI.SYS escape sequences as the door kit's
// local screen writer did, and shows itself on standard output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vexa {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

struct ScreenCell {
  unsigned char character = ' ';  // code page 437
  std::uint8_t attribute = 0x07;  // PC attribute: blink<<7 | background<<4 | foreground
};

// Receives what the model does, to show it somewhere. Rows and columns are 1-based.
class ScreenRenderer {
 public:
  virtual ~ScreenRenderer() = default;
  // A character was written at (row, column) with an attribute.
  virtual void CellWritten(int row, int column, const ScreenCell& cell) = 0;
  // The cursor moved to (row, column) by any means other than writing a character.
  virtual void CursorMoved(int row, int column) = 0;
  // Row 1 is about to scroll off the top; `row_text` holds its 80 cells.
  virtual void LineScrolledOff(const ScreenCell* row_cells) = 0;
  // The whole model scrolled up one line (after LineScrolledOff).
  virtual void Scrolled() = 0;
  // Cells of one row from column `first` to `last` were cleared to blanks with `attribute`.
  virtual void Erased(int row, int first, int last, std::uint8_t attribute) = 0;
  virtual void Bell() = 0;
  // The program ends: show what is left and put the output device back as it was.
  virtual void Finish(const class Screen& screen) = 0;
};

class Screen {
 public:
  Screen();
  // Interprets `bytes` (code page 437) as the local screen writer did: ESC "[" with up to five
  // numeric parameters separated by ";" then the command letter (A B C D cursor moves, H f
  // position, J K erase, m colour, s u save and restore the cursor, h l text mode); form feed
  // clears the screen; bell sounds; CR, LF and backspace move the cursor; every other byte is
  // written at the cursor. SGR parameter 8 is black foreground, so "\e[1;8m" is dark grey. An
  // unfinished sequence is kept for the next call.
  void Write(std::string_view bytes);

  int cursor_row() const { return row_; }        // 1 to 25
  int cursor_column() const { return column_; }  // 1 to 80
  void SetCursor(int row, int column);           // clamped to the screen
  void Clear();                                  // blanks with the current attribute, cursor home
  std::uint8_t attribute() const { return attribute_; }
  void SetAttribute(std::uint8_t attribute) { attribute_ = attribute; }
  int text_mode() const { return text_mode_; }
  void SetTextMode(int mode);
  const ScreenCell& At(int row, int column) const;
  // The characters of one row, 80 bytes of code page 437.
  std::string RowText(int row) const;
  int bell_count() const { return bell_count_; }

  // Where the model shows itself; nullptr shows nothing. The screen owns the renderer.
  void SetRenderer(std::unique_ptr<ScreenRenderer> renderer);
  // Ends the showing: the renderer shows what is left and is dropped.
  void Finish();

 private:
  // (implementation state: escape-sequence parser, saved cursor, cells)
  void PutCharacter(unsigned char c);
  void LineFeed();
  void HandleSequence(char command);
  ScreenCell cells_[kScreenRows][kScreenColumns];
  int row_ = 1;
  int column_ = 1;
  int saved_row_ = 1;
  int saved_column_ = 1;
  std::uint8_t attribute_ = 0x07;
  int text_mode_ = 3;  // 80 x 25 colour
  int bell_count_ = 0;
  enum class ParseState { kText, kEscape, kParameters } state_ = ParseState::kText;
  int parameters_[5] = {};
  int parameter_count_ = 0;
  bool parameter_started_ = false;
  std::unique_ptr<ScreenRenderer> renderer_;
};

// The renderer for standard output: on a terminal, the same text in UTF-8 with colours mapped
// to the terminal's SGR codes and cursor moves made relative to where the output started, with
// colours reset at exit; otherwise plain UTF-8 text without any escape sequence, each screen
// line as it finally stands, written when it scrolls off the model or at exit (and a bell as
// byte 7 when it sounds).
std::unique_ptr<ScreenRenderer> MakeStdoutRenderer();
// The same, choosing explicitly; `fd` is the descriptor written to.
std::unique_ptr<ScreenRenderer> MakeTerminalRenderer(int fd);
std::unique_ptr<ScreenRenderer> MakePlainTextRenderer(int fd);

// The UTF-8 text of a code page 437 byte (box drawing included); control bytes 1 to 31 and 127
// give their code page 437 glyphs, byte 0 a blank.
std::string_view Cp437ToUtf8(unsigned char c);

}  // namespace vexa
