// The built programs end to end at the sizes a busy BBS reaches: recording an upload, the day
// change and a bulletin, each run a few times over upload logs of 10,000 to 1,000,000 records in
// a temporary BBS home, timed from the start of the process to its end. Prints the median wall
// time of each workload and size, and the time per record, so that a regression shows here.
//
//   build/bench/vexa_e2e_bench [--runs N] [--million-bulletin] [--rewrites]
//
// The bulletin of 1,000,000 records is left out unless asked for: it takes long to set up.
// --rewrites runs the 1,000,000-record day change and removal only, by rename and in place.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kVexalist = VEXALIST_PATH;
constexpr const char* kVexapost = VEXAPOST_PATH;
constexpr std::size_t kRecordSize = 26;
// The bulletin's upload directory holds at most this many files; a larger log names them again.
constexpr int kFilePool = 100000;

// Ends the benchmark: a time measured on a run that went wrong would mean nothing.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// A date stamp (YYYY-MM-DD) `days` before today, taken at noon so that no daylight-saving change
// moves the day.
std::string DaysAgo(int days) {
  std::time_t now = std::time(nullptr);
  std::tm t = *std::localtime(&now);
  t.tm_hour = 12;
  t.tm_mday -= days;
  std::mktime(&t);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return text;
}

// A text field: its length byte, then the characters.
void PutCounted(std::string& bytes, std::size_t at, const std::string& text) {
  bytes[at] = static_cast<char>(text.size());
  bytes.replace(at + 1, text.size(), text);
}

void PutWord(std::string& bytes, std::size_t at, unsigned value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

// Upload i's file name, blank-filled 8.3 as the log holds it, and as stored in the directory.
std::string LogName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "U%07d.ZIP", i % kFilePool);
  return name;
}
std::string StoredName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "u%07d.zip", i % kFilePool);
  return name;
}

// An upload-log record laid out by hand (uploadlog/upload_log.h): date, conference, name.
std::string Record(const std::string& date, int conference, const std::string& name) {
  std::string bytes(kRecordSize, ' ');
  PutCounted(bytes, 0, date);
  PutWord(bytes, 11, static_cast<unsigned>(conference));
  PutCounted(bytes, 13, name);
  return bytes;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) Fail("cannot write " + path.string());
}

// `records` uploads into conference 1, the first `older` of them dated `older_date`, the rest
// `date`.
void WriteLog(const fs::path& path, int records, const std::string& date, int older = 0,
              const std::string& older_date = "") {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(records) * kRecordSize);
  for (int i = 0; i < records; ++i) bytes += Record(i < older ? older_date : date, 1, LogName(i));
  WriteFile(path, bytes);
}

