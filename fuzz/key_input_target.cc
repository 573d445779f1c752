// The caller's byte stream into the key wait and the sysop chat. The caller's
// line carries the fuzz bytes and loses its carrier once they are used up, so
// every wait ends through the carrier watchdog.
#include <array>
#include <string_view>

#include "comm/fossil.h"
#include "door/door.h"
#include "door/input.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/program_end.h"
#include "platform/screen.h"

namespace {

// A caller who hangs up after the last byte.
class HangingUpLine : public FakeFossil {
 public:
  uint16_t Status(uint16_t port) override {
    carrier = !input.empty();
    return FakeFossil::Status(port);
  }
};

struct RemoteCall {
  ScreenMemory screen;
  FakeClock clock;
  FakeKeyboard keyboard;
  HangingUpLine line;
  Door door{screen, clock, keyboard};

  explicit RemoteCall(std::string_view bytes) {
    door.comm.use_fossil = true;
    door.comm.fossil = &line;
    door.call.LocalMode = false;
    door.call.GraphicsMode = 2;
    door.call.TimeLeft = 60;
    door.call.FirstName = "JOE";
    door.call.LastName = "SMITH";
    door.call.NodeNumber = 1;
    door.status.DoorName = "Quorvin";
    clock.Set(12, 0, 0);
    door.status.CallStart = clock.Now();
    InstallHotKeys(door);
    line.Type(std::string(bytes));
  }

  void CheckCursor() const {
    FuzzCheck(screen.WhereX() >= 1 && screen.WhereX() <= kScreenCols, "the cursor column stays on the screen");
    FuzzCheck(screen.cursor_row() >= screen.window_top() && screen.cursor_row() <= screen.window_bottom(),
              "the cursor row stays in the window");
  }
};

// Rows 1 to 24: what the chat must give back to the sysop's screen.
std::array<Cell, kScreenCols * 24> WindowCells(const ScreenMemory& screen) {
  std::array<Cell, kScreenCols * 24> cells;
  for (int row = 1; row <= 24; ++row)
    for (int col = 1; col <= kScreenCols; ++col) cells[(row - 1) * kScreenCols + col - 1] = screen.At(col, row);
  return cells;
}

}  // namespace

int FuzzOneGetKey(const uint8_t* data, size_t size) {
  RemoteCall call(FuzzText(data, size));
  size_t keys = 0;
  try {
    for (;;) {
      const uint8_t key = GetKey(call.door);
      FuzzCheck(key != 0 && key != 1 && key != 14, "GetKey never answers 0, 1 or 14");
      FuzzCheck(++keys <= size, "every key comes from at least one byte of the caller");
    }
  } catch (const ProgramEnd&) {
  }
  FuzzCheck(call.line.input.empty(), "the wait ends only when the caller's bytes are used up");
  call.CheckCursor();
  return 0;
}

int FuzzOneSysopChat(const uint8_t* data, size_t size) {
  RemoteCall call(FuzzText(data, size));
  call.screen.Write("The bar before the chat.");
  size_t chats = 0;
  try {
    for (;;) {
      const auto before = WindowCells(call.screen);
      SysopChat(call.door);
      FuzzCheck(WindowCells(call.screen) == before, "the chat gives the sysop's screen back as it was");
      call.CheckCursor();
      FuzzCheck(++chats <= size, "every chat takes at least one byte of the caller");
    }
  } catch (const ProgramEnd&) {
  }
  FuzzCheck(call.line.input.empty(), "the chat ends only when the caller's bytes are used up");
  call.CheckCursor();
  return 0;
}
