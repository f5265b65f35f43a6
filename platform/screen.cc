#include "platform/screen.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/pc_colours.h"
#include "platform/system_calls.h"

namespace vexa {

namespace {

constexpr unsigned char kBell = 7;
constexpr unsigned char kBackspace = 8;
constexpr unsigned char kTab = 9;
constexpr unsigned char kLineFeed = 10;
constexpr unsigned char kFormFeed = 12;
constexpr unsigned char kCarriageReturn = 13;
constexpr unsigned char kEscape = 27;

// Keeps a runaway parameter ("\e[99999999999A") from overflowing; every use clamps far below.
constexpr int kParameterLimit = 9999;

const char* const kCp437Utf8[256] = {
    " ", "☺", "☻",  "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀",  "♪", "♫", "☼",       // 00
    "►", "◄", "↕",  "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟",  "↔", "▲", "▼",       // 10
    " ", "!", "\"", "#", "$", "%", "&", "'", "(", ")", "*", "+", ",",  "-", ".", "/",       // 20
    "0", "1", "2",  "3", "4", "5", "6", "7", "8", "9", ":", ";", "<",  "=", ">", "?",       // 30
    "@", "A", "B",  "C", "D", "E", "F", "G", "H", "I", "J", "K", "L",  "M", "N", "O",       // 40
    "P", "Q", "R",  "S", "T", "U", "V", "W", "X", "Y", "Z", "[", "\\", "]", "^", "_",       // 50
    "`", "a", "b",  "c", "d", "e", "f", "g", "h", "i", "j", "k", "l",  "m", "n", "o",       // 60
    "p", "q", "r",  "s", "t", "u", "v", "w", "x", "y", "z", "{", "|",  "}", "~", "⌂",       // 70
    "Ç", "ü", "é",  "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î",  "ì", "Ä", "Å",       // 80
    "É", "æ", "Æ",  "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£",  "¥", "₧", "ƒ",       // 90
    "á", "í", "ó",  "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼",  "¡", "«", "»",       // A0
    "░", "▒", "▓",  "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝",  "╜", "╛", "┐",       // B0
    "└", "┴", "┬",  "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠",  "═", "╬", "╧",       // C0
    "╨", "╤", "╥",  "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄",  "▌", "▐", "▀",       // D0
    "α", "ß", "Γ",  "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞",  "φ", "ε", "∩",       // E0
    "≡", "±", "≥",  "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ",  "²", "■", "\u00A0",  // F0
};

int Clamp(int value, int low, int high) { return std::max(low, std::min(value, high)); }

bool IsBlank(unsigned char c) { return c == ' ' || c == 0; }

// The columns of a row up to its last character that is not blank; 0 for a blank row.
int TextEnd(const ScreenCell* cells) {
  int end = kScreenColumns;
  while (end > 0 && IsBlank(cells[end - 1].character)) --end;
  return end;
}

// What a terminal shows: a visible character or a coloured background.
bool RowHoldsAnything(const Screen& screen, int row) {
  for (int column = 1; column <= kScreenColumns; ++column) {
    const ScreenCell& cell = screen.At(row, column);
    if (!IsBlank(cell.character) || (cell.attribute & 0x70) != 0) return true;
  }
  return false;
}

// Collects output and hands it to a descriptor in one go. The local screen is a courtesy to the
// operator: a descriptor that refuses output loses it rather than ending the door. One that
// refuses it for good (a pipe whose reader has gone, a hung-up terminal, a full log file) gets
// nothing more, so the run goes on to its normal end without writing into the void.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) { buffer_.reserve(4096); }
  void Add(std::string_view text) {
    if (!gone_) buffer_.append(text);
  }
  void Add(char c) {
    if (!gone_) buffer_.push_back(c);
  }
  void AddNumber(int n) { Add(std::to_string(n)); }
  void Flush() {
    std::size_t done = 0;
    while (!gone_ && done < buffer_.size()) {
      ssize_t written = Sys().write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (written < 0 && errno == EINTR) continue;
      // A descriptor that cannot take more now (O_NONBLOCK set by someone else) loses this
      // much only.
      if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (written < 0) gone_ = true;
      if (written <= 0) break;
      done += static_cast<std::size_t>(written);
    }
    buffer_.clear();
  }

