// The node files of a run, PCEDOOR.DA<node> and EXPRESS.CF<node> in the home directory
// (layout in node_file_layout.h): read at start-up, written back at exit.
#pragma once

#include <cstdint>

#include "door/door_state.h"

namespace vexa {

// Loads both node files into `door`: each record with its host path, and what the settings
// take from them (from the door information: ANSI, local mode, the minutes left and the clock's
// time now; from the configuration: the four BBS colours). A file that is missing, cannot be
// opened in the program's attempts, or holds less than a record is not loaded, and so is never
// written back over the BBS's file. Leaves the run's share mode at deny-write.
void LoadNodeFiles(DoorState& door);

// Writes the loaded node files back, the caller's minutes left counted down unless time
// tracking is off. A file that cannot be opened in 21 attempts is left alone; a failed write is
// a run-time failure. Leaves the run's share mode at deny-read-write when a file was loaded.
void WriteBackNodeFiles(DoorState& door);

// The minutes left now, from the settings' minutes at start and the clock.
std::int16_t MinutesLeft(const DoorSettings& settings);
// The minutes-left rule on given clock readings.
std::int16_t MinutesLeftAt(std::int16_t time_left_at_start, int start_hour, int start_minute,
                           int now_hour, int now_minute);

}  // namespace vexa
