// Text into the local ANSI emulator. The first byte chooses where the text is
// cut into separate writes, so sequences and colour codes also arrive split
// across calls.
#include <string_view>

#include "ansi/emulator.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "platform/screen.h"

int FuzzOneLocalEmulatorWrite(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ScreenMemory screen;
  // Row 25 is the status line, outside the door's window of rows 1 to 24.
  for (int col = 1; col <= kScreenCols; ++col) screen.At(col, kScreenRows) = Cell{'#', 0x1E};
  EmulatorState state;

  uint32_t cut = data[0];
  std::string_view text = FuzzText(data + 1, size - 1);
  while (!text.empty()) {
    cut = cut * 1103515245u + 12345u;
    const size_t length = 1 + (cut >> 16) % 64;
    const std::string_view piece = text.substr(0, length);
    text.remove_prefix(piece.size());
    LocalEmulatorWrite(state, screen, piece);
    FuzzCheck(screen.WhereX() >= 1 && screen.WhereX() <= kScreenCols, "the cursor column stays on the screen");
    FuzzCheck(screen.cursor_row() >= screen.window_top() && screen.cursor_row() <= screen.window_bottom(),
              "the cursor row stays in the window");
    FuzzCheck(screen.window_top() == 1 && screen.window_bottom() == 24, "the window is left as it was");
  }
  for (int col = 1; col <= kScreenCols; ++col)
    FuzzCheck(screen.At(col, kScreenRows) == Cell{'#', 0x1E}, "the status line row is never written");
  return 0;
}
