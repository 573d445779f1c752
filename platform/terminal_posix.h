// Draws the screen memory onto the sysop's terminal with ncursesw: CP437
// characters as their Unicode glyphs, the sixteen PC colours, blinking, the
// cursor and the bell. Row 25 (the status line) is a row like the others:
// nothing ever scrolls, and a terminal smaller than 80x25 shows the part that
// fits.
//
// The terminal is taken over lazily, at the first Draw(), and only when
// standard input and output are both terminals and Disable() was not called
// (when they carry the caller, the program disables drawing before its first
// wait). Without a terminal the screen memory is kept and drawn nowhere.
//
// The terminal is given back as it was (modes, cursor, colours, the main
// screen) by Restore(), by the destructor, from an atexit hook and from the
// terminate handler, whichever comes first; the others then do nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/screen.h"

class TerminalDisplay {
 public:
  explicit TerminalDisplay(const ScreenMemory& screen);
  ~TerminalDisplay();
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  // Never draw (gives the terminal back if it was taken).
  void Disable();
  // Brings the terminal up to date with the screen memory; does nothing when
  // nothing changed since the last draw.
  void Draw();
  // Gives the terminal back; afterwards nothing is drawn. Safe to repeat.
  void Restore();

  // True while the terminal is taken over (the keyboard reads it then).
  bool active() const { return active_; }
  // True when no window change signal can come (the terminal is not this
  // program's controlling terminal): Draw() then reads the size itself, and
  // a wait that draws nothing for long should end now and then to draw.
  bool size_unsignalled() const { return active_ && size_unsignalled_; }
  bool disabled() const { return disabled_; }

 private:
  bool Start();
  bool SizeChanged();
  void DrawCells(bool all);
  void DrawCursor();

  const ScreenMemory& screen_;
  bool disabled_ = false;
  bool tried_ = false;
  bool active_ = false;
  bool size_unsignalled_ = false;
  void* term_ = nullptr;  // the ncurses SCREEN

  // What the terminal shows now, row by row; made at the first draw (a
  // node whose standard output carries the caller never draws).
  std::vector<Cell> shown_;
  bool shown_valid_ = false;
  uint64_t shown_generation_ = 0;
  int shown_bells_ = 0;
  int shown_col_ = -1, shown_row_ = -1;
  int shown_visible_ = -1;
  int rows_ = 0, cols_ = 0;

  // Colour set-up chosen at start for this terminal.
  enum class Colours { kNone, kEight, kSixteen } colours_ = Colours::kNone;
};
