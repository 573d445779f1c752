// Test helper: a Door for a remote call over a recording FOSSIL line, with
// screen memory, a fake clock and a fake local keyboard. Time moves only when
// the code under test sleeps or waits for input (an idle key wait moves it
// to the next second, or to the next moment a test scheduled with
// FakeClock::After), so watchdog tests run in fake time.
#pragma once

#include <functional>
#include <string>

#include "comm/fossil.h"
#include "door/door.h"
#include "door/exit.h"
#include "door/input.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/signals.h"

// A fake keyboard that runs a test's hook every time the code under test
// asks whether a key waits: the hook can make bytes arrive later on the line
// or on the keyboard, or look at the screen in the middle of a wait.
class ScriptedKeyboard : public FakeKeyboard {
 public:
  std::function<void()> on_poll;
  bool KeyWaiting() override {
    if (on_poll) on_poll();
    return FakeKeyboard::KeyWaiting();
  }
};

// Sets a Door up for a remote call on a recording FOSSIL line: graphics
// mode 2, 60 minutes left, JOE SMITH on the given node, the call started at
// noon on the fake clock, the hot keys installed.
inline void SetUpRemoteCall(Door& door, FakeFossil& line, FakeClock& clock, int16_t node) {
  door.comm.use_fossil = true;
  door.comm.fossil = &line;
  door.call.LocalMode = false;
  door.call.GraphicsMode = 2;
  door.call.TimeLeft = 60;
  door.call.FirstName = "JOE";
  door.call.LastName = "SMITH";
  door.call.NodeNumber = node;
  door.status.DoorName = "Quorvin";
  clock.Set(12, 0, 0);
  door.status.CallStart = clock.Now();
  InstallHotKeys(door);
}

struct FakeCall {
  ScreenMemory screen;
  FakeClock clock;
  ScriptedKeyboard keyboard;
  FakeFossil line;
  Door door{screen, clock, keyboard};

  FakeCall() {
    SetEndSignalPendingForTest(false);
    SetUpRemoteCall(door, line, clock, 12);
  }
  ~FakeCall() { SetEndSignalPendingForTest(false); }

  // Runs body the way main does; true when it ended through EndProgram.
  // exit_runs counts the exit procedure's runs.
  bool Ends(const std::function<void()>& body) {
    bool returned = false;
    door.exit_procedure = [this] { ++exit_runs; };
    RunWithExitProcedure(door, [&] {
      body();
      returned = true;
    });
    return !returned;
  }
  int exit_runs = 0;

  // Milliseconds of fake time since the clock was last Set.
  int64_t waited() const { return clock.waited_ms(); }
};
