#include "platform/screen.h"

#include <algorithm>
#include <cstring>

ScreenMemory::ScreenMemory() { cells_.fill(Cell{}); }

const Cell& ScreenMemory::At(int col, int row) const {
  col = std::clamp(col, 1, kScreenCols);
  row = std::clamp(row, 1, kScreenRows);
  return cells_[(row - 1) * kScreenCols + (col - 1)];
}

Cell& ScreenMemory::At(int col, int row) {
  col = std::clamp(col, 1, kScreenCols);
  row = std::clamp(row, 1, kScreenRows);
  return cells_[(row - 1) * kScreenCols + (col - 1)];
}

std::string ScreenMemory::RowText(int row, int col, int len) const {
  std::string s;
  for (int c = col; c < col + len && c <= kScreenCols; ++c) s.push_back(static_cast<char>(At(c, row).ch));
  return s;
}

std::array<uint8_t, kScreenBytes> ScreenMemory::Bytes() const {
  std::array<uint8_t, kScreenBytes> b{};
  for (size_t i = 0; i < cells_.size(); ++i) {
    b[2 * i] = cells_[i].ch;
    b[2 * i + 1] = cells_[i].attr;
  }
  return b;
}

void ScreenMemory::SetBytes(const std::array<uint8_t, kScreenBytes>& b) {
  for (size_t i = 0; i < cells_.size(); ++i) cells_[i] = Cell{b[2 * i], b[2 * i + 1]};
  ++generation_;
}

void ScreenMemory::ScrollWindowUp() {
  // The window's rows lie one after the other: move them up in one go.
  const int top = std::clamp(top_, 1, kScreenRows);
  const int bottom = std::clamp(bottom_, 1, kScreenRows);
  if (bottom > top)
    std::copy(cells_.begin() + top * kScreenCols, cells_.begin() + bottom * kScreenCols,
              cells_.begin() + (top - 1) * kScreenCols);
  std::fill(cells_.begin() + (bottom - 1) * kScreenCols, cells_.begin() + bottom * kScreenCols,
            Cell{' ', attr_});
}

void ScreenMemory::LineFeed() {
  if (row_ >= bottom_) {
    row_ = bottom_;
    ScrollWindowUp();
  } else {
    ++row_;
  }
}

void ScreenMemory::Put(uint8_t byte) {
  ++generation_;
  switch (byte) {
    case 13:
      col_ = 1;
      return;
    case 10:
      LineFeed();
      return;
    case 8:
      if (col_ > 1) --col_;
      return;
    case 7:
      ++bells_;
      return;
    default:
      break;
  }
  At(col_, row_) = Cell{byte, attr_};
  if (++col_ > kScreenCols) {
    col_ = 1;
    LineFeed();
  }
}

namespace {

// Carriage return, line feed, backspace and bell: one test of a bit mask.
constexpr uint32_t kCursorMoves = (1u << 13) | (1u << 10) | (1u << 8) | (1u << 7);
bool MovesTheCursor(uint8_t b) { return b < 14 && ((kCursorMoves >> b) & 1u) != 0; }

// What a byte that moves the cursor does at the bottom row: a carriage
// return goes to column 1 and a backspace one column back (not past 1); a
// line feed starts a new row in the same column; a bell only rings.
enum class ControlMove { kInRow, kNewRow, kBell };
ControlMove MoveForControl(uint8_t b, int* col) {
  if (b == 13) {
    *col = 1;
  } else if (b == 8) {
    if (*col > 1) --*col;
  } else {
    return b == 10 ? ControlMove::kNewRow : ControlMove::kBell;
  }
  return ControlMove::kInRow;
}

// How many of the n bytes at p come before the first that moves the
// cursor. Eight bytes are passed over at once while none is below 14 (a
// word's bytes less than 14 set their high bits in (w - 14s) & ~w).
size_t PlainRun(const uint8_t* p, size_t n) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  size_t i = 0;
  while (i < n) {
    if (n - i >= 8) {
      uint64_t w;
      std::memcpy(&w, p + i, sizeof w);
      if (((w - kOnes * 14) & ~w & (kOnes * 0x80)) == 0) {
        i += 8;
        continue;
      }
    }
    if (MovesTheCursor(p[i])) return i;
    ++i;
  }
  return n;
}

}  // namespace

void ScreenMemory::Write(std::string_view text) {
  // Runs of plain characters are laid into the row at once, as far as the
  // row's end; control characters and the wrap go through Put. Once at the
  // bottom the cursor stays there for the rest of the text, which
  // WriteAtBottom lays out with one scroll when the text may scroll (a line
  // feed, or more than the row has room for).
  size_t i = 0;
  while (i < text.size()) {
    if (row_ == bottom_ && (text.size() - i > static_cast<size_t>(kScreenCols - col_) ||
                            text.find('\n', i) != std::string_view::npos)) {
      WriteAtBottom(text.substr(i));
      return;
    }
    const uint8_t b = static_cast<uint8_t>(text[i]);
    if (MovesTheCursor(b) || col_ >= kScreenCols) {
      Put(b);
      ++i;
      continue;
    }
    Cell* cell = &At(col_, row_);
    const size_t room = static_cast<size_t>(kScreenCols - col_);  // leaves the last column to Put
    size_t n = 0;
    for (; n < room && i + n < text.size(); ++n) {
      const uint8_t c = static_cast<uint8_t>(text[i + n]);
      if (MovesTheCursor(c)) break;
      cell[n] = Cell{c, attr_};
    }
    col_ += static_cast<int>(n);
    generation_ += n;
    i += n;
  }
}