 private:
  int fd_;
  bool gone_ = false;
  std::string buffer_;
};

// Each line as it finally stands, once it can no longer change: when it scrolls off, before a
// clear, and at the end. Logs and tests read this, so it carries no escape sequence.
class PlainTextRenderer : public ScreenRenderer {
 public:
  explicit PlainTextRenderer(int fd) : output_(fd) {}

  void BeforeScroll(const Screen& screen) override { AddRow(screen, 1); }
  void BeforeClear(const Screen& screen) override { AddRows(screen); }
  void Bell() override { output_.Add(static_cast<char>(kBell)); }
  void Flush(const Screen&) override { output_.Flush(); }
  void Finish(const Screen& screen) override {
    AddRows(screen);
    output_.Flush();
  }

 private:
  void AddRow(const Screen& screen, int row) {
    const ScreenCell* cells = screen.Row(row);
    const int end = TextEnd(cells);
    // A row at a time: a character is at most three bytes of UTF-8.
    char text[kScreenColumns * 3 + 1];
    std::size_t length = 0;
    for (int i = 0; i < end; ++i) {
      const unsigned char c = cells[i].character;
      // Printable ASCII is its own UTF-8; the rest takes the table.
      if (c >= 0x20 && c < 0x7f) {
        text[length++] = static_cast<char>(c);
      } else {
        const std::string_view utf8 = Cp437ToUtf8(c);
        std::memcpy(text + length, utf8.data(), utf8.size());
        length += utf8.size();
      }
    }
    text[length++] = '\n';
    output_.Add(std::string_view(text, length));
  }
  // Rows 1 to the last holding text; blank rows between stay, as spacing the program meant.
  void AddRows(const Screen& screen) {
    int last = kScreenRows;
    while (last > 0 && TextEnd(screen.Row(last)) == 0) --last;
    for (int row = 1; row <= last; ++row) AddRow(screen, row);
  }

  Output output_;
};

// Follows the model on a terminal of unknown size whose cursor starts at the start of a line.
// Positions are kept in model rows and columns and every move is relative, so the model's row 1
// is wherever the output began. A model row is first reached with CR LF, which makes the line
// (scrolling the terminal if need be); after that, cursor-up and -down reach it.
class TerminalRenderer : public ScreenRenderer {
 public:
  explicit TerminalRenderer(int fd) : output_(fd) {}

  void CellWritten(const Screen& screen, int row, int column) override {
    if (row > rows_made_) {
      MoveToRow(screen, row);  // opening the row shows what it holds, this cell among it
    } else {
      DrawCell(screen, row, column);
    }
  }
  void Erased(const Screen& screen, int row, int first, int last) override {
    if (last == kScreenColumns) {
      MoveTo(screen, row, first);
      SetAttribute(screen.At(row, first).attribute);
      output_.Add("\x1b[K");
    } else if (first == 1) {
      MoveTo(screen, row, last);
      SetAttribute(screen.At(row, last).attribute);
      output_.Add("\x1b[1K");
    } else {
      for (int column = first; column <= last; ++column) DrawCell(screen, row, column);
    }
  }
  void BeforeScroll(const Screen& screen) override {
    MoveTo(screen, kScreenRows, 1);
    SetAttribute(screen.attribute());
    output_.Add("\r\n\x1b[K");
  }
  void BeforeClear(const Screen& screen) override {
    SetAttribute(screen.attribute());
    output_.Add("\x1b[2J\x1b[H");
    row_ = 1;
    column_ = 1;
    rows_made_ = 1;
  }
  void Bell() override { output_.Add(static_cast<char>(kBell)); }
  void Flush(const Screen& screen) override {
    MoveTo(screen, screen.cursor_row(), screen.cursor_column());
    output_.Flush();
  }
  // The shell's prompt goes on the line below the last row that shows anything, in the
  // terminal's own colours.
  void Finish(const Screen& screen) override {
    int last = kScreenRows;
    while (last > 0 && !RowHoldsAnything(screen, last)) --last;
    // A renderer that never showed anything has nothing to put back; its descriptor may
    // meanwhile have become the caller's line.
    if (last == 0 && shown_attribute_ < 0) return;
    MoveTo(screen, std::max(last, 1), 1);
    output_.Add("\x1b[0m");
    if (last > 0) output_.Add("\r\n");
    output_.Flush();
  }

