// The setup program's console: an 80x25 PC text screen with a cursor and a
// current text attribute, kept in memory and drawn onto the sysop's terminal
// (CP437 glyphs as UTF-8, PC colours as ANSI colours), and the keyboard as PC
// key codes (an extended key is 0 followed by its scan code).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "setup/terminal.h"

class Console {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;
  // Light grey on black, the PC screen's colour at start.
  static constexpr int kStartColour = 7;

  struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = kStartColour;
  };

  explicit Console(Terminal& terminal);
  // Sends what is still buffered; errors are dropped, the program is ending.
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Puts a character at the cursor in the current attribute and moves the
  // cursor on (to the next row after column 80, scrolling after row 25).
  // Carriage return, line feed, backspace (not past column 1) and bell act
  // instead of showing.
  void Write(uint8_t ch);
  void WriteText(std::string_view text);
  void GotoXY(int column, int row);
  int WhereX() const { return column_; }
  int WhereY() const { return row_; }
  // Foreground colour 0 to 15; the background stays black.
  void SetForeground(int colour);
  int Foreground() const { return attr_ & 0x0F; }
  // Blanks the screen in the current attribute, cursor to column 1, row 1.
  void ClearScreen();

  // Waits for the next key code. The terminal's sequences for cursor and
  // function keys become 0 and the PC scan code (the scan code comes with the
  // next call), ESC and a letter is ALT and that letter, a lone ESC is 27.
  uint8_t ReadKey();

  // Sends the buffered output to the terminal.
  void Flush();

  const Cell& At(int column, int row) const { return cells_[Index(column, row)]; }
  // The characters of one row, trailing blanks dropped.
  std::string RowText(int row) const;

 private:
  static int Index(int column, int row) { return (row - 1) * kColumns + (column - 1); }
  void LineFeed();
  void SendColour();
  void Translate(int byte);
  void TranslateCsi();
  void TranslateSs3();
  void TranslateUtf8(int lead);
  int NextByte(int timeout_ms);
  void Extended(uint8_t scan);

  Terminal& terminal_;
  std::array<Cell, kColumns * kRows> cells_{};
  int column_ = 1;
  int row_ = 1;
  uint8_t attr_ = kStartColour;
  int shown_attr_ = -1;  // the attribute the terminal draws in now; -1 unknown
  std::string out_;
  std::deque<uint8_t> keys_;   // decoded key codes not yet taken
  std::deque<int> unread_;     // terminal bytes read ahead and given back
};
