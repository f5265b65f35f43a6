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

class Screen;

// Receives what the model does, to show it somewhere. Rows and columns are 1-based. Calls come
// as the model changes, so a renderer sees everything in the order it was written.
class ScreenRenderer {
 public:
  virtual ~ScreenRenderer() = default;
  // A character was written at (row, column); the screen already holds it.
  virtual void CellWritten(const Screen& /*screen*/, int /*row*/, int /*column*/) {}
  // Cells `first` to `last` of one row were cleared; the screen already shows it.
  virtual void Erased(const Screen& /*screen*/, int /*row*/, int /*first*/, int /*last*/) {}
  // Row 1 is about to scroll off the top; the screen still holds it. The new bottom row will be
  // blanks in the current attribute.
  virtual void BeforeScroll(const Screen& /*screen*/) {}
  // The whole screen is about to become blanks in the current attribute (form feed, "\e[2J",
  // Clear, or an erase that covers it all); the screen still holds the old text.
  virtual void BeforeClear(const Screen& /*screen*/) {}
  virtual void Bell() {}
  // One call into the model is done: show the cursor where it stands, write what is pending.
  virtual void Flush(const Screen& /*screen*/) {}
  // The program ends: show what is left and put the output device back as it was.
  virtual void Finish(const Screen& screen) = 0;
};

class Screen {
 public:
  Screen();
  // Finishes the renderer, so a screen dropped without Finish still shows its last lines.
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  // Interprets `bytes` (code page 437) as the local screen writer did: ESC "[" with up to five
  // numeric parameters separated by ";" then the command letter (A B C D cursor moves, H f
  // position, J K erase, m colour, s u save and restore the cursor, h l text mode, with an
  // optional "=" or "?" after the "["); form feed clears the screen; bell sounds; CR, LF and
  // backspace move the cursor; tab moves to the next multiple-of-8 stop (column 9, 17, ...,
  // at most 80); every other byte is written at the cursor, which wraps after column 80. SGR
  // parameter 8 is black foreground, so "\e[1;8m" is dark grey. Mode 7 of h and l switches
  // that wrap on and off, as ANSI.SYS did. An unfinished sequence is kept for the next call.
  void Write(std::string_view bytes);

  int cursor_row() const { return row_; }        // 1 to 25
  int cursor_column() const { return column_; }  // 1 to 80
  void SetCursor(int row, int column);           // clamped to the screen
  void Clear();                                  // blanks with the current attribute, cursor home
  std::uint8_t attribute() const { return attribute_; }
  void SetAttribute(std::uint8_t attribute) { attribute_ = attribute; }
  // The video mode as the BIOS numbers it (3 is 80 x 25 colour). Only recorded: the model stays
  // 80 x 25 whatever the mode.
  int text_mode() const { return text_mode_; }
  void SetTextMode(int mode);
  // Clamped to the screen.
  const ScreenCell& At(int row, int column) const;
  // The 80 cells of one row, clamped to the screen.
  const ScreenCell* Row(int row) const {
    return cells_ + (row < 1 ? 0 : row > kScreenRows ? kScreenRows - 1 : row - 1) * kScreenColumns;
  }
  // The characters of one row, 80 bytes of code page 437.
  std::string RowText(int row) const;
  int bell_count() const { return bell_count_; }

  // Where the model shows itself from now on (what the screen holds already is shown by the
  // plain renderer at its end, not by the terminal one); nullptr shows nothing. A renderer set
  // before is finished first. The screen owns the renderer.
  void SetRenderer(std::unique_ptr<ScreenRenderer> renderer);
  // Ends the showing: the renderer shows what is left and is dropped. Harmless when repeated.
  void Finish();

 private:
  enum class ParseState { kText, kEscape, kBracket, kParameters };
  static constexpr int kMaxParameters = 5;

  void Interpret(unsigned char c);
  void PutCharacter(unsigned char c);
  void LineFeed();
  void ScrollUp();
  // Blanks every cell with the current attribute; the cursor stays.
  void WipeScreen();
  void ClearScreen();
  // Clears cells `first` to `last` of `row` with the current attribute.
  void EraseCells(int row, int first, int last);
  void HandleSequence(unsigned char command);
  void SelectGraphicRendition();
  // Parameter `index` of the sequence, or `fallback` where it was left out or 0.
  int CountParameter(int index, int fallback) const;

  ScreenCell& CellAt(int row, int column) {
    return cells_[(row - 1) * kScreenColumns + column - 1];
  }

  ScreenCell cells_[kScreenRows * kScreenColumns];  // row by row
  int row_ = 1;
  int column_ = 1;
  int saved_row_ = 1;
  int saved_column_ = 1;
  std::uint8_t attribute_ = 0x07;
  int text_mode_ = 3;  // 80 x 25 colour
  bool wrap_ = true;
  int bell_count_ = 0;
  ParseState state_ = ParseState::kText;
  int parameters_[kMaxParameters] = {};
  // Fields begun so far, counting empty ones; may pass kMaxParameters, the extra ones dropped.
  int parameter_count_ = 0;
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
