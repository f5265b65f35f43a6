/*
 * Translates colour codes by searching for the marker character, copying the text before it and
 * appending the sequence for the code. A code of the right form is removed even when it has no
 * colour or ANSI is off; a marker that starts no such code stays as text. The four strings in
 * bbs_colors serve |51 to |54 and @X91 to @X94. The length is cut only at the end, so inserted
 * sequences count towards it.
 */
#include "door/color_codes.h"

#include "door/text.h"
#include "platform/ascii.h"
#include "platform/pc_colours.h"

namespace vexa {
namespace {}  // namespace

std::string ColorText(unsigned char color) {
  std::string text = "\x1b[";
  int c = color;
  // 143 loses 128 for blink and 8 for bright, leaving 7: ESC[5;1;37. The blinking form has no
  // "0;", so it does not reset earlier attributes.
  if (c >= 128) {
    c -= 128;
    text += "5;";
  } else {
    text += "0;";
  }
  if (c > 7) {
    c -= 8;
    text += "1;";
  }
  text += '3';
  // Callers pass 0 to 15 or 128 to 143; anything else keeps its digit in range.
  text += AnsiColourDigit(static_cast<unsigned>(c));
  return text;
}

std::string BackgroundText(int color, bool continued) {
  // The continued form extends a sequence that ColorText left without its "m": ESC[0;37 and ";44"
  // make one sequence.
  std::string text = continued ? ";4" : "\x1b[4";
  text += AnsiColourDigit(static_cast<unsigned>(color));
  return text;
}

std::string TranslatePipeCodes(std::string_view text, bool ansi,
                               const std::array<std::string, 4>& bbs_colors) {
  std::string result;
  result.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t bar = text.find('|', pos);
    if (bar == std::string_view::npos) {
      result.append(text.substr(pos));
      break;
    }
    // The first digit must be 0 to 5, so |60 is plain text.
    if (bar + 2 < text.size() && text[bar + 1] >= '0' && text[bar + 1] <= '5' &&
        IsAsciiDigit(text[bar + 2])) {
      result.append(text.substr(pos, bar - pos));
      int n = (text[bar + 1] - '0') * 10 + (text[bar + 2] - '0');
      if (ansi) {
        // |35 becomes 35 - 20 + 128 = 143, blinking bright white. Numbers between the ranges, such
        // as 16 or 50, add nothing.
        if (n <= 15) {
          result += ColorText(static_cast<unsigned char>(n)) + "m";
        } else if (n >= 20 && n <= 35) {
          result += ColorText(static_cast<unsigned char>(n - 20 + 128)) + "m";
        } else if (n >= 40 && n <= 47) {
          result += BackgroundText(n - 40, false) + "m";
        } else if (n >= 51 && n <= 54) {
          result += bbs_colors[static_cast<std::size_t>(n - 51)];
        }
      }
      pos = bar + 3;
    } else {
      // Only the bar is passed over, so in "||07" the second bar can still start a code.
      result.append(text.substr(pos, bar + 1 - pos));
      pos = bar + 1;
    }
  }
  return CutText(std::move(result));
}

std::optional<std::string> AtColorEntry(std::string_view key, AtColorVariant variant,
                                        const std::array<std::string, 4>& bbs_colors) {
  if (key.size() != 2 || !IsAsciiDigit(key[0])) return std::nullopt;
  // Keys are written in upper case; "0e" has no entry.
  char second = key[1];
  if (!(IsAsciiDigit(second) || (second >= 'A' && second <= 'F'))) return std::nullopt;
  int h = key[0] - '0';
  int l = HexDigitValue(second);
  char f = AnsiColourDigit(static_cast<unsigned>(l));
  char i = l >= 8 ? '1' : '0';
  std::string esc = "\x1b[";
  if (h == 0) return "\x1b[0m" + esc + i + ";3" + f + "m";
  if (h >= 1 && h <= 7) {
    char b = AnsiColourDigit(static_cast<unsigned>(h));
    // For 1E this gives ESC[33;44m, without the "1;" that the other variant writes.
    if (variant == AtColorVariant::kUploadLogger && l >= 9) {
      return esc + "3" + f + ";4" + b + "m";
    }
    if (l == 15) return esc + "0;1;4" + b + "m";
    return esc + i + ";3" + f + ";4" + b + "m";
  }
  if (h == 8) {
    // Blink follows in its own sequence, since a leading 0 in the colour sequence would clear it.
    if (l <= 8) return esc + i + ";3" + f + "m\x1b[5m";
    return esc + "0;3" + f + "m\x1b[5m";
  }
  // h == 9
  if (l == 0) return std::string("\x1b[00m");
  if (l >= 1 && l <= 4) return bbs_colors[static_cast<std::size_t>(l - 1)];
  return std::nullopt;
}

std::string TranslateAtCodes(std::string_view text, bool ansi, AtColorVariant variant,
                             const std::array<std::string, 4>& bbs_colors) {
  std::string result;
  result.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t at = text.find('@', pos);
    if (at == std::string_view::npos) {
      result.append(text.substr(pos));
      break;
    }
    // Lower-case hex digits pass this test though AtColorEntry has no entry for them, so @X0e
    // disappears without setting a colour.
    if (at + 3 < text.size() && (text[at + 1] == 'X' || text[at + 1] == 'x') &&
        IsAsciiDigit(text[at + 2]) && HexDigitValue(text[at + 3]) >= 0) {
      result.append(text.substr(pos, at - pos));
      if (ansi) {
        if (auto entry = AtColorEntry(text.substr(at + 2, 2), variant, bbs_colors)) {
          result += *entry;
        }
      }
      pos = at + 4;
    } else {
      result.append(text.substr(pos, at + 1 - pos));
      pos = at + 1;
    }
  }
  return CutText(std::move(result));
}

}  // namespace vexa
