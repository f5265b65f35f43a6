/*
 * Polls the noted signals and turns one into a logged, thrown end of run.
 */
#include "door/run_end.h"

#include "door/activity_log.h"
#include "platform/process.h"

namespace vexa {

void EndRunIfStopped(DoorState& door) {
  const NotedSignals noted = StopSignals();
  // A stop outranks a hang-up noted with it; SIGINT (2) exits with 130.
  const int signal_number = noted.stop != 0 ? noted.stop : door.line == nullptr ? noted.hang_up : 0;
  if (signal_number == 0) return;
  NoteStopped(door.activity, SignalName(signal_number));
  EndRun(kStoppedExitBase + signal_number);
}

}  // namespace vexa
