// The power cut's model on small runs whose every allowed state can be named: the states built
// are exactly those, so a judge that finds none bad is judging what a disk may really leave.
#include "platform/testing/disk_recorder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "platform/system_calls.h"
#include "platform/testing/scoped_temp_dir.h"

namespace vexa {
namespace {

// "A*512 0*88": a file's bytes as runs, for comparing states at a glance.
std::string Runs(const std::string& bytes) {
  std::string runs;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t end = at;
    while (end < bytes.size() && bytes[end] == bytes[at]) ++end;
    if (!runs.empty()) runs += ' ';
    runs += (bytes[at] == '\0' ? std::string("0") : std::string(1, bytes[at])) + "*" +
            std::to_string(end - at);
    at = end;
  }
  return runs;
}

// What the file at `name` may hold after the run's last call: its runs, and its mode when
// `with_mode`; "none" where no file stands there.
std::set<std::string> AtTheEnd(const DiskRecord& record, const std::string& name,
                               bool with_mode = false) {
  std::set<std::string> seen;
  const int last = static_cast<int>(record.events.size());
  for (const CutState& state : BuildCutStates(record, {7, 20, last})) {
    std::string found = "none";
    for (const CutState::File& file : state.files) {
      for (const std::string& n : file.names) {
        if (n != name) continue;
        found = Runs(file.bytes);
        if (with_mode) found += " mode " + std::to_string(file.attributes.mode & 0777);
      }
    }
    seen.insert(found);
  }
  return seen;
}

class DiskRecorderTest : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(temp_ / name, std::ios::binary) << bytes;
  }
  int OpenFile(const std::string& name) { return Sys().open((temp_ / name).c_str(), O_RDWR, 0); }
  void Put(int fd, const std::string& bytes, off_t at) {
    ASSERT_EQ(Sys().pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  }

  ScopedTempDir temp_{"disk_recorder"};
};

TEST_F(DiskRecorderTest, UnflushedSectorsReachTheDiskEachOnItsOwn) {
  Write("F", std::string(1024, 'A'));
  DiskRecorder recorder(temp_.path());
  const int fd = OpenFile("F");
  Put(fd, std::string(1024, 'B'), 0);
  Sys().close(fd);
  EXPECT_EQ(AtTheEnd(recorder.Finish(), "F"),
            (std::set<std::string>{"A*1024", "B*1024", "A*512 B*512", "B*512 A*512"}));
}

TEST_F(DiskRecorderTest, AFlushLeavesOnlyTheVersionsSinceIt) {
  Write("F", std::string(1024, 'A'));
  DiskRecorder recorder(temp_.path());
  const int fd = OpenFile("F");
  Put(fd, std::string(1024, 'B'), 0);
  Sys().fdatasync(fd);
  Put(fd, std::string(512, 'C'), 512);
  Sys().close(fd);
  EXPECT_EQ(AtTheEnd(recorder.Finish(), "F"), (std::set<std::string>{"B*1024", "B*512 C*512"}));
}

TEST_F(DiskRecorderTest, AFlushTheRecorderDropsLeavesTheOldVersionsPossible) {
  Write("F", std::string(512, 'A'));
  DiskRecorder recorder(temp_.path());
  recorder.DropFlush(0);
  const int fd = OpenFile("F");
  Put(fd, std::string(512, 'B'), 0);
  Sys().fdatasync(fd);
  Sys().close(fd);
  const DiskRecord record = recorder.Finish();
  EXPECT_EQ(AtTheEnd(record, "F"), (std::set<std::string>{"A*512", "B*512"}));
  EXPECT_NE(DescribeEvent(record.events.back()).find("kept from the disk"), std::string::npos);
}

TEST_F(DiskRecorderTest, AShrinkingCutMayZeroTheRestOfItsBlockFirst) {
  Write("F", std::string(5000, 'A'));
  DiskRecorder recorder(temp_.path());
  const int fd = OpenFile("F");
  ASSERT_EQ(Sys().ftruncate(fd, 100), 0);
  Sys().close(fd);
  // The old size with the cut block zeroed (in any of its sectors), or the new size.
  const std::set<std::string> states = AtTheEnd(recorder.Finish(), "F");
  EXPECT_TRUE(states.count("A*5000"));
  EXPECT_TRUE(states.count("A*100"));
  EXPECT_TRUE(states.count("A*100 0*3996 A*904"));
  for (const std::string& state : states) {
    const std::string last_run = state.substr(state.rfind(' ') + 1);
    EXPECT_TRUE(state == "A*100" || (state.starts_with("A*") && last_run.starts_with("A*")))
        << state;
  }
}

