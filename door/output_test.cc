/*
 * Runs the output functions on a Door wired to a fake line and an in-memory screen, then compares
 * the bytes sent, the cells shown and the colour state left behind. Most checks are rows of one
 * table, where a row gives the call settings, a starting colour pair and an action to run. The
 * separate tests at the end cover what a single row cannot express: changes made behind the output
 * code's back, scrolling, the status row and the remembered local colours.
 */
#include "door/output.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comm/fossil.h"
#include "door/door.h"

namespace {

struct Fixture {
  ScreenMemory screen;
  FakeClock clock;
  FakeKeyboard keyboard;
  FakeFossil line;
  // Declared last, because it is built from the screen, clock and keyboard above, which must exist
  // first.
  Door door{screen, clock, keyboard};

  // A remote ANSI caller, colour 7 on background 0 on both sides.
  Fixture() {
    // The fake line takes the place of a driver, so the bytes can be read back from line.sent.
    // DoorStartup is not run; it would leave the background at 1, not 0.
    door.comm.use_fossil = true;
    door.comm.fossil = &line;
    door.call.LocalMode = false;
    door.call.GraphicsMode = 2;
    door.call.LocalColour = true;
    door.out.CurrentColour = 7;
    door.out.CurrentBackground = 0;
  }
  // Sets the output state and the screen directly, so no bytes reach the line before the action.
  // The two must agree, since SetColour works out its sequence from CurrentColour and never looks
  // at the screen.
  void StartFrom(uint8_t colour, uint8_t background) {
    door.out.CurrentColour = colour;
    door.out.CurrentBackground = background;
    screen.SetForeground(colour);
    screen.SetBackground(background);
  }
};

// A PC text attribute: foreground in bits 0 to 3, background from bit 4, blinking in bit 7. Colour
// 30 is 16 + 14, so on black it is expected as Attr(14, 0, true), which is 0x8E.
constexpr uint8_t Attr(int fg, int bg, bool blink = false) {
  return static_cast<uint8_t>((fg & 15) | (bg << 4) | (blink ? 0x80 : 0));
}

struct Case {
  const char* name;
  uint8_t graphics;
  bool local_mode;
  bool local_colour;
  uint8_t start_colour;
  uint8_t start_background;
  std::function<void(Door&)> act;
  // The exact bytes expected on the line, colour sequences included; empty when nothing may be
  // sent.
  std::string sent;
  // Row 1 from column 1 afterwards: characters and their attributes.
  std::string row1;
  std::vector<uint8_t> attrs;
  // The output state afterwards.
  uint8_t colour;
  uint8_t background;
};

// The text is captured by value because the action runs later, from the finished table.
auto Print(std::string text) {
  return [text](Door& d) { DoorPrint(d, text); };
}
// The "x" gives the new colour a cell to show in, and proves that text still goes out when the
// colour change itself is ignored.
auto Colour(uint8_t c) {
  return [c](Door& d) {
    SetColour(d, c);
    DoorWrite(d, "x");
  };
}
auto Background(uint8_t b) {
  return [b](Door& d) {
    SetBackground(d, b);
    DoorWrite(d, "x");
  };
}

const uint8_t kGrey = Attr(7, 0);

// The numbers after a name are graphics mode, local mode, local colour, start colour and start
// background. In "bright to plain on blue", 10 to 2 must drop bright, which takes a reset; the
// reset also loses the background, so 44 is sent again: "0;32;44".
std::vector<Case> Cases() {
  return {
      {"codes in ANSI mode", 2, false, true, 7, 0, Print("`2Hello `0there"),
       "\x1b[32mHello \x1b[1;32mthere", "Hello there",
       {Attr(2, 0), Attr(2, 0), Attr(2, 0), Attr(2, 0), Attr(2, 0), Attr(2, 0), Attr(10, 0), Attr(10, 0),
        Attr(10, 0), Attr(10, 0), Attr(10, 0)},
       10, 0},
      {"bright to plain on black", 2, false, true, 10, 0, Colour(2), "\x1b[0;32mx", "x", {Attr(2, 0)}, 2, 0},
      {"bright to plain on blue", 2, false, true, 10, 1, Colour(2), "\x1b[0;32;44mx", "x", {Attr(2, 1)}, 2, 1},
      {"to grey on black resets", 2, false, true, 2, 0, Colour(7), "\x1b[0mx", "x", {Attr(7, 0)}, 7, 0},
      {"to grey on red", 2, false, true, 2, 4, Colour(7), "\x1b[37mx", "x", {Attr(7, 4)}, 7, 4},
      {"bright to bright blinking", 2, false, true, 14, 0, Print("`yx"), "\x1b[5;33mx", "x",
       {Attr(14, 0, true)}, 30, 0},
      {"plain to blinking", 2, false, true, 7, 0, Print("`bx"), "\x1b[5;31mx", "x", {Attr(4, 0, true)}, 20, 0},
      {"bright blinking to bright", 2, false, true, 30, 0, Colour(14), "\x1b[0;1;33mx", "x", {Attr(14, 0)}, 14,
       0},
      {"bright blinking to bright on cyan", 2, false, true, 30, 3, Colour(14), "\x1b[0;1;33;46mx", "x",
       {Attr(14, 3)}, 14, 3},
      {"blinking to bright blinking", 2, false, true, 20, 0, Colour(28), "\x1b[1;31mx", "x", {Attr(12, 0, true)},
       28, 0},
      {"plain to bright blinking", 2, false, true, 1, 0, Colour(30), "\x1b[1;5;33mx", "x",
       {Attr(14, 0, true)}, 30, 0},
      {"bright to blinking", 2, false, true, 9, 2, Colour(17), "\x1b[0;5;34;42mx", "x", {Attr(1, 2, true)}, 17,
       2},
      {"same colour sends nothing", 2, false, true, 2, 0, Print("`2x"), "x", "x", {Attr(2, 0)}, 2, 0},
      {"colour 32 ignored", 2, false, true, 2, 0, Colour(32), "x", "x", {Attr(2, 0)}, 2, 0},
      {"background 8 ignored", 2, false, true, 2, 0, Background(8), "x", "x", {Attr(2, 0)}, 2, 0},
      {"r8 and r9 do nothing", 2, false, true, 7, 0, Print("`r8`r9x"), "x", "x", {kGrey}, 7, 0},
      {"background 0 from grey resets", 2, false, true, 7, 3, Background(0), "\x1b[0mx", "x", {kGrey}, 7, 0},
      {"background 0 from green", 2, false, true, 10, 3, Background(0), "\x1b[40mx", "x", {Attr(10, 0)}, 10, 0},
      {"background code", 2, false, true, 7, 0, Print("`r4x"), "\x1b[41mx", "x", {Attr(7, 4)}, 7, 4},
      {"graphics mode 1 sends no colours", 1, false, true, 7, 0, Print("`2a`r1b"), "ab", "ab",
       {Attr(2, 0), Attr(2, 1)}, 2, 1},
      {"graphics mode 1 still moves and clears", 1, false, true, 7, 0,
       [](Door& d) {
         MoveCursor(d, 3, 1);
         DoorWrite(d, "ab");
         MoveCursor(d, 4, 1);
         // Clears from column 4 on, so the "b" goes and the "a" in column 3 stays. Only colours
         // depend on the graphics mode.
         ClearToEndOfLine(d);
       },
       "\x1b[1;3fab\x1b[1;4f\x1b[K", "  a ", {kGrey, kGrey, kGrey, kGrey}, 7, 0},
      {"local mode sends nothing", 2, true, true, 7, 0,
       [](Door& d) {
         // The clear code ends two rows further down, so the cursor is moved back before row 1 is
         // written.
         DoorPrint(d, "x`c");
         MoveCursor(d, 1, 1);
         DoorPrint(d, "`2Hi`r1!");
         // The cleared column 4 takes the current colours, which is why the fourth attribute is
         // Attr(2, 1).
         ClearToEndOfLine(d);
         DoorPrintLine(d, "");
       },
       "", "Hi! ", {Attr(2, 0), Attr(2, 0), Attr(2, 1), Attr(2, 1)}, 2, 1},
      {"monochrome local screen", 2, false, false, 7, 0, Print("`2a`r1b"), "\x1b[32ma\x1b[44mb", "ab",
       {kGrey, kGrey}, 2, 1},
      {"double backtick prints nothing", 2, false, true, 7, 0, Print("``"), "", " ", {kGrey}, 7, 0},
      {"trailing backtick dropped", 2, false, true, 7, 0, Print("a`"), "a", "a ", {kGrey, kGrey}, 7, 0},
      {"r then c neither clears nor prints", 2, false, true, 7, 0, Print("ab`rc"), "ab", "ab", {kGrey, kGrey}, 7,
       0},
      {"trailing r dropped", 2, false, true, 7, 0, Print("a`r"), "a", "a ", {kGrey, kGrey}, 7, 0},
      {"unknown upper-case code dropped", 2, false, true, 7, 0, Print("`1`R2x"), "\x1b[34m2x", "2x",
       {Attr(1, 0), Attr(1, 0)}, 1, 0},
      {"codes of other printers dropped", 2, false, true, 7, 0, Print("`B`Y`C`\\a"), "a", "a", {kGrey}, 7, 0},
      {"print line of empty text", 2, false, true, 7, 0, [](Door& d) { DoorPrintLine(d, ""); }, "\r\n", " ",
       {kGrey}, 7, 0},
      {"write line", 2, false, true, 7, 0, [](Door& d) { DoorWriteLine(d, "`2ab"); }, "`2ab\r\n", "`2ab",
       {kGrey, kGrey, kGrey, kGrey}, 7, 0},
      {"escape sequences written raw", 2, false, true, 7, 0, [](Door& d) { DoorWrite(d, "\x1b[2J"); }, "\x1b[2J",
       "\x1b[2J", {kGrey, kGrey, kGrey, kGrey}, 7, 0},
      {"move cursor", 2, false, true, 7, 0,
       [](Door& d) {
         // Arguments are column, then row, but the sequence names the row first: (10, 5) is sent
         // as "5;10".
         MoveCursor(d, 10, 5);
         MoveCursor(d, 2, 1);
         DoorWrite(d, "z");
       },
       "\x1b[5;10f\x1b[1;2fz", " z", {kGrey, kGrey}, 7, 0},
  };
}

TEST(DoorOutput, BytesSentAndCellsShown) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // A new fixture per case, so no sent bytes, cells or colours carry over.
    Fixture f;
    f.door.call.GraphicsMode = c.graphics;
    f.door.call.LocalMode = c.local_mode;
    f.door.call.LocalColour = c.local_colour;
    f.StartFrom(c.start_colour, c.start_background);
    c.act(f.door);
    EXPECT_EQ(f.line.sent, c.sent);
    EXPECT_EQ(f.screen.RowText(1, 1, static_cast<int>(c.row1.size())), c.row1);
    // A longer attribute list would be a mistake in the table. The assertion leaves the whole
    // test, so later cases do not run.
    ASSERT_LE(c.attrs.size(), c.row1.size());
    for (size_t i = 0; i < c.attrs.size(); ++i)
      EXPECT_EQ(f.screen.At(static_cast<int>(i) + 1, 1).attr, c.attrs[i]) << "column " << i + 1;
    EXPECT_EQ(f.door.out.CurrentColour, c.colour);
    EXPECT_EQ(f.door.out.CurrentBackground, c.background);
  }
}

