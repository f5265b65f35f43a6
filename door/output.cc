#include "door/output.h"

#include <string>

#include "door/activity_log.h"
#include "door/color_codes.h"
#include "door/macros.h"
#include "door/run_end.h"
#include "door/text.h"

namespace vexa {
namespace {

constexpr std::string_view kNoCarrierExit = "No carrier..., Exiting with error level 99.\r\n";

// A whole text in as few writes as the line takes: one byte a write would cost the caller a
// packet per byte and stall a socket after a few dozen bytes.
void SendToCaller(DoorState& door, std::string_view bytes) { door.line->SendAll(bytes); }

bool CallerOnLine(const DoorState& door) {
  return !door.settings.local_mode && door.line != nullptr;
}

void CheckCarrier(DoorState& door) {
  if (door.settings.carrier_check && door.line != nullptr && !door.line->CarrierPresent()) {
    WriteLocal(door, kNoCarrierExit);
    NoteLostCarrier(door.activity);
    EndRun(99);
  }
}

void Output(DoorState& door, std::string_view text, bool line_end) {
  CheckCarrier(door);
  EndRunIfStopped(door);
  // A message is a text like any other: whatever its building pushed past 255 characters was
  // never part of it, so the codes are translated on the cut text, not on what was cut off.
  std::string out = CutText(std::string(text));
  if (out.find('|') != std::string::npos) {
    out = TranslatePipeCodes(out, door.settings.ansi_enabled, door.bbs_colors);
  }
  if (out.find('@') != std::string::npos) out = ExpandMacros(door, out, ClearScreen);
  if (out.find('@') != std::string::npos) {
    out =
        TranslateAtCodes(out, door.settings.ansi_enabled, door.program.at_colors, door.bbs_colors);
  }
  if (line_end) out += "\r\n";
  out = CutText(std::move(out));
  if (CallerOnLine(door)) SendToCaller(door, out);
  if (door.settings.quiet_mode) std::erase(out, '\a');
  WriteLocal(door, out);
  // A stop that came while the text waited for the caller ends the run before its next step.
  EndRunIfStopped(door);
}

}  // namespace

void PrintLine(DoorState& door, std::string_view text) { Output(door, text, true); }
void PrintText(DoorState& door, std::string_view text) { Output(door, text, false); }
void NewLine(DoorState& door) { PrintText(door, "\r\n"); }

void SetColor(DoorState& door, int foreground, int background) {
  if (!door.settings.ansi_enabled) return;
  PrintText(door, ColorText(static_cast<unsigned char>(foreground)) +
                      BackgroundText(background, true) + "m");
}

void WriteLocal(DoorState& door, std::string_view text) { door.screen.Write(text); }

void ClearScreen(DoorState& door) {
  if (CallerOnLine(door)) SendToCaller(door, "\x1b[2J");
  door.screen.Clear();
  EndRunIfStopped(door);
}

void ExitWithError(DoorState& door, int code, std::string_view text) {
  NoteMessage(door.activity, text);
  WriteLocal(door,
             "\r\n" + std::string(text) + "\a\r\nError code: " + std::to_string(code) + "\r\n");
  EndRun(code);
}

}  // namespace vexa
