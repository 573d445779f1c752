/*
 * Checks the CP437 conversions first against a table of known glyphs, then over bytes 1 to 255 for
 * distinct printable code points, and last on a short text.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>

TEST(Cp437, KnownGlyphs) {
  struct Case {
    uint8_t byte;
    char32_t cp;
    const char* utf8;
  };
  const Case cases[] = {
      {0xC4, 0x2500, "\u2500"},  // ─
      {0xDA, 0x250C, "\u250C"},  // ┌
      {0xBF, 0x2510, "\u2510"},  // ┐
      {0xB3, 0x2502, "\u2502"},  // │
      {0xDB, 0x2588, "\u2588"},  // █
      {0xE5, 0x03C3, "\u03C3"},  // σ
      {0x01, 0x263A, "\u263A"},  // ☺
      {0x10, 0x25BA, "\u25BA"},  // ►
      {0x1B, 0x2190, "\u2190"},  // ←
      {0x7F, 0x2302, "\u2302"},  // ⌂
      {0x82, 0x00E9, "\u00E9"},  // é
      {0xFE, 0x25A0, "\u25A0"},  // ■
      {'A', 'A', "A"},          {0x00, ' ', " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(Cp437ToUnicode(c.byte), c.cp);
    EXPECT_EQ(Cp437ToUtf8(c.byte), c.utf8);
  }
}

TEST(Cp437, EveryByteHasItsOwnPrintableGlyphAndMapsBack) {
  std::set<char32_t> seen;
  // Byte 0 is left out because it shows as a blank, the same code point as byte 32, and the set
  // would refuse the second one.
  for (int b = 1; b < 256; ++b) {
    char32_t cp = Cp437ToUnicode(static_cast<uint8_t>(b));
    EXPECT_GE(cp, 0x20u) << b;  // nothing the terminal would act on
    EXPECT_TRUE(seen.insert(cp).second) << "glyph used twice, byte " << b;
    if (b >= 128 || b == 127) {
      EXPECT_EQ(Cp437FromUnicode(cp), b) << b;
    }
  }
  EXPECT_EQ(Cp437FromUnicode(0x4E00), -1);
  EXPECT_EQ(Cp437FromUnicode(0x0D), 0x0D);  // ASCII controls stay themselves
}

TEST(Cp437, TextConvertsByteByByte) {
  // The space after \xBF ends that hex escape, which would otherwise take in any hex digits that
  // follow.
  EXPECT_EQ(Cp437TextToUtf8("\xDA\xC4\xBF ok"), "\u250C\u2500\u2510 ok");
}
