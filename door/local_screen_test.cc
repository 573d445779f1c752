/*
 * Runs the screen, clock and key-wait helpers against a fake clock and keyboard, so a wait can be
 * checked to the exact hundredth. A test sets the fake state, calls a helper with the door, then
 * reads the result back from the screen cells or the clock's counters. Where awkward timing is
 * needed, a subclass supplies it and the door is built by hand around that object.
 */
#include "door/local_screen.h"

#include <gtest/gtest.h>

#include "comm/fossil.h"
#include "door/door.h"
#include "platform/program_end.h"
#include "platform/signals.h"
#include "door/test_door.h"

namespace {

using Fixture = TestDoor;

TEST(LocalScreen, ColourTextScreen) {
  Fixture f;
  EXPECT_EQ(AdapterType(f.door), 3);
  EXPECT_EQ(ScreenSegment(f.door), 0xB800);
}

TEST(LocalScreen, SaveAndRestoreKeepEveryCellAndTheCursor) {
  Fixture f;
  // Character and attribute follow different formulas, so swapped or shifted cells fail the
  // comparison. The casts keep the low eight bits: at column 80 of row 25 the attribute sum is
  // 265, stored as 9.
  for (int row = 1; row <= kScreenRows; ++row)
    for (int col = 1; col <= kScreenCols; ++col)
      f.screen.At(col, row) = Cell{static_cast<uint8_t>(row * 7 + col), static_cast<uint8_t>(row + col * 3)};
  f.screen.GotoXY(17, 9);
  const auto chat_bytes = f.screen.Bytes();
  SaveScreen(f.door, kChatSlot);

  f.screen.SetBackground(1);
  f.screen.ClearWindow();
  f.screen.At(80, 25) = Cell{'S', 0x70};
  f.screen.GotoXY(3, 4);
  const auto info_bytes = f.screen.Bytes();
  SaveScreen(f.door, kInfoSlot);

  // The screen is changed again before the restores, so neither can pass by leaving it alone, and
  // two different pictures show that the slots do not share a buffer.
  f.screen.ClearWindow();
  f.screen.At(1, 25) = Cell{'?', 0x1F};
  RestoreScreen(f.door, kChatSlot);
  EXPECT_EQ(f.screen.Bytes(), chat_bytes);
  EXPECT_EQ(f.screen.WhereX(), 17);
  EXPECT_EQ(f.screen.WhereY(), 9);

  RestoreScreen(f.door, kInfoSlot);
  EXPECT_EQ(f.screen.Bytes(), info_bytes);
  EXPECT_EQ(f.screen.WhereX(), 3);
  EXPECT_EQ(f.screen.WhereY(), 4);
}

TEST(LocalScreen, ASlotNeverSavedRestoresABlankScreenAtTheTopLeft) {
  Fixture f;
  f.screen.Write("text on the screen");
  f.screen.GotoXY(40, 10);
  RestoreScreen(f.door, kInfoSlot);
  EXPECT_EQ(f.screen.Bytes(), (std::array<uint8_t, kScreenBytes>{}));
  EXPECT_EQ(f.screen.WhereX(), 1);
  EXPECT_EQ(f.screen.WhereY(), 1);
  // Saving the other slot later leaves this one blank.
  SaveScreen(f.door, kChatSlot);
  RestoreScreen(f.door, kInfoSlot);
  EXPECT_EQ(f.screen.Bytes(), (std::array<uint8_t, kScreenBytes>{}));
}

TEST(LocalScreen, CursorOffAndOn) {
  Fixture f;
  CursorOff(f.door);
  EXPECT_FALSE(f.screen.cursor_visible());
  CursorOn(f.door);
  EXPECT_TRUE(f.screen.cursor_visible());
}

// Version 7.10 falls in the range 5 to 9, which makes the release available. No key is about to
// settle on the idle keyboard, so nothing shortens the 250 ms limit.
TEST(LocalScreen, MultitaskerAndTimeSlice) {
  Fixture f;
  DetectMultitasker(f.door);
  EXPECT_FALSE(f.door.multitasker.desqview);
  EXPECT_TRUE(f.door.multitasker.release_available);
  EXPECT_EQ(DosVersion().major, 7);
  EXPECT_EQ(DosVersion().minor, 10);
  // One blocking wait up to the limit asked for, never a spin.
  GiveTimeSlice(f.door, 250);
  EXPECT_EQ(f.clock.waits(), 1);
  EXPECT_EQ(f.clock.last_wait_limit_ms(), 250);
  EXPECT_EQ(f.clock.waited_ms(), 250);
}

TEST(LocalScreen, ClockHundredths) {
  Fixture f;
  f.clock.Set(0, 0, 0, 0);
  EXPECT_EQ(ClockHundredths(f.door), 0);
  f.clock.Set(13, 5, 7, 42);
  EXPECT_EQ(ClockHundredths(f.door), ((13 * 60 + 5) * 60 + 7) * 100 + 42);
  f.clock.Set(23, 59, 59, 99);
  EXPECT_EQ(ClockHundredths(f.door), 8639999);
}

int64_t MsOfDay(int h, int m, int s, int hundredths) {
  return ((static_cast<int64_t>(h) * 60 + m) * 60 + s) * 1000 + hundredths * 10;
}

// The wait ends once more than n hundredths have passed, so at n + 1; zero or less returns without
// sleeping. For 200 from 23:59:59.50 it sleeps 2010 ms: the reading drops from 8639950 to 151, and
// the negative step plus 8640000 gives 201.
TEST(WaitHundredths, SleepsUntilMoreThanTheTimeHasPassed) {
  struct {
    int h, m, s, hs;
    int32_t n;
    int64_t end_ms;
  } cases[] = {
      {12, 0, 0, 0, 0, MsOfDay(12, 0, 0, 0)},
      {12, 0, 0, 0, -5, MsOfDay(12, 0, 0, 0)},
      {12, 0, 0, 0, 1, MsOfDay(12, 0, 0, 2)},
      {12, 0, 0, 0, 300, MsOfDay(12, 0, 3, 1)},
      {23, 59, 59, 50, 200, MsOfDay(0, 0, 1, 51)},  // across midnight
      {23, 59, 59, 99, 1, MsOfDay(0, 0, 0, 1)},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.clock.Set(c.h, c.m, c.s, c.hs);
    WaitHundredths(f.door, c.n);
    EXPECT_EQ(f.clock.ms_of_day(), c.end_ms) << c.n << " from " << c.h << ":" << c.m;
  }
}

// A clock whose sleeps end early (as a signal cuts a real sleep short).
class ShortSleepClock : public FakeClock {
 public:
  int sleeps = 0;
  void SleepMs(int ms) override {
    ++sleeps;
    // Half the time asked for, but at least 1 ms, because a sleep of zero would leave the clock
    // still and the wait would never finish.
    FakeClock::SleepMs(ms / 2 > 0 ? ms / 2 : 1);
  }
};

TEST(WaitHundredths, SleepsAgainWhenWokenEarly) {
  ScreenMemory screen;
  ShortSleepClock clock;
  FakeKeyboard keyboard;
  Door door{screen, clock, keyboard};
  clock.Set(10, 0, 0, 0);
  WaitHundredths(door, 300);
  EXPECT_GE(clock.ms_of_day(), MsOfDay(10, 0, 3, 1));
  EXPECT_LE(clock.ms_of_day(), MsOfDay(10, 0, 3, 2));
  // About half of the remainder goes with each sleep: 3010 ms asked and 1505 slept, then 1510
  // asked and 755 slept, so a few turns are enough.
  EXPECT_LT(clock.sleeps, 20);  // sleeps the remaining time, never spins
}

TEST(LocalPrint, DrawsThroughTheEmulatorOnly) {
  Fixture f;
  FakeFossil line;
  f.door.comm.use_fossil = true;
  f.door.comm.fossil = &line;
  f.door.call.GraphicsMode = 2;
  // Both the backquote code and the ANSI sequence set the screen attribute, and the second setting
  // outlasts the call, so "d" and "e" come out in 0x0E too.
  LocalPrint(f.door, "`2ab\x1b[1;33mc");
  LocalPrintLine(f.door, "d");
  LocalPrint(f.door, "e");
  EXPECT_EQ(line.sent, "");
  EXPECT_EQ(f.screen.At(1, 1), (Cell{'a', 0x02}));
  EXPECT_EQ(f.screen.At(3, 1), (Cell{'c', 0x0E}));
  EXPECT_EQ(f.screen.At(4, 1), (Cell{'d', 0x0E}));
  EXPECT_EQ(f.screen.At(1, 2), (Cell{'e', 0x0E}));
  EXPECT_EQ(f.door.out.CurrentColour, 7);
}

// Foreground 2 on background 1 gives 0x12. The prompt covers columns 3 to 8; stepping back,
// overwriting with spaces and stepping back again leaves the cursor at column 3.
TEST(LocalMorePrompt, WaitsForOneKeyAndErasesItself) {
  Fixture f;
  f.door.call.LocalColour = false;  // green all the same
  f.screen.SetBackground(1);
  f.screen.Write("ab");
  f.keyboard.TypeExtended(59);
  f.keyboard.Type("x");
  LocalMorePrompt(f.door);
  EXPECT_EQ(f.keyboard.pending(), 1u);  // F1 taken whole, 'x' left
  EXPECT_EQ(f.screen.RowText(1, 1, 9), "ab       ");
  EXPECT_EQ(f.screen.At(3, 1).attr, 0x12);
  EXPECT_EQ(f.screen.WhereX(), 3);
  EXPECT_EQ(f.screen.attribute(), 0x12);
}

// A keyboard whose key arrives only after the clock moved on.
class LateKeyboard : public LocalKeyboard {
 public:
  explicit LateKeyboard(FakeClock& clock) : clock_(clock) {}
  int polls = 0;
  bool KeyWaiting() override {
    ++polls;
    return clock_.waited_ms() >= 500 && !taken_;
  }
  uint8_t ReadKey() override {
    taken_ = true;
    return 'k';
  }

 private:
  FakeClock& clock_;
  bool taken_ = false;
};

TEST(LocalMorePrompt, IdlesOnTheClockWhileNoKeyWaits) {
  ScreenMemory screen;
  FakeClock clock;
  LateKeyboard keyboard(clock);
  Door door{screen, clock, keyboard};
  LocalMorePrompt(door);
  EXPECT_GE(clock.waited_ms(), 500);
  // The wait loop asks for a key once per turn, so a loop that did not block on the clock would go
  // far past this bound.
  EXPECT_LE(keyboard.polls, 60);
  EXPECT_EQ(screen.RowText(1, 1, 6), "      ");
}

TEST(LocalMorePrompt, EndSignalEndsTheWait) {
  Fixture f;
  SetEndSignalPendingForTest(true);
  EXPECT_THROW(LocalMorePrompt(f.door), ProgramEnd);
  // The flag lives outside the fixture; left raised, it would make a key wait in a later test
  // throw.
  SetEndSignalPendingForTest(false);
}

}  // namespace