 private:
  // The column after a write in column 80 depends on the terminal (pending wrap, or a wider
  // line), so it is taken as unknown until a CR settles it.
  static constexpr int kUnknownColumn = 0;

  void DrawCell(const Screen& screen, int row, int column) {
    MoveTo(screen, row, column);
    const ScreenCell& cell = screen.At(row, column);
    SetAttribute(cell.attribute);
    output_.Add(Cp437ToUtf8(cell.character));
    column_ = column == kScreenColumns ? kUnknownColumn : column + 1;
  }

  void MoveTo(const Screen& screen, int row, int column) {
    MoveToRow(screen, row);
    MoveToColumn(column);
  }

  void MoveToRow(const Screen& screen, int row) {
    if (column_ == kUnknownColumn) {
      output_.Add('\r');
      column_ = 1;
    }
    if (row < row_) {
      AddMove(row_ - row, 'A');
      row_ = row;
    } else if (row > row_) {
      int made = std::min(row, std::max(rows_made_, row_));
      if (made > row_) {
        AddMove(made - row_, 'B');
        row_ = made;
      }
      while (row_ < row) MakeRow(screen);
    }
  }

  void MoveToColumn(int column) {
    if (column_ == kUnknownColumn || (column == 1 && column_ != 1)) {
      output_.Add('\r');
      column_ = 1;
    }
    if (column > column_) {
      AddMove(column - column_, 'C');
    } else if (column < column_) {
      AddMove(column_ - column, 'D');
    }
    column_ = column;
  }

  // Opens the line for the next model row and shows what the model holds there, which is
  // blank unless a clear coloured it or the cell being written is already in place.
  void MakeRow(const Screen& screen) {
    output_.Add("\r\n");
    ++row_;
    column_ = 1;
    rows_made_ = row_;
    std::uint8_t blank_attribute = screen.At(row_, kScreenColumns).attribute;
    SetAttribute(blank_attribute);
    output_.Add("\x1b[K");
    for (int column = 1; column <= kScreenColumns; ++column) {
      const ScreenCell& cell = screen.At(row_, column);
      if (cell.character != ' ' || cell.attribute != blank_attribute) {
        DrawCell(screen, row_, column);
      }
    }
  }

  void AddMove(int count, char command) {
    output_.Add("\x1b[");
    if (count != 1) output_.AddNumber(count);
    output_.Add(command);
  }

  void SetAttribute(std::uint8_t attribute) {
    if (attribute == shown_attribute_) return;
    shown_attribute_ = attribute;
    output_.Add("\x1b[0");
    if (attribute & 0x80) output_.Add(";5");
    if (attribute & 0x08) output_.Add(";1");
    output_.Add(";3");
    output_.Add(AnsiColourDigit(attribute & 0x07));
    output_.Add(";4");
    output_.Add(AnsiColourDigit((attribute >> 4) & 0x07));
    output_.Add('m');
  }

  Output output_;
  int row_ = 1;
  int column_ = 1;
  int rows_made_ = 1;         // model rows that have a line on the terminal
  int shown_attribute_ = -1;  // none sent yet
};

}  // namespace

std::string_view Cp437ToUtf8(unsigned char c) { return kCp437Utf8[c]; }

std::unique_ptr<ScreenRenderer> MakeTerminalRenderer(int fd) {
  return std::make_unique<TerminalRenderer>(fd);
}

std::unique_ptr<ScreenRenderer> MakePlainTextRenderer(int fd) {
  return std::make_unique<PlainTextRenderer>(fd);
}

std::unique_ptr<ScreenRenderer> MakeStdoutRenderer() {
  constexpr int kStdout = 1;
  return Sys().isatty(kStdout) ? MakeTerminalRenderer(kStdout) : MakePlainTextRenderer(kStdout);
}

Screen::Screen() = default;

Screen::~Screen() { Finish(); }

void Screen::Write(std::string_view bytes) {
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Outside a sequence every byte from the blank up is a character: no parsing to do.
    if (state_ == ParseState::kText && byte >= 0x20) {
      PutCharacter(byte);
    } else {
      Interpret(byte);
    }
  }
  if (renderer_) renderer_->Flush(*this);
}

