// The caller's byte stream into the key wait and the sysop chat. The caller's
// line carries the fuzz bytes and loses its carrier once they are used up, so
// every wait ends through the carrier watchdog.
#include <array>
#include <string_view>

#include "comm/fossil.h"
#include "door/door.h"
#include "door/fake_call.h"
#include "door/input.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/program_end.h"
#include "platform/screen.h"

namespace {

// The sysop's keys from a script. Once they are used up, a wait that only
// the local keyboard can end (the help box, the information screen) would
// wait for ever: after many idle polls the sysop is taken to have gone, and
// the run ends as the program would at a signal.
class SysopKeyboard : public FakeKeyboard {
 public:
  bool KeyWaiting() override {
    if (FakeKeyboard::KeyWaiting()) {
      idle_polls_ = 0;
      return true;
    }
    if (++idle_polls_ > 10000) EndProgram();
    return false;
  }

 private:
  int idle_polls_ = 0;
};

// A caller who hangs up after the last byte, once the sysop's keys are used
// up too.
class HangingUpLine : public FakeFossil {
 public:
  const SysopKeyboard* keyboard = nullptr;
  uint16_t Status(uint16_t port) override {
    carrier = !input.empty() || (keyboard != nullptr && keyboard->pending() > 0);
    return FakeFossil::Status(port);
  }
};

struct RemoteCall {
  ScreenMemory screen;
  FakeClock clock;
  SysopKeyboard keyboard;
  HangingUpLine line;
  Door door{screen, clock, keyboard};

  explicit RemoteCall(std::string_view bytes, std::string_view sysop_keys = {}) {
    keyboard.Type(sysop_keys);
    line.keyboard = &keyboard;
    SetUpRemoteCall(door, line, clock, 1);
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

// Input: the sysop's key codes up to the first byte FFh (0 and a scan code
// for an extended key: ALT-C 46, ALT-H 35, ALT-I 23, ALT-T 20), then the
// caller's bytes. The hot keys run nested inside the key waits.
int FuzzOneHotKeys(const uint8_t* data, size_t size) {
  const std::string_view input = FuzzText(data, size);
  const size_t split = input.find('\xff');
  const std::string_view sysop = input.substr(0, split);
  const std::string_view caller = split == std::string_view::npos ? "" : input.substr(split + 1);
  RemoteCall call(caller, sysop);
  size_t keys = 0;
  try {
    for (;;) {
      const uint8_t key = GetKey(call.door);
      FuzzCheck(key != 0 && key != 1 && key != 14, "GetKey never answers 0, 1 or 14");
      FuzzCheck(++keys <= size, "every key comes from at least one byte");
    }
  } catch (const ProgramEnd&) {
  }
  call.CheckCursor();
  return 0;
}
