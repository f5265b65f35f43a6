/*
 * Turns command-line switches into settings and builds the help and bad-switch texts.
 * ApplySwitchPass prints nothing and ends nothing; it reports an outcome for its caller to act on.
 * Both passes check an argument's form alike, but each acts on its own letters.
 */
#include "door/switches.h"

#include "platform/ascii.h"

namespace vexa {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr char kLine = static_cast<char>(196);  // code page 437 horizontal line
constexpr std::string_view kHelpCredit = "[ Vexarium door kit ]";
// The closing rule has to fit 79 columns: a line of 80 wraps on the 80-column local screen.
static_assert(1 + 25 + kHelpCredit.size() + 25 <= 79);

}  // namespace

// Switches applied before an error or help request stay in `settings`; nothing is rolled back.
SwitchOutcome ApplySwitchPass(const std::vector<std::string>& args, int first_index,
                              SwitchPass pass, DoorSettings& settings) {
  for (std::size_t i = static_cast<std::size_t>(first_index); i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The length test comes first so that arg[1] exists below; "" and "-" are error 1 in either
    // pass.
    if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) {
      return {SwitchOutcome::Kind::kError, 1};
    }
    // This one character picks the switch, so "-Local" works as "-L"; just -N looks at what
    // follows.
    char letter = AsciiUpper(arg[1]);
    if (pass == SwitchPass::kFirst) {
      // The node number is part of the node files' names, so -N must be taken before LoadNodeFiles
      // builds them.
      switch (letter) {
        case '?':
          return {SwitchOutcome::Kind::kHelp, 0};
        case 'D':
          settings.direct_screen_writes = false;
          break;
        case 'Q':
          settings.quiet_mode = true;
          break;
        case 'N':
          if (arg.size() != 3 || arg[2] < '0' || arg[2] > '9') {
            return {SwitchOutcome::Kind::kError, 2};
          }
          settings.node_number = static_cast<std::uint8_t>(arg[2] - '0');
          break;
        // Second-pass letters and unknown ones such as -Z pass without an error.
        default:
          break;
      }
    } else {
      // LoadNodeFiles sets ANSI, local mode and time tracking from the door information, so these
      // overrides would be lost if applied before it.
      switch (letter) {
        case 'A':
          settings.ansi_enabled = false;
          break;
        case 'C':
          settings.carrier_check = false;
          break;
        case 'L':
          settings.local_mode = true;
          break;
        case 'T':
          settings.time_tracking = false;
          break;
        default:
          break;
      }
    }
  }
  return {};
}

std::string SwitchHelpText(std::string_view version_line) {
  std::string text;
  auto line = [&text](std::string_view s) {
    text += s;
    text += kCrLf;
  };
  line("");
  line(version_line);
  line("");
  line(" -A  Force no ANSI color switch");
  line(" -C  Force no carrier checking switch");
  line(" -D  Force no direct screen writes switch");
  line(" -L  Force local mode switch");
  line(" -N  Node number switch");
  line(" -T  Time limit override switch");
  line(" -Q  Local quiet mode switch");
  line(" -?  This help screen switch");
  line("");
  // 1 + 25 + 21 + 25 makes 72 columns.
  line(" " + std::string(25, kLine) + std::string(kHelpCredit) + std::string(25, kLine));
  return text;
}

std::string SwitchErrorText(int number) {
  std::string message = number == 1 ? "Unknown or incorrect argument on command line."
                                    : "Invalid or missing value in -N:x. \"x\" should be 0..9";
  std::string text;
  text += kCrLf;
  text += "PCEKiT 2.66: Abnormal termination.";
  text += kCrLf;
  text += "ERROR #" + std::to_string(number) + " " + message;
  text += kCrLf;
  text += kCrLf;
  text += "Use /? or -? for help with command line switches...";
  text += kCrLf;
  text += kCrLf;
  return text;
}

}  // namespace vexa
