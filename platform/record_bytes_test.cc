#include "platform/record_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace vexa {
namespace {

TEST(RecordBytes, FieldsRoundTripUpToTheRecordsLastByte) {
  std::array<unsigned char, 12> record{};
  RecordWriter writer(record);
  writer.PutText(0, 5, "ABCDEFG", '.');  // cut to its 5 characters
  writer.PutNumber(6, 2, 0xBEEF);
  writer.PutNumber(8, 4, 0x01020304);  // the record's last four bytes
  EXPECT_EQ(std::string(record.begin(), record.begin() + 6),
            "\x05"
            "ABCDE");
  EXPECT_EQ(record[6], 0xEF);
  EXPECT_EQ(record[11], 0x01);
  const RecordReader reader(record);
  EXPECT_EQ(reader.Text(0, 5), "ABCDE");
  EXPECT_EQ(reader.Number(6, 2), 0xBEEFu);
  EXPECT_EQ(reader.Number(8, 4), 0x01020304u);

  writer.PutText(0, 5, "AB", '.');
  EXPECT_EQ(std::string(record.begin(), record.begin() + 6),
            "\x02"
            "AB...");
  EXPECT_EQ(reader.Text(0, 5), "AB");
  record[0] = 200;  // a length beyond the field counts the whole field
  EXPECT_EQ(reader.Text(0, 5), "AB...");
}

TEST(RecordBytes, AFieldPastTheEndIsAReadPastEofAndTouchesNothing) {
  std::array<unsigned char, 8> record{};
  record.fill(0x55);
  const RecordReader reader(record);
  RecordWriter writer(record);
  struct Case {
    std::size_t offset;
    std::size_t size;
  };
  for (const Case c : {Case{7, 2}, Case{8, 1}, Case{0, 9}, Case{static_cast<std::size_t>(-1), 2}}) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
    try {
      reader.Number(c.offset, c.size);
      ADD_FAILURE() << "read outside the record";
    } catch (const RunTimeFailure& failure) {
      EXPECT_EQ(failure.code(), kReadPastEof);
    }
    EXPECT_THROW(writer.PutNumber(c.offset, c.size, 0), RunTimeFailure);
    // A text field is its length byte and its characters: one more than its capacity.
    EXPECT_THROW(reader.Text(c.offset, c.size), RunTimeFailure);
  }
  EXPECT_THROW(writer.PutText(4, 4, "x"), RunTimeFailure);
  for (unsigned char byte : record) EXPECT_EQ(byte, 0x55);
  EXPECT_EQ(reader.Text(4, 3), std::string("UUU"));  // 0x55 counts the whole field
}

}  // namespace
}  // namespace vexa
