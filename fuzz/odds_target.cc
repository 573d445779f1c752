// QUORVIN.RAT of arbitrary bytes.
#include "door/door.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "module/odds.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/screen.h"

int FuzzOneLoadOdds(const uint8_t* data, size_t size) {
  FuzzFileRun run;
  FuzzWriteFile("QUORVIN.RAT", FuzzText(data, size));
  ScreenMemory screen;
  FakeClock clock;
  FakeKeyboard keyboard;
  Door door{screen, clock, keyboard};
  OddsSettings odds;
  // The planted -7 exposes a load that keeps old values: if LoadOdds left ExpChance alone when the
  // file does not set it, this copy would keep -7 and differ from the fresh one below.
  odds.ExpChance = -7;  // every setting starts from its default
  LoadOdds(door, odds, FuzzWorkDir());
  OddsSettings again;
  LoadOdds(door, again, FuzzWorkDir());
  FuzzCheck(odds == again, "the same file gives the same settings");
  return 0;
}
