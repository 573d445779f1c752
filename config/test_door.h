// A fresh door context over fakes for the configuration tests, with helpers
// to read what the local screen shows.
#pragma once

#include <string>
#include <vector>

#include "door/door.h"
#include "door/local_screen.h"

struct TestDoor {
  ScreenMemory screen;
  FakeClock clock;
  FakeKeyboard keyboard;
  Door door{screen, clock, keyboard};

  // Rows 1..24 of the local screen, trailing blanks dropped.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int r = 1; r <= 24; ++r) {
      std::string t = screen.RowText(r);
      while (!t.empty() && t.back() == ' ') t.pop_back();
      rows.push_back(t);
    }
    return rows;
  }
  // The screen rows as one text, one row per line, for failure messages.
  std::string ScreenText() const {
    std::string all;
    for (const std::string& r : Rows()) all += r + "\n";
    return all;
  }
  // True when `lines` stand on consecutive rows somewhere on the screen.
  bool ShowsLines(const std::vector<std::string>& lines) const {
    std::vector<std::string> rows = Rows();
    for (size_t start = 0; start + lines.size() <= rows.size(); ++start) {
      bool all = true;
      for (size_t i = 0; i < lines.size() && all; ++i) all = rows[start + i] == lines[i];
      if (all) return true;
    }
    return false;
  }
};

// The local screen services come from another part of the door; until they
// draw, tests of the screen text cannot run.
inline bool LocalScreenDraws() {
  TestDoor t;
  LocalPrintLine(t.door, "probe");
  WaitHundredths(t.door, 10);
  return t.screen.RowText(1, 1, 5) == "probe" && t.clock.waited_ms() > 0;
}
