#include "ansi/emulator.h"

#include "platform/screen.h"

void LocalEmulatorWrite(EmulatorState& state, ScreenMemory& screen, std::string_view text) {
  (void)state;
  screen.Write(text);
}