// SetColour compares only with CurrentColour. Asking for 2 again therefore does not repair the
// local colour, and the cell shows 12.
TEST(DoorOutput, SameColourSendsNothingAfterLocalChange) {
  Fixture f;
  SetColour(f.door, 2);
  f.screen.SetForeground(12);  // something else changed the local colour
  f.line.sent.clear();
  SetColour(f.door, 2);
  DoorWrite(f.door, "x");
  EXPECT_EQ(f.line.sent, "x");
  EXPECT_EQ(f.screen.At(1, 1).attr, Attr(12, 0));
}

TEST(DoorOutput, ClearCodeClearsBothScreensAndKeepsStatusLine) {
  Fixture f;
  f.screen.At(1, 25) = Cell{'S', 0x70};
  // Background 1 is set after "old", so the clear that follows must fill with Attr(7, 1).
  DoorPrint(f.door, "old`r1");
  // Drops the bytes of the preparation, leaving those of the clear code and "new" to compare.
  f.line.sent.clear();
  DoorPrint(f.door, "`cnew");
  EXPECT_EQ(f.line.sent, "\x1b[2J\r\n\r\nnew");
  EXPECT_EQ(f.screen.RowText(1, 1, 3), "   ");
  EXPECT_EQ(f.screen.At(1, 1).attr, Attr(7, 1));  // cleared in the current colours
  // The clear code writes two line ends after clearing, so the text starts on row 3.
  EXPECT_EQ(f.screen.RowText(3, 1, 3), "new");
  EXPECT_EQ(f.screen.At(1, 25), (Cell{'S', 0x70}));
}

