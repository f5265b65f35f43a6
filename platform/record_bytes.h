// The fields of the BBS's fixed-size records, read and written byte by byte: little-endian
// numbers, and counted texts (a length byte, then up to `capacity` characters; a length beyond
// the capacity counts the whole field).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexa {

inline std::string CountedText(const unsigned char* field, std::size_t capacity) {
  std::size_t length = field[0] < capacity ? field[0] : capacity;
  return std::string(reinterpret_cast<const char*>(field + 1), length);
}

// Writes `text` cut to `capacity`, filling the rest of the field with `fill`.
inline void PutCountedText(unsigned char* field, std::size_t capacity, std::string_view text,
                           unsigned char fill = ' ') {
  std::size_t length = text.size() < capacity ? text.size() : capacity;
  field[0] = static_cast<unsigned char>(length);
  for (std::size_t i = 0; i < capacity; ++i) {
    field[1 + i] = i < length ? static_cast<unsigned char>(text[i]) : fill;
  }
}

// An unsigned little-endian number of `size` bytes (1 to 8).
inline std::uint64_t LittleEndian(const unsigned char* bytes, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = size; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

inline void PutLittleEndian(unsigned char* bytes, std::size_t size, std::uint64_t value) {
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace vexa
