// `vexarium show`: a bulletin as a caller sees it, on the sysop's own terminal. The bulletin's
// code page 437 becomes UTF-8 and its colour sequences (SGR) go through to the terminal; any
// other escape sequence is left out, CR LF becomes the terminal's line end and a Ctrl-Z ends the
// text, as DOS read it.
#pragma once

#include <string>
#include <string_view>

namespace vexa::sysop {

class BulletinToTerminal {
 public:
  // `colours`: pass the SGR sequences through; otherwise they are left out too.
  explicit BulletinToTerminal(bool colours) : colours_(colours) {}
  // The terminal's text for the next piece of the bulletin, which may end inside a sequence.
  std::string Feed(std::string_view bytes);
  // What ends the text: the colours reset where any were set.
  std::string Finish();

 private:
  enum class State { kText, kEscape, kSequence, kCarriageReturn, kEnded };
  bool colours_;
  bool coloured_ = false;
  State state_ = State::kText;
  std::string sequence_;
};

}  // namespace vexa::sysop
