// A fresh door context over fakes for the tests, with helpers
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
