#include "bulletin/listed_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa {
namespace {

UploadRecord Listed(std::uint64_t n) {
  return UploadRecord{"2026-12-24", static_cast<std::int16_t>(1 + n % 200),
                      "F" + std::to_string(n)};
}

// Every record put aside comes back with its own place, in order and once, whether they all fit in
// memory or most of them went to the scratch file.
TEST(ListedRecordsTest, HandsBackEveryRecordAtItsPlaceInOrder) {
  for (std::uint64_t count : {0ull, 1ull, 1000ull, 30840ull, 30841ull, 100000ull}) {
    ListedRecords listed;
    // Every third record of a log of 3 * count records is listed.
    for (std::uint64_t i = 0; i < count; ++i) {
      unsigned char bytes[kUploadRecordSize];
      EncodeUploadRecord(Listed(i), bytes);
      listed.Add(3 * i + 1, RecordView(bytes));
    }
    std::uint64_t back = 0;
    while (const std::optional<ListedRecords::Entry> entry = listed.Next()) {
      ASSERT_LT(back, count) << count << " records: one too many";
      ASSERT_EQ(entry->index, 3 * back + 1) << count << " records, record " << back;
      ASSERT_EQ(entry->record.Decode(), Listed(back)) << count << " records, record " << back;
      ++back;
    }
    EXPECT_FALSE(listed.Next().has_value()) << count << " records: more after the end";
    EXPECT_EQ(back, count);
  }
}

}  // namespace
}  // namespace vexa