// A temporary BBS home: node 0 on the local console (docs/node-files.md), CONFER.CFG with
// conference 1's uploads in root/upload/, the bulletin settings in the current directory.
class BenchHome {
 public:
  BenchHome() {
    std::string pattern = (fs::temp_directory_path() / "vexa-e2e-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) Fail("cannot create a temporary directory");
    root_ = pattern;
    fs::create_directories(Home());
    fs::create_directories(Work());
    fs::create_directories(Upload());

    std::string door_info(1704, '\0');
    door_info[1306] = 1;           // COM port 1, never opened: the node is local
    PutWord(door_info, 1317, 60);  // minutes left
    door_info[1319] = 1;           // ANSI
    door_info[1383] = 1;           // local console
    WriteFile(Home() / "PCEDOOR.DA0", door_info);
    WriteFile(Home() / "EXPRESS.CF0", std::string(15211, '\0'));

    std::string conference(718, '\0');
    PutCounted(conference, 0, "Uploads");
    PutCounted(conference, 17, Upload().string() + "/");  // slot 0
    WriteFile(Home() / "CONFER.CFG", conference);
    WriteFile(
        Work() / "VEXAPOST.INI",
        "Today=@X0E\r\nYesterday=@X07\r\nMissing=@X04\r\nListYesterday=Y\r\nListMissing=Y\r\n");
  }
  ~BenchHome() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  BenchHome(const BenchHome&) = delete;
  BenchHome& operator=(const BenchHome&) = delete;

  fs::path Home() const { return root_ / "home"; }
  fs::path Work() const { return root_ / "work"; }
  fs::path Upload() const { return root_ / "upload"; }
  fs::path Log() const { return Home() / "VEXALIST.DAT"; }
  fs::path Master() const { return root_ / "master.dat"; }

  // The upload directory's files for the first `records` uploads, in lower case, big enough to
  // count as present.
  void StoreUploads(int records) {
    for (int i = stored_; i < std::min(records, kFilePool); ++i) {
      WriteFile(Upload() / StoredName(i), "data");
    }
    stored_ = std::max(stored_, std::min(records, kFilePool));
  }

  // Runs `program` in the work directory with a clean environment, its output kept in a file;
  // returns the wall time from the start of the process to its end.
  std::chrono::nanoseconds Run(const char* program, const std::vector<std::string>& args) const {
    std::vector<std::string> text = {program};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& t : text) argv.push_back(t.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = {"PATH=/usr/bin:/bin", "HOME=" + root_.string(),
                                         "TERM=dumb", "PCEXPRESS=" + Home().string() + "/"};
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string work = Work().string();
    const std::string out = (root_ / "run.out").string();

    const auto start = Clock::now();
    pid_t pid = fork();
    if (pid < 0) Fail("cannot start " + std::string(program));
    if (pid == 0) {
      if (chdir(work.c_str()) != 0 || !std::freopen("/dev/null", "r", stdin) ||
          !std::freopen(out.c_str(), "w", stdout) || dup2(STDOUT_FILENO, STDERR_FILENO) < 0) {
        _exit(126);
      }
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) Fail("lost the run of " + std::string(program));
    const auto took = Clock::now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::ifstream printed(out);
      std::cerr << printed.rdbuf();
      Fail(std::string(program) + " failed (status " + std::to_string(status) + ")");
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(took);
  }

 private:
  fs::path root_;
  int stored_ = 0;
};

struct Row {
  std::string workload;
  int records;
  std::chrono::nanoseconds median;
};

std::chrono::nanoseconds Median(std::vector<std::chrono::nanoseconds> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void ExpectLogSize(const BenchHome& home, int records, const char* after) {
  if (fs::file_size(home.Log()) != static_cast<std::uintmax_t>(records) * kRecordSize) {
    Fail(std::string("the log has the wrong size after ") + after +
         " (did the day change while the benchmark ran? run it again)");
  }
}

// Recording a new upload into a log dated today: a scan for duplicates and an append, no day
// change. The log is cut back to its size between runs.
Row RecordUpload(BenchHome& home, int records, int runs) {
  WriteLog(home.Log(), records, DaysAgo(0));
  std::vector<std::chrono::nanoseconds> times;
  for (int run = 0; run < runs; ++run) {
    times.push_back(home.Run(kVexalist, {"1", "newup.zip"}));
    ExpectLogSize(home, records + 1, "an upload");
    fs::resize_file(home.Log(), static_cast<std::uintmax_t>(records) * kRecordSize);
  }
  return {"upload", records, Median(times)};
}

// Flushes a file to the disk, as every run that writes the log leaves it.
void SyncFile(const fs::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) Fail("cannot flush " + path.string());
  close(fd);
}

// A fresh copy of the master log, untimed, on the disk as a real log is (else the run's own
// flush would write the copy out, and a rename would skip that by dropping it); with
// `in_place`, a second name beside it, which keeps a rewrite from replacing the log by rename:
// the rewrite goes in place, through its journal.
void FreshLog(BenchHome& home, bool in_place) {
  const fs::path second = home.Home() / "SECOND.DAT";
  fs::remove(second);
  fs::remove(home.Log());
  fs::copy_file(home.Master(), home.Log());
  SyncFile(home.Log());
  if (in_place) fs::create_hard_link(home.Log(), second);
}

// The first upload of a day: half the log three days old, half yesterday's, cut down to
// yesterday's half and the upload. Each run starts from the master copy, untimed.
Row DayChange(BenchHome& home, int records, int runs, bool in_place = false) {
  WriteLog(home.Master(), records, DaysAgo(1), records / 2, DaysAgo(3));
  std::vector<std::chrono::nanoseconds> times;
  for (int run = 0; run < runs; ++run) {
    FreshLog(home, in_place);
    times.push_back(home.Run(kVexalist, {"1", "newup.zip"}));
    ExpectLogSize(home, records - records / 2 + 1, "a day change");
  }
  fs::remove(home.Master());
  fs::remove(home.Home() / "SECOND.DAT");
  return {in_place ? "day change, in place" : "day change", records, Median(times)};
}

// A removal from a log of today's uploads: every record but one kept, the rewrite's worst case.
Row Removal(BenchHome& home, int records, int runs, bool in_place) {
  WriteLog(home.Master(), records, DaysAgo(0));
  std::vector<std::chrono::nanoseconds> times;
  for (int run = 0; run < runs; ++run) {
    FreshLog(home, in_place);
    // U0000001.ZIP stands once in every kFilePool records.
    times.push_back(home.Run(kVexalist, {"1", "u0000001.zip", "-d"}));
    ExpectLogSize(home, records - std::max(1, records / kFilePool), "a removal");
  }
  fs::remove(home.Master());
  fs::remove(home.Home() / "SECOND.DAT");
  return {in_place ? "removal, in place" : "removal", records, Median(times)};
}

// Conference 1's bulletin: every upload today, each looked up in a directory of lower-case files.
Row Bulletin(BenchHome& home, int records, int runs) {
  home.StoreUploads(records);
  WriteLog(home.Log(), records, DaysAgo(0));
  std::vector<std::chrono::nanoseconds> times;
  for (int run = 0; run < runs; ++run) {
    times.push_back(home.Run(kVexapost, {"1"}));
    if (fs::file_size(home.Home() / "VEXA-1.ASC") < static_cast<std::uintmax_t>(records) * 13) {
      Fail("the bulletin does not list every upload");
    }
  }
  return {"bulletin", records, Median(times)};
}

void PrintTable(const std::vector<Row>& rows) {
  std::printf("%-22s %10s %12s %12s\n", "workload", "records", "median ms", "ns/record");
  for (const Row& row : rows) {
    const double ns = static_cast<double>(row.median.count());
    std::printf("%-22s %10d %12.2f %12.1f\n", row.workload.c_str(), row.records, ns / 1e6,
                ns / row.records);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool million_bulletin = false;
  bool rewrites_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--million-bulletin") {
      million_bulletin = true;
    } else if (arg == "--rewrites") {
      rewrites_only = true;
    } else {
      std::cerr << "usage: " << argv[0] << " [--runs N] [--million-bulletin] [--rewrites]\n";
      return 2;
    }
  }
  try {
    BenchHome home;
    std::vector<Row> rows;
    if (!rewrites_only) {
      for (int records : {10000, 100000, 1000000}) rows.push_back(RecordUpload(home, records, runs));
      for (int records : {10000, 100000}) rows.push_back(DayChange(home, records, runs));
    }
    for (bool in_place : {false, true}) rows.push_back(DayChange(home, 1000000, runs, in_place));
    for (bool in_place : {false, true}) rows.push_back(Removal(home, 1000000, runs, in_place));
    std::vector<int> bulletin_sizes = {10000, 100000};
    if (million_bulletin) bulletin_sizes.push_back(1000000);
    if (!rewrites_only) {
      for (int records : bulletin_sizes) rows.push_back(Bulletin(home, records, runs));
    }
    PrintTable(rows);
  } catch (const std::exception& failure) {
    std::cerr << "vexa_e2e_bench: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}
