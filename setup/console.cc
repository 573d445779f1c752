#include "setup/console.h"

#include <algorithm>


#include "setup/cp437.h"

namespace {

// PC colour number (0-7) to ANSI colour number.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Waits for the bytes that follow ESC inside one key's sequence.
constexpr int kSequenceWaitMs = 25;

// PC scan codes of the letter keys, for ALT and a letter.
constexpr uint8_t kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

// Scan code of the key a CSI or SS3 sequence ends with; 0 when unknown.
uint8_t FinalScan(int final) {
  switch (final) {
    case 'A': return 72;  // Up
    case 'B': return 80;  // Down
    case 'C': return 77;  // Right
    case 'D': return 75;  // Left
    case 'H': return 71;  // Home
    case 'F': return 79;  // End
    case 'P': return 59;  // F1
    case 'Q': return 60;  // F2
    case 'R': return 61;  // F3
    case 'S': return 62;  // F4
    default: return 0;
  }
}

// Scan code of a "CSI n ~" key; 0 when unknown.
uint8_t TildeScan(int n) {
  switch (n) {
    case 1: case 7: return 71;   // Home
    case 2: return 82;           // Insert
    case 3: return 83;           // Delete
    case 4: case 8: return 79;   // End
    case 5: return 73;           // Page Up
    case 6: return 81;           // Page Down
    case 11: case 12: case 13: case 14: case 15: return static_cast<uint8_t>(59 + n - 11);  // F1-F5
    case 17: case 18: case 19: case 20: case 21: return static_cast<uint8_t>(64 + n - 17);  // F6-F10
    default: return 0;
  }
}

}  // namespace

Console::Console(Terminal& terminal) : terminal_(terminal) {}

Console::~Console() {
  try {
    Flush();
  } catch (...) {
  }
}

void Console::Write(uint8_t ch) {
  switch (ch) {
    case 7:
      out_ += '\a';
      return;
    case 8:
      if (column_ > 1) {
        --column_;
        out_ += '\b';
      }
      return;
    case 10:
      LineFeed();
      return;
    case 13:
      column_ = 1;
      out_ += '\r';
      return;
    default:
      break;
  }
  cells_[Index(column_, row_)] = Cell{ch, attr_};
  SendColour();
  out_ += Cp437ToUtf8(ch);
  if (++column_ > kColumns) {
    // The terminal may hold its cursor on the last column; CR LF puts it
    // where the PC screen's cursor goes.
    column_ = 1;
    out_ += '\r';
    LineFeed();
  }
}

void Console::WriteText(std::string_view text) {
  for (char c : text) Write(static_cast<uint8_t>(c));
}

void Console::LineFeed() {
  if (row_ < kRows) {
    ++row_;
  } else {
    std::move(cells_.begin() + kColumns, cells_.end(), cells_.begin());
    std::fill(cells_.end() - kColumns, cells_.end(), Cell{' ', attr_});
  }
  out_ += '\n';
}

void Console::GotoXY(int column, int row) {
  column_ = std::clamp(column, 1, kColumns);
  row_ = std::clamp(row, 1, kRows);
  out_ += "\x1b[" + std::to_string(row_) + ";" + std::to_string(column_) + "H";
}

void Console::SetForeground(int colour) {
  attr_ = static_cast<uint8_t>((attr_ & 0xF0) | (colour & 0x0F));
}

void Console::SendColour() {
  if (shown_attr_ == attr_) return;
  int fg = attr_ & 0x0F;
  int bg = (attr_ >> 4) & 0x07;
  out_ += "\x1b[0;" + std::to_string((fg >= 8 ? 90 : 30) + kAnsiColour[fg & 7]) + ";" +
          std::to_string(40 + kAnsiColour[bg]) + "m";
  shown_attr_ = attr_;
}

void Console::ClearScreen() {
  cells_.fill(Cell{' ', attr_});
  SendColour();
  out_ += "\x1b[2J\x1b[H";
  column_ = 1;
  row_ = 1;
}

std::string Console::RowText(int row) const {
  std::string text;
  for (int c = 1; c <= kColumns; ++c) text += static_cast<char>(At(c, row).ch);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

void Console::Flush() {
  if (out_.empty()) return;
  std::string pending;
  pending.swap(out_);
  terminal_.Send(pending);
}

int Console::NextByte(int timeout_ms) {
  if (!unread_.empty()) {
    int b = unread_.front();
    unread_.pop_front();
    return b;
  }
  return terminal_.ReadByte(timeout_ms);
}

void Console::Extended(uint8_t scan) {
  keys_.push_back(0);
  keys_.push_back(scan);
}

uint8_t Console::ReadKey() {
  while (keys_.empty()) {
    Flush();
    Translate(NextByte(-1));
  }
  uint8_t key = keys_.front();
  keys_.pop_front();
  return key;
}

// Turns one byte from the terminal (and whatever sequence it starts) into
// key codes; a sequence that means no PC key gives none.
void Console::Translate(int byte) {
  if (byte == Terminal::kNoByte) return;
  if (byte == 27) {
    int next = NextByte(kSequenceWaitMs);
    if (next == Terminal::kNoByte) {
      keys_.push_back(27);
    } else if (next == '[') {
      TranslateCsi();
    } else if (next == 'O') {
      TranslateSs3();
    } else if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z')) {
      Extended(kLetterScan[(next | 0x20) - 'a']);
    } else {
      keys_.push_back(27);
      unread_.push_front(next);
    }
    return;
  }
  if (byte == 10) {
    keys_.push_back(13);  // a terminal that sends LF for Enter
  } else if (byte == 127) {
    keys_.push_back(8);  // the terminal's Backspace key
  } else if (byte >= 0x80) {
    TranslateUtf8(byte);
  } else {
    keys_.push_back(static_cast<uint8_t>(byte));
  }
}

void Console::TranslateCsi() {
  int param = 0;
  bool first_param = true;
  int first = 0;
  for (;;) {
    int b = NextByte(kSequenceWaitMs);
    if (b == Terminal::kNoByte) return;  // cut short: no key
    if (b >= '0' && b <= '9') {
      param = param * 10 + (b - '0');
      if (param > 10000) param = 10000;
    } else if (b == ';') {
      if (first_param) first = param;
      first_param = false;
      param = 0;
    } else if (b >= 0x40 && b <= 0x7E) {
      if (first_param) first = param;
      uint8_t scan = b == '~' ? TildeScan(first) : FinalScan(b);
      if (scan != 0) Extended(scan);
      return;
    } else if (b < 0x20 || b > 0x3F) {
      unread_.push_front(b);  // not part of a sequence after all
      return;
    }
  }
}

void Console::TranslateSs3() {
  int b = NextByte(kSequenceWaitMs);
  if (b == Terminal::kNoByte) {
    Extended(kLetterScan['o' - 'a']);  // ESC O alone is ALT-O
    return;
  }
  uint8_t scan = FinalScan(b);
  if (scan != 0) {
    Extended(scan);
  } else {
    Extended(kLetterScan['o' - 'a']);
    unread_.push_front(b);
  }
}

void Console::TranslateUtf8(int lead) {
  int extra = 0;
  uint32_t cp = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    cp = lead & 0x07;
  } else {
    return;  // not the start of a character: dropped
  }
  for (int i = 0; i < extra; ++i) {
    int b = NextByte(kSequenceWaitMs);
    if (b == Terminal::kNoByte) return;
    if ((b & 0xC0) != 0x80) {
      unread_.push_front(b);
      return;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  int code = UnicodeToCp437(cp);
  if (code > 0) keys_.push_back(static_cast<uint8_t>(code));
}