void Screen::SetCursor(int row, int column) {
  row_ = Clamp(row, 1, kScreenRows);
  column_ = Clamp(column, 1, kScreenColumns);
  if (renderer_) renderer_->Flush(*this);
}

void Screen::Clear() {
  ClearScreen();
  if (renderer_) renderer_->Flush(*this);
}

void Screen::SetTextMode(int mode) { text_mode_ = mode; }

const ScreenCell& Screen::At(int row, int column) const {
  return cells_[(Clamp(row, 1, kScreenRows) - 1) * kScreenColumns +
                Clamp(column, 1, kScreenColumns) - 1];
}

std::string Screen::RowText(int row) const {
  std::string text(kScreenColumns, ' ');
  for (int column = 1; column <= kScreenColumns; ++column) {
    text[column - 1] = static_cast<char>(At(row, column).character);
  }
  return text;
}

void Screen::SetRenderer(std::unique_ptr<ScreenRenderer> renderer) {
  Finish();
  renderer_ = std::move(renderer);
}

void Screen::Finish() {
  if (!renderer_) return;
  std::unique_ptr<ScreenRenderer> renderer = std::move(renderer_);
  renderer->Finish(*this);
}

void Screen::Interpret(unsigned char c) {
  switch (state_) {
    case ParseState::kText:
      break;
    case ParseState::kEscape:
      if (c == '[') {
        state_ = ParseState::kBracket;
        std::fill(std::begin(parameters_), std::end(parameters_), 0);
        parameter_count_ = 0;
        return;
      }
      // A lone ESC is an ordinary character to this writer.
      state_ = ParseState::kText;
      PutCharacter(kEscape);
      break;
    case ParseState::kBracket:
      state_ = ParseState::kParameters;
      if (c == '=' || c == '?') return;
      [[fallthrough]];
    case ParseState::kParameters:
      if (c >= '0' && c <= '9') {
        if (parameter_count_ == 0) parameter_count_ = 1;
        if (parameter_count_ <= kMaxParameters) {
          int& value = parameters_[parameter_count_ - 1];
          value = std::min(value * 10 + (c - '0'), kParameterLimit);
        }
        return;
      }
      if (c == ';') {
        if (parameter_count_ == 0) parameter_count_ = 1;
        if (parameter_count_ <= kMaxParameters) ++parameter_count_;
        return;
      }
      if (c >= 0x40 && c <= 0x7e) {
        state_ = ParseState::kText;
        HandleSequence(c);
        return;
      }
      // Not a sequence after all: drop what was gathered and take the byte as it comes, so a
      // broken sequence cannot swallow the line end after it.
      state_ = ParseState::kText;
      break;
  }

  switch (c) {
    case kEscape:
      state_ = ParseState::kEscape;
      break;
    case kBell:
      ++bell_count_;
      if (renderer_) renderer_->Bell();
      break;
    case kBackspace:
      column_ = std::max(column_ - 1, 1);
      break;
    case kTab:
      column_ = std::min((column_ - 1) / 8 * 8 + 9, kScreenColumns);
      break;
    case kLineFeed:
      LineFeed();
      break;
    case kFormFeed:
      ClearScreen();
      break;
    case kCarriageReturn:
      column_ = 1;
      break;
    default:
      PutCharacter(c);
      break;
  }
}

void Screen::PutCharacter(unsigned char c) {
  CellAt(row_, column_) = ScreenCell{c, attribute_};
  if (renderer_) renderer_->CellWritten(*this, row_, column_);
  if (column_ < kScreenColumns) {
    ++column_;
  } else if (wrap_) {
    column_ = 1;
    LineFeed();
  }
}

void Screen::LineFeed() {
  if (row_ < kScreenRows) {
    ++row_;
  } else {
    ScrollUp();
  }
}

void Screen::ScrollUp() {
  if (renderer_) renderer_->BeforeScroll(*this);
  std::copy(std::begin(cells_) + kScreenColumns, std::end(cells_), std::begin(cells_));
  std::fill(std::end(cells_) - kScreenColumns, std::end(cells_), ScreenCell{' ', attribute_});
}