TEST_F(DiskRecorderTest, AGrownSizeComesOnlyWithItsData) {
  Write("F", "");
  DiskRecorder recorder(temp_.path());
  const int fd = OpenFile("F");
  Put(fd, std::string(600, 'B'), 0);
  Sys().close(fd);
  EXPECT_EQ(AtTheEnd(recorder.Finish(), "F"), (std::set<std::string>{"", "B*600"}));
}

// An unnamed file given a name and renamed over an old one, as the bulletins and the log's
// rename are: without a flush its name may stand before its bytes; fdatasync carries the bytes
// but not the mode, fsync both; the directory's fsync puts the name there for good.
TEST_F(DiskRecorderTest, NamesGoInOrderAndEachFlushCarriesWhatItCarries) {
  // Every state allowed, and those the choices must reach: the old file; the new one's name
  // before its bytes or its mode; the new one whole.
  struct Case {
    const char* name;
    std::function<void(int fd)> flush;
    bool directory_flushed;
    std::set<std::string> allowed;
    std::set<std::string> reached;
  };
  const Case cases[] = {
      {"no flush",
       [](int) {},
       false,
       {"O*10 mode 420", " mode 384", " mode 420", "N*700 mode 384", "N*700 mode 420"},
       {"O*10 mode 420", " mode 384", "N*700 mode 420"}},
      {"fdatasync",
       [](int fd) { Sys().fdatasync(fd); },
       false,
       {"O*10 mode 420", "N*700 mode 384", "N*700 mode 420"},
       {"O*10 mode 420", "N*700 mode 384", "N*700 mode 420"}},
      {"fsync",
       [](int fd) { Sys().fsync(fd); },
       false,
       {"O*10 mode 420", "N*700 mode 420"},
       {"O*10 mode 420", "N*700 mode 420"}},
      {"fsync and the directory's",
       [](int fd) { Sys().fsync(fd); },
       true,
       {"N*700 mode 420"},
       {"N*700 mode 420"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((temp_ / "B").c_str());
    Write("B", std::string(10, 'O'));
    chmod((temp_ / "B").c_str(), 0644);
    DiskRecorder recorder(temp_.path());
    const int fd = Sys().open(temp_.path().c_str(), O_TMPFILE | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    Put(fd, std::string(700, 'N'), 0);
    ASSERT_EQ(Sys().fchmod(fd, 0644), 0);
    c.flush(fd);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    ASSERT_EQ(Sys().linkat(AT_FDCWD, self.c_str(), AT_FDCWD, (temp_ / "B.new").c_str(),
                           AT_SYMLINK_FOLLOW),
              0);
    ASSERT_EQ(Sys().rename((temp_ / "B.new").c_str(), (temp_ / "B").c_str()), 0);
    if (c.directory_flushed) {
      const int dir = Sys().open(temp_.path().c_str(), O_RDONLY | O_DIRECTORY, 0);
      Sys().fsync(dir);
      Sys().close(dir);
    }
    Sys().close(fd);
    const std::set<std::string> states = AtTheEnd(recorder.Finish(), "B", true);
    for (const std::string& state : states) EXPECT_TRUE(c.allowed.count(state)) << state;
    for (const std::string& state : c.reached) EXPECT_TRUE(states.count(state)) << state;
  }
}

TEST_F(DiskRecorderTest, LayOutGivesTheStateItsNamesLinksAndModes) {
  Write("F", "old");
  symlink("F", (temp_ / "L").c_str());
  DiskRecorder recorder(temp_.path());
  const int fd = OpenFile("F");
  Put(fd, "new", 0);
  Sys().fsync(fd);
  ASSERT_EQ(Sys().linkat(AT_FDCWD, (temp_ / "F").c_str(), AT_FDCWD, (temp_ / "G").c_str(), 0), 0);
  Sys().close(fd);
  const DiskRecord record = recorder.Finish();
  const std::vector<CutState> states = BuildCutStates(record, {1, 0});
  const CutState& last = states.back();
  ScopedTempDir out("disk_recorder_out");
  LayOut(record, last, out.path());
  std::ifstream in(out / "L");
  std::string through_link;
  in >> through_link;
  EXPECT_EQ(through_link, "new");
  struct stat f {
  }, g{};
  ASSERT_EQ(stat((out / "F").c_str(), &f), 0);
  ASSERT_EQ(stat((out / "G").c_str(), &g), 0);
  EXPECT_EQ(f.st_ino, g.st_ino) << "the second name is a hard link";
  EXPECT_EQ(f.st_nlink, 2u);
}

}  // namespace
}  // namespace vexa
