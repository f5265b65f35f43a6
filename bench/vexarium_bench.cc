// vexarium log as a sysop meets it: the wall time of each form (text, CSV, JSON) over a busy BBS's
// log of 2,000 records and over one of 1,000,000, each the median of a few runs to /dev/null, to
// a file and into a pipe read here, with the run's peak memory; then the peak memory of each form
// over logs of 1,000 and 10,000,000 records and over a sparse log of 2 GiB (no blocks on disk,
// every record zeros and odd), which stays where it was whatever the log's size.
//
//   build/bench/vexarium_bench [--runs N] [--small N] [--large N] [--flat N (0: none)]
//                              [--sparse-gib N (0: none)]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "uploadlog/upload_record.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kVexarium = VEXARIUM_PATH;
constexpr const char* kForms[] = {"text", "csv", "json"};

std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm t = *std::localtime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return text;
}

// A log of `count` sound records, one in every 1000 with a malformed date.
void WriteLog(const std::string& path, long count) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string today = Today();
  std::string block;
  for (long i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "U%07ld.ZIP", i % 10000000);
    const vexa::UploadRecord record{i % 1000 == 999 ? "2026-02-30" : today,
                                    static_cast<std::int16_t>(1 + i % 200), name};
    unsigned char bytes[vexa::kUploadRecordSize];
    vexa::EncodeUploadRecord(record, bytes);
    block.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
    if (block.size() >= (1u << 20)) {
      out << block;
      block.clear();
    }
  }
  out << block;
}

struct Run {
  double seconds = 0;
  long peak_kib = 0;
};

// Runs vexarium with `args` and PCEXPRESS at `home`, its output to `target` (made anew), or into
// a pipe read here when it is empty; the wall time from the fork to the child's end, and its
// peak resident size.
Run RunListing(const std::vector<std::string>& args, const std::string& home,
               const std::string& target) {
  int pipe_fds[2] = {-1, -1};
  if (target.empty() && pipe(pipe_fds) != 0) throw std::runtime_error("no pipe");
  std::vector<char*> argv{const_cast<char*>(kVexarium)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int out =
        target.empty() ? pipe_fds[1] : open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    setenv("PCEXPRESS", home.c_str(), 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (target.empty()) {
    close(pipe_fds[1]);
    std::vector<char> block(1 << 16);
    while (read(pipe_fds[0], block.data(), block.size()) > 0) {
    }
    close(pipe_fds[0]);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.peak_kib = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) throw std::runtime_error("vexarium failed");
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The times of each form over a log of `records`, to each target.
void TimeForms(const std::string& home, const std::string& log, const std::string& file,
               long records, int runs) {
  WriteLog(log, records);
  std::printf("%ld records\n", records);
  for (const char* form : kForms) {
    std::vector<double> to_null, to_file, to_pipe;
    long peak = 0;
    const std::vector<std::string> args = {"log", "--format", form};
    for (int i = 0; i < runs; ++i) {
      for (auto [target, times] : {std::pair{std::string("/dev/null"), &to_null},
                                   std::pair{file, &to_file}, std::pair{std::string(), &to_pipe}}) {
        const Run run = RunListing(args, home, target);
        times->push_back(run.seconds);
        peak = std::max(peak, run.peak_kib);
      }
    }
    std::printf(
        "  --format %-4s %9.4f s to /dev/null, %9.4f s to a file, %9.4f s into a pipe, "
        "peak %ld KiB\n",
        form, Median(to_null), Median(to_file), Median(to_pipe), peak);
  }
}

void PeakOfForms(const std::string& home, const std::vector<std::string>& filter,
                 const std::string& what) {
  std::printf("%-28s peak", what.c_str());
  for (const char* form : kForms) {
    std::vector<std::string> args = {"log", "--format", form};
    args.insert(args.end(), filter.begin(), filter.end());
    const Run run = RunListing(args, home, "/dev/null");
    std::printf("  %s %ld KiB (%.2f s)", form, run.peak_kib, run.seconds);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  long small = 2000;
  long large = 1000000;
  long flat = 10000000;
  long sparse_gib = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const long value = std::atol(argv[i + 1]);
    if (option == "--runs") runs = static_cast<int>(value);
    if (option == "--small") small = value;
    if (option == "--large") large = value;
    if (option == "--flat") flat = value;
    if (option == "--sparse-gib") sparse_gib = value;
  }
  const fs::path dir = fs::temp_directory_path() / ("vexarium-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string home = dir.string() + "/";
  const std::string log = (dir / "VEXALIST.DAT").string();
  const std::string file = (dir / "listing.out").string();
  TimeForms(home, log, file, small, runs);
  TimeForms(home, log, file, large, runs);
  fs::remove(file);
  for (const long records : {1000L, large, flat}) {
    if (records <= 0) continue;
    WriteLog(log, records);
    PeakOfForms(home, {}, std::to_string(records) + " records");
  }
  if (sparse_gib > 0) {
    fs::remove(log);
    std::ofstream(log, std::ios::binary).close();
    fs::resize_file(log, static_cast<std::uintmax_t>(sparse_gib) << 30);
    // Its records are all listed by conference 0; conference 1 reads every one and lists none.
    PeakOfForms(home, {"--conference", "1"}, "sparse " + std::to_string(sparse_gib) + " GiB");
  }
  fs::remove_all(dir);
  return 0;
}
