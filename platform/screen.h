// The PC text screen: 80x25 cells of (character, attribute) held in memory,
// with the console operations the door uses. This is the "video memory" that
// the screen save slots copy and the status line writes into; the Linux
// console draws it onto the sysop's terminal (terminal_posix.cc), and tests
// read it directly.
//
// Attribute byte: bits 0-3 foreground (0-15), bits 4-6 background (0-7),
// bit 7 blink. Rows and columns are counted from 1.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;
constexpr int kScreenBytes = kScreenCols * kScreenRows * 2;  // 4000

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

class ScreenMemory {
 public:
  ScreenMemory();

  // --- Cells (absolute positions, 1-based) ---
  const Cell& At(int col, int row) const;
  Cell& At(int col, int row);
  // The characters of one row from col, len cells long (for tests).
  std::string RowText(int row, int col = 1, int len = kScreenCols) const;
  // The 4000 bytes as on the PC: character then attribute, row by row.
  std::array<uint8_t, kScreenBytes> Bytes() const;
  void SetBytes(const std::array<uint8_t, kScreenBytes>& bytes);

  // --- Console operations ---
  // Output of one byte at the cursor: 13 carriage return, 10 line feed
  // (scrolling inside the window at its bottom), 8 backspace (not past
  // column 1), 7 bell; every other byte is written as a glyph in the current
  // attribute and the cursor moves on, wrapping to the next line (and
  // scrolling) after column 80.
  void Put(uint8_t byte);
  void Write(std::string_view text);
  // Carriage return and line feed.
  void NewLine();

  // The output window: rows top..bottom, full width. Setting it puts the
  // cursor at the window's top left, as the PC console does.
  void SetWindow(int top, int bottom);
  int window_top() const { return top_; }
  int window_bottom() const { return bottom_; }

  // Cursor relative to the window (column 1..80, row 1..window height).
  int WhereX() const { return col_; }
  int WhereY() const { return row_ - top_ + 1; }
  // Positions outside the window are ignored.
  void GotoXY(int x, int y);
  // Absolute cursor row (1..25).
  int cursor_row() const { return row_; }

  // Clears the window in the current attribute; cursor to its top left.
  void ClearWindow();
  // Clears from the cursor to the end of its line in the current attribute.
  void ClearToEol();

  // Foreground 0..15, 16..31 the same blinking; background 0..7.
  void SetForeground(uint8_t colour);
  void SetBackground(uint8_t colour);
  uint8_t attribute() const { return attr_; }
  void set_attribute(uint8_t attr) { attr_ = attr; }

  void SetCursorVisible(bool visible) { cursor_visible_ = visible; }
  bool cursor_visible() const { return cursor_visible_; }

  // Bells rung so far (the drawing layer sounds them).
  int bells() const { return bells_; }
  // Grows with every change; the drawing layer redraws when it moved.
  uint64_t generation() const { return generation_; }

 private:
  void ScrollWindowUp();
  // Write with the cursor on the window's bottom row, where it stays: the
  // window is scrolled once by the rows the text makes, and only the rows
  // that stay on the screen are laid out.
  void WriteAtBottom(std::string_view text);
  void LineFeed();

  std::array<Cell, kScreenCols * kScreenRows> cells_;
  int top_ = 1;
  int bottom_ = 24;
  int col_ = 1;  // absolute column
  int row_ = 1;  // absolute row
  uint8_t attr_ = 0x07;
  bool cursor_visible_ = true;
  int bells_ = 0;
  uint64_t generation_ = 0;
};
