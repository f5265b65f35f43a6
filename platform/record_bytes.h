// The fields of the BBS's fixed-size records, read and written byte by byte over the record's
// span: little-endian numbers, and counted texts (a length byte, then up to `capacity`
// characters; a length beyond the capacity counts the whole field). A field is named by its
// offset and size, as the layouts at the top of the files that read them give them. Every access
// is checked against the span: a field reaching past the record's end is run-time failure 100,
// never a read or write outside the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos_error.h"

namespace vexa {

class RecordReader {
 public:
  explicit RecordReader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

  // The counted text of a field of 1 + `capacity` bytes at `offset`.
  std::string Text(std::size_t offset, std::size_t capacity) const {
    const std::span<const unsigned char> field = Field(offset, 1 + capacity);
    const std::size_t length = field[0] < capacity ? field[0] : capacity;
    return std::string(reinterpret_cast<const char*>(field.data() + 1), length);
  }

  // The same, into `text`, which keeps its storage when it is large enough.
  void TextInto(std::size_t offset, std::size_t capacity, std::string& text) const {
    const std::span<const unsigned char> field = Field(offset, 1 + capacity);
    const std::size_t length = field[0] < capacity ? field[0] : capacity;
    text.assign(reinterpret_cast<const char*>(field.data() + 1), length);
  }

  // The unsigned little-endian number of `size` bytes (1 to 8) at `offset`.
  std::uint64_t Number(std::size_t offset, std::size_t size) const {
    const std::span<const unsigned char> field = Field(offset, size);
    std::uint64_t value = 0;
    for (std::size_t i = size; i > 0; --i) value = (value << 8) | field[i - 1];
    return value;
  }

  std::size_t size() const { return bytes_.size(); }

 private:
  std::span<const unsigned char> Field(std::size_t offset, std::size_t size) const {
    if (offset > bytes_.size() || size > bytes_.size() - offset) {
      throw RunTimeFailure(kReadPastEof, "record field past the record's end");
    }
    return bytes_.subspan(offset, size);
  }

  std::span<const unsigned char> bytes_;
};

class RecordWriter {
 public:
  explicit RecordWriter(std::span<unsigned char> bytes) : bytes_(bytes) {}

  // Writes `text` cut to `capacity` into the field at `offset`, filling the rest with `fill`.
  void PutText(std::size_t offset, std::size_t capacity, std::string_view text,
               unsigned char fill = ' ') {
    const std::span<unsigned char> field = Field(offset, 1 + capacity);
    const std::size_t length = text.size() < capacity ? text.size() : capacity;
    field[0] = static_cast<unsigned char>(length);
    for (std::size_t i = 0; i < capacity; ++i) {
      field[1 + i] = i < length ? static_cast<unsigned char>(text[i]) : fill;
    }
  }

  // Writes `value` as an unsigned little-endian number of `size` bytes (1 to 8) at `offset`.
  void PutNumber(std::size_t offset, std::size_t size, std::uint64_t value) {
    const std::span<unsigned char> field = Field(offset, size);
    for (std::size_t i = 0; i < size; ++i) field[i] = static_cast<unsigned char>(value >> (8 * i));
  }

 private:
  std::span<unsigned char> Field(std::size_t offset, std::size_t size) {
    if (offset > bytes_.size() || size > bytes_.size() - offset) {
      throw RunTimeFailure(kReadPastEof, "record field past the record's end");
    }
    return bytes_.subspan(offset, size);
  }

  std::span<unsigned char> bytes_;
};

}  // namespace vexa
