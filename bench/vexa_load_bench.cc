// A busy night: many loggers and bulletin makers at once on one upload log, for a while. Each
// logger records a new upload after another, each bulletin maker makes a bulletin after another,
// all in one temporary BBS home, until the time is up. Prints how many uploads were recorded
// and how many refused (message 5: the log stayed held through the whole wait), the slowest
// runs, and checks that every upload a logger recorded is in the log exactly once.
//
//   build/bench/vexa_load_bench [--records N] [--loggers N] [--bulletins N] [--seconds S]
//                               [--dir DIR]
//
// Defaults: 2,000 records, 64 loggers, 8 bulletin makers, 60 s, under $TMPDIR (or /tmp).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kVexalist = VEXALIST_PATH;
constexpr const char* kVexapost = VEXAPOST_PATH;
constexpr std::size_t kRecordSize = 26;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

std::string TodayStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return text;
}

// The record layout: Date (length byte and 10 characters), Conference (16-bit little-endian),
// FileName (length byte and 12 characters).
std::string Record(const std::string& date, int conference, const std::string& stored_name) {
  std::string r(kRecordSize, '\0');
  r[0] = 10;
  r.replace(1, 10, date);
  r[11] = static_cast<char>(conference & 0xFF);
  r[12] = static_cast<char>(conference >> 8);
  r[13] = 12;
  r.replace(14, 12, stored_name);
  return r;
}

// "L12ABCDE.ZIP" as the logger stores it: eight characters of name, the extension.
std::string StoredName(const std::string& base) {
  std::string name = base;
  name.resize(8, ' ');
  return name + ".ZIP";
}

struct Outcome {
  int exit_code = -1;
  std::string out;
  double seconds = 0;
};

// Runs a program with `args` in `work`, its standard output captured, and waits for it.
Outcome Run(const char* program, const std::vector<std::string>& args, const std::string& work,
            const std::vector<std::string>& env) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) Fail("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, work.c_str());
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = env;
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const auto start = Clock::now();
  pid_t pid = -1;
  const int err = posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (err != 0) Fail("spawn " + std::string(program));
  Outcome outcome;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) outcome.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

