#include "sysop/log_repair.h"

#include <cerrno>
#include <exception>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos_error.h"
#include "platform/dos_path.h"
#include "platform/entry_facts.h"
#include "platform/process.h"
#include "platform/shared_file.h"
#include "sysop/log_reading.h"
#include "uploadlog/upload_log.h"

namespace vexa::sysop {
namespace {


// A signal that asks the repair to stop: SIGTERM, SIGINT, SIGQUIT or a hang-up.
int StopSignal() {
  const NotedSignals noted = StopSignals();
  return noted.stop != 0 ? noted.stop : noted.hang_up;
}

// The names a file of bytes taken out of the log gets beside it, tried in order: `name`, then
// `name` with its last two letters replaced by 01 to 99 (VEXALIST.TRN, VEXALIST.T01, ...), the
// names the sysop has always found them under.
std::vector<std::string> KnownNames(const std::string& name) {
  std::vector<std::string> names{name};
  const std::string stem = name.substr(0, name.size() - 2);
  for (int i = 1; i <= 99; ++i) {
    names.push_back(stem + static_cast<char>('0' + i / 10) + static_cast<char>('0' + i % 10));
  }
  return names;
}

// Twelve hexadecimal digits nobody else can foresee, for a name another account cannot have
// put there first.
std::string RandomPart() {
  static std::uint64_t state = [] {
    std::uint64_t seed = 0;
    try {
      std::random_device device;
      seed = static_cast<std::uint64_t>(device()) << 32 | device();
    } catch (const std::exception&) {
      // No source of randomness: the address the program was loaded at still varies.
      seed = reinterpret_cast<std::uintptr_t>(&seed);
    }
    return seed;
  }();
  // splitmix64: each name a new draw.
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string part;
  for (int i = 0; i < 12; ++i) part += kDigits[(z >> (4 * i)) & 15];
  return part;
}

// A new file beside the log for bytes a repair takes out of it, made O_EXCL under the first
// free name: none of the known names, where another account may have planted all of them (in a
// sticky home nobody can remove them), then names with a random part. A name that is taken, by
// anything at all, is never opened or followed.
class AsideFile {
 public:
  // `name` in the home: "VEXALIST.TRN".
  AsideFile(std::string home_dir, std::string name)
      : home_dir_(std::move(home_dir)), name_(std::move(name)) {}
  ~AsideFile() {
    if (file_.is_open()) Remove();
  }

  // Makes the file; false when the directory refuses a new file or no name is free.
  bool Create() {
    for (const std::string& name : KnownNames(name_)) {
      const Made made = TryName(ResolveDosPath(home_dir_ + name));
      if (made != Made::kTaken) return made == Made::kMade;
    }
    for (int i = 0; i < 100; ++i) {
      const Made made = TryName(ResolveDosPath(home_dir_ + name_ + "." + RandomPart()));
      if (made != Made::kTaken) return made == Made::kMade;
    }
    return false;
  }
  bool made() const { return file_.is_open(); }
  const std::string& path() const { return path_; }

  void Add(const unsigned char* bytes, std::size_t size) {
    pending_.append(reinterpret_cast<const char*>(bytes), size);
    if (pending_.size() >= kPendingBytes) Flush();
  }
  // Everything added on the disk, before it is taken out of the log.
  void Keep() {
    Flush();
    file_.Sync();
    file_.Close();
  }
  // Takes the file away again: what it holds stays in the log.
  void Remove() {
    file_.Close();
    TryRemoveFile(path_);
    path_.clear();
  }

 private:
  enum class Made { kMade, kTaken, kRefused };
  Made TryName(const std::string& path) {
    switch (file_.CreateNew(path, kLogMode)) {
      case OpenStatus::kOpened:
        path_ = path;
        return Made::kMade;
      case OpenStatus::kExists:
      case OpenStatus::kLocked:  // another run opened it in the instant after: theirs now
        return Made::kTaken;
      default:
        return Made::kRefused;
    }
  }
  void Flush() {
    file_.Write(pending_.data(), pending_.size());
    pending_.clear();
  }

