/*
 * Turns the code of a run-time failure into the report that the caller sees. A code goes through
 * two separate lookups, one by range for its class and one by exact match for its text, and the
 * two are joined into a single error line. The report prints that line between fixed wording and a
 * frame, and adds a note when conference lookups of the run were held. Both lookups have a
 * fallback, so every code yields a line.
 */
#include "door/failure_report.h"

#include <array>
#include <string_view>

#include "door/activity_log.h"
#include "door/conference.h"
#include "door/output.h"

namespace vexa {
namespace {

constexpr char kLineChar = static_cast<char>(196);  // code page 437 horizontal line

// The class comes from the range alone, so a code without an entry in kErrorTexts still gets one:
// 10 is a DOS ERROR with the fallback text. 0 and 250 to 255 lie outside the ranges and give
// UNKNOWN ERROR.
std::string_view ErrorClass(int code) {
  if (code >= 1 && code <= 99) return "DOS ERROR";
  if (code >= 100 && code <= 149) return "I/O ERROR";
  if (code >= 150 && code <= 199) return "CRITICAL ERROR";
  if (code >= 200 && code <= 249) return "FATAL ERROR";
  return "UNKNOWN ERROR";
}

struct ErrorTextEntry {
  int code;
  std::string_view text;
};

// The door kit's texts of the DOS, I/O, critical and fatal errors, by code.
constexpr std::array<ErrorTextEntry, 37> kErrorTexts = {{
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Bad file handle"},
    {12, "Bad file access code"},
    {15, "Bad drive number"},
    {16, "Can't remove current dir"},
    {17, "Can't rename across drives"},
    {100, "Disk read error, read past eof on Typed File"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Bad numeric format"},
    {150, "Disk is write-protected"},
    {151, "Unknown diskette unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown diskette type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check"},
    {202, "Stack overflow"},
    {203, "Heap overflow (Not enough memory to run)"},
    {204, "Bad pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Bad floating point operation"},
}};

std::string_view ErrorText(int code) {
  for (const ErrorTextEntry& entry : kErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  return "Unkown.";  // the door kit's own spelling, kept for sysops' scripts
}

}  // namespace

std::string ErrorLineText(std::uint8_t code) {
  // Both lookups return views, which are copied into strings so that they can be joined with "+".
  return "  " + std::string(ErrorClass(code)) + ": " + std::string(ErrorText(code));
}

void PrintRunTimeFailureReport(DoorState& door, int code) {
  const std::string& program = RunProgramPath(door);
  SetColor(door, 7, 0);
  ClearScreen(door);
  NewLine(door);
  PrintLine(door, "  PCEKiT has intercepted a run-time error!");
  NewLine(door);
  PrintLine(door, "  Exception: Your computer has attempted to execute an invalid");
  PrintLine(door, "  instruction due to an error in one of your programs,");
  PrintLine(door, "  namely: " + program);
  NewLine(door);
  PrintLine(door, "  This is NOT a PCEKiT error, but PCEKiT is reporting the error so");
  PrintLine(door, "  you will know what program caused the error and so you can take");
  PrintLine(door, "  appropriate steps to prevent this same error from occuring again.");
  NewLine(door);
  PrintLine(door, "  Please write down the information below and contact the publisher");
  PrintLine(door, "  of " + program + " so they may correct the problem. ");
  PrintLine(door, "  It might also be a good idea to write down WHEN this error occures,");
  PrintLine(door, "  it may be valuable information for the programmer.");
  NewLine(door);
  // 7 line characters, 21 of title and 37 more make 65, the width of the closing line below; a
  // change to the title has to be balanced here.
  PrintLine(door, "  " + std::string(7, kLineChar) + "[ ERROR INFORMATION ]" +
                      std::string(37, kLineChar));
  // Only the low byte is reported: 357 is 256 + 101 and prints as "I/O ERROR: Disk write error".
  PrintLine(door, ErrorLineText(static_cast<std::uint8_t>(code & 0xFF)));
  if (door.conferences.held != 0) {
    // What the run missed may be why it failed, and is the sysop's to mend either way.
    const std::string note = ConferenceHeldNote(door.conferences.held);
    // Noted before it is printed, because a print can end the run when the carrier is gone, and
    // the activity line would then lack the note.
    NoteDetail(door.activity, note);
    PrintLine(door, "  " + note + ".");
  }
  PrintLine(door, "  " + std::string(65, kLineChar));
  NewLine(door);
}

}  // namespace vexa
