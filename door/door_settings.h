// The door settings of a run: what the node files and the door switches say.
#pragma once

#include <cstdint>
#include <string>

namespace vexa {

struct DoorSettings {
  std::uint8_t first_switch_index = 1;
  std::uint8_t node_number = 0;
  std::string home_dir;
  bool ansi_enabled = false;
  bool local_mode = true;
  bool carrier_check = true;
  bool quiet_mode = false;
  bool time_tracking = true;
  bool direct_screen_writes = true;
  bool door_info_loaded = false;
  bool bbs_config_loaded = false;
  std::int16_t time_left_at_start = 0;
  int start_hour = 0;
  int start_minute = 0;
  std::uint8_t start_text_attr = 0x07;
  int start_text_mode = 3;
};

}  // namespace vexa
