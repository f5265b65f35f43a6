// The node files the BBS writes for a door run, PCEDOOR.DA<node> and EXPRESS.CF<node>: the fields
// the door environment itself reads and writes. Each file holds one record.
#pragma once

#include <cstddef>

namespace vexa {

// Door information record, PCEDOOR.DA<node>: 1704 bytes, the BBS's layout. Fixed offsets:
//   1306  1  COM port, 1 to 8
//   1317  2  caller's minutes left, signed 16-bit little-endian
//   1319  1  non-zero when the caller uses ANSI
//   1383  1  non-zero when the BBS runs the door for the local console
//   1384  1  port type; 3 is the FOSSIL driver
// The macros read further fields: docs/node-files.md.
inline constexpr std::size_t kDoorInfoSize = 1704;
inline constexpr std::size_t kDoorInfoComPort = 1306;
inline constexpr std::size_t kDoorInfoMinutesLeft = 1317;
inline constexpr std::size_t kDoorInfoAnsi = 1319;
inline constexpr std::size_t kDoorInfoLocal = 1383;
inline constexpr std::size_t kDoorInfoPortType = 1384;

// BBS configuration record, EXPRESS.CF<node>: 15211 bytes. Fixed offsets:
//   1920  4 x 11  BbsColors 1 to 4: a length byte and up to 10 characters each
//   5053  1       IRQ of a non-standard COM port, 0 for the standard one
//   5054  2       base address of a non-standard COM port, little-endian, 0 for the standard one
inline constexpr std::size_t kBbsConfigSize = 15211;
inline constexpr std::size_t kBbsConfigColors = 1920;
inline constexpr std::size_t kBbsConfigColorSize = 11;
inline constexpr std::size_t kBbsConfigIrq = 5053;
inline constexpr std::size_t kBbsConfigBaseAddress = 5054;

}  // namespace vexa
