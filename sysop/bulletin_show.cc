#include "sysop/bulletin_show.h"

#include "platform/screen.h"

namespace vexa::sysop {
namespace {

constexpr char kEscape = 27;
constexpr char kCtrlZ = 26;
// A sequence longer than any the bulletins write is dropped whole.
constexpr std::size_t kLongestSequence = 32;

}  // namespace

std::string BulletinToTerminal::Feed(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    switch (state_) {
      case State::kEnded:
        return out;
      case State::kCarriageReturn:
        state_ = State::kText;
        out += '\n';
        if (c == '\n') continue;
        [[fallthrough]];
      case State::kText:
        if (c == kEscape) {
          state_ = State::kEscape;
        } else if (c == '\r') {
          state_ = State::kCarriageReturn;
        } else if (c == '\n') {
          out += '\n';
        } else if (c == kCtrlZ) {
          state_ = State::kEnded;
        } else {
          out += Cp437ToUtf8(static_cast<unsigned char>(c));
        }
        break;
      case State::kEscape:
        if (c == '[') {
          state_ = State::kSequence;
          sequence_ = "\x1b[";
        } else {
          state_ = State::kText;
        }
        break;
      case State::kSequence:
        if (static_cast<unsigned char>(c) < 0x20) {
          // A control byte ends no sequence: the sequence is dropped and the byte is text.
          state_ = State::kText;
          out += Feed(std::string_view(&c, 1));
          break;
        }
        // Bytes past the longest sequence a bulletin holds are consumed but not kept.
        if (sequence_.size() < kLongestSequence) sequence_ += c;
        if (c >= 0x40 && c <= 0x7E) {
          if (c == 'm' && colours_ && sequence_.size() < kLongestSequence) {
            out += sequence_;
            coloured_ = true;
          }
          state_ = State::kText;
        }
        break;
    }
  }
  return out;
}

std::string BulletinToTerminal::Finish() {
  std::string out = state_ == State::kCarriageReturn ? "\n" : "";
  state_ = State::kEnded;
  if (coloured_) out += "\x1b[0m";
  return out;
}

}  // namespace vexa::sysop
