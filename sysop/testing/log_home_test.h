// A home for the sysop's log code's tests: records laid out by hand, files written and read in
// a fresh directory, the repair run on it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/scoped_temp_dir.h"
#include "sysop/log_repair.h"
#include "sysop/record_check.h"

namespace vexa::sysop {

// A record laid out by hand: date, conference, name, full lengths.
inline std::string Record(const std::string& date, int conference, const std::string& name) {
  std::string bytes(26, ' ');
  bytes[0] = static_cast<char>(date.size());
  bytes.replace(1, date.size(), date);
  bytes[11] = static_cast<char>(conference & 0xFF);
  bytes[12] = static_cast<char>((conference >> 8) & 0xFF);
  bytes[13] = static_cast<char>(name.size());
  bytes.replace(14, name.size(), name);
  return bytes;
}

class LogHomeTest : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  RepairReport Repair(bool dry_run, bool drop_odd) {
    RepairRequest request;
    request.home_dir = dir_ + "/";
    request.dry_run = dry_run;
    request.drop_odd = drop_odd;
    request.odd = [](const LoggedRecord& r) {
      return FindOddities(r.bytes, r.date, r.conference).any();
    };
    return RepairUploadLog(request);
  }

  ScopedTempDir temp_{"sysop_log_home_test"};
  std::string dir_ = temp_.path();
  const std::string good_ = Record("2026-01-05", 1, "DOOM    .ZIP");
  const std::string odd_ = Record("2026-02-30", 1, "BAD     .ZIP");
};

}  // namespace vexa::sysop
