/*
 * Checks the console from both ends against a scripted terminal. Typed bytes go through the fake
 * terminal into ReadKey, and the codes that come out are compared with a list; written characters
 * are checked in the cell buffer, the cursor position and the bytes sent. Output stays in the
 * console until Flush, so the tests flush before they look at what the terminal got.
 */
#include "setup/console.h"

#include <gtest/gtest.h>

#include <vector>

#include "setup/fake_terminal.h"

namespace {

struct KeyCase {
  const char* name;
  std::string typed;  // '|' stands for a gap in the typing
  std::vector<int> keys;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class KeyDecoding : public ::testing::TestWithParam<KeyCase> {};

// Bytes are queued one at a time, so '|' can become a gap, which makes a timed read find nothing.
// That is how a lone ESC is told from the start of a sequence.
TEST_P(KeyDecoding, TerminalBytesBecomePcKeyCodes) {
  FakeTerminal term;
  for (char c : GetParam().typed) {
    if (c == '|') {
      term.Gap();
    } else {
      term.Type(std::string(1, c));
    }
  }
  Console con(term);
  std::vector<int> keys;
  // ReadKey has no end value. Once the script is used up, its untimed wait makes the fake terminal
  // throw SetupEnd, which ends the loop with all decoded keys collected.
  try {
    for (;;) keys.push_back(con.ReadKey());
  } catch (const SetupEnd&) {
  }
  EXPECT_EQ(keys, GetParam().keys);
}

// Some literals are split, as in "\x1b" "5", because a hex escape would otherwise swallow the
// digit or letter after it. An extended key takes two entries: "\x1b[15~" gives 0 and 59 + 15 - 11
// = 63.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyDecoding,
    ::testing::Values(
        KeyCase{"PlainBytes", "aZ5 \r\x08", {'a', 'Z', '5', ' ', 13, 8}},
        KeyCase{"CsiArrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {0, 72, 0, 80, 0, 77, 0, 75}},
        KeyCase{"Ss3Arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", {0, 72, 0, 80, 0, 77, 0, 75}},
        KeyCase{"ModifiedArrow", "\x1b[1;5A", {0, 72}},
        KeyCase{"InsertAndFunctionKeys", "\x1b[2~\x1bOP\x1b[11~\x1b[15~\x1b[17~\x1b[21~",
                {0, 82, 0, 59, 0, 59, 0, 63, 0, 64, 0, 68}},
        KeyCase{"LoneEscape", "\x1b|x", {27, 'x'}},
        KeyCase{"LoneEscapeAtEnd", "\x1b", {27}},
        KeyCase{"EscapeEscape", "\x1b\x1b|", {27, 27}},
        KeyCase{"EscapeThenDigit", "\x1b" "5", {27, '5'}},
        KeyCase{"AltLetters", "\x1b" "c\x1bT\x1bq", {0, 46, 0, 20, 0, 16}},
        KeyCase{"UnknownSequenceGivesNoKey", "\x1b[99~x", {'x'}},
        KeyCase{"SequenceCutShort", "\x1b[|x", {'x'}},
        KeyCase{"DeleteByteIsBackspace", "\x7f", {8}},
        KeyCase{"LineFeedIsEnter", "\n", {13}},
        KeyCase{"Utf8ToCp437", "\xc3\xa9\xcf\x83\xe2\x96\x91", {130, 229, 176}},
        KeyCase{"Utf8WithoutCp437GlyphDropped", "\xe2\x82\xac" "a", {'a'}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleOutput, Cp437GlyphsGoOutAsUtf8) {
  FakeTerminal term;
  Console con(term);
  con.Write(229);
  con.Write(0xB0);
  con.Write('A');
  con.Flush();
  EXPECT_NE(term.sent.find("\xcf\x83\xe2\x96\x91" "A"), std::string::npos) << term.sent;
  EXPECT_EQ(con.At(1, 1).ch, 229);
  EXPECT_EQ(con.WhereX(), 4);
}

// Colour 10 is bright, so it goes out as 90 + 2 = 92; colour 4 maps to ANSI 1 and goes out as 31.
TEST(ConsoleOutput, ColourIsSentOnlyWhenItChanges) {
  FakeTerminal term;
  Console con(term);
  con.SetForeground(10);
  con.WriteText("ab");
  con.SetForeground(10);
  con.Write('c');
  con.SetForeground(4);
  con.Write('d');
  con.Flush();
  EXPECT_EQ(term.sent, "\x1b[0;92;40mabc\x1b[0;31;40md");
  EXPECT_EQ(con.At(1, 1).attr, 10);
  EXPECT_EQ(con.At(4, 1).attr, 4);
}

TEST(ConsoleOutput, ControlCharactersActOnTheCursor) {
  FakeTerminal term;
  Console con(term);
  con.GotoXY(5, 3);
  con.WriteText("xy\b");
  EXPECT_EQ(con.WhereX(), 6);
  con.Write('\r');
  EXPECT_EQ(con.WhereX(), 1);
  con.Write('\b');  // not past column 1
  EXPECT_EQ(con.WhereX(), 1);
  con.Write('\n');
  EXPECT_EQ(con.WhereY(), 4);
  con.Write(7);
  EXPECT_EQ(con.WhereX(), 1);
  // Backspace moves the cursor without blanking the cell, so the y is still there.
  EXPECT_EQ(con.RowText(3), "    xy");
  con.Flush();
  EXPECT_NE(term.sent.find('\a'), std::string::npos);
}

TEST(ConsoleOutput, WritingPastColumn80WrapsAndPastRow25Scrolls) {
  FakeTerminal term;
  Console con(term);
  con.GotoXY(80, 24);
  con.Write('a');
  EXPECT_EQ(con.WhereX(), 1);
  EXPECT_EQ(con.WhereY(), 25);
  // The b lands on row 25, and the line feed there scrolls instead of moving the cursor down.
  con.WriteText("b\r\n");
  EXPECT_EQ(con.WhereY(), 25);
  // Rows moved up by one: "a" from row 24 is now on row 23.
  EXPECT_EQ(con.At(80, 23).ch, 'a');
  EXPECT_EQ(con.RowText(24), "b");
  EXPECT_EQ(con.RowText(25), "");
}

TEST(ConsoleOutput, ClearScreenBlanksAndHomes) {
  FakeTerminal term;
  Console con(term);
  con.GotoXY(10, 10);
  con.WriteText("zz");
  con.SetForeground(2);
  con.ClearScreen();
  EXPECT_EQ(con.WhereX(), 1);
  EXPECT_EQ(con.WhereY(), 1);
  EXPECT_EQ(con.RowText(10), "");
  EXPECT_EQ(con.At(10, 10).attr, 2);
}

}  // namespace
