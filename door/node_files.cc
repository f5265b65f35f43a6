#include "door/node_files.h"

#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/dos_path.h"
#include "platform/record_bytes.h"

namespace vexa {
namespace {

constexpr int kWriteBackAttempts = 21;

std::string NodeFileName(const DoorSettings& settings, std::string_view base) {
  return settings.home_dir + std::string(base) + std::to_string(settings.node_number);
}

// Reads a node file's one record whole; false when the file is missing, cannot be opened in
// all attempts, or holds less than a record (an incomplete record is not taken as loaded, and
// so is never written back over the BBS's file). `host_path` gets the file's host path, for
// the write-back.
template <std::size_t N>
bool LoadNodeFile(DoorState& door, const std::string& name, std::array<unsigned char, N>& record,
                  std::string& host_path) {
  door.share_mode = ShareModeFor(true, false);
  host_path = ResolveDosPath(name);
  SharedFile file;
  if (file.OpenExisting(host_path, door.share_mode, door.program.node_file_attempts) !=
      OpenStatus::kOpened) {
    return false;
  }
  // Read in place: a short or failed read is wiped again, so nothing of it is ever taken.
  std::size_t got = 0;
  try {
    got = file.ReadUpTo(record.data(), N);
  } catch (...) {
    record.fill(0);
    throw;
  }
  if (got < N) {
    record.fill(0);
    return false;
  }
  file.Close();
  return true;
}

template <std::size_t N>
void WriteBackNodeFile(const std::string& host_path, const std::array<unsigned char, N>& record,
                       ShareMode mode) {
  SharedFile file;
  if (file.OpenExisting(host_path, mode, kWriteBackAttempts) != OpenStatus::kOpened) return;
  file.Write(record.data(), N);
  file.Close();
}

}  // namespace

void LoadNodeFiles(DoorState& door) {
  DoorSettings& settings = door.settings;
  if (LoadNodeFile(door, NodeFileName(settings, "PCEDOOR.DA"), door.door_info,
                   door.door_info_path)) {
    settings.ansi_enabled = door.door_info[kDoorInfoAnsi] != 0;
    settings.local_mode = door.door_info[kDoorInfoLocal] != 0;
    settings.time_left_at_start =
        static_cast<std::int16_t>(RecordReader(door.door_info).Number(kDoorInfoMinutesLeft, 2));
    settings.time_tracking = true;
    LocalDateTime now = ReadClock();
    settings.start_hour = now.hour;
    settings.start_minute = now.minute;
    settings.door_info_loaded = true;
  }
  if (LoadNodeFile(door, NodeFileName(settings, "EXPRESS.CF"), door.bbs_config,
                   door.bbs_config_path)) {
    settings.bbs_config_loaded = true;
    for (std::size_t i = 0; i < door.bbs_colors.size(); ++i) {
      door.bbs_colors[i] =
          RecordReader(door.bbs_config).Text(kBbsConfigColors + i * kBbsConfigColorSize, 10);
    }
  }
}

void WriteBackNodeFiles(DoorState& door) {
  if (door.settings.door_info_loaded) {
    door.share_mode = ShareModeFor(false, false);
    if (door.settings.time_tracking) {
      std::int16_t minutes = MinutesLeft(door.settings);
      RecordWriter(door.door_info)
          .PutNumber(kDoorInfoMinutesLeft, 2, static_cast<std::uint16_t>(minutes));
    }
    WriteBackNodeFile(door.door_info_path, door.door_info, door.share_mode);
  }
  if (door.settings.bbs_config_loaded) {
    door.share_mode = ShareModeFor(false, false);
    WriteBackNodeFile(door.bbs_config_path, door.bbs_config, door.share_mode);
  }
}

std::int16_t MinutesLeftAt(std::int16_t time_left_at_start, int start_hour, int start_minute,
                           int now_hour, int now_minute) {
  if (start_hour == 23 && now_hour == 0) now_hour = 24;
  std::int32_t minutes =
      time_left_at_start + start_minute - now_minute - (now_hour - start_hour) * 60;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(minutes & 0xFFFF));
}

std::int16_t MinutesLeft(const DoorSettings& settings) {
  LocalDateTime now = ReadClock();
  return MinutesLeftAt(settings.time_left_at_start, settings.start_hour, settings.start_minute,
                       now.hour, now.minute);
}

}  // namespace vexa
