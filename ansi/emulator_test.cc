/*
 * Feeds texts to LocalEmulatorWrite on a screen held in memory and compares the cursor, the
 * current attribute and the cells with literal expectations. A table holds the short cases, and
 * separate tests look at colours cell by cell, the cap on sequence length and the row that
 * clearing must leave alone. What survives between calls is tested too: a call starts by dropping
 * an open sequence, bold and blinking, but keeps the last foreground and the saved cursor, so the
 * way a case splits its text into calls changes the result.
 */
#include "ansi/emulator.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/screen.h"

// A separate literal, because a hex escape takes in every hex digit that follows it: "\x1b"
// directly followed by b in one literal would be read as a single, longer escape.
#define ESC "\x1b"

namespace {

struct Case {
  const char* name;
  std::string prefill;              // written raw to the screen first
  // Splitting matters: "[1m" then "[31m" in two calls ends in plain red (0x04), since the second
  // call clears bold.
  std::vector<std::string> writes;  // one LocalEmulatorWrite call each
  int x, y;                         // cursor afterwards
  // Low four bits foreground, next three background, top bit blinking: foreground 4 + 16 gives
  // 0x84.
  uint8_t attr;                     // current attribute afterwards
  // The text's length sets how many columns are compared, so trailing spaces check that nothing
  // was drawn there or that it was cleared.
  std::vector<std::pair<int, std::string>> rows;  // row, text from column 1
};

// Several results follow from the parser's quirks. Numbers have at most two digits, so "[3133m"
// applies 31 and then 33 and ends at 6, and "[100C" moves by 10. In "[0;1;5m" the reset branch
// sets bright blinking white, but the later bold step sets plain 15 again, hence 0x0F.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // Colour codes.
      {"blue code", "", {"`1ab"}, 3, 1, 0x01, {{1, "ab"}}},
      {"light red code", "", {"`@x"}, 2, 1, 0x0C, {{1, "x"}}},
      {"bright codes", "", {"`0`!`#`$`%"}, 1, 1, 0x0F, {}},
      {"red blinking code", "", {"`bx"}, 2, 1, 0x84, {{1, "x"}}},
      {"trailing backtick dropped", "", {"ab`"}, 3, 1, 0x07, {{1, "ab "}}},
      {"trailing r dropped", "", {"ab`r"}, 3, 1, 0x07, {{1, "ab "}}},
      {"background code", "", {"`r4x"}, 2, 1, 0x47, {{1, "x"}}},
      {"background 8 is black", "", {"`r4`r8x"}, 2, 1, 0x07, {{1, "x"}}},
      {"r and another character", "", {"`r9x"}, 2, 1, 0x07, {{1, "x "}}},
      {"unknown code dropped", "", {"a`Qb"}, 3, 1, 0x07, {{1, "ab"}}},
      {"clear code and two lines", "old", {"abc`cX"}, 2, 3, 0x07, {{1, "   "}, {3, "X"}}},
      {"upper clear code", "old", {"`CX"}, 2, 3, 0x07, {{1, "   "}, {3, "X"}}},
      // Plain characters and controls.
      {"form feed clears", "old", {"pre\fX"}, 2, 1, 0x07, {{1, "X  "}}},
      {"tab to a multiple of 8", "", {"\tx"}, 9, 1, 0x07, {{1, "       x"}}},
      {"tab from column 9", "", {"abcdefgh\tx"}, 17, 1, 0x07, {{1, "abcdefgh       x"}}},
      {"line controls", "", {"ab\rc\nd\b\be"}, 2, 2, 0x07, {{1, "cb"}, {2, "ed"}}},
      // Attribute sequences.
      {"SGR 2 clears", "old", {ESC "[2J"}, 1, 1, 0x07, {{1, "   "}}},
      {"J without number", "old", {ESC "[J"}, 4, 1, 0x08, {{1, "old"}}},
      {"m without number", "", {ESC "[31m", ESC "[m"}, 1, 1, 0x0C, {}},
      {"reset", "", {"`r1`4" ESC "[0m"}, 1, 1, 0x07, {}},
      {"bold alone", "", {ESC "[1m"}, 1, 1, 0x08, {}},
      {"bold yellow", "", {ESC "[1;33m"}, 1, 1, 0x0E, {}},
      {"red blinking", "", {ESC "[5;31m"}, 1, 1, 0x84, {}},
      {"reset to grey on blue", "", {"`4" ESC "[0;44m"}, 1, 1, 0x17, {}},
      {"background alone", "", {ESC "[44m"}, 1, 1, 0x17, {}},
      {"foreground after reset drops background", "", {"`r1" ESC "[0;31m"}, 1, 1, 0x04, {}},
      {"reset bold blink ends bright", "", {ESC "[0;1;5m"}, 1, 1, 0x0F, {}},
      {"bold blinking foreground", "", {ESC "[1;5;31m"}, 1, 1, 0x8C, {}},
      {"bold ends with the call", "", {ESC "[1m", ESC "[31m"}, 1, 1, 0x04, {}},
      {"last foreground kept", "", {ESC "[32m", ESC "[1m"}, 1, 1, 0x0A, {}},
      {"two numbers run together", "", {ESC "[3133m"}, 1, 1, 0x06, {}},
      {"colour code inside a sequence", "old", {ESC "[1`2mx"}, 5, 1, 0x08, {{1, "oldx"}}},
      // Cursor sequences.
      {"left too far", "abcd", {ESC "[99D"}, 5, 1, 0x07, {}},
      {"down too far", "", {ESC "[30B"}, 1, 1, 0x07, {}},
      {"third digit not read", "", {ESC "[100C"}, 11, 1, 0x07, {}},
      {"up and down", "\n\n", {ESC "[A", ESC "[0A", ESC "[3B"}, 1, 5, 0x07, {}},
      {"left and right", "", {ESC "[C" ESC "[5C" ESC "[2D"}, 5, 1, 0x07, {}},
      {"position H", "", {ESC "[5;10H"}, 10, 5, 0x07, {}},
      {"position f", "", {ESC "[5;10f"}, 10, 5, 0x07, {}},
      {"position home", "\n\n\n   ", {ESC "[H"}, 1, 1, 0x07, {}},
      {"position column only", "\n\n", {ESC "[;5H"}, 5, 1, 0x07, {}},
      {"position row only", "", {ESC "[7H"}, 1, 7, 0x07, {}},
      {"position outside the window ignored", "ab", {ESC "[25;10H"}, 3, 1, 0x07, {}},
      {"clear to end of line", "abcdef", {ESC "[4D" ESC "[K"}, 3, 1, 0x07, {{1, "ab    "}}},
      {"save and restore", "", {"ab" ESC "[s" ESC "[10;20H" ESC "[uc"}, 4, 1, 0x07, {{1, "abc"}}},
      {"saved position kept between calls", "", {"ab" ESC "[s", ESC "[5;5Hz" ESC "[uc"}, 4, 1, 0x07,
       {{1, "abc"}, {5, "    z"}}},
      {"restore before any save ignored", "ab", {ESC "[u"}, 3, 1, 0x07, {}},
      {"character 14 ending", "", {ESC "[12\x0e"}, 1, 2, 0x07, {{1, "[12\x0e"}}},
      // Broken sequences.
      {"escape and a letter", "", {"a" ESC "xb"}, 4, 1, 0x07, {{1, "a\x1b" "b"}}},
      {"escape and return", "", {"a" ESC "\rb"}, 4, 1, 0x07, {{1, "a\x1b" "b"}}},
      {"return abandons a sequence", "", {"ab" ESC "[1\rc" ESC "[2Cd"}, 7, 1, 0x07, {{1, "abc  d"}}},
      {"not ended by h", "", {"ab" ESC "[?7hello mX"}, 4, 1, 0x08, {{1, "abX "}}},
      {"open sequence ends with the call", "", {"a" ESC "[3", "2mb"}, 5, 1, 0x07, {{1, "a2mb"}}},
  };
  return cases;
}

