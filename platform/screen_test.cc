#include "platform/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(ScreenMemory, WritesInCurrentAttributeAndControlsMoveTheCursor) {
  ScreenMemory s;
  s.SetForeground(2);
  s.SetBackground(1);
  s.Write("ab\bc");
  EXPECT_EQ(s.RowText(1, 1, 3), "ac ");
  EXPECT_EQ(s.At(1, 1).attr, 0x12);
  s.Write("\r");
  EXPECT_EQ(s.WhereX(), 1);
  s.Write("\b\b");
  EXPECT_EQ(s.WhereX(), 1);  // not past column 1
  s.Write("\x07");
  EXPECT_EQ(s.bells(), 1);
  EXPECT_EQ(s.RowText(1, 1, 2), "ac");  // bell writes nothing
  s.SetForeground(16 + 14);
  s.Write("\x1b");
  EXPECT_EQ(s.At(1, 1).ch, 27);  // escape is a glyph here
  EXPECT_EQ(s.At(1, 1).attr, 0x80 | 0x10 | 14);
}

TEST(ScreenMemory, LineFeedScrollsOnlyInsideTheWindow) {
  ScreenMemory s;
  s.At(1, 25).ch = 'S';
  s.GotoXY(1, 24);
  s.Write("last");
  s.NewLine();
  EXPECT_EQ(s.RowText(23, 1, 4), "last");
  EXPECT_EQ(s.RowText(24, 1, 4), "    ");
  EXPECT_EQ(s.At(1, 25).ch, 'S');  // row 25 untouched
  EXPECT_EQ(s.WhereY(), 24);
}

TEST(ScreenMemory, CursorPositionsAreRelativeToTheWindowAndOutsideIgnored) {
  ScreenMemory s;
  s.GotoXY(10, 5);
  s.GotoXY(81, 5);
  s.GotoXY(10, 25);  // row 25 is outside rows 1-24
  s.GotoXY(0, 1);
  EXPECT_EQ(s.WhereX(), 10);
  EXPECT_EQ(s.WhereY(), 5);
  s.SetWindow(1, 25);
  s.GotoXY(70, 25);
  EXPECT_EQ(s.cursor_row(), 25);
  s.Write("x");
  EXPECT_EQ(s.At(70, 25).ch, 'x');
}

TEST(ScreenMemory, ClearWindowKeepsRowsOutsideAndClearToEolStopsAtLineEnd) {
  ScreenMemory s;
  s.SetWindow(1, 25);
  s.GotoXY(1, 25);
  s.Write("status");
  s.SetWindow(1, 24);
  s.Write("hello world");
  s.GotoXY(6, 1);
  s.SetBackground(4);
  s.ClearToEol();
  EXPECT_EQ(s.RowText(1, 1, 11), "hello      ");
  EXPECT_EQ(s.At(80, 1).attr & 0x70, 0x40);
  s.ClearWindow();
  EXPECT_EQ(s.RowText(1, 1, 5), "     ");
  EXPECT_EQ(s.RowText(25, 1, 6), "status");
  EXPECT_EQ(s.WhereX(), 1);
  EXPECT_EQ(s.WhereY(), 1);
}

TEST(ScreenMemory, WritingPastColumn80WrapsAndScrolls) {
  ScreenMemory s;
  s.GotoXY(80, 24);
  s.Write("ab");
  EXPECT_EQ(s.At(80, 23).ch, 'a');
  EXPECT_EQ(s.At(1, 24).ch, 'b');
}

// A text written whole leaves the screen as the same bytes put one by one:
// runs that end at the last column, wrap, scroll in a window, and meet
// every control character.
TEST(ScreenMemory, WriteOfATextEqualsPuttingItsBytes) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += static_cast<char>('A' + i % 26);
  text += "\r\nshort\b\b\x07line\n" + std::string(79, 'y') + "z" + std::string(81, 'w') + "\r" + "\x1b[1m";
  // Runs that scroll the whole window away, ending inside a row and at a
  // row's end.
  text += std::string(1700, 'q') + "\n\r" + std::string(2000, 'r') + "\b" + std::string(1601, 's');
  for (auto [top, bottom] : {std::pair{1, 20}, {5, 20}, {1, 25}, {25, 25}}) {
    ScreenMemory whole, bytes;
    for (ScreenMemory* s : {&whole, &bytes}) {
      s->SetWindow(top, bottom);
      s->GotoXY(7, 3);
      s->SetForeground(3);
    }
    whole.Write(text);
    for (char c : text) bytes.Put(static_cast<uint8_t>(c));
    EXPECT_EQ(whole.Bytes(), bytes.Bytes()) << "window " << top << " to " << bottom;
    EXPECT_EQ(whole.WhereX(), bytes.WhereX());
    EXPECT_EQ(whole.WhereY(), bytes.WhereY());
    EXPECT_EQ(whole.bells(), bytes.bells());
    EXPECT_EQ(whole.generation(), bytes.generation());
  }
}

// The same for many texts of every length, control characters among
// plain runs of every length, from every column of the bottom row: texts
// that scroll by none, some, exactly the window's height and more rows.
TEST(ScreenMemory, WriteOfManyTextsEqualsPuttingTheirBytes) {
  uint32_t state = 12345;
  auto next = [&state](uint32_t n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  const char controls[] = {'\r', '\n', '\b', '\x07'};
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const uint32_t pieces = 1 + next(40);
    for (uint32_t p = 0; p < pieces; ++p) {
      if (next(3) == 0) {
        text += controls[next(4)];
      } else {
        const uint32_t len = next(4) == 0 ? next(300) : next(90);
        for (uint32_t k = 0; k < len; ++k) text += static_cast<char>('a' + next(26));
      }
    }
    const int top = 1 + static_cast<int>(next(25));
    const int bottom = top + static_cast<int>(next(static_cast<uint32_t>(26 - top)));
    const int col = 1 + static_cast<int>(next(80));
    ScreenMemory whole, bytes;
    for (ScreenMemory* s : {&whole, &bytes}) {
      for (int r = 1; r <= kScreenRows; ++r) s->At(1, r) = Cell{static_cast<uint8_t>('0' + r % 10), 0x1E};
      s->SetWindow(top, bottom);
      s->GotoXY(col, bottom - top + 1);
      s->SetForeground(static_cast<uint8_t>(round % 16));
    }
    whole.Write(text);
    for (char c : text) bytes.Put(static_cast<uint8_t>(c));
    ASSERT_EQ(whole.Bytes(), bytes.Bytes()) << "round " << round;
    ASSERT_EQ(whole.WhereX(), bytes.WhereX()) << "round " << round;
    ASSERT_EQ(whole.WhereY(), bytes.WhereY()) << "round " << round;
    ASSERT_EQ(whole.bells(), bytes.bells()) << "round " << round;
    ASSERT_EQ(whole.generation(), bytes.generation()) << "round " << round;
  }
}

TEST(ScreenMemory, BytesRoundTrip) {
  ScreenMemory a;
  a.Write("xyz");
  ScreenMemory b;
  b.SetBytes(a.Bytes());
  EXPECT_EQ(b.RowText(1, 1, 3), "xyz");
  EXPECT_EQ(a.Bytes().size(), 4000u);
}

}  // namespace
