// The local screen's escape interpreter: any bytes, written in two pieces split where the input
// says, keep the cursor on the 25 x 80 screen after every piece, and leave the screen exactly
// as the same bytes written at once (an unfinished sequence waits for the next piece), whether
// or not a renderer shows it.
//
//   offset  size  field
//   0       2     where the bytes are split, little-endian, modulo their count + 1
//   2       1     the renderer of the pieced screen: 0 none, 1 plain text, 2 terminal
//   3       ...   the bytes
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/screen.h"

namespace {

void CheckCursor(const vexa::Screen& screen) {
  FUZZ_CHECK(screen.cursor_row() >= 1 && screen.cursor_row() <= vexa::kScreenRows);
  FUZZ_CHECK(screen.cursor_column() >= 1 && screen.cursor_column() <= vexa::kScreenColumns);
}

// Renderers write here; what they write is not looked at, only that they survive the model.
int NullDescriptor() {
  static std::FILE* null = std::fopen("/dev/null", "w");
  FUZZ_CHECK(null != nullptr);
  return fileno(null);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vexa;
  fuzz::InputReader input(data, size);
  const std::uint16_t split_field = input.Word();
  const std::uint8_t renderer = input.Byte() % 3;
  const std::string_view bytes = input.Rest();
  const std::size_t split = split_field % (bytes.size() + 1);

  Screen whole;
  whole.Write(bytes);
  CheckCursor(whole);

  Screen pieced;
  if (renderer == 1) pieced.SetRenderer(MakePlainTextRenderer(NullDescriptor()));
  if (renderer == 2) pieced.SetRenderer(MakeTerminalRenderer(NullDescriptor()));
  pieced.Write(bytes.substr(0, split));
  CheckCursor(pieced);
  pieced.Write(bytes.substr(split));
  CheckCursor(pieced);
  pieced.Finish();

  FUZZ_CHECK(pieced.cursor_row() == whole.cursor_row());
  FUZZ_CHECK(pieced.cursor_column() == whole.cursor_column());
  FUZZ_CHECK(pieced.attribute() == whole.attribute());
  FUZZ_CHECK(pieced.text_mode() == whole.text_mode());
  FUZZ_CHECK(pieced.bell_count() == whole.bell_count());
  for (int row = 1; row <= kScreenRows; ++row) {
    FUZZ_CHECK(pieced.RowText(row) == whole.RowText(row));
    for (int column = 1; column <= kScreenColumns; ++column) {
      FUZZ_CHECK(pieced.At(row, column).attribute == whole.At(row, column).attribute);
    }
  }
  return 0;
}
