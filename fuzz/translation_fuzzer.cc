// The translation stage of every message: pipe codes, macros and @X codes, alone and through
// PrintLine, with a door state whose records come from the input:
//
//   offset  size  field
//   0       1     bit 0: AnsiEnabled, bit 1: the upload logger's @X table
//   1       1     n, the length of the message
//   2       n     the message
//   2+n     148   the door information record's macro fields (offset 0 on)
//   ...     99    the BBS configuration record's macro fields (offset 0 on)
//   ...     44    BbsColors 1 to 4, each a length byte and 10 characters
//
// Missing bytes read as zeros. The BBS home holds a CONFER.CFG of two records, so CONFNAME
// of a conference beyond them is run-time failure 100, and a BBS.DAT.
#include <cstddef>
#include <cstdint>
#include <string>

#include "door/color_codes.h"
#include "door/conference.h"
#include "door/door.h"
#include "door/macros.h"
#include "door/output.h"
#include "fuzz/fuzz_support.h"
#include "platform/dos_error.h"
#include "platform/record_bytes.h"

namespace {

constexpr std::size_t kMaxText = 255;

std::string ConferenceFile() {
  std::string file;
  for (const char* name : {"Main Board", "@USERNAME@ |07"}) {
    std::string record(vexa::kConferenceRecordSize, '\0');
    vexa::RecordWriter(std::span(reinterpret_cast<unsigned char*>(record.data()), record.size()))
        .PutText(0, 16, name, 0);
    file += record;
  }
  return file;
}

// A message that holds no code comes out as it went in, cut to a text's 255 characters; without
// ANSI a code only ever vanishes.
void CheckTranslation(std::string_view text, const std::string& out, char code_mark, bool ansi) {
  FUZZ_CHECK(out.size() <= kMaxText);
  if (text.find(code_mark) == std::string_view::npos) FUZZ_CHECK(out == text.substr(0, kMaxText));
  if (!ansi) FUZZ_CHECK(vexa::fuzz::IsSubsequence(out, text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexa;
  static const fuzz::ScratchDir home;
  static const bool home_made = [] {
    fuzz::WriteBytes(home.File("CONFER.CFG"), ConferenceFile());
    fuzz::WriteBytes(home.File("BBS.DAT"), std::string("\x39\x30\x00\x00\x07\x00", 6));
    return true;
  }();
  (void)home_made;

  fuzz::InputReader input(data, size);
  const std::uint8_t flags = input.Byte();
  const std::string_view text = input.Bytes(input.Byte());
  const std::string_view door_fields = input.Bytes(148);
  const std::string_view config_fields = input.Bytes(99);
  const std::string_view colours = input.Bytes(44);

  StartDoorRun(DoorProgram{}, {"translation_fuzzer"});
  DoorState& door = Door();
  door.settings.home_dir = home.path() + "/";
  door.settings.ansi_enabled = flags & 1;
  door.program.at_colors =
      flags & 2 ? AtColorVariant::kUploadLogger : AtColorVariant::kBulletinMaker;
  std::copy(door_fields.begin(), door_fields.end(), door.door_info.begin());
  std::copy(config_fields.begin(), config_fields.end(), door.bbs_config.begin());
  std::string colour_bytes(colours);
  colour_bytes.resize(44, '\0');
  for (std::size_t i = 0; i < door.bbs_colors.size(); ++i) {
    door.bbs_colors[i] =
        RecordReader(std::span(reinterpret_cast<const unsigned char*>(colour_bytes.data()),
                               colour_bytes.size()))
            .Text(11 * i, 10);
  }
  const bool ansi = door.settings.ansi_enabled;

  CheckTranslation(text, TranslatePipeCodes(text, ansi, door.bbs_colors), '|', ansi);
  CheckTranslation(text, TranslateAtCodes(text, ansi, door.program.at_colors, door.bbs_colors), '@',
                   ansi);
  try {
    const std::string expanded = ExpandMacros(door, text, ClearScreen);
    FUZZ_CHECK(expanded.size() <= kMaxText);
    if (text.find('@') == std::string_view::npos) FUZZ_CHECK(expanded == text.substr(0, kMaxText));
  } catch (const RunTimeFailure& failure) {
    FUZZ_CHECK(failure.code() == kReadPastEof);  // CONFNAME beyond CONFER.CFG's two records
  }

  // The whole stage, as every message of both programs takes it, onto the local screen.
  try {
    PrintLine(text);
    PrintText(text);
  } catch (const RunTimeFailure& failure) {
    FUZZ_CHECK(failure.code() == kReadPastEof);
  }
  FUZZ_CHECK(door.screen.cursor_row() >= 1 && door.screen.cursor_row() <= kScreenRows);
  FUZZ_CHECK(door.screen.cursor_column() >= 1 && door.screen.cursor_column() <= kScreenColumns);
  return 0;
}
