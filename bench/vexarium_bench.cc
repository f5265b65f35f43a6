// vexarium log over an upload log of 1,000,000 records, against one sequential read of the same
// file: the listing's wall time, each the median of a few runs, for text, CSV and JSON written to
// /dev/null and to a file, with its ratio to the read and its peak memory; the same to /dev/null
// with the log's pages dropped from the page cache before each run and each read (a log read
// from the disk, as at a sysop's first look of the day); then the peak memory of each form over
// a log ten times as long, to /dev/null and into a pipe, which stays where it was (memory
// flat).
//
// The read is timed twice: in this process, and as `cat` of the log run as the listing is (a
// program started, reading, exiting), which is what a sysop who times both at the shell sees.
// Each form is also set beside `cat` of its own listing: a sequential read of the bytes the
// listing writes, two to five times the log's.
//
//   build/bench/vexarium_bench [--runs N] [--records N] [--flat-records N (0: none)]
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

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kVexarium = VEXARIUM_PATH;

std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm t = *std::localtime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return text;
}

// A log of `count` sound records laid out by hand, one in every 1000 with a malformed date.
void WriteLog(const std::string& path, long count) {
  std::ofstream out(path, std::ios::binary);
  const std::string today = Today();
  std::string block;
  for (long i = 0; i < count; ++i) {
    std::string record(26, ' ');
    record[0] = 10;
    record.replace(1, 10, i % 1000 == 999 ? "2026-02-30" : today);
    record[11] = static_cast<char>(1 + i % 200);
    record[12] = 0;
    record[13] = 12;
    char name[16];
    std::snprintf(name, sizeof name, "U%07ld.ZIP", i % 10000000);
    record.replace(14, 12, name);
    block += record;
    if (block.size() >= (1u << 20)) {
      out << block;
      block.clear();
    }
  }
  out << block;
  out.close();
  // On the disk before any run, so that no run meets the log's own write-back.
  const int fd = open(path.c_str(), O_RDONLY);
  fdatasync(fd);
  close(fd);
}
struct Run {
  double seconds = 0;
  long peak_kib = 0;
};

// Runs `argv` (a program on the PATH, or a path) with PCEXPRESS at `home` and its output to
// `target` (made anew), or into a pipe read here when it is empty; the wall time from the fork
// to the child's end, and its peak resident size.
Run RunProgram(const std::vector<std::string>& argv, const std::string& home,
               const std::string& target) {
  int pipe_fds[2] = {-1, -1};
  if (target.empty() && pipe(pipe_fds) != 0) throw std::runtime_error("no pipe");
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int out =
        target.empty() ? pipe_fds[1] : open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    setenv("PCEXPRESS", home.c_str(), 1);
    execvp(args[0], args.data());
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
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) throw std::runtime_error(argv[0] + " failed");
  return run;
}

// vexarium log in a form, its output as RunProgram's.
Run RunListing(const std::string& home, const std::string& format, const std::string& target) {
  return RunProgram({kVexarium, "log", "--format", format}, home, target);
}

// cat of a file to /dev/null: a sequential read by a program of its own.
double CatOnce(const std::string& path) {
  return RunProgram({"cat", path}, "", "/dev/null").seconds;
}

