/*
 * Checks the two translators and the choice of character set by terminal type. Out and In run a
 * string through a translator made for that call, so no state passes from one case to the next.
 * Input is fed byte by byte, and the round trip of the high glyphs uses Out's result as In's
 * input.
 */
#include "comm/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Out(std::string_view cp437) {
  Utf8Output o;
  std::string s;
  o.Translate(cp437, s);
  return s;
}

std::string In(std::string_view utf8) {
  Utf8Input in;
  std::string keys;
  for (char c : utf8) {
    int k = in.Feed(static_cast<uint8_t>(c));
    if (k >= 0) keys.push_back(static_cast<char>(k));
  }
  return keys;
}

TEST(CharsetForTerminal, BbsTerminalsAndNoneGetCodePage437) {
  for (const char* t : {"", "ANSI", "ANSI-BBS", "PC-ANSI", "SYNCTERM", "NETRUNNER"})
    EXPECT_EQ(CharsetForTerminal(t), Charset::kCp437) << t;
  // ANSI2 shows that the whole name is compared, not its beginning.
  for (const char* t : {"XTERM-256COLOR", "XTERM", "LINUX", "VT100", "TMUX-256COLOR", "SCREEN", "ANSI2"})
    EXPECT_EQ(CharsetForTerminal(t), Charset::kUtf8) << t;
}

TEST(Utf8Output, GlyphsControlsAndSequences) {
  struct Case {
    const char* label;
    std::string in, out;
  } cases[] = {
      {"dark shade, the darts board", "\xB2\xB2", "\u2593\u2593"},
      {"the dart below 32", "\x18", "\u2191"},
      {"smiley, note sign, house", std::string("\x01\x0E\x7F"), "\u263A\u266B\u2302"},
      {"box and accented letters", "\xC9\xCD\xBB\x82\x94", "\u2554\u2550\u2557\u00E9\u00F6"},
      {"non-breaking space 0xFF", "\xFF", "\u00A0"},
      {"controls stay controls", "a\r\n\b \b\a\t\f", "a\r\n\b \b\a\t\f"},
      {"NUL stays NUL", std::string("\0x", 2), std::string("\0x", 2)},
      {"colour sequence unchanged", "\x1b[0;1;33mHi", "\x1b[0;1;33mHi"},
      {"clear screen also homes", "\x1b[2J\xB2", "\x1b[2J\x1b[H\u2593"},
      {"other erases do not", "\x1b[J\x1b[0J\x1b[12J\x1b[K", "\x1b[J\x1b[0J\x1b[12J\x1b[K"},
      {"cursor position", "\x1b[12;40H\x18", "\x1b[12;40H\u2191"},
      {"a broken sequence's byte is text", "\x1b[\xB2", "\x1b[\u2593"},
      {"ESC and a glyph", "\x1b\xB2", "\x1b\u2593"},
  };
  // ESC[12J gets no cursor home because the collected parameters must be exactly 2, not merely end
  // in it.
  for (const Case& c : cases) EXPECT_EQ(Out(c.in), c.out) << c.label;
}

TEST(Utf8Output, SequenceSplitAtEveryByte) {
  const std::string text = "\x1b[2J\x1b[1;31m\xB2";
  // Both ends are included, so one part may be empty. A cut just before J needs the 2 kept from
  // the first call for the cursor home to follow.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    Utf8Output o;
    std::string s;
    o.Translate(std::string_view(text).substr(0, cut), s);
    o.Translate(std::string_view(text).substr(cut), s);
    EXPECT_EQ(s, "\x1b[2J\x1b[H\x1b[1;31m\u2593") << cut;
  }
}

TEST(Utf8Input, EveryHighGlyphComesBackAsItsByte) {
  for (int b = 128; b < 256; ++b) {
    const std::string glyph = Out(std::string(1, static_cast<char>(b)));
    EXPECT_EQ(In(glyph), std::string(1, static_cast<char>(b))) << b;
  }
}

TEST(Utf8Input, KeysKeptAndDropped) {
  struct Case {
    const char* label;
    std::string in, keys;
  } cases[] = {
      {"ASCII", "Kid 2\r", "Kid 2\r"},
      {"accented letters", "Ren\u00E9e \u00D1", "Ren\x82" "e \xA5"},
      {"not in the code page", "a\u20ACb\U0001F600c", "abc"},
      {"glyph of a control byte", "a\u266A\u263A\u2191\u2302b", "ab"},
      {"broken sequence", "\xC3" "a\xA9" "b", "ab"},
      {"overlong forms", "\xC0\x80\xE0\x80\xAF\xC1\xBF" "x", "x"},
      {"surrogate", "\xED\xA0\x80y", "y"},
      {"bytes never in UTF-8", "\xFF\xFE\xF8z", "z"},
  };
  // In the broken sequence the a ends the wait for C3's second byte and is read as itself, while
  // the lone A9 gives nothing. The overlong E0 80 AF decodes to 0x2F, below the 0x800 that three
  // bytes must reach, and is dropped.
  for (const Case& c : cases) EXPECT_EQ(In(c.in), c.keys) << c.label;
}

}  // namespace