void ScreenMemory::WriteAtBottom(std::string_view text) {
  // The rows the text makes: row 0 is the bottom row as it stands, each
  // line feed (or wrap) starts a cleared one. Only the last `height` rows
  // stay on the screen. A first pass counts the rows and notes where each
  // of the last `height` begins (its place in the text and its column);
  // the window is then scrolled once, and a second pass lays out only the
  // rows that stay, straight into their rows of the window.
  const size_t height = static_cast<size_t>(bottom_ - top_ + 1);
  struct RowStart {
    size_t at;
    int col;
  };
  RowStart starts[kScreenRows];  // row r's start at starts[r % height]
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  size_t made = 0;
  int col = col_;
  int bells = bells_;
  starts[0] = {0, col};
  for (size_t i = 0; i < size;) {
    const uint8_t b = bytes[i];
    if (!MovesTheCursor(b)) {
      // A run of plain characters: each time it fills its row to column
      // 80, the next row begins.
      const size_t n = PlainRun(bytes + i, size - i);
      size_t room = static_cast<size_t>(kScreenCols - col + 1);
      size_t at = i, left = n;
      while (left >= room) {
        at += room;
        left -= room;
        starts[++made % height] = {at, 1};
        col = 1;
        room = kScreenCols;
      }
      col += static_cast<int>(left);
      i += n;
      continue;
    }
    ++i;
    const ControlMove move = MoveForControl(b, &col);
    if (move == ControlMove::kNewRow) starts[++made % height] = {i, col};
    if (move == ControlMove::kBell) ++bells;
  }
  col_ = col;
  bells_ = bells;
  generation_ += size;

  // One scroll by `made` rows: the window's rows that stay (row 0 the last
  // of them) move up, the rows below them are cleared for the new ones.
  Cell* top = &At(1, top_);
  const Cell blank{' ', attr_};
  if (made > 0) {
    const size_t kept = made >= height ? 0 : height - made;
    if (kept > 0) std::copy(top + made * kScreenCols, top + height * kScreenCols, top);
    // One row cleared cell by cell, the others copied from it in one move.
    Cell* cleared = top + kept * kScreenCols;
    std::fill(cleared, cleared + kScreenCols, blank);
    for (Cell* r = cleared + kScreenCols; r < top + height * kScreenCols; r += kScreenCols)
      std::copy(cleared, cleared + kScreenCols, r);
  }
  // The rows that stay, from the first of them on.
  const size_t first = made + 1 > height ? made + 1 - height : 0;
  Cell* row = top + (height - 1 - (made - first)) * kScreenCols;
  col = starts[first % height].col;
  const uint8_t attr = attr_;
  for (size_t i = starts[first % height].at; i < size;) {
    const uint8_t b = bytes[i];
    if (!MovesTheCursor(b)) {
      // A run of plain characters to the row's end at most.
      const size_t room = static_cast<size_t>(kScreenCols - col + 1);
      const size_t n = PlainRun(bytes + i, std::min(room, size - i));
      Cell* cell = row + (col - 1);
      for (size_t k = 0; k < n; ++k) cell[k] = Cell{bytes[i + k], attr};
      i += n;
      col += static_cast<int>(n);
      if (col > kScreenCols) {
        col = 1;
        row += kScreenCols;
      }
      continue;
    }
    ++i;
    if (MoveForControl(b, &col) == ControlMove::kNewRow) row += kScreenCols;
  }
}

void ScreenMemory::NewLine() {
  Put(13);
  Put(10);
}

void ScreenMemory::SetWindow(int top, int bottom) {
  top = std::clamp(top, 1, kScreenRows);
  bottom = std::clamp(bottom, top, kScreenRows);
  top_ = top;
  bottom_ = bottom;
  col_ = 1;
  row_ = top_;
  ++generation_;
}

void ScreenMemory::GotoXY(int x, int y) {
  if (x < 1 || x > kScreenCols || y < 1 || y > bottom_ - top_ + 1) return;
  col_ = x;
  row_ = top_ + y - 1;
  ++generation_;
}

void ScreenMemory::ClearWindow() {
  std::fill(&At(1, top_), &At(kScreenCols, bottom_) + 1, Cell{' ', attr_});
  col_ = 1;
  row_ = top_;
  ++generation_;
}

void ScreenMemory::ClearToEol() {
  for (int c = col_; c <= kScreenCols; ++c) At(c, row_) = Cell{' ', attr_};
  ++generation_;
}

void ScreenMemory::SetForeground(uint8_t colour) {
  uint8_t fg = colour & 0x0F;
  bool blink = (colour & 0x10) != 0;
  attr_ = static_cast<uint8_t>((attr_ & 0x70) | fg | (blink ? 0x80 : 0));
}

void ScreenMemory::SetBackground(uint8_t colour) {
  attr_ = static_cast<uint8_t>((attr_ & 0x8F) | ((colour & 0x07) << 4));
}
