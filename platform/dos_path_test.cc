/*
 * Checks path resolution, blank dropping and file size lookup against real directories made afresh
 * in temporary space. The fixtures lay out names that differ only in letter case, so the host file
 * system must be case-sensitive, and a returned path or size shows which variant was picked. The
 * last tests watch DirectoryReadCount() as well; it runs for the whole process, so they compare
 * differences, not totals. Where a directory's stamp matters, it is set after the files are made,
 * since a new entry changes it.
 */
#include "platform/dos_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/system_calls.h"
#include "platform/testing/scoped_system_calls.h"
#include "platform/testing/scoped_temp_dir.h"

namespace vexa {
namespace {

namespace fs = std::filesystem;

void MakeDir(const std::string& path) { fs::create_directories(path); }

// The size is what tells one case variant from another in the lookups below. The parent directory
// must exist already.
void MakeFile(const std::string& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(size, 'x');
}

// Runs a scope in another current directory.
class ChangeDir {
 public:
  // saved_ is initialized before the body runs, so it holds the directory being left, not the new
  // one.
  explicit ChangeDir(const std::string& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~ChangeDir() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

// Sets or clears one environment variable for a scope.
class ScopedEnv {
 public:
  // The old value is copied before setenv, which may invalidate the pointer getenv returned.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) saved_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // A variable that was not set before is removed again, not left empty: absent and empty are
  // different states.
  ~ScopedEnv() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* name_;
  std::optional<std::string> saved_;
};

// A failed ASSERT here leaves only this helper; the calling test records the failure and runs on.
void SetMtime(const std::string& path, const timespec& when) {
  const timespec times[2] = {when, when};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// root/
//   Data/ data/ conf/UPLOAD/ readme.TXT README.txt Readme.txt
class ResolveDosPathTest : public ::testing::Test {
 protected:
  // Upper case sorts before lower case in byte order, so the variants rank Data, data and
  // README.txt, Readme.txt, readme.TXT.
  void SetUp() override {
    MakeDir(tmp_ / "Data");
    MakeDir(tmp_ / "data");
    MakeDir(tmp_ / "conf/UPLOAD");
    MakeFile(tmp_ / "readme.TXT", 1);
    MakeFile(tmp_ / "README.txt", 1);
    MakeFile(tmp_ / "Readme.txt", 1);
  }
  ScopedTempDir tmp_{"dos_path"};
};

// `readme.txt` equals none of the three stored names, so byte order decides and README.txt wins.
// Repeated separators shrink to one and a trailing one stays, while `.` and `..` pass through
// without being folded. A regular file in mid-path does not stop the walk: what follows it is kept
// as given.
TEST_F(ResolveDosPathTest, MatchesEachComponentCaseBlind) {
  const std::string r = tmp_.path();
  struct Case {
    std::string dos;
    std::string host;
  } cases[] = {
      {r + "\\data", r + "/data"},  // exact beats the variant that sorts first
      {r + "\\DATA", r + "/Data"},  // first variant in byte order
      {r + "\\dAtA", r + "/Data"},
      {r + "\\readme.txt", r + "/README.txt"},
      {r + "\\CONF\\upload\\foo.zip", r + "/conf/UPLOAD/foo.zip"},
      {r + "/CONF/upload\\Foo.Zip", r + "/conf/UPLOAD/Foo.Zip"},
      {r + "\\CONF\\\\upload//", r + "/conf/UPLOAD/"},
      {r + "\\CONF\\", r + "/conf/"},
      {r + "\\Conf\\New\\Sub\\FILE.TXT", r + "/conf/New/Sub/FILE.TXT"},
      {r + "\\CONF\\.\\..\\DATA", r + "/conf/./../Data"},
      {r + "\\README.TXT\\X", r + "/README.txt/X"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveDosPath(c.dos), c.host) << c.dos;
}

TEST_F(ResolveDosPathTest, RelativePathStaysRelative) {
  ChangeDir in(tmp_.path());
  EXPECT_EQ(ResolveDosPath("CONF\\UPLOAD"), "conf/UPLOAD");
  EXPECT_EQ(ResolveDosPath("conf/upload\\"), "conf/UPLOAD/");
  EXPECT_EQ(ResolveDosPath(".\\DATA"), "./Data");
  // Data does exist in the current directory, but the component is looked up below MISSING, which
  // does not, so it keeps its case.
  EXPECT_EQ(ResolveDosPath("MISSING\\DATA"), "MISSING/DATA");
  EXPECT_EQ(ResolveDosPath(""), "");
}

TEST_F(ResolveDosPathTest, DriveLetterMapsToItsVariable) {
  // The variable may end with a slash or not; the joined path holds a single one either way.
  // `C:CONF`, with no separator after the colon, also starts at the mapped directory.
  for (const std::string& value : {tmp_.path(), tmp_.path() + "/"}) {
    ScopedEnv drive("PCEXPRESS_DRIVE_C", value.c_str());
    EXPECT_EQ(ResolveDosPath("C:\\CONF\\UPLOAD\\"), tmp_ / "conf/UPLOAD/") << value;
    EXPECT_EQ(ResolveDosPath("c:/data"), tmp_ / "data") << value;
    EXPECT_EQ(ResolveDosPath("C:CONF"), tmp_ / "conf") << value;
    EXPECT_EQ(ResolveDosPath("C:\\"), tmp_.path() + "/") << value;
  }
}

TEST_F(ResolveDosPathTest, DriveLetterWithoutVariableGoesToRoot) {
  ScopedEnv drive("PCEXPRESS_DRIVE_C", nullptr);
  // A variable that is set but empty counts as missing, so D: falls back to the root just as C:
  // does.
  ScopedEnv empty("PCEXPRESS_DRIVE_D", "");
  // The path is rebuilt as /tmp plus this last component, so the test relies on the temporary
  // directory standing directly in /tmp.
  const std::string base = fs::path(tmp_.path()).filename();
  // /tmp exists as such, so the root is really matched case-blind.
  EXPECT_EQ(ResolveDosPath("C:\\TMP\\" + base + "\\CONF\\"), tmp_ / "conf/");
  EXPECT_EQ(ResolveDosPath("d:\\Tmp\\" + base + "\\DATA"), tmp_ / "Data");
  EXPECT_EQ(ResolveDosPath("C:\\NO_SUCH_DIR_8C07\\PCE\\"), "/NO_SUCH_DIR_8C07/PCE/");
  EXPECT_EQ(ResolveDosPath("C:NO_SUCH_DIR_8C07"), "/NO_SUCH_DIR_8C07");
  EXPECT_EQ(ResolveDosPath("C:"), "/");
}

TEST_F(ResolveDosPathTest, LongPathIsNotCut) {
  std::string host = tmp_.path();
  std::string dos = tmp_.path();
  for (int i = 0; i < 4; ++i) {
    host += "/a_rather_long_directory_name_" + std::to_string(i);
    dos += "\\A_RATHER_LONG_DIRECTORY_NAME_" + std::to_string(i);
  }
  MakeDir(host);
  // Each of the four levels adds 31 characters, 124 in all, so the path passes 79 however short
  // the temporary directory's own name is.
  ASSERT_GT(dos.size(), 79u);
  EXPECT_EQ(ResolveDosPath(dos + "\\NEW.TXT"), host + "/NEW.TXT");
}

// Only `CONF` needs a search, as UPLOAD is spelled as stored. The first such call reads the root
// directory and the second is served from the kept table, hence one read for both.
TEST_F(ResolveDosPathTest, ExactNameReadsNoDirectory) {
  const std::uint64_t before = DirectoryReadCount();
  EXPECT_EQ(ResolveDosPath(tmp_.path() + "\\conf\\UPLOAD\\"), tmp_ / "conf/UPLOAD/");
  EXPECT_EQ(DirectoryReadCount(), before);
  EXPECT_EQ(ResolveDosPath(tmp_.path() + "\\CONF\\UPLOAD\\"), tmp_ / "conf/UPLOAD/");
  EXPECT_EQ(ResolveDosPath(tmp_.path() + "\\CONF\\UPLOAD\\"), tmp_ / "conf/UPLOAD/");
  EXPECT_EQ(DirectoryReadCount(), before + 1);
}

TEST(DropFillingBlanksTest, DropsOnlyTheFillingBlanks) {
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"FOO     .ZIP", "FOO.ZIP"},
      {"README      ", "README"},
      {"FILE.   ", "FILE"},
      {"        .PRO", ".PRO"},
      {"A       .B.C", "A.B.C"},
      {"MY FILE .T X", "MY FILE.T X"},
      {"  LEAD  .TXT", "  LEAD.TXT"},
      {"FOO.ZIP", "FOO.ZIP"},
      {"FILE.", "FILE"},
      {".   ", ""},
      {".. ", ".."},
      {"", ""},
      {"        ", ""},
      {"X.Y  .Z  ", "X.Y  .Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(DropFillingBlanks(c.name), c.expected) << c.name;
}

// root/up/ holds the uploads; root/x sits beside it.
class FileSizeOfTest : public ::testing::Test {
 protected:
  // The files directly in up/ all differ in size, so a size names exactly one of them.
  void SetUp() override {
    // The trailing slash is part of the prefix; without it the lookup would glue `up` to the entry
    // name.
    up_ = tmp_ / "up/";
    MakeDir(up_);
    MakeFile(up_ + "foo.zip", 10);
    MakeFile(up_ + "Foo.zip", 11);
    MakeFile(up_ + "README", 3);
    MakeFile(up_ + "FILE", 5);
    MakeFile(up_ + ".hidden", 7);
    MakeFile(up_ + "ro.txt", 4);
    ASSERT_EQ(chmod((up_ + "ro.txt").c_str(), 0444), 0);
    // A size of 0 must stay distinct from the -1 that means nothing was found.
    MakeFile(up_ + "empty.dat", 0);
    MakeFile(up_ + "x*?.txt", 2);
    MakeFile(up_ + "xab.txt", 9);
    MakeDir(up_ + "sub");
    MakeDir(up_ + "both");
    MakeFile(up_ + "BOTH", 6);
    MakeDir(up_ + "DirFirst");
    MakeFile(up_ + "dirfirst", 8);
    // The target is relative to up/, and the lookup follows the link, so link.zip reports the 10
    // bytes of foo.zip.
    ASSERT_EQ(symlink("foo.zip", (up_ + "link.zip").c_str()), 0);
    ASSERT_EQ(symlink("sub", (up_ + "linkdir").c_str()), 0);
    MakeDir(up_ + "a");
    MakeFile(up_ + "a/b", 1);
    // The target that `..\x` would reach from up/. Because it exists, a result of -1 proves the
    // name was refused, not merely missing; a/b serves the same end.
    MakeFile(tmp_ / "x", 1);
    MakeFile(tmp_ / "upfoo.zip", 12);
    MakeDir(up_ + "PlayPen");
    MakeFile(up_ + "PlayPen/late.zip", 13);
  }
  ScopedTempDir tmp_{"dos_path"};
  std::string up_;
};

TEST_F(FileSizeOfTest, FindsRegularFilesAsTheDirectorySearchDid) {
  struct Case {
    const char* name;
    std::int32_t size;
  } cases[] = {
      {"foo.zip", 10},       // exact
      {"FOO     .ZIP", 11},  // Foo.zip sorts before foo.zip
      {"Foo.zip", 11},
      {"README      ", 3},
      {"FILE.   ", 5},
      {".HIDDEN", 7},
      {"RO      .TXT", 4},
      {"EMPTY   .DAT", 0},
      {"X*?     .TXT", 2},  // `*` and `?` are plain
                            // characters
      {"X??.TXT", -1},
      {"X*.TXT", -1},
      {"SUB", -1},  // a directory is never found
      {"sub", -1},
      {"both", 6},      // the directory is passed over for its regular variant
      {"DIRFIRST", 8},  // even when the directory sorts first
      {"LINK    .ZIP", 10},
      {"linkdir", -1},
      {"MISSING .ZIP", -1},
      {"FOO.ZI", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(FileSizeOf(up_, c.name), c.size) << c.name;
}

TEST_F(FileSizeOfTest, NameHoldingAPathFindsNothing) {
  const char* names[] = {"..\\x",          "../x", "a/b",  "a\\b", ".",  "..",
                         ".   ",           "..  ", "   .", "",     "\\", "/",
                         "..\\UP\\FOO.ZIP"};
  for (const char* name : names) EXPECT_EQ(FileSizeOf(up_, name), -1) << name;
  // The explicit length carries the NUL into the name. Cut at the NUL, it would read foo.zip and
  // wrongly give 10.
  EXPECT_EQ(FileSizeOf(up_, std::string_view("foo.zip\0x", 9)), -1);
  // Inside the prefix a path is trusted.
  EXPECT_EQ(FileSizeOf(up_ + "A\\", "B"), 1);
  // The prefix goes through case-blind matching too: PLAYPEN finds PlayPen before the name is
  // looked up in it.
  EXPECT_EQ(FileSizeOf(up_ + "PLAYPEN\\", "LATE    .ZIP"), 13);
}

// `UP` and `FOO.ZIP` join to `UPFOO.ZIP`, which matches upfoo.zip beside the directory, 12 bytes;
// with a separator the same name finds Foo.zip inside it, 11 bytes.
TEST_F(FileSizeOfTest, PrefixIsUsedExactlyAsStored) {
  // No separator is added: the prefix's last component is glued to the name.
  EXPECT_EQ(FileSizeOf(tmp_ / "UP", "FOO.ZIP"), 12);
  EXPECT_EQ(FileSizeOf(tmp_.path() + "\\Up\\", "FOO.ZIP"), 11);
  EXPECT_EQ(FileSizeOf(tmp_.path() + "\\NOWHERE\\", "FOO.ZIP"), -1);
  {
    // An empty prefix searches the current directory, so the change is confined to this block.
    ChangeDir in(up_);
    EXPECT_EQ(FileSizeOf("", "README"), 3);
    EXPECT_EQ(FileSizeOf("", "C:README"), -1);  // a drive in the name is no drive
  }
  ScopedEnv drive("PCEXPRESS_DRIVE_C", tmp_.path().c_str());
  EXPECT_EQ(FileSizeOf("C:\\UP\\", "README      "), 3);
  EXPECT_EQ(FileSizeOf("c:\\up\\playpen\\", "LATE.ZIP"), 13);
}

TEST(FileSizeOfRelativeTest, FollowsTheCurrentDirectory) {
  // Both tables are keyed "."; equal stamps must not let one stand for the other.
  ScopedTempDir first{"dos_path"};
  ScopedTempDir second{"dos_path"};
  MakeFile(first / "foo.zip", 1);
  MakeFile(second / "Foo.zip", 2);
  // An old stamp makes both directories count as settled, so the reread given to fresh ones cannot
  // hide a mix-up of the two tables.
  const timespec settled{946684800, 0};
  SetMtime(first.path(), settled);
  SetMtime(second.path(), settled);
  {
    ChangeDir in(first.path());
    EXPECT_EQ(FileSizeOf("", "FOO.ZIP"), 1);
  }
  ChangeDir in(second.path());
  EXPECT_EQ(FileSizeOf("", "FOO.ZIP"), 2);
}

TEST_F(FileSizeOfTest, SizeBeyond32BitsIsClamped) {
  const std::string big = up_ + "big.dat";
  MakeFile(big, 0);
  std::error_code error;
  // 3 GiB is 3221225472 bytes, above the limit of 2147483647. Growing the file by resizing writes
  // no data, so it takes little disk space where sparse files are supported.
  fs::resize_file(big, 3ull << 30, error);
  if (error) GTEST_SKIP() << "cannot make a sparse 3 GiB file here: " << error.message();
  // The first spelling has to go through the directory search and the second is stored as given,
  // so both ways to a size are shown to clamp.
  EXPECT_EQ(FileSizeOf(up_, "BIG     .DAT"), INT32_MAX);
  EXPECT_EQ(FileSizeOf(up_, "big.dat"), INT32_MAX);
}

TEST(FileSizeOfArrivalTest, SeesAFileThatArrivesAfterAFirstLookup) {
  ScopedTempDir tmp{"dos_path"};
  const std::string dir = tmp.path() + "/";
  // This miss reads the directory and leaves a table without new.zip, which the second lookup must
  // not trust.
  EXPECT_EQ(FileSizeOf(dir, "NEW     .ZIP"), -1);
  MakeFile(dir + "new.zip", 5);
  EXPECT_EQ(FileSizeOf(dir, "NEW     .ZIP"), 5);
}

TEST(FileSizeOfArrivalTest, SeesAFileThatArrivesWithinTheSameClockTick) {
  ScopedTempDir tmp{"dos_path"};
  const std::string dir = tmp.path() + "/";
  MakeFile(dir + "other.zip", 1);
  // Pin the stamp to now, then put it back after the arrival, as a coarse clock would.
  timespec stamp{};
  clock_gettime(CLOCK_REALTIME, &stamp);
  SetMtime(tmp.path(), stamp);
  EXPECT_EQ(FileSizeOf(dir, "NEW     .ZIP"), -1);
  MakeFile(dir + "new.zip", 5);
  // The stamp is now the same as at the first lookup, so comparing stamps cannot reveal the
  // arrival; the directory must be read again because its stamp is so recent.
  SetMtime(tmp.path(), stamp);
  EXPECT_EQ(FileSizeOf(dir, "NEW     .ZIP"), 5);
}

// A directory read in the same tick as its stamp may lack an entry: within a second of the stamp,
// by the clock Sys() gives, a second miss reads the directory again; after it, it does not.
TEST(FileSizeOfArrivalTest, MissRereadsOnlyWithinASecondOfTheStamp) {
  // Static, so that the lambda below can use it without a capture.
  static timespec now;
  ScopedSystemCalls calls;
  Sys().clock_gettime = [](clockid_t, timespec* t) { return *t = now, 0; };
  const timespec stamp{946684800, 500'000'000};
  struct Case {
    const char* what;
    timespec now;
    std::uint64_t reads;
  };
  // One second after the stamp is 946684801.5. A nanosecond earlier the second miss still rereads,
  // giving 2 reads; at exactly that time it no longer does, giving 1. The limit itself is
  // therefore outside the window.
  for (const Case& c : {Case{"just inside", {946684801, 499'999'999}, 2},
                        Case{"just after", {946684801, 500'000'000}, 1}}) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, so that no table kept from the previous one can save a read.
    ScopedTempDir tmp{"dos_path"};
    const std::string dir = tmp.path() + "/";
    MakeFile(dir + "other.zip", 1);
    SetMtime(tmp.path(), stamp);
    now = c.now;
    const std::uint64_t before = DirectoryReadCount();
    EXPECT_EQ(FileSizeOf(dir, "MISS1.ZIP"), -1);
    EXPECT_EQ(FileSizeOf(dir, "MISS2.ZIP"), -1);
    EXPECT_EQ(DirectoryReadCount() - before, c.reads);
  }
}

TEST(FileSizeOfArrivalTest, SettledDirectoryIsReadOnceForManyMisses) {
  ScopedTempDir tmp{"dos_path"};
  const std::string dir = tmp.path() + "/";
  MakeFile(dir + "other.zip", 1);
  SetMtime(tmp.path(), timespec{946684800, 0});  // long settled: not racy
  const std::uint64_t before = DirectoryReadCount();
  for (int i = 0; i < 200; ++i) {
    // Each name is different, so the saving comes from the kept table and not from remembering a
    // single failed name.
    EXPECT_EQ(FileSizeOf(dir, "MISS" + std::to_string(i) + ".ZIP"), -1);
  }
  EXPECT_EQ(DirectoryReadCount() - before, 1u);
  // A new entry changes the stamp, which forces one more read.
  MakeFile(dir + "miss7.zip", 3);
  EXPECT_EQ(FileSizeOf(dir, "MISS7.ZIP"), 3);
  EXPECT_EQ(DirectoryReadCount() - before, 2u);
}

TEST(FileSizeOfArrivalTest, ManyNamesInAFreshDirectoryReadItAConstantNumberOfTimes) {
  ScopedTempDir tmp{"dos_path"};
  const std::string dir = tmp.path() + "/";
  constexpr int kFiles = 2000;
  // Padding to four digits gives every base name five characters, so the three blanks added below
  // fill it to eight: 7 becomes `F0007   .DAT`.
  auto number = [](int i) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04d", i);
    return std::string(digits);
  };
  for (int i = 0; i < kFiles; ++i) MakeFile(dir + "f" + number(i) + ".dat", i % 7);
  const std::uint64_t before = DirectoryReadCount();
  for (int i = 0; i < kFiles; ++i) {
    ASSERT_EQ(FileSizeOf(dir, "F" + number(i) + "   .DAT"), i % 7) << i;
  }
  // One extra read is allowed because the directory has only just changed. A read per lookup would
  // go through 2000 entries 2000 times.
  EXPECT_LE(DirectoryReadCount() - before, 2u);
}

}  // namespace
}  // namespace vexa
