// The PC's text-mode colours against ANSI's. The PC counts black, blue, green, cyan, red,
// magenta, brown, light grey; ANSI black, red, green, yellow, blue, magenta, cyan, white. The
// order is its own inverse, so the one table maps both ways.
#pragma once

#include <array>
#include <cstdint>

namespace vexa {

inline constexpr std::array<std::uint8_t, 8> kAnsiOfPcColour = {0, 4, 2, 6, 1, 5, 3, 7};

// The ANSI colour digit ("30" + digit, "40" + digit) of PC colour 0 to 7; higher values keep
// their low three bits.
constexpr char AnsiColourDigit(unsigned pc_colour) {
  return static_cast<char>('0' + kAnsiOfPcColour[pc_colour % 8]);
}

}  // namespace vexa
