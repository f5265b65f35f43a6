// How the work grows with the BBS: the presence test of a bulletin over a directory of
// thousands of files stored in lower case, reading a large upload log record by record, and
// the conference lookup a bulletin makes for every record, beside the least that lookup needs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "door/conference.h"
#include "platform/dos_path.h"
#include "uploadlog/upload_log.h"

namespace vexa {
namespace {

std::string MakeTempDir() {
  char pattern[] = "/tmp/vexa-bench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  return pattern;
}

std::string Name(int i) { return "f" + std::to_string(i); }

// One lookup per upload, names blank-filled and upper case as the log holds them, files lower
// case: the directory is read once, not once per upload.
void BM_FileSizeOfCaseVariants(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  std::string dir = MakeTempDir();
  for (int i = 0; i < files; ++i) std::ofstream(dir + "/" + Name(i) + ".zip") << "data";
  std::vector<std::string> names;
  for (int i = 0; i < files; ++i) names.push_back(NormaliseFileName(Name(i) + ".ZIP"));
  sleep(1);  // past the racy second of the directory's time stamp
  std::uint64_t reads_before = DirectoryReadCount();
  for (auto _ : state) {
    for (const std::string& name : names) benchmark::DoNotOptimize(FileSizeOf(dir + "/", name));
  }
  state.counters["dir_reads"] = static_cast<double>(DirectoryReadCount() - reads_before);
  state.SetItemsProcessed(state.iterations() * files);
  for (int i = 0; i < files; ++i) unlink((dir + "/" + Name(i) + ".zip").c_str());
  rmdir(dir.c_str());
}
BENCHMARK(BM_FileSizeOfCaseVariants)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond);

void BM_ReadUploadLog(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  std::string dir = MakeTempDir();
  std::string path = dir + "/VEXALIST.DAT";
  {
    std::ofstream out(path, std::ios::binary);
    unsigned char bytes[kUploadRecordSize];
    for (int i = 0; i < records; ++i) {
      EncodeUploadRecord(
          {"2026-12-21", static_cast<std::int16_t>(1 + i % 200), NormaliseFileName(Name(i))},
          bytes);
      out.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
  }
  for (auto _ : state) {
    UploadLog log;
    if (log.Open(path, ShareMode::kDenyWrite) != OpenStatus::kOpened) std::abort();
    int count = 0;
    while (!log.AtEnd()) {
      benchmark::DoNotOptimize(log.ReadNext());
      ++count;
    }
    if (count != records) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * records);
  unlink(path.c_str());
  rmdir(dir.c_str());
}
BENCHMARK(BM_ReadUploadLog)->Arg(10000)->Arg(400000)->Unit(benchmark::kMillisecond);

// A CONFER.CFG of 200 conferences, each with its name and upload directory.
std::string MakeConferFile(const std::string& dir) {
  const std::string path = dir + "/CONFER.CFG";
  std::ofstream out(path, std::ios::binary);
  for (int n = 1; n <= 200; ++n) {
    std::string record(kConferenceRecordSize, '\0');
    const std::string name = "Conference " + std::to_string(n);
    const std::string upload = "C:\\PCE\\UPLOAD" + std::to_string(n) + "\\";
    record[0] = static_cast<char>(name.size());
    record.replace(1, name.size(), name);
    record[17] = static_cast<char>(upload.size());
    record.replace(18, upload.size(), upload);
    out << record;
  }
  return path;
}

// The bulletin's lookup of conference 5, as made once for every log record of a run: the file
// opened, locked, its record read, closed; unchanged bytes are not decoded again.
void BM_ConferenceLookup(benchmark::State& state) {
  const std::string dir = MakeTempDir();
  const std::string path = MakeConferFile(dir);
  ConferenceLookups lookups;
  for (auto _ : state) {
    LookupConference(lookups, dir + "/", ShareMode::kDenyWrite, 5);
    benchmark::DoNotOptimize(lookups.current.conf_name.data());
  }
  if (lookups.current.conf_name != "Conference 5") std::abort();
  state.SetItemsProcessed(state.iterations());
  unlink(path.c_str());
  rmdir(dir.c_str());
}
BENCHMARK(BM_ConferenceLookup);

// The floor of that lookup: open, lock, read of the 718 bytes, close, nothing else.
void BM_ConferenceLookupFloor(benchmark::State& state) {
  const std::string dir = MakeTempDir();
  const std::string path = MakeConferFile(dir);
  unsigned char record[kConferenceRecordSize];
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) std::abort();
    if (pread(fd, record, sizeof record, 4 * kConferenceRecordSize) != sizeof record) std::abort();
    close(fd);
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations());
  unlink(path.c_str());
  rmdir(dir.c_str());
}
BENCHMARK(BM_ConferenceLookupFloor);

}  // namespace
}  // namespace vexa

BENCHMARK_MAIN();
