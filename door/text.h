// The door environment's text helpers: a text holds 255 characters, and numbers are read from
// command lines as the door kit read them. UpperStr and LowerStr come from platform/ascii.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ascii.h"

namespace vexa {

// What a text of the door kit can hold.
inline constexpr std::size_t kMaxTextLength = 255;

// Cuts a text to the 255 characters a text can hold.
std::string CutText(std::string text);

// A whole number as StrToIntOrZero reads it (blanks, sign, decimal or "$" hex), or nothing when
// the text is not one or does not fit 32 signed bits.
std::optional<std::int32_t> ParseWholeNumber(std::string_view text);
// The number wrapped to 16 bits, or 0 when the text is none.
std::int16_t StrToIntOrZero(std::string_view text);
// A conference number typed on a command line: its value, or 0 (illegal) when the text is no
// whole number or does not fit a signed 16-bit number, so 65537 never wraps to conference 1.
int ConferenceNumberOf(std::string_view text);

}  // namespace vexa
