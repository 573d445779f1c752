// A small program that draws a known screen on the sysop's terminal and
// echoes the key codes typed, for checking the terminal layer by eye and from
// the terminal test (console/terminal_tmux_test.py).
//
//   console_demo [--seconds N] [--end key|throw] [--no-terminal]
//
// It ends on "q" (or after N seconds, 20 by default); with --end throw, "q"
// ends it with an uncaught exception instead, to show that even then the
// terminal is given back. SIGTERM, SIGHUP and SIGINT end it too. With
// --no-terminal it disables the drawing first, as the program does when its
// standard input and output carry the caller.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "console/local_console_posix.h"
#include "platform/clock_posix.h"
#include "platform/signals.h"

namespace {

void PutAt(ScreenMemory& s, int col, int row, std::string_view text, uint8_t attr) {
  for (char c : text) s.At(col++, row) = Cell{static_cast<uint8_t>(c), attr};
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 20;
  bool throw_at_end = false;
  bool no_terminal = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--end") == 0 && i + 1 < argc) {
      throw_at_end = strcmp(argv[++i], "throw") == 0;
    } else if (strcmp(argv[i], "--no-terminal") == 0) {
      no_terminal = true;
    } else {
      fprintf(stderr, "usage: console_demo [--seconds N] [--end key|throw] [--no-terminal]\n");
      return 2;
    }
  }
  InstallEndSignalHandlers();
  LocalConsole console;
  if (no_terminal) console.DisableTerminal();
  ScreenMemory& s = console.screen;

  PutAt(s, 1, 1, "\xDA\xC4\xC4\xC4\xBF", 0x07);
  PutAt(s, 1, 2, "\xB3\x01\xE5\xDB\xB3", 0x07);
  PutAt(s, 1, 3, "\xC0\xC4\xC4\xC4\xD9", 0x07);
  PutAt(s, 1, 5, "BLINK", 0x8E);  // yellow, blinking
  PutAt(s, 7, 5, "calm", 0x07);
  PutAt(s, 1, 25, " STATUS ", 0x1B);   // light cyan on blue
  PutAt(s, 73, 25, "RIGHTEND", 0x4F);  // white on red, to the last cell
  s.GotoXY(1, 7);
  s.Write("Keys:");
  s.Put(7);  // one bell

  int64_t end = MonotonicMs() + seconds * 1000LL;
  while (MonotonicMs() < end && !EndSignalPending()) {
    console.clock.WaitForInput(50);
    bool quit = false;
    while (console.keyboard.KeyWaiting()) {
      uint8_t k = console.keyboard.ReadKey();
      if (k == 'q') quit = true;
      s.Write(" " + std::to_string(k));
    }
    if (quit) {
      if (throw_at_end) throw std::runtime_error("console_demo: ended by an exception");
      break;
    }
  }
  console.Restore();
  printf("console_demo: done\n");
  return 0;
}
