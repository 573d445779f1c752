// Text from lock files and nodes as the sysop's terminal shows it.
#include "console/visible_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(VisibleText, NothingThatActsOnATerminalComesOutRaw) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"bbs-1 since 2027-01-02", "bbs-1 since 2027-01-02"},
      // A window title, a clear screen, a clipboard write, a bell.
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"x\x1b[2J\x1b[H", "x\\x1b[2J\\x1b[H"},
      {"\x1b]52;c;ZWNobw==\x1b\\", "\\x1b]52;c;ZWNobw==\\x1b\\"},
      {"a\tb\rc\nd\x7f", "a\\tb\\rc\\nd\\x7f"},
      // Glyphs stay; the C1 introducer of a control sequence, as a byte
      // and as UTF-8, does not.
      {"Br\xC3\xA4ndt \xE2\x99\xA5 \xF0\x9F\x8E\xAF", "Br\xC3\xA4ndt \xE2\x99\xA5 \xF0\x9F\x8E\xAF"},
      {"\x9b" "2J", "\\x9b2J"},
      {"\xC2\x9b" "2J", "\\xc2\\x9b2J"},
      // Marks that turn the text around or break its line.
      {"a\xE2\x80\xAE" "b\xE2\x80\xA8", "a\\xe2\\x80\\xaeb\\xe2\\x80\\xa8"},
      // Broken UTF-8: a cut sequence, an overlong form, a surrogate.
      {"\xC3", "\\xc3"},
      {"\xC0\xAF", "\\xc0\\xaf"},
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(VisibleText(c.in, 100), c.out) << c.in;
}

TEST(VisibleText, ALongTextIsCutToItsPlaceAndMarked) {
  const std::string mark = "\xE2\x80\xA6";
  EXPECT_EQ(VisibleText("abcde", 5), "abcde");
  EXPECT_EQ(VisibleText("abcdef", 5), "abcd" + mark);
  // An escape is never cut in two.
  EXPECT_EQ(VisibleText("abc\x1b", 5), "abc" + mark);
  EXPECT_EQ(VisibleText("ab\x1b", 6), "ab\\x1b");
  // Glyphs count as one character each.
  EXPECT_EQ(VisibleText("\xC3\xA4\xC3\xA4\xC3\xA4", 2), "\xC3\xA4" + mark);
  std::string nine;
  for (int i = 0; i < 9; ++i) nine += "\\x1b";
  EXPECT_EQ(VisibleText(std::string(100000, '\x1b'), 40), nine + mark);
  EXPECT_EQ(VisibleText("abc", 0), "");
}

}  // namespace
