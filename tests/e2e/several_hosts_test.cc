// vexarium check on the file systems this machine has: a local disk and a tmpfs each get the
// verdict of the table in docs/several-hosts.md, a supported one and no finding.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/statfs.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_harness.h"

namespace vexa::e2e {
namespace {

constexpr const char* kVexarium = VEXARIUM_PATH;

std::string FileSystemLine(const std::string& out) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.find("home's file system") != std::string::npos) return line;
  }
  return "";
}

// The name the check must give the file system at `path`, from its statfs; empty for one this
// test does not know.
std::string ExpectedName(const std::string& path) {
  struct statfs st;
  if (statfs(path.c_str(), &st) != 0) return "";
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x58465342: return "XFS";
    case 0x9123683E: return "Btrfs";
    default: return "";
  }
}

TEST(SeveralHostsCheck, LocalFileSystemsOfThisMachineAreNamedAndSound) {
  struct Place {
    const char* what;
    std::string parent;  // where the home is made; empty: the harness's own temporary root
  };
  for (const Place& place : {Place{"the test's temporary directory", ""},
                             Place{"/dev/shm", "/dev/shm"}}) {
    SCOPED_TRACE(place.what);
    BbsHome bbs;
    std::string home = bbs.home();
    if (!place.parent.empty()) {
      std::string pattern = place.parent + "/several_hosts.XXXXXX";
      if (mkdtemp(pattern.data()) == nullptr) {
        std::cout << "left out " << place.what << ": no directory can be made there\n";
        continue;
      }
      home = pattern;
      bbs.SetHomeValue(home + "/");
    }
    const std::string name = ExpectedName(home);
    if (name.empty()) {
      std::cout << "left out " << place.what << ": not a local file system this test knows\n";
      if (!place.parent.empty()) std::filesystem::remove_all(home);
      continue;
    }
    const RunResult r = bbs.Run(kVexarium, {"check"});
    const std::string line = FileSystemLine(r.out);
    EXPECT_EQ(line.rfind("  home's file system: " + name + " mounted at ", 0), 0u) << r.out;
    EXPECT_NE(line.find(", a local one: supported"), std::string::npos) << line;
    if (!place.parent.empty()) std::filesystem::remove_all(home);
  }
}

}  // namespace
}  // namespace vexa::e2e
