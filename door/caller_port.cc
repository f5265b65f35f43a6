/*
 * Puts the caller's line into door.line and gives it up again; a null door.line means that no line
 * is held. Opening either leaves a configured line there or ends the run through ExitWithError.
 * Both ways of closing also turn carrier checking off.
 */
#include "door/caller_port.h"

#include "door/activity_log.h"
#include "door/output.h"
#include "platform/record_bytes.h"

namespace vexa {
namespace {

constexpr int kDrainTicks = 10;
// Leaves 1000 of the receive buffer's 5000 bytes for what still arrives after the sender is told
// to pause.
constexpr int kFlowHighMark = 4000;
constexpr int kFlowLowMark = 500;

}  // namespace

void OpenDoorPort(DoorState& door) {
  LineOpenRequest request;
  request.fossil = door.door_info[kDoorInfoPortType] == 3;
  request.com_port = door.door_info[kDoorInfoComPort];
  if (!request.fossil) {
    std::uint8_t irq = door.bbs_config[kBbsConfigIrq];
    auto base =
        static_cast<std::uint16_t>(RecordReader(door.bbs_config).Number(kBbsConfigBaseAddress, 2));
    // If either value is zero, neither is used and the request keeps its defaults.
    if (irq != 0 && base != 0) {
      request.irq = irq;
      request.base_address = base;
    }
  }
  request.fifo_trigger = 8;
  request.receive_buffer = 5000;
  request.transmit_buffer = 5000;
  int status = 0;
  door.line = OpenCallerLine(request, &status);
  // Only the low byte is passed on: a status of 0x0102 gives 2.
  if (door.line == nullptr) ExitWithError(door, status & 0xFF, "Failed to open port...");
  // A line on our own standard output leaves no room to show the local screen.
  if (door.line->ReplacesLocalScreen()) door.screen.SetRenderer(nullptr);
  if (door.settings.carrier_check && !door.line->CarrierPresent()) {
    NoteLostCarrier(door.activity);
    ExitWithError(door, 99, "No carrier...");
  }
  door.line->RaiseDtr();
  door.line->RaiseRts();
  door.line->EnableHardwareFlowControl(kFlowHighMark, kFlowLowMark);
  door.line->KeepDtrOnClose();
}

void ShutDownPort(DoorState& door) {
  if (door.settings.local_mode || door.line == nullptr) return;
  if (door.line->CarrierPresent() && !door.line->TransmitterEmpty()) {
    door.line->DrainOutput(kDrainTicks);
  }
  door.line->DiscardInput();
  door.line->Close();
  // With the pointer null, a later CloseLineLeftOpen returns at once instead of closing the line
  // twice.
  door.line.reset();
  door.settings.carrier_check = false;
}

void CloseLineLeftOpen(DoorState& door) {
  if (door.line == nullptr) return;
  door.line->Close();
  door.line.reset();
  door.settings.carrier_check = false;
}

}  // namespace vexa
