/*
 * Cuts texts to the length limit and reads whole numbers. ParseWholeNumber does the parsing; the
 * two functions after it differ in what they do with a value beyond 16 bits: one wraps it, the
 * other gives 0.
 */
#include "door/text.h"

#include <limits>

namespace vexa {

std::string CutText(std::string text) {
  // Resizing a shorter text would pad it with NUL characters.
  if (text.size() > kMaxTextLength) text.resize(kMaxTextLength);
  return text;
}

std::optional<std::int32_t> ParseWholeNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  // A blank text, a lone sign or a lone "$" has no digits and is no number.
  if (i >= text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    const int digit = base == 16 ? HexDigitValue(c) : (IsAsciiDigit(c) ? c - '0' : -1);
    if (digit < 0) return std::nullopt;
    value = value * base + digit;
    // Lets 2147483648 through because "-2147483648" fits; line by line checking also keeps `value`
    // from overflowing on long input.
    if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) {
      return std::nullopt;
    }
  }
  if (negative) value = -value;
  // Without a minus sign 2147483648 is one too many.
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::int16_t StrToIntOrZero(std::string_view text) {
  std::optional<std::int32_t> value = ParseWholeNumber(text);
  if (!value) return 0;
  // Keeps the low 16 bits: 65537 gives 1, 40000 gives -25536.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(*value & 0xFFFF));
}

int ConferenceNumberOf(std::string_view text) {
  std::optional<std::int32_t> value = ParseWholeNumber(text);
  if (!value || *value < std::numeric_limits<std::int16_t>::min() ||
      *value > std::numeric_limits<std::int16_t>::max()) {
    return 0;
  }
  return *value;
}

}  // namespace vexa
