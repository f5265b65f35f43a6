// Sixteen bytes at a time, as the machine's vector unit takes them (SSE2, NEON): for the tests
// every record of a long listing goes through.
#pragma once

#include <cstdint>
#include <cstring>

namespace vexa::sysop {

using Bytes16 = unsigned char __attribute__((vector_size(16)));
// A test's answer, a lane all ones where it holds.
using Test16 = signed char __attribute__((vector_size(16)));

inline Bytes16 Load16(const unsigned char* at) {
  Bytes16 bytes;
  std::memcpy(&bytes, at, sizeof bytes);
  return bytes;
}
inline bool AnySet(Bytes16 bytes) {
  std::uint64_t low;
  std::uint64_t high;
  std::memcpy(&low, &bytes, 8);
  std::memcpy(&high, reinterpret_cast<const char*>(&bytes) + 8, 8);
  return (low | high) != 0;
}
// A test's answer as bytes to mask with.
inline Bytes16 Lanes(Test16 test) { return reinterpret_cast<Bytes16>(test); }

}  // namespace vexa::sysop