void Screen::WipeScreen() {
  if (renderer_) renderer_->BeforeClear(*this);
  std::fill(std::begin(cells_), std::end(cells_), ScreenCell{' ', attribute_});
}

void Screen::ClearScreen() {
  WipeScreen();
  row_ = 1;
  column_ = 1;
}

void Screen::EraseCells(int row, int first, int last) {
  std::fill(&CellAt(row, first), &CellAt(row, last) + 1, ScreenCell{' ', attribute_});
  if (renderer_) renderer_->Erased(*this, row, first, last);
}

int Screen::CountParameter(int index, int fallback) const {
  if (index >= std::min(parameter_count_, kMaxParameters) || parameters_[index] == 0) {
    return fallback;
  }
  return parameters_[index];
}

void Screen::HandleSequence(unsigned char command) {
  int first = parameter_count_ > 0 ? parameters_[0] : 0;
  switch (command) {
    case 'A':
      row_ = std::max(row_ - CountParameter(0, 1), 1);
      break;
    case 'B':
      row_ = std::min(row_ + CountParameter(0, 1), kScreenRows);
      break;
    case 'C':
      column_ = std::min(column_ + CountParameter(0, 1), kScreenColumns);
      break;
    case 'D':
      column_ = std::max(column_ - CountParameter(0, 1), 1);
      break;
    case 'H':
    case 'f':
      row_ = std::min(CountParameter(0, 1), kScreenRows);
      column_ = std::min(CountParameter(1, 1), kScreenColumns);
      break;
    case 'J':
      if (first == 2) {
        ClearScreen();
      } else if ((first == 0 && row_ == 1 && column_ == 1) ||
                 (first == 1 && row_ == kScreenRows && column_ == kScreenColumns)) {
        WipeScreen();  // the whole screen all the same, so the plain log keeps its text
      } else if (first == 0) {
        EraseCells(row_, column_, kScreenColumns);
        for (int row = row_ + 1; row <= kScreenRows; ++row) EraseCells(row, 1, kScreenColumns);
      } else if (first == 1) {
        for (int row = 1; row < row_; ++row) EraseCells(row, 1, kScreenColumns);
        EraseCells(row_, 1, column_);
      }
      break;
    case 'K':
      if (first == 0) {
        EraseCells(row_, column_, kScreenColumns);
      } else if (first == 1) {
        EraseCells(row_, 1, column_);
      } else if (first == 2) {
        EraseCells(row_, 1, kScreenColumns);
      }
      break;
    case 'm':
      SelectGraphicRendition();
      break;
    case 's':
      saved_row_ = row_;
      saved_column_ = column_;
      break;
    case 'u':
      row_ = saved_row_;
      column_ = saved_column_;
      break;
    case 'h':
    case 'l':
      if (parameter_count_ == 0) break;
      if (first == 7) {
        wrap_ = command == 'h';
      } else if ((first >= 0 && first <= 6) || (first >= 13 && first <= 19)) {
        // Only the BIOS modes ANSI.SYS knew; terminal private modes such as "\e[?25l" are not
        // video modes and must not change the mode restored at exit.
        text_mode_ = first;
      }
      break;
    default:
      break;  // unknown commands are consumed and do nothing
  }
}

void Screen::SelectGraphicRendition() {
  int count = std::min(std::max(parameter_count_, 1), kMaxParameters);
  for (int i = 0; i < count; ++i) {
    int p = parameters_[i];
    if (p == 0) {
      attribute_ = 0x07;
    } else if (p == 1) {
      attribute_ |= 0x08;
    } else if (p == 5) {
      attribute_ |= 0x80;
    } else if (p == 8) {
      attribute_ &= 0xf8;  // the writer took it for black foreground; bright stays
    } else if (p >= 30 && p <= 37) {
      attribute_ = static_cast<std::uint8_t>((attribute_ & 0xf8) | kAnsiOfPcColour[p - 30]);
    } else if (p >= 40 && p <= 47) {
      attribute_ = static_cast<std::uint8_t>((attribute_ & 0x8f) | kAnsiOfPcColour[p - 40] << 4);
    }
  }
}

}  // namespace vexa
