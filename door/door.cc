#include "door/door.h"

#include <limits>
#include <new>
#include <optional>

#include "door/activity_log.h"
#include "door/color_codes.h"
#include "door/conference.h"
#include "door/macros.h"
#include "door/switches.h"
#include "platform/clock.h"
#include "platform/dos_error.h"
#include "platform/dos_path.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/record_bytes.h"

namespace vexa {
namespace {

constexpr std::size_t kMaxText = 255;
constexpr int kWriteBackAttempts = 21;
constexpr int kDrainTicks = 10;
constexpr int kFlowHighMark = 4000;
constexpr int kFlowLowMark = 500;
constexpr char kLineChar = static_cast<char>(196);  // code page 437 horizontal line

constexpr std::string_view kNoCarrierExit = "No carrier..., Exiting with error level 99.\r\n";

// Thrown by EndRun, caught by RunDoor: the one way out of a run.
struct DoorEnd {
  int exit_code;
};

std::unique_ptr<DoorState>& State() {
  static std::unique_ptr<DoorState> state = std::make_unique<DoorState>();
  return state;
}

std::string NodeFileName(std::string_view base) {
  return Door().settings.home_dir + std::string(base) + std::to_string(Door().settings.node_number);
}

std::string DoorInfoName() { return NodeFileName("PCEDOOR.DA"); }
std::string BbsConfigName() { return NodeFileName("EXPRESS.CF"); }

// Reads a node file's one record whole; false when the file is missing, cannot be opened in
// all attempts, or holds less than a record (an incomplete record is not taken as loaded, and
// so is never written back over the BBS's file). `host_path` gets the file's host path, for
// the write-back.
template <std::size_t N>
bool LoadNodeFile(const std::string& name, std::array<unsigned char, N>& record,
                  std::string& host_path) {
  SetShareMode(true, false);
  host_path = HostPath(name);
  SharedFile file;
  if (file.OpenExisting(host_path, CurrentShareMode(), Door().program.node_file_attempts) !=
      OpenStatus::kOpened) {
    return false;
  }
  std::array<unsigned char, N> read{};
  if (file.ReadUpTo(read.data(), N) < N) return false;
  file.Close();
  record = read;
  return true;
}

template <std::size_t N>
void WriteBackNodeFile(const std::string& host_path, const std::array<unsigned char, N>& record) {
  SharedFile file;
  if (file.OpenExisting(host_path, CurrentShareMode(), kWriteBackAttempts) != OpenStatus::kOpened) {
    return;
  }
  file.Write(record.data(), N);
  file.Close();
}

void FindHomeDir() {
  std::string home = GetEnvironment("PCEXPRESS").value_or("");
  if (!home.empty() && home.back() != '\\' && home.back() != '/') {
    // A Linux-style value gets "/" so messages read naturally; a DOS-style one "\" as on DOS.
    bool linux_style = home.find('/') != std::string::npos && home.find('\\') == std::string::npos;
    home += linux_style ? '/' : '\\';
  }
  // Not cut at DOS's 79 characters: on Linux a cut path names another directory.
  Door().settings.home_dir = home;
}

void HandleSwitchOutcome(const SwitchOutcome& outcome) {
  if (outcome.kind == SwitchOutcome::Kind::kHelp) {
    NoteOutcome("switch help shown");
    WriteLocal(SwitchHelpText(Door().program.help_version_line));
    EndRun(0);
  }
  if (outcome.kind == SwitchOutcome::Kind::kError) {
    NoteMessage(SwitchErrorText(outcome.error_number));
    WriteLocal(SwitchErrorText(outcome.error_number));
    EndRun(outcome.error_number);
  }
}

// A whole text in as few writes as the line takes: one byte a write would cost the caller a
// packet per byte and stall a socket after a few dozen bytes.
void SendToCaller(std::string_view bytes) { Door().line->SendAll(bytes); }

bool CallerOnLine() { return !Door().settings.local_mode && Door().line != nullptr; }

void CheckCarrier() {
  DoorState& door = Door();
  if (door.settings.carrier_check && door.line != nullptr && !door.line->CarrierPresent()) {
    WriteLocal(kNoCarrierExit);
    NoteLostCarrier();
    EndRun(99);
  }
}

void Output(std::string_view text, bool line_end) {
  CheckCarrier();
  DoorState& door = Door();
  // A message is a text like any other: whatever its building pushed past 255 characters was
  // never part of it, so the codes are translated on the cut text, not on what was cut off.
  std::string out = CutText(std::string(text));
  if (out.find('|') != std::string::npos) {
    out = TranslatePipeCodes(out, door.settings.ansi_enabled, door.bbs_colors);
  }
  if (out.find('@') != std::string::npos) out = ExpandMacros(out);
  if (out.find('@') != std::string::npos) {
    out =
        TranslateAtCodes(out, door.settings.ansi_enabled, door.program.at_colors, door.bbs_colors);
  }
  if (line_end) out += "\r\n";
  out = CutText(std::move(out));
  if (CallerOnLine()) SendToCaller(out);
  if (door.settings.quiet_mode) std::erase(out, '\a');
  WriteLocal(out);
}

void OpenDoorPort() {
  DoorState& door = Door();
  LineOpenRequest request;
  request.fossil = door.door_info[kDoorInfoPortType] == 3;
  request.com_port = door.door_info[kDoorInfoComPort];
  if (!request.fossil) {
    std::uint8_t irq = door.bbs_config[kBbsConfigIrq];
    auto base =
        static_cast<std::uint16_t>(LittleEndian(door.bbs_config.data() + kBbsConfigBaseAddress, 2));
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
  if (door.line == nullptr) ExitWithError(status & 0xFF, "Failed to open port...");
  // A line on our own standard output leaves no room to show the local screen.
  if (door.line->ReplacesLocalScreen()) door.screen.SetRenderer(nullptr);
  if (door.settings.carrier_check && !door.line->CarrierPresent()) {
    NoteLostCarrier();
    ExitWithError(99, "No carrier...");
  }
  door.line->RaiseDtr();
  door.line->RaiseRts();
  door.line->EnableHardwareFlowControl(kFlowHighMark, kFlowLowMark);
  door.line->KeepDtrOnClose();
}

std::string_view ErrorClass(int code) {
  if (code >= 1 && code <= 99) return "DOS ERROR";
  if (code >= 100 && code <= 149) return "I/O ERROR";
  if (code >= 150 && code <= 199) return "CRITICAL ERROR";
  if (code >= 200 && code <= 249) return "FATAL ERROR";
  return "UNKNOWN ERROR";
}

std::string_view ErrorText(int code) {
  switch (code) {
    case 2:
      return "File not found";
    case 3:
      return "Path not found";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 6:
      return "Bad file handle";
    case 12:
      return "Bad file access code";
    case 15:
      return "Bad drive number";
    case 16:
      return "Can't remove current dir";
    case 17:
      return "Can't rename across drives";
    case 100:
      return "Disk read error, read past eof on Typed File";
    case 101:
      return "Disk write error";
    case 102:
      return "File not assigned";
    case 103:
      return "File not open";
    case 104:
      return "File not open for input";
    case 105:
      return "File not open for output";
    case 106:
      return "Bad numeric format";
    case 150:
      return "Disk is write-protected";
    case 151:
      return "Unknown diskette unit";
    case 152:
      return "Drive not ready";
    case 153:
      return "Unknown command";
    case 154:
      return "CRC error in data";
    case 155:
      return "Bad drive request structure length";
    case 156:
      return "Disk seek error";
    case 157:
      return "Unknown diskette type";
    case 158:
      return "Sector not found";
    case 159:
      return "Printer out of paper";
    case 160:
      return "Device write fault";
    case 161:
      return "Device read fault";
    case 162:
      return "Hardware failure";
    case 200:
      return "Division by zero";
    case 201:
      return "Range check";
    case 202:
      return "Stack overflow";
    case 203:
      return "Heap overflow (Not enough memory to run)";
    case 204:
      return "Bad pointer operation";
    case 205:
      return "Floating point overflow";
    case 206:
      return "Floating point underflow";
    case 207:
      return "Bad floating point operation";
    default:
      return "Unkown.";  // the door kit's own spelling, kept for sysops' scripts
  }
}

void PrintRunTimeFailureReport(int code) {
  const std::string& program = Door().args.empty() ? std::string() : Door().args[0];
  SetColor(7, 0);
  ClearScreen();
  NewLine();
  PrintLine("  PCEKiT has intercepted a run-time error!");
  NewLine();
  PrintLine("  Exception: Your computer has attempted to execute an invalid");
  PrintLine("  instruction due to an error in one of your programs,");
  PrintLine("  namely: " + program);
  NewLine();
  PrintLine("  This is NOT a PCEKiT error, but PCEKiT is reporting the error so");
  PrintLine("  you will know what program caused the error and so you can take");
  PrintLine("  appropriate steps to prevent this same error from occuring again.");
  NewLine();
  PrintLine("  Please write down the information below and contact the publisher");
  PrintLine("  of " + program + " so they may correct the problem. ");
  PrintLine("  It might also be a good idea to write down WHEN this error occures,");
  PrintLine("  it may be valuable information for the programmer.");
  NewLine();
  PrintLine("  " + std::string(7, kLineChar) + "[ ERROR INFORMATION ]" +
            std::string(37, kLineChar));
  PrintLine(ErrorLineText(static_cast<std::uint8_t>(code & 0xFF)));
  PrintLine("  " + std::string(65, kLineChar));
  NewLine();
}

void ShutDownPort() {
  DoorState& door = Door();
  if (door.settings.local_mode || door.line == nullptr) return;
  if (door.line->CarrierPresent() && !door.line->TransmitterEmpty()) {
    door.line->DrainOutput(kDrainTicks);
  }
  door.line->DiscardInput();
  door.line->Close();
  door.line.reset();
  door.settings.carrier_check = false;
}

}  // namespace

DoorState& Door() { return *State(); }

void StartDoorRun(const DoorProgram& program, std::vector<std::string> args) {
  State() = std::make_unique<DoorState>();
  State()->program = program;
  State()->args = std::move(args);
  ResetConference();
  ResetActivity();
}

int RunDoor(const DoorProgram& program, int argc, char** argv, void (*body)()) {
  IgnoreRunSignals();
  std::vector<std::string> args;
  args.push_back(ProgramPath(argc > 0 ? argv[0] : nullptr));
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  StartDoorRun(program, std::move(args));
  Door().screen.SetRenderer(MakeStdoutRenderer());

  int exit_code = 0;
  int failure_code = -1;
  try {
    body();
  } catch (const DoorEnd& end) {
    exit_code = end.exit_code;
  } catch (const RunTimeFailure& failure) {
    failure_code = failure.code();
    exit_code = failure_code;
  } catch (const std::bad_alloc&) {
    failure_code = kHeapOverflow;
    exit_code = failure_code;
  }
  if (Door().exit_armed) exit_code = DoorExit(exit_code, failure_code);
  WriteActivityLine(exit_code & 0xFF, failure_code);
  Door().screen.Finish();
  return exit_code & 0xFF;
}

void EndRun(int exit_code) { throw DoorEnd{exit_code}; }

const std::string& Arg(int index) {
  static const std::string kEmpty;
  const auto& args = Door().args;
  if (index < 0 || static_cast<std::size_t>(index) >= args.size()) return kEmpty;
  return args[static_cast<std::size_t>(index)];
}

int ArgCount() { return Door().args.empty() ? 0 : static_cast<int>(Door().args.size()) - 1; }

void DoorInit() {
  DoorState& door = Door();
  DoorSettings& settings = door.settings;
  door.exit_armed = true;
  settings.start_text_attr = door.screen.attribute();
  settings.start_text_mode = door.screen.text_mode();

  HandleSwitchOutcome(
      ApplySwitchPass(door.args, settings.first_switch_index, SwitchPass::kFirst, settings));
  FindHomeDir();

  if (LoadNodeFile(DoorInfoName(), door.door_info, door.door_info_path)) {
    settings.ansi_enabled = door.door_info[kDoorInfoAnsi] != 0;
    settings.local_mode = door.door_info[kDoorInfoLocal] != 0;
    settings.time_left_at_start =
        static_cast<std::int16_t>(LittleEndian(door.door_info.data() + kDoorInfoMinutesLeft, 2));
    settings.time_tracking = true;
    LocalDateTime now = ReadClock();
    settings.start_hour = now.hour;
    settings.start_minute = now.minute;
    settings.door_info_loaded = true;
  }
  if (LoadNodeFile(BbsConfigName(), door.bbs_config, door.bbs_config_path)) {
    settings.bbs_config_loaded = true;
    for (std::size_t i = 0; i < door.bbs_colors.size(); ++i) {
      door.bbs_colors[i] =
          CountedText(door.bbs_config.data() + kBbsConfigColors + i * kBbsConfigColorSize, 10);
    }
  }

  HandleSwitchOutcome(
      ApplySwitchPass(door.args, settings.first_switch_index, SwitchPass::kSecond, settings));

  if (!settings.door_info_loaded || !settings.bbs_config_loaded) settings.local_mode = true;
  if (settings.local_mode) {
    settings.carrier_check = false;
  } else {
    OpenDoorPort();
  }
  if (!settings.bbs_config_loaded) {
    // Complete sequences: a bare "\e[0;37" would swallow the next character on the caller's
    // terminal.
    door.bbs_colors = {ColorText(7) + "m", ColorText(9) + "m", ColorText(15) + "m",
                       ColorText(1) + "m"};
  }
}

void SetShareMode(bool allow_read, bool allow_write) {
  ShareMode mode = allow_read ? (allow_write ? ShareMode::kDenyNone : ShareMode::kDenyWrite)
                              : (allow_write ? ShareMode::kDenyRead : ShareMode::kDenyReadWrite);
  Door().share_mode = mode;
}

ShareMode CurrentShareMode() { return Door().share_mode; }

void PrintLine(std::string_view text) { Output(text, true); }
void PrintText(std::string_view text) { Output(text, false); }
void NewLine() { PrintText("\r\n"); }

void SetColor(int foreground, int background) {
  if (!Door().settings.ansi_enabled) return;
  PrintText(ColorText(static_cast<unsigned char>(foreground)) + BackgroundText(background, true) +
            "m");
}

void WriteLocal(std::string_view text) { Door().screen.Write(text); }

void ShowBanner(std::string_view title, std::string_view credit) {
  Screen& screen = Door().screen;
  const std::string frame = "\x1b[1;8m";
  const std::string bright = "\x1b[0;1m";
  const char v = static_cast<char>(179);
  const char h = static_cast<char>(196);
  title = title.substr(0, 33);
  credit = credit.substr(0, 32);

  WriteLocal(std::string(37, ' ') + bright + "______" + frame + "\r\n");
  WriteLocal(std::string(1, static_cast<char>(218)) + std::string(36, h) + bright + "\\    /" +
             frame + std::string(35, h) + static_cast<char>(191) + "\r\n");
  WriteLocal(std::string(1, v) + " ");
  int title_row = screen.cursor_row();
  int title_column = screen.cursor_column();
  WriteLocal(std::string(36, ' ') + bright + "\\  /" + frame + "   ");
  int credit_row = screen.cursor_row();
  int credit_column = screen.cursor_column();
  WriteLocal(std::string(33, ' ') + v + "\r\n");
  WriteLocal(std::string(1, static_cast<char>(192)) + std::string(38, h) + bright + "\\/" + frame +
             std::string(37, h) + static_cast<char>(217) + "\r\n");
  // Two line ends should have moved the cursor two rows down; what is missing was scrolled.
  int scrolled = title_row + 2 - screen.cursor_row();
  if (scrolled > 0) {
    title_row -= scrolled;
    credit_row -= scrolled;
  }
  screen.SetCursor(title_row, title_column);
  WriteLocal(bright + std::string(title));
  screen.SetCursor(credit_row, credit_column);
  WriteLocal(bright + std::string(credit) + "\r\n");
  WriteLocal("\r\n");
}

void ClearScreen() {
  if (CallerOnLine()) SendToCaller("\x1b[2J");
  Door().screen.Clear();
}

bool FileExists(std::string_view dos_path) { return IsExistingNonDirectory(HostPath(dos_path)); }

std::string HostPath(std::string_view dos_path) { return ResolveDosPath(dos_path); }

std::int16_t MinutesLeftAt(std::int16_t time_left_at_start, int start_hour, int start_minute,
                           int now_hour, int now_minute) {
  if (start_hour == 23 && now_hour == 0) now_hour = 24;
  std::int32_t minutes =
      time_left_at_start + start_minute - now_minute - (now_hour - start_hour) * 60;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(minutes & 0xFFFF));
}

std::int16_t MinutesLeft() {
  const DoorSettings& s = Door().settings;
  LocalDateTime now = ReadClock();
  return MinutesLeftAt(s.time_left_at_start, s.start_hour, s.start_minute, now.hour, now.minute);
}

void ExitWithError(int code, std::string_view text) {
  NoteMessage(text);
  WriteLocal("\r\n" + std::string(text) + "\a\r\nError code: " + std::to_string(code) + "\r\n");
  EndRun(code);
}

std::string ErrorLineText(std::uint8_t code) {
  return "  " + std::string(ErrorClass(code)) + ": " + std::string(ErrorText(code));
}

int DoorExit(int exit_code, int failure_code) {
  DoorState& door = Door();
  door.exit_armed = false;
  try {
    if (door.settings.door_info_loaded) {
      SetShareMode(false, false);
      if (door.settings.time_tracking) {
        std::int16_t minutes = MinutesLeft();
        PutLittleEndian(door.door_info.data() + kDoorInfoMinutesLeft, 2,
                        static_cast<std::uint16_t>(minutes));
      }
      WriteBackNodeFile(door.door_info_path, door.door_info);
    }
    if (door.settings.bbs_config_loaded) {
      SetShareMode(false, false);
      WriteBackNodeFile(door.bbs_config_path, door.bbs_config);
    }
  } catch (const RunTimeFailure& failure) {
    return failure.code();
  }
  if (failure_code >= 0) {
    try {
      PrintRunTimeFailureReport(failure_code);
    } catch (const DoorEnd& end) {
      return end.exit_code;  // the caller hung up during the report
    }
    exit_code = 0;
  }
  ShutDownPort();
  if (door.screen.text_mode() != door.settings.start_text_mode) {
    door.screen.SetTextMode(door.settings.start_text_mode);
  }
  door.screen.SetAttribute(door.settings.start_text_attr);
  return exit_code;
}

std::optional<std::int32_t> ParseWholeNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i >= text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) return std::nullopt;
    value = value * base + digit;
    if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) {
      return std::nullopt;
    }
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::int16_t StrToIntOrZero(std::string_view text) {
  std::optional<std::int32_t> value = ParseWholeNumber(text);
  if (!value) return 0;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(*value & 0xFFFF));
}

int ConferenceNumberOf(std::string_view text) {
  std::optional<std::int32_t> value = ParseWholeNumber(text);
  if (!value || *value < std::numeric_limits<std::int16_t>::min() ||
      *value > std::numeric_limits<std::int16_t>::max()) {
    return 0;
  }
  return *value;
}

std::string UpperStr(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

std::string LowerStr(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

std::string CutText(std::string text) {
  if (text.size() > kMaxText) text.resize(kMaxText);
  return text;
}

}  // namespace vexa
