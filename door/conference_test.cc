#include "door/conference.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "door/door.h"
#include "platform/dos_error.h"
#include "platform/testing/scoped_temp_dir.h"

namespace vexa {
namespace {

// A CONFER.CFG record laid out by hand: name, upload directory in `slot`, the slot number.
std::string Record(const std::string& name, const std::string& dir, std::uint16_t slot) {
  std::string bytes(kConferenceRecordSize, '\x55');  // bytes behind the lengths mean nothing
  bytes[0] = static_cast<char>(name.size());
  bytes.replace(1, name.size(), name);
  for (int i = 0; i < 10; ++i) bytes[static_cast<std::size_t>(17 + 67 * i)] = 0;
  std::size_t at = 17 + 67 * static_cast<std::size_t>(slot % 10);
  bytes[at] = static_cast<char>(dir.size());
  bytes.replace(at + 1, dir.size(), dir);
  bytes[687] = static_cast<char>(slot & 0xFF);
  bytes[688] = static_cast<char>(slot >> 8);
  return bytes;
}

class ConferenceTest : public testing::Test {
 protected:
  void SetUp() override {
    StartDoorRun(DoorProgram{}, {"prog"});
    Door().settings.home_dir = dir_ + "/";
  }
  std::string Path() const { return dir_ + "/CONFER.CFG"; }
  void WriteConfer(int records) {
    std::ofstream out(Path(), std::ios::binary);
    for (int i = 1; i <= records; ++i) {
      out << Record("Conf " + std::to_string(i), "C:\\UP" + std::to_string(i) + "\\",
                    static_cast<std::uint16_t>(i % 10));
    }
  }
  ScopedTempDir temp_{"conference"};
  std::string dir_ = temp_.path();
};

TEST_F(ConferenceTest, ReadsTheRecordOfTheConference) {
  WriteConfer(3);
  const std::vector<std::pair<int, std::string>> cases = {
      {1, "Conf 1"}, {2, "Conf 2"}, {3, "Conf 3"}, {0, "Conf 1"}};
  for (const auto& [n, name] : cases) {
    LookupConference(static_cast<std::uint8_t>(n));
    EXPECT_EQ(CurrentConference().conf_name, name) << n;
  }
  LookupConference(2);
  EXPECT_EQ(CurrentConference().upload_dir_slot, 2);
  EXPECT_EQ(CurrentConference().conf_directory[2], "C:\\UP2\\");
  EXPECT_EQ(CurrentConference().conf_directory[0], "");
}

TEST_F(ConferenceTest, NumbersAbove200AndMissingFilesKeepTheRecord) {
  LookupConference(5);  // no CONFER.CFG yet: all empty
  EXPECT_EQ(CurrentConference().conf_name, "");
  EXPECT_EQ(CurrentConference().upload_dir_slot, 0);
  WriteConfer(3);
  LookupConference(3);
  for (int n : {201, 255}) {
    LookupConference(static_cast<std::uint8_t>(n));
    EXPECT_EQ(CurrentConference().conf_name, "Conf 3") << n;
  }
  unlink(Path().c_str());
  LookupConference(1);
  EXPECT_EQ(CurrentConference().conf_name, "Conf 3");
}

// The bulletin maker looks the record up for every log record; one the BBS changed meanwhile,
// in place or by a new file, is read anew, in any field.
TEST_F(ConferenceTest, EveryLookupSeesTheFileAsItStandsThen) {
  WriteConfer(3);
  LookupConference(2);
  LookupConference(2);
  EXPECT_EQ(CurrentConference().conf_directory[2], "C:\\UP2\\");
  {
    std::fstream out(Path(), std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(kConferenceRecordSize);
    out << Record("Moved", "D:\\NEW\\", 4);
  }
  LookupConference(2);
  EXPECT_EQ(CurrentConference().conf_name, "Moved");
  EXPECT_EQ(CurrentConference().upload_dir_slot, 4);
  EXPECT_EQ(CurrentConference().conf_directory[4], "D:\\NEW\\");
  EXPECT_EQ(CurrentConference().conf_directory[2], "");
  // Only the bytes behind a length changed: the texts stay as they were.
  {
    std::fstream out(Path(), std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(kConferenceRecordSize + 17 + 67 * 4 + 1 + 7);
    out << "zz";
  }
  LookupConference(2);
  EXPECT_EQ(CurrentConference().conf_directory[4], "D:\\NEW\\");
  WriteConfer(3);
  LookupConference(2);
  EXPECT_EQ(CurrentConference().conf_name, "Conf 2");
  EXPECT_EQ(CurrentConference().conf_directory[4], "");
}

TEST_F(ConferenceTest, ReadOnlyFileCountsAsAbsent) {
  WriteConfer(3);
  chmod(Path().c_str(), 0444);
  LookupConference(2);
  EXPECT_EQ(CurrentConference().conf_name, "");
}

// The lookup opens without looking at the file and looks only when the bytes would change the
// record in force: what a look refuses (no write bit, which root's open ignores; a FIFO) must
// still never change that record, nor end the run, whatever it holds.
TEST_F(ConferenceTest, AFileALookRefusesNeverChangesTheRecordInForce) {
  struct Case {
    const char* name;
    std::function<void()> replace;
  };
  const Case cases[] = {
      {"read-only, other bytes",
       [&] {
         std::ofstream(Path(), std::ios::binary)
             << Record("Other", "C:\\ELSE\\", 3) << Record("Other", "C:\\ELSE\\", 3);
         chmod(Path().c_str(), 0444);
       }},
      {"read-only, ending before the record",  // no read past the end: it is not opened
       [&] {
         std::ofstream(Path(), std::ios::binary) << Record("Other", "C:\\ELSE\\", 3);
         chmod(Path().c_str(), 0444);
       }},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(Path().c_str(), 0666), 0) << std::strerror(errno); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(Path().c_str());
    WriteConfer(3);
    LookupConference(2);
    ASSERT_EQ(CurrentConference().conf_name, "Conf 2");
    unlink(Path().c_str());
    c.replace();
    EXPECT_NO_THROW(LookupConference(2));
    EXPECT_EQ(CurrentConference().conf_name, "Conf 2");
    EXPECT_EQ(CurrentConference().conf_directory[2], "C:\\UP2\\");
  }
  // A proper file after them is read again.
  unlink(Path().c_str());
  std::ofstream(Path(), std::ios::binary)
      << Record("New", "C:\\NEW\\", 1) << Record("New", "C:\\NEW\\", 1);
  LookupConference(2);
  EXPECT_EQ(CurrentConference().conf_name, "New");
}

TEST_F(ConferenceTest, ADeviceAtThePathNeverFeedsTheRecord) {
  WriteConfer(3);
  LookupConference(2);
  unlink(Path().c_str());
  // /dev/zero's numbers: its bytes differ from the record in force.
  if (mknod(Path().c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0) {
    GTEST_SKIP() << "making a device node needs root (CAP_MKNOD): " << std::strerror(errno);
  }
  EXPECT_NO_THROW(LookupConference(2));
  EXPECT_EQ(CurrentConference().conf_name, "Conf 2");
}

// Another opener (an account that may only read the file holds a shared lock) keeps
// CONFER.CFG through the first lookup's whole wait: that lookup is refused after it, later ones
// of the run try once and wait no more, and each counts as held; once the holder lets go, the
// next lookup reads the record.
TEST_F(ConferenceTest, AFileHeldThroughOneWaitIsNotWaitedForAgain) {
  WriteConfer(3);
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(ready[0]);
    close(release[1]);
    const int fd = open(Path().c_str(), O_RDONLY);
    if (fd < 0 || flock(fd, LOCK_SH) != 0) _exit(1);
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(1);
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  auto timed = [](std::uint8_t n) {
    const auto start = std::chrono::steady_clock::now();
    LookupConference(n);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  EXPECT_GT(timed(2), 2.5) << "the first lookup waits its full time";
  EXPECT_EQ(CurrentConference().conf_name, "");
  for (int i = 0; i < 50; ++i) ASSERT_LT(timed(2), 0.05) << "lookup " << i << " waited again";
  EXPECT_EQ(Door().conferences.held, 51u);
  EXPECT_EQ(CurrentConference().conf_name, "");
  close(release[1]);
  waitpid(holder, nullptr, 0);
  LookupConference(2);
  EXPECT_EQ(CurrentConference().conf_name, "Conf 2");
  EXPECT_EQ(Door().conferences.held, 51u);
  EXPECT_EQ(ConferenceHeldNote(51),
            "CONFER.CFG was held by another program or account: 51 "
            "lookups did without it");
}

TEST_F(ConferenceTest, RecordPastTheEndIsReadPastEof) {
  WriteConfer(3);
  // A last record cut short counts as past the end too.
  std::ofstream(Path(), std::ios::binary | std::ios::app) << std::string(100, 'x');
  try {
    LookupConference(4);
    FAIL() << "a record past the end must not be read";
  } catch (const RunTimeFailure& failure) {
    EXPECT_EQ(failure.code(), kReadPastEof);
  }
  EXPECT_EQ(CurrentConference().conf_name, "");
}

}  // namespace
}  // namespace vexa
