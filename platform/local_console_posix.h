// The sysop's console as main wires it: the screen memory, the real clock,
// the terminal keyboard and the terminal drawing. The clock draws the screen
// memory before every sleep and wait; the keyboard reads the terminal once
// the drawing has taken it over. Making one installs the end-signal handlers.
#pragma once

#include "platform/clock_posix.h"
#include "platform/keyboard_posix.h"
#include "platform/screen.h"
#include "platform/terminal_posix.h"

struct LocalConsole {
  LocalConsole();
  ~LocalConsole();
  LocalConsole(const LocalConsole&) = delete;
  LocalConsole& operator=(const LocalConsole&) = delete;

  // Standard input and output carry the caller: never draw, no local keys.
  // Call before the first sleep or wait.
  void DisableTerminal();
  // Draws what is not shown yet (the clock does this before every wait).
  void Flush();
  // Gives the terminal back as it was; the destructor does it too.
  void Restore();

  ScreenMemory screen;
  SystemClock clock;
  TerminalKeyboard keyboard{&clock};
  TerminalDisplay display{screen};

 private:
  bool keyboard_attached_once_ = false;
};
