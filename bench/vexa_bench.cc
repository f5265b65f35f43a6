// How the work grows with the BBS: the presence test of a bulletin over a directory of
// thousands of files stored in lower case, and reading a large upload log record by record.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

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

}  // namespace
}  // namespace vexa

BENCHMARK_MAIN();