struct Tally {
  std::mutex mutex;
  std::uint64_t recorded = 0;
  std::uint64_t refused = 0;  // message 5: the log stayed held through the wait
  std::uint64_t other = 0;    // anything else: a fault of the programs
  std::uint64_t bulletins = 0;
  std::uint64_t bulletins_refused = 0;
  std::vector<double> logger_seconds;
  std::vector<double> bulletin_seconds;
  std::vector<std::string> recorded_names;  // stored forms
  std::vector<std::string> odd;             // the first few other outcomes, for the report
};

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()))];
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t records = 2000;
  int loggers = 64;
  int bulletins = 8;
  double seconds = 60;
  std::string dir = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--records") {
      records = std::stoull(value);
    } else if (flag == "--loggers") {
      loggers = std::stoi(value);
    } else if (flag == "--bulletins") {
      bulletins = std::stoi(value);
    } else if (flag == "--seconds") {
      seconds = std::stod(value);
    } else if (flag == "--dir") {
      dir = value;
    } else {
      std::cerr << "unknown option " << flag << "\n";
      return 2;
    }
  }
  try {
    const fs::path root = fs::path(dir) / ("vexa-load-" + std::to_string(getpid()));
    fs::create_directories(root / "home");
    fs::create_directories(root / "work");
    fs::create_directories(root / "upload");
    const std::string today = TodayStamp();
    {
      // Today's records, so that no run cuts the log for a new day: every logger appends.
      std::ofstream log(root / "home/VEXALIST.DAT", std::ios::binary);
      std::string block;
      for (std::uint64_t i = 0; i < records; ++i) {
        char base[32];
        std::snprintf(base, sizeof base, "P%07llX", static_cast<unsigned long long>(i));
        block += Record(today, static_cast<int>(1 + i % 200), StoredName(base));
        if (block.size() >= (1 << 20)) {
          log << block;
          block.clear();
        }
      }
      log << block;
    }
    {
      // CONFER.CFG: 200 conferences whose upload directory is the bench's.
      std::ofstream confer(root / "home/CONFER.CFG", std::ios::binary);
      const std::string upload = (root / "upload").string() + "/";
      for (int n = 1; n <= 200; ++n) {
        std::string r(718, '\0');
        r[17] = static_cast<char>(upload.size());
        r.replace(18, upload.size(), upload);
        confer << r;
      }
    }
    std::ofstream(root / "work/VEXAPOST.INI")
        << "Today=@X0F\r\nYesterday=@X0B\r\nMissing=@X0C\r\nList yesterday=Y\r\nList missing=Y\r\n";
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TERM=dumb",
                                          "PCEXPRESS=" + (root / "home").string() + "/"};
    const std::string work = (root / "work").string();

    Tally tally;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    std::vector<std::thread> threads;
    for (int l = 0; l < loggers; ++l) {
      threads.emplace_back([&, l] {
        for (int k = 0; Clock::now() < end; ++k) {
          char base[32];
          std::snprintf(base, sizeof base, "L%02X%05X", l & 0xFF, k & 0xFFFFF);
          const int conference = 1 + (l * 7 + k) % 200;
          const Outcome o =
              Run(kVexalist, {std::to_string(conference), std::string(base) + ".zip"}, work, env);
          std::lock_guard<std::mutex> lock(tally.mutex);
          tally.logger_seconds.push_back(o.seconds);
          if (o.exit_code == 0 && o.out.empty()) {
            ++tally.recorded;
            tally.recorded_names.push_back(Record(today, conference, StoredName(base)));
          } else if (o.exit_code == 0 && o.out.find("Can't create") != std::string::npos) {
            ++tally.refused;
          } else {
            ++tally.other;
            if (tally.odd.size() < 5) {
              tally.odd.push_back("exit " + std::to_string(o.exit_code) + ": " + o.out);
            }
          }
        }
      });
    }
    for (int b = 0; b < bulletins; ++b) {
      threads.emplace_back([&, b] {
        for (int k = 0; Clock::now() < end; ++k) {
          const Outcome o = Run(kVexapost, {std::to_string(1 + (b * 13 + k) % 200)}, work, env);
          std::lock_guard<std::mutex> lock(tally.mutex);
          tally.bulletin_seconds.push_back(o.seconds);
          ++tally.bulletins;
          if (o.out.find("Can not open") != std::string::npos) ++tally.bulletins_refused;
        }
      });
    }
    for (std::thread& t : threads) t.join();

    // Every recorded upload is in the log exactly once; the log holds whole records only.
    std::ifstream in(root / "home/VEXALIST.DAT", std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    if (log.size() % kRecordSize != 0) Fail("the log is torn");
    std::multiset<std::string> in_log;
    for (std::size_t at = records * kRecordSize; at + kRecordSize <= log.size();
         at += kRecordSize) {
      in_log.insert(log.substr(at, kRecordSize));
    }
    std::uint64_t lost = 0;
    for (const std::string& r : tally.recorded_names) {
      if (in_log.count(r) != 1) ++lost;
    }
    const std::uint64_t uploads = tally.recorded + tally.refused + tally.other;
    std::printf("log of %llu records, %d loggers, %d bulletin makers, %.0f s\n",
                static_cast<unsigned long long>(records), loggers, bulletins, seconds);
    std::printf(
        "uploads: %llu recorded, %llu refused (%.3f%%), %llu other; lost %llu; log grew "
        "by %zu records\n",
        static_cast<unsigned long long>(tally.recorded),
        static_cast<unsigned long long>(tally.refused),
        uploads == 0 ? 0.0 : 100.0 * static_cast<double>(tally.refused) / uploads,
        static_cast<unsigned long long>(tally.other), static_cast<unsigned long long>(lost),
        in_log.size());
    std::printf("logger runs: median %.3f s, 99th %.3f s, longest %.3f s\n",
                Percentile(tally.logger_seconds, 0.5), Percentile(tally.logger_seconds, 0.99),
                Percentile(tally.logger_seconds, 1.0));
    std::printf("bulletins: %llu made, %llu refused the log; median %.3f s, longest %.3f s\n",
                static_cast<unsigned long long>(tally.bulletins),
                static_cast<unsigned long long>(tally.bulletins_refused),
                Percentile(tally.bulletin_seconds, 0.5), Percentile(tally.bulletin_seconds, 1.0));
    for (const std::string& o : tally.odd) std::printf("other outcome: %s\n", o.c_str());
    fs::remove_all(root);
    return lost == 0 && tally.other == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "vexa_load_bench: " << e.what() << "\n";
    return 1;
  }
}
