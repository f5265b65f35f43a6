// The node files as DoorInit loads them and DoorExit writes them back, through the programs'
// own RunDoor. The input builds PCEDOOR.DA0 and EXPRESS.CF0 in a BBS home of its own:
//
//   offset  size  field
//   0       1     bit 0: PCEDOOR.DA0 exists, bit 1: EXPRESS.CF0 exists
//   1       2     PCEDOOR.DA0's size, little-endian, modulo 2 x 1704
//   3       2     where the door information bytes go in it
//   5       2     EXPRESS.CF0's size, modulo 2 x 15211
//   7       2     where the BBS configuration bytes go in it
//   9       1     k, the number of door information bytes
//   10      k     the door information bytes; the rest of the input is the configuration bytes
//
// Both files are zeros apart from those bytes, so small inputs reach every field. The caller's
// line is never a real device: PCEXPRESS_COM1 to 8 name a path that does not exist, so a remote
// start ends with "Failed to open port..." and ENOENT, or kNoSuchComPort for a COM port outside 1
// to 8.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "door/door.h"
#include "fuzz/fuzz_support.h"
#include "platform/caller_line.h"

namespace {

const vexa::fuzz::ScratchDir* g_home = nullptr;

std::string NodeFile(std::size_t size_field, std::size_t record_size, std::size_t offset,
                     std::string_view bytes) {
  std::string file(size_field % (2 * record_size), '\0');
  for (std::size_t i = 0; i < bytes.size() && offset + i < file.size(); ++i) {
    file[offset + i] = bytes[i];
  }
  return file;
}

void DoorBody() {
  using namespace vexa;
  Door().screen.SetRenderer(nullptr);  // the fuzzer's output stays its own
  Door().settings.first_switch_index = 10;
  DoorInit();
  SetShareMode(true, false);
  PrintLine("  |07@USERNAME@ @BAUD@ @TIMELEFT@ @CONFNAME@ |51@X07|54@X94");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const vexa::fuzz::ScratchDir home;
  g_home = &home;
  setenv("PCEXPRESS", home.path().c_str(), 1);
  for (int port = 1; port <= 8; ++port) {
    setenv(("PCEXPRESS_COM" + std::to_string(port)).c_str(), "/nonexistent/tty", 1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexa;
  fuzz::InputReader input(data, size);
  const std::uint8_t present = input.Byte();
  const std::uint16_t door_size = input.Word();
  const std::uint16_t door_offset = input.Word();
  const std::uint16_t config_size = input.Word();
  const std::uint16_t config_offset = input.Word();
  const std::string_view door_bytes = input.Bytes(input.Byte());
  const std::string_view config_bytes = input.Rest();

  const std::string door_path = g_home->File("PCEDOOR.DA0");
  const std::string config_path = g_home->File("EXPRESS.CF0");
  std::filesystem::remove(door_path);
  std::filesystem::remove(config_path);
  const std::string door = NodeFile(door_size, kDoorInfoSize, door_offset, door_bytes);
  const std::string config = NodeFile(config_size, kBbsConfigSize, config_offset, config_bytes);
  if (present & 1) fuzz::WriteBytes(door_path, door);
  if (present & 2) fuzz::WriteBytes(config_path, config);

  std::string program = "node_files_fuzzer";
  char* argv[] = {program.data(), nullptr};
  const int exit_code = RunDoor(DoorProgram{}, 1, argv, &DoorBody);

  // An incomplete record is not loaded, and a file not loaded is never written back.
  const bool door_loaded = (present & 1) && door.size() >= kDoorInfoSize;
  const bool config_loaded = (present & 2) && config.size() >= kBbsConfigSize;
  const bool remote = door_loaded && config_loaded && door[kDoorInfoLocal] == 0;
  if (remote) {
    const auto com_port = static_cast<std::uint8_t>(door[kDoorInfoComPort]);
    FUZZ_CHECK(exit_code == (com_port >= 1 && com_port <= 8 ? ENOENT : kNoSuchComPort));
  } else {
    FUZZ_CHECK(exit_code == 0);
  }

  if (present & 1) {
    std::string written = fuzz::ReadBytes(door_path);
    FUZZ_CHECK(written.size() == door.size());
    // Only the minutes left may change.
    if (door_loaded) written.replace(kDoorInfoMinutesLeft, 2, door, kDoorInfoMinutesLeft, 2);
    FUZZ_CHECK(written == door);
  }
  if (present & 2) FUZZ_CHECK(fuzz::ReadBytes(config_path) == config);
  return 0;
}
