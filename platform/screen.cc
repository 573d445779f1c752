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

void ScreenMemory::Write(std::string_view text) {
  for (char c : text) Put(static_cast<uint8_t>(c));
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
  for (int r = top_; r <= bottom_; ++r)
    for (int c = 1; c <= kScreenCols; ++c) At(c, r) = Cell{' ', attr_};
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
