/*
 * Draws the whole frame first, noting where the cursor stands at the start of each text field,
 * then goes back to write the title and the credit into the blanks.
 */
#include "door/banner.h"

#include <string>

namespace vexa {

void ShowBanner(Screen& screen, std::string_view title, std::string_view credit) {
  const std::string frame = "\x1b[1;8m";
  const std::string bright = "\x1b[0;1m";
  const char v = static_cast<char>(179);
  const char h = static_cast<char>(196);
  // The title's field is 36 blanks wide and the credit's 33, so texts cut to these lengths cannot
  // overwrite the frame.
  title = title.substr(0, 33);
  credit = credit.substr(0, 32);

  screen.Write(std::string(37, ' ') + bright + "______" + frame + "\r\n");
  screen.Write(std::string(1, static_cast<char>(218)) + std::string(36, h) + bright + "\\    /" +
               frame + std::string(35, h) + static_cast<char>(191) + "\r\n");
  screen.Write(std::string(1, v) + " ");
  int title_row = screen.cursor_row();
  int title_column = screen.cursor_column();
  screen.Write(std::string(36, ' ') + bright + "\\  /" + frame + "   ");
  int credit_row = screen.cursor_row();
  int credit_column = screen.cursor_column();
  screen.Write(std::string(33, ' ') + v + "\r\n");
  screen.Write(std::string(1, static_cast<char>(192)) + std::string(38, h) + bright + "\\/" +
               frame + std::string(37, h) + static_cast<char>(217) + "\r\n");
  // Two line ends should have moved the cursor two rows down; what is missing was scrolled.
  int scrolled = title_row + 2 - screen.cursor_row();
  // With 25 rows and the title on row 24, the cursor ends on row 25 instead of 26: one row was
  // scrolled, so both texts belong one row higher.
  if (scrolled > 0) {
    title_row -= scrolled;
    credit_row -= scrolled;
  }
  screen.SetCursor(title_row, title_column);
  screen.Write(bright + std::string(title));
  screen.SetCursor(credit_row, credit_column);
  // This line end reaches the frame's bottom row; the next one leaves the cursor below it.
  screen.Write(bright + std::string(credit) + "\r\n");
  screen.Write("\r\n");
}

}  // namespace vexa