// Drops the file's pages from the page cache (they are clean: it is on the disk), so that the
// next reader reads it from the disk. No privilege is needed for a file of one's own.
void DropFromCache(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

// One sequential read of the whole file in 1 MiB blocks.
double ReadOnce(const std::string& path) {
  const auto start = Clock::now();
  const int fd = open(path.c_str(), O_RDONLY);
  std::vector<char> block(1 << 20);
  while (read(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  long records = 1000000;
  long flat_records = 10000000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--runs") runs = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--records") records = std::atol(argv[i + 1]);
    if (std::string(argv[i]) == "--flat-records") flat_records = std::atol(argv[i + 1]);
  }
  const fs::path dir = fs::temp_directory_path() / ("vexarium-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string home = dir.string() + "/";
  const std::string log = (dir / "VEXALIST.DAT").string();
  const std::string listed = (dir / "listing.out").string();
  WriteLog(log, records);
  std::vector<double> reads;
  std::vector<double> cats;
  for (int i = 0; i < runs; ++i) {
    reads.push_back(ReadOnce(log));
    cats.push_back(CatOnce(log));
  }
  const double read = Median(reads);
  const double cat = Median(cats);
  std::printf("%ld records, %ld bytes\n", records, records * 26);
  std::printf("one sequential read, in this process        %8.3f s\n", read);
  std::printf("cat of the log, a program as a listing is  %8.3f s\n", cat);
  const char* const formats[] = {"text", "csv", "json"};
  long peak_at_records[3] = {};
  for (int f = 0; f < 3; ++f) {
    std::vector<double> to_null;
    std::vector<double> to_file;
    std::vector<double> cat_listed;
    long peak = 0;
    for (int i = 0; i < runs; ++i) {
      Run run = RunListing(home, formats[f], "/dev/null");
      to_null.push_back(run.seconds);
      peak = std::max(peak, run.peak_kib);
      run = RunListing(home, formats[f], listed);
      to_file.push_back(run.seconds);
      peak = std::max(peak, run.peak_kib);
      cat_listed.push_back(CatOnce(listed));
    }
    peak_at_records[f] = peak;
    const double listing = Median(to_null);
    std::printf("vexarium log --format %-4s  %8.3f s to /dev/null (%4.1f x the read, %4.1f x cat "
                "of the log; cat of its %zu bytes %6.3f s: %4.1f x that), %8.3f s to a file, peak "
                "%ld KiB\n",
                formats[f], listing, listing / read, listing / cat,
                static_cast<std::size_t>(fs::file_size(listed)), Median(cat_listed),
                listing / Median(cat_listed), Median(to_file), peak);
  }
  fs::remove(listed);
  std::vector<double> cold_reads;
  for (int i = 0; i < runs; ++i) {
    DropFromCache(log);
    cold_reads.push_back(ReadOnce(log));
  }
  const double cold_read = Median(cold_reads);
  std::printf("one sequential read from the disk %8.3f s\n", cold_read);
  for (int f = 0; f < 3; ++f) {
    std::vector<double> cold;
    for (int i = 0; i < runs; ++i) {
      DropFromCache(log);
      cold.push_back(RunListing(home, formats[f], "/dev/null").seconds);
    }
    std::printf("vexarium log --format %-4s  %8.3f s to /dev/null from the disk (%4.1f x the read)\n",
                formats[f], Median(cold), Median(cold) / cold_read);
  }
  if (flat_records > 0) {
    WriteLog(log, flat_records);
    std::printf("%ld records, %ld bytes\n", flat_records, flat_records * 26);
    // One run unmeasured: the first after the log is written meets its pages being written back
    // and the scratch file's first use.
    RunListing(home, formats[0], "/dev/null");
    for (int f = 0; f < 3; ++f) {
      const Run run = RunListing(home, formats[f], "/dev/null");
      std::printf("vexarium log --format %-4s  %8.3f s to /dev/null, peak %ld KiB (%+ld KiB against "
                  "%ld records)\n",
                  formats[f], run.seconds, run.peak_kib, run.peak_kib - peak_at_records[f],
                  records);
    }
    // Into a pipe the log is let go before the first write: the rest is taken aside, in memory
    // up to its fixed store and then in a scratch file.
    for (int f = 0; f < 3; ++f) {
      const Run run = RunListing(home, formats[f], "");
      std::printf("vexarium log --format %-4s  %8.3f s into a pipe, peak %ld KiB\n", formats[f],
                  run.seconds, run.peak_kib);
    }
  }
  fs::remove_all(dir);
  return 0;
}
