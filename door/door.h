// The door runtime's context: the module-wide single instances of the call
// (CallRecord, the output and input state, the call state, the emulator, the
// port operations, the screen save slots) and the platform services they use.
// main makes one; a test makes a fresh one over fakes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ansi/emulator.h"
#include "comm/port_ops.h"
#include "config/call_record.h"
#include "config/shared_file.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/program_end.h"
#include "platform/screen.h"

// Output state: what the caller's terminal and the local screen show now.
struct OutputState {
  uint8_t CurrentColour = 7;
  uint8_t CurrentBackground = 0;
  uint8_t last_local_colour = 7;
  uint8_t last_local_background = 0;
  // The output wait (door/output_wait.h): one is running; the output was
  // given up (the line takes none: later output goes without waiting);
  // when the current text first waited.
  bool in_output_wait = false;
  bool output_dropped = false;
  int64_t output_wait_since = 0;
  int64_t output_check_due = 0;  // when its watchdogs next run
};

class NodeLog;
struct Door;
using HotKeyHandler = std::function<void(Door&)>;

struct HotKeyEntry {
  HotKeyHandler handler;  // empty: no hot key
  std::string name;       // empty: no name
};

// Input state.
struct InputState {
  bool KeyFromCaller = false;
  uint8_t PendingKey = 0;
  // A caller's byte taken in the same pass as a local key, which that pass
  // answered: the next pass hands it out before it looks at the local
  // keyboard, so local keys, however fast, never push the caller's out.
  // 0: none.
  uint8_t HeldCallerByte = 0;
  bool ChatHeld = false;
  // The sysop's chat is open: a sysop who goes ends it as Esc would.
  bool ChatOpen = false;
  std::array<HotKeyEntry, 26> HotKeyTable{};
};

// Call state of the status line and the watchdogs.
struct CallState {
  TimeOfDay CallStart{};
  int16_t ShownMinutes = 0;
  std::string DoorName = "Systems Door Game";
  bool status_redraw = true;
  bool PortOpen = false;
  uint8_t normal_colour = 7;
  uint8_t normal_background = 1;
  // The inactivity base of the latest key wait, which output waiting for
  // room between key waits keeps counting from (none before the first).
  int16_t key_wait_base = INT16_MIN;
};

// A screen save slot: the 4000 bytes and the cursor (relative to the window).
struct SaveSlot {
  std::array<uint8_t, kScreenBytes> bytes{};
  int column = 1;
  int row = 1;
};
enum SaveSlotId { kChatSlot = 0, kInfoSlot = 1 };

// Multitasker state (on Linux both answer "absent"; the release is the
// blocking poll of the clock).
struct MultitaskerState {
  bool desqview = false;
  bool release_available = false;
};

struct Door {
  Door(ScreenMemory& screen, Clock& clock, LocalKeyboard& keyboard)
      : screen(screen), clock(clock), keyboard(keyboard) {}

  ScreenMemory& screen;
  Clock& clock;
  LocalKeyboard& keyboard;

  CallRecord call;
  HandOffInfo handoff;
  OutputState out;
  InputState in;
  CallState status;
  EmulatorState emulator;
  Comm comm;
  // Made at the first save: most visits never save a screen.
  std::array<std::unique_ptr<SaveSlot>, 2> slots;
  MultitaskerState multitasker;
  // FileOpenMode, LastDosError and the flag files held (shared file access).
  ShareState share;

  // The program's command-line arguments after the program name.
  std::vector<std::string> args;

  // The node log's sink (none: events go nowhere).
  NodeLog* log = nullptr;
  // How the run ended: the first end raised (a normal return leaves kNormal).
  ProgramEnd end;

  // The exit procedure; installed by the module, run once by main.
  std::function<void()> exit_procedure;

  // Called by the start-up right before it opens a FOSSIL port: that line is
  // the program's standard input and output, so main stops drawing and
  // reading the local terminal here.
  std::function<void()> on_stdio_line;
};
