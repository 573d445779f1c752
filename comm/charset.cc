#include "comm/charset.h"

#include <array>

#include "platform/cp437.h"

namespace {

// Control bytes the caller's terminal acts on: these stay themselves.
bool IsControl(uint8_t b) {
  return b == 0 || b == 7 || b == 8 || b == 9 || b == 10 || b == 12 || b == 13 || b == 27;
}

struct Glyph {
  char bytes[4];
  uint8_t size;
};

// Each byte's UTF-8 form, made once.
const std::array<Glyph, 256>& Glyphs() {
  static const std::array<Glyph, 256> table = [] {
    std::array<Glyph, 256> t{};
    for (int b = 0; b < 256; ++b) {
      const std::string utf8 = IsControl(static_cast<uint8_t>(b))
                                   ? std::string(1, static_cast<char>(b))
                                   : Cp437ToUtf8(static_cast<uint8_t>(b));
      t[b].size = static_cast<uint8_t>(utf8.size());
      for (size_t i = 0; i < utf8.size(); ++i) t[b].bytes[i] = utf8[i];
    }
    return t;
  }();
  return table;
}

}  // namespace

const char* CharsetName(Charset c) { return c == Charset::kUtf8 ? "UTF-8" : "CP437"; }

Charset CharsetForTerminal(std::string_view terminal_type) {
  static constexpr std::string_view kBbsTerminals[] = {"", "ANSI", "ANSI-BBS", "PC-ANSI", "SYNCTERM",
                                                        "NETRUNNER"};
  for (std::string_view t : kBbsTerminals)
    if (terminal_type == t) return Charset::kCp437;
  return Charset::kUtf8;
}

void Utf8Output::Translate(std::string_view cp437, std::string& out) {
  const std::array<Glyph, 256>& glyphs = Glyphs();
  for (char c : cp437) {
    const auto b = static_cast<uint8_t>(c);
    switch (state_) {
      case State::kEsc:
        state_ = b == '[' ? State::kCsi : State::kText;
        params_.clear();
        if (b >= 0x20 && b <= 0x7E) {
          out.push_back(c);
          continue;
        }
        break;
      case State::kCsi:
        if (b >= 0x20 && b <= 0x3F) {
          if (params_.size() < 8) params_.push_back(c);
          out.push_back(c);
          continue;
        }
        state_ = State::kText;
        if (b >= 0x40 && b <= 0x7E) {
          out.push_back(c);
          if (b == 'J' && params_ == "2") out += "\x1b[H";
          continue;
        }
        break;  // not part of a sequence after all: a byte of text
      case State::kText:
        break;
    }
    if (b == 27) state_ = State::kEsc;
    const Glyph& g = glyphs[b];
    out.append(g.bytes, g.size);
  }
}

int Utf8Input::Feed(uint8_t b) {
  if (need_ > 0) {
    if ((b & 0xC0) == 0x80) {
      cp_ = (cp_ << 6) | (b & 0x3F);
      if (--need_ > 0) return -1;
      if (cp_ < min_ || cp_ > 0x10FFFF || (cp_ >= 0xD800 && cp_ <= 0xDFFF)) return -1;
      const int key = Cp437FromUnicode(cp_);
      // A glyph of the control range (a typed note sign would be Enter) or
      // the house (DEL) must not become a control key.
      return key >= 128 ? key : -1;
    }
    need_ = 0;  // a broken sequence: dropped, and the byte read afresh
  }
  if (b < 0x80) return b;
  if (b >= 0xC2 && b <= 0xDF) {
    need_ = 1, cp_ = b & 0x1F, min_ = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need_ = 2, cp_ = b & 0x0F, min_ = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need_ = 3, cp_ = b & 0x07, min_ = 0x10000;
  }
  return -1;
}