  static constexpr std::size_t kPendingBytes = 1 << 20;
  std::string home_dir_;
  std::string name_;
  std::string path_;
  SharedFile file_;
  std::string pending_;
};

}  // namespace

RepairReport RepairUploadLog(const RepairRequest& request) {
  RepairReport report;
  const std::string log_path = UploadLogPath(request.home_dir);
  const std::string backup_path = UploadLogBackupPath(request.home_dir);
  auto stopped = [&report] { return (report.stopped_by = StopSignal()) != 0; };

  // One hold of the log, as the doors take it, for every step.
  UploadLog log;
  report.access = AccessOf(log.Open(log_path, kLogMode));
  if (report.access != LogAccess::kDone) return report;
  report.rewrite = RewriteLeftBy(log.tail());
  if (!request.dry_run) log.SettleInterruptedRewrite();

  // While the log is held no rewrite is under way: a backup is what a dead run left.
  if (const std::optional<EntryFacts> backup = FactsOf(backup_path)) {
    report.backup_found = true;
    report.backup_owner = backup->owner;
    if (backup->kind == EntryKind::kDirectory) {
      report.backup_refusal = EISDIR;  // no run of the doors makes one: not removed, even empty
    } else if (!request.dry_run) {
      report.backup_refusal = TryRemoveFile(backup_path);
      report.backup_removed = report.backup_refusal == 0 || report.backup_refusal == ENOENT;
      if (report.backup_refusal == ENOENT) report.backup_refusal = 0;
    }
  }
  if (stopped()) return report;

  if (request.dry_run) {
    const UploadLog::TornEnd end = log.TornTail();
    report.torn_bytes = end.torn_bytes;
    report.zero_records = end.zero_records;
    if (report.rewrite == RewriteLeft::kNone) {
      // The zero records go with the torn bytes, never counted as odd ones as well.
      VisitWholeRecords(log, [&](const LoggedRecord& record) {
        if (end.torn_bytes != 0 && record.offset >= end.at) return;
        ++report.records;
        if (request.odd(record)) ++report.odd_records;
      });
    }
    log.Close();
    return report;
  }

  // The torn tail and the zero records before it, saved before they are cut.
  const UploadLog::TornEnd end = log.TornTail();
  report.torn_bytes = end.torn_bytes;
  report.zero_records = end.zero_records;
  if (end.torn_bytes != 0) {
    AsideFile saved(request.home_dir, "VEXALIST.TRN");
    if (!saved.Create()) {
      report.torn_saved.no_name = true;
      log.Close();
      return report;
    }
    log.TornTail([&](const unsigned char* bytes, std::size_t size) { saved.Add(bytes, size); });
    saved.Keep();
    report.torn_saved.path = saved.path();
    log.CutTornTail(end);
  }
  if (stopped()) return report;

  // The odd records, counted and, when they are to go, copied aside as they are met.
  std::optional<AsideFile> copy;
  if (request.drop_odd) copy.emplace(request.home_dir, "VEXALIST.ODD");
  std::uint64_t index = 0;
  try {
    log.ForEachRecord([&](const RecordView& view) {
      const LoggedRecord record = Logged(view, index++);
      if (request.odd(record)) {
        ++report.odd_records;
        if (copy && !report.odd_saved.no_name && (copy->made() || copy->Create())) {
          copy->Add(record.bytes.data(), record.bytes.size());
        } else if (copy) {
          report.odd_saved.no_name = true;
        }
      }
      return !stopped();
    });
  } catch (const RunTimeFailure& failure) {
    if (failure.code() != kReadPastEof) throw;
  }
  report.records = index;
  if (!copy || report.odd_records == 0 || report.odd_saved.no_name || report.stopped_by != 0) {
    log.Close();
    return report;
  }
  copy->Keep();

  // Dropped by the log's own rewrite; a stop signal before the new log is whole gives it up,
  // which leaves the log as it was.
  index = 0;
  const UploadLog::RewriteResult result =
      log.RewriteThroughBackup(backup_path, kLogMode, [&](const RecordView& view) {
        if (stopped()) return RewriteVerdict::kStop;
        return request.odd(Logged(view, index++)) ? RewriteVerdict::kDrop : RewriteVerdict::kKeep;
      });
  report.odd_dropped = result == UploadLog::RewriteResult::kDone;
  if (report.odd_dropped) {
    report.odd_saved.path = copy->path();
  } else {
    copy->Remove();
    report.drop_undone = true;
  }
  stopped();
  log.Close();
  return report;
}

}  // namespace vexa::sysop