TEST(DoorOutput, LineEndScrollsLocalWindowNotStatusLine) {
  Fixture f;
  f.screen.At(1, 25) = Cell{'S', 0x70};
  for (int i = 1; i <= 25; ++i) DoorWriteLine(f.door, "line " + std::to_string(i));
  EXPECT_EQ(f.screen.RowText(1, 1, 6), "line 3");
  EXPECT_EQ(f.screen.RowText(22, 1, 7), "line 24");
  EXPECT_EQ(f.screen.RowText(23, 1, 7), "line 25");
  EXPECT_EQ(f.screen.RowText(24, 1, 7), "       ");
  EXPECT_EQ(f.screen.At(1, 25), (Cell{'S', 0x70}));
}

// The last local colours are recorded even while the screen is kept monochrome, because
// UpdateStatusLine reads them to restore the colours after drawing its row.
TEST(DoorOutput, LocalColourRememberedWhenMonochrome) {
  Fixture f;
  f.door.call.LocalColour = false;
  ApplyLocalColour(f.door, 20);
  ApplyLocalBackground(f.door, 3);
  EXPECT_EQ(f.door.out.last_local_colour, 20);
  EXPECT_EQ(f.door.out.last_local_background, 3);
  EXPECT_EQ(f.screen.attribute(), kGrey);
  f.door.call.LocalColour = true;
  ApplyLocalColour(f.door, 20);
  ApplyLocalBackground(f.door, 3);
  // Colour 20 is 16 + 4: blinking, with foreground 4.
  EXPECT_EQ(f.screen.attribute(), Attr(4, 3, true));
}

}  // namespace
