// The fixture of the log's file tests: a log in a fresh temporary directory, written and read
// back record by record.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/scoped_temp_dir.h"
#include "uploadlog/upload_log.h"

namespace vexa {

class UploadLogFileTest : public testing::Test {
 protected:
  std::string Log() const { return dir_ + "/VEXALIST.DAT"; }
  std::string Backup() const { return dir_ + "/VEXALIST.BAK"; }
  void Write(const std::vector<UploadRecord>& records) {
    std::string bytes;
    for (const auto& r : records) {
      unsigned char b[kUploadRecordSize];
      EncodeUploadRecord(r, b);
      bytes.append(reinterpret_cast<char*>(b), sizeof b);
    }
    std::ofstream(Log(), std::ios::binary) << bytes;
  }
  std::vector<UploadRecord> Read() {
    UploadLog log;
    EXPECT_EQ(log.Open(Log(), ShareMode::kDenyWrite), OpenStatus::kOpened);
    std::vector<UploadRecord> records;
    while (!log.AtEnd()) records.push_back(log.ReadNext());
    return records;
  }
  ScopedTempDir temp_{"uploadlog"};
  std::string dir_ = temp_.path();
};


}  // namespace vexa
