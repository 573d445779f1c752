#include "console/console_protocol.h"

#include <algorithm>

namespace {
constexpr size_t kHeader = 3;
constexpr size_t kCursorBytes = 3;

void PutCursor(const ScreenMemory& s, std::string* p) {
  p->push_back(static_cast<char>(s.WhereX()));
  p->push_back(static_cast<char>(s.cursor_row()));
  p->push_back(static_cast<char>(s.cursor_visible() ? 1 : 0));
}
}  // namespace

void AppendConsoleFrame(char type, std::string_view payload, std::string* out) {
  const size_t n = std::min<size_t>(payload.size(), 0xFFFF);
  out->push_back(type);
  out->push_back(static_cast<char>(n & 0xFF));
  out->push_back(static_cast<char>(n >> 8));
  out->append(payload.substr(0, n));
}

void ScreenEncoder::Encode(const ScreenMemory& screen, bool whole, std::string* out) {
  const uint8_t col = static_cast<uint8_t>(screen.WhereX());
  const uint8_t row = static_cast<uint8_t>(screen.cursor_row());
  const uint8_t visible = screen.cursor_visible() ? 1 : 0;
  if (whole || !valid_) {
    std::string p;
    p.reserve(kScreenBytes + kCursorBytes);
    const auto bytes = screen.Bytes();
    p.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    PutCursor(screen, &p);
    AppendConsoleFrame(console_frame::kWhole, p, out);
    sent_.resize(kScreenCols * kScreenRows);
    for (int r = 1; r <= kScreenRows; ++r)
      for (int c = 1; c <= kScreenCols; ++c) sent_[(r - 1) * kScreenCols + (c - 1)] = screen.At(c, r);
    valid_ = true;
  } else if (screen.generation() != generation_ || col != col_ || row != row_ || visible != visible_) {
    std::string p;
    PutCursor(screen, &p);
    for (int r = 1; r <= kScreenRows; ++r) {
      Cell* sent = &sent_[(r - 1) * kScreenCols];
      int c = 0;
      while (c < kScreenCols) {
        if (sent[c] == screen.At(c + 1, r)) {
          ++c;
          continue;
        }
        // A run ends at the row's end or at the first unchanged cell.
        int last = c;
        while (last + 1 < kScreenCols && !(sent[last + 1] == screen.At(last + 2, r))) ++last;
        p.push_back(static_cast<char>(r));
        p.push_back(static_cast<char>(c + 1));
        p.push_back(static_cast<char>(last - c + 1));
        for (int i = c; i <= last; ++i) {
          const Cell& cell = screen.At(i + 1, r);
          sent[i] = cell;
          p.push_back(static_cast<char>(cell.ch));
          p.push_back(static_cast<char>(cell.attr));
        }
        c = last + 1;
      }
    }
    AppendConsoleFrame(console_frame::kUpdate, p, out);
  }
  generation_ = screen.generation();
  col_ = col;
  row_ = row;
  visible_ = visible;
  if (screen.bells() != bells_) {
    const int rang = std::clamp(screen.bells() - bells_, 1, 255);
    bells_ = screen.bells();
    AppendConsoleFrame(console_frame::kBell, std::string(1, static_cast<char>(rang)), out);
  }
}

ScreenDecoder::ScreenDecoder(ScreenMemory& screen) : screen_(screen) { screen_.SetWindow(1, kScreenRows); }

ScreenDecoder::Event ScreenDecoder::Feed(std::string_view bytes) {
  if (broken_) return Event::kBroken;
  pending_.append(bytes);
  Event event = Event::kNone;
  size_t at = 0;
  while (pending_.size() - at >= kHeader) {
    const auto* h = reinterpret_cast<const uint8_t*>(pending_.data() + at);
    const size_t n = h[1] | (static_cast<size_t>(h[2]) << 8);
    if (pending_.size() - at < kHeader + n) break;
    const Event e = Apply(static_cast<char>(h[0]), std::string_view(pending_).substr(at + kHeader, n));
    at += kHeader + n;
    if (e == Event::kBroken) {
      broken_ = true;
      pending_.clear();
      return e;
    }
    if (e != Event::kNone && event != Event::kRefused && event != Event::kEnded) event = e;
  }
  pending_.erase(0, at);
  return event;
}

ScreenDecoder::Event ScreenDecoder::Apply(char type, std::string_view p) {
  const auto* b = reinterpret_cast<const uint8_t*>(p.data());
  auto cursor = [&](size_t at) {
    screen_.SetCursorVisible(b[at + 2] != 0);
    // Marks the screen changed even where the cursor stays.
    screen_.GotoXY(std::clamp<int>(b[at], 1, kScreenCols), std::clamp<int>(b[at + 1], 1, kScreenRows));
  };
  switch (type) {
    case console_frame::kWhole: {
      if (p.size() != kScreenBytes + kCursorBytes) return Event::kBroken;
      std::array<uint8_t, kScreenBytes> cells{};
      std::copy(b, b + kScreenBytes, cells.begin());
      screen_.SetBytes(cells);
      cursor(kScreenBytes);
      have_screen_ = true;
      return Event::kDrawn;
    }
    case console_frame::kUpdate: {
      if (p.size() < kCursorBytes || !have_screen_) return Event::kBroken;
      size_t at = kCursorBytes;
      while (at < p.size()) {
        if (p.size() - at < 3) return Event::kBroken;
        const int row = b[at], col = b[at + 1], count = b[at + 2];
        at += 3;
        if (row < 1 || row > kScreenRows || col < 1 || count < 1 || col + count - 1 > kScreenCols ||
            p.size() - at < static_cast<size_t>(count) * 2)
          return Event::kBroken;
        for (int i = 0; i < count; ++i, at += 2) screen_.At(col + i, row) = Cell{b[at], b[at + 1]};
      }
      cursor(0);
      return Event::kDrawn;
    }
    case console_frame::kBell:
      for (size_t i = 0; i < (p.empty() ? 1 : b[0]); ++i) screen_.Put(7);
      return Event::kDrawn;
    case console_frame::kRefused:
      message_ = std::string(p);
      return Event::kRefused;
    case console_frame::kEnded:
      return Event::kEnded;
    default:
      return Event::kBroken;
  }
}
