#include "platform/screen.h"

#include <algorithm>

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

bool MovesTheCursor(uint8_t b) { return b == 13 || b == 10 || b == 8 || b == 7; }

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
  // The rows the text makes, the bottom row as it stands first, each line
  // feed (or wrap) starting a cleared one; only the last `height` can stay
  // on the screen, so a ring of that many holds them.
  const size_t height = static_cast<size_t>(bottom_ - top_ + 1);
  if (rows_made_.empty()) rows_made_.resize(cells_.size());
  auto ring_row = [&](size_t r) { return &rows_made_[(r % height) * kScreenCols]; };
  std::copy(&At(1, bottom_), &At(1, bottom_) + kScreenCols, ring_row(0));
  size_t made = 0;
  Cell* row = ring_row(0);
  const uint8_t attr = attr_;
  auto new_row = [&] {
    row = ring_row(++made);
    std::fill(row, row + kScreenCols, Cell{' ', attr});
  };
  // Kept in locals while the cells are written (a write to a cell could be
  // taken for one to the members).
  int col = col_;
  int bells = bells_;
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    if (!MovesTheCursor(b)) {
      // A run of plain characters to the row's end at most.
      const size_t room = static_cast<size_t>(kScreenCols - col + 1);
      size_t n = 0;
      Cell* cell = row + (col - 1);
      for (; n < room && i + n < size; ++n) {
        const uint8_t c = static_cast<uint8_t>(text[i + n]);
        if (MovesTheCursor(c)) break;
        cell[n] = Cell{c, attr};
      }
      i += n;
      col += static_cast<int>(n);
      if (col > kScreenCols) {
        col = 1;
        new_row();
      }
      continue;
    }
    ++i;
    if (b == 13) {
      col = 1;
    } else if (b == 10) {
      new_row();
    } else if (b == 8) {
      if (col > 1) --col;
    } else {
      ++bells;
    }
  }
  col_ = col;
  bells_ = bells;
  generation_ += size;
  // One scroll by `made` rows: the window's rows that stay move up, the
  // rows made follow them.
  Cell* top = &At(1, top_);
  const size_t kept = made >= height - 1 ? 0 : height - 1 - made;
  if (made > 0 && kept > 0) std::copy(top + made * kScreenCols, top + (made + kept) * kScreenCols, top);
  const size_t count = height - kept;
  for (size_t k = 0; k < count; ++k) {
    const Cell* from = ring_row(made - count + 1 + k);
    std::copy(from, from + kScreenCols, top + (kept + k) * kScreenCols);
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
