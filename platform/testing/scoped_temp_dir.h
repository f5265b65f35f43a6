// A fresh directory for one unit test, the ninja way of testing what touches the disk: made
// under /tmp, private to the test's account, removed when the test passed and kept, with a line
// on standard error that says where, when it failed.
//
//   class LogTest : public ::testing::Test {
//    protected:
//     ScopedTempDir temp_{"log_test"};
//     std::string dir_ = temp_.path();
//   };
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

namespace vexa {

class ScopedTempDir {
 public:
  // Makes /tmp/<name>.XXXXXX; throws when it cannot, which fails the test.
  explicit ScopedTempDir(const std::string& name) {
    std::string pattern = "/tmp/" + name + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make " + pattern + ": " + std::strerror(errno));
    }
    path_ = pattern;
  }
  ~ScopedTempDir() {
    if (::testing::Test::HasFailure()) {
      std::cerr << "kept the directory of the failed test: " << path_ << "\n";
      return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::string& path() const { return path_; }
  // A path below the directory: temp / "CONFER.CFG".
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

}  // namespace vexa