TEST(LocalEmulatorWrite, DrawsOnScreenMemory) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    ScreenMemory screen;
    EmulatorState state;
    // Bypasses the emulator, so its state stays at the defaults while the cursor moves on.
    screen.Write(c.prefill);
    for (const std::string& w : c.writes) LocalEmulatorWrite(state, screen, w);
    EXPECT_EQ(screen.WhereX(), c.x);
    EXPECT_EQ(screen.WhereY(), c.y);
    EXPECT_EQ(screen.attribute(), c.attr);
    for (const auto& [row, text] : c.rows)
      EXPECT_EQ(screen.RowText(row, 1, static_cast<int>(text.size())), text) << "row " << row;
  }
}

TEST(LocalEmulatorWrite, CharactersTakeTheColoursInEffect) {
  ScreenMemory screen;
  EmulatorState state;
  // Bold has to precede 36: the colour is mapped when its number is read, giving 11 here, while
  // "36;1" would leave 3. The final reset also returns the background from 3 to 0.
  LocalEmulatorWrite(state, screen, "`2a" ESC "[1;36mb`r3c" ESC "[0md");
  EXPECT_EQ(screen.At(1, 1), (Cell{'a', 0x02}));
  EXPECT_EQ(screen.At(2, 1), (Cell{'b', 0x0B}));
  EXPECT_EQ(screen.At(3, 1), (Cell{'c', 0x3B}));
  EXPECT_EQ(screen.At(4, 1), (Cell{'d', 0x07}));
}

TEST(LocalEmulatorWrite, OverlongSequenceStillEnds) {
  ScreenMemory screen;
  EmulatorState state;
  // The kept text is "[" and 254 semicolons, 255 characters. The "m" is appended when the sequence
  // runs, and with no number found the colour becomes the bright form of last foreground 0, which
  // is 8; a 31 that was read would have given 4.
  LocalEmulatorWrite(state, screen, ESC "[" + std::string(300, ';') + "31mx");
  // The colour numbers lay beyond the kept text; the ending still acts.
  EXPECT_EQ(screen.At(1, 1), (Cell{'x', 0x08}));
  EXPECT_TRUE(state.sequence_text.empty());
}

// Goes through the three ways to clear: value 2 of an attribute sequence, form feed and the
// backtick code. Row 25 is filled directly through At, as cursor moves to that row are ignored.
TEST(LocalEmulatorWrite, ClearKeepsStatusLine) {
  ScreenMemory screen;
  EmulatorState state;
  screen.At(1, 25) = Cell{'S', 0x70};
  LocalEmulatorWrite(state, screen, "abc" ESC "[2J\f`c");
  EXPECT_EQ(screen.At(1, 25), (Cell{'S', 0x70}));
}

}  // namespace
