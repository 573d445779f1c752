#include "console/visible_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

// The length of the well-formed UTF-8 sequence at text[i] (2 to 4), with its
// code point in *cp; 0 when the bytes there are no such sequence (a stray
// continuation byte, a cut sequence, an overlong form, a surrogate or a code
// point past U+10FFFF).
size_t Utf8Sequence(std::string_view text, size_t i, char32_t* cp) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  size_t len;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, min = 0x80, *cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, min = 0x800, *cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, min = 0x10000, *cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (text.size() - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    *cp = (*cp << 6) | (b & 0x3F);
  }
  if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
  return len;
}

// Code points a terminal acts on, or that move the text around it.
bool Acting(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x200E || cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

std::string Escaped(unsigned char c) {
  if (c == '\t') return "\\t";
  if (c == '\r') return "\\r";
  if (c == '\n') return "\\n";
  char buf[5];
  std::snprintf(buf, sizeof buf, "\\x%02x", c);
  return buf;
}

}  // namespace

size_t VisibleWidth(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string VisibleText(std::string_view text, size_t max_chars) {
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::string piece;
    size_t width;
    if (c >= 0x20 && c < 0x7F) {
      piece.assign(1, static_cast<char>(c));
      width = 1;
      i += 1;
    } else {
      char32_t cp = 0;
      const size_t len = c >= 0x80 ? Utf8Sequence(text, i, &cp) : 0;
      if (len != 0 && !Acting(cp)) {
        piece.assign(text.substr(i, len));
        width = 1;
      } else {
        for (size_t k = 0; k < (len != 0 ? len : 1); ++k) piece += Escaped(static_cast<unsigned char>(text[i + k]));
        width = piece.size();
      }
      i += len != 0 ? len : 1;
    }
    // Room is kept for the mark of a cut unless this piece ends the text;
    // so the pieces before a cut always leave room for the mark.
    const size_t room = i < text.size() ? max_chars - std::min(max_chars, size_t{1}) : max_chars;
    if (chars + width > room) {
      if (max_chars > 0) out += "\xE2\x80\xA6";
      return out;
    }
    out += piece;
    chars += width;
  }
  return out;
}
