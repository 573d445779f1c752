/*
 * Each test queues keystrokes on a fake terminal, runs one toolkit call through a real Console,
 * then checks the result, the screen cells, the colour and the cursor. Rows and columns count from
 * 1, and a fresh Console starts in colour 7. Keys must be queued before the call that reads them,
 * since a read past the end of the input throws SetupEnd. AllRead afterwards shows that the call
 * took the whole input and left no stray bytes for the next reader.
 */
#include "setup/setup_io.h"

#include <gtest/gtest.h>

#include "setup/fake_terminal.h"

namespace {

const std::string kUp = "\x1b[A";
const std::string kDown = "\x1b[B";
const std::string kLeft = "\x1b[D";
const std::string kF1 = "\x1bOP";

struct PrintCase {
  const char* name;
  std::string text;
  std::string row1;
  std::string row2;
  int colour;  // the foreground afterwards
  int column;  // the cursor afterwards
  int row;
};
// The test framework finds this overload by argument lookup, so a failing case is reported by its
// name rather than as a dump of its bytes.
void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }

class Print : public ::testing::TestWithParam<PrintCase> {};

TEST_P(Print, ColourCodesAndNewLines) {
  const PrintCase& c = GetParam();
  FakeTerminal term;
  Console con(term);
  SetupPrint(con, c.text);
  EXPECT_EQ(con.RowText(1), c.row1);
  EXPECT_EQ(con.RowText(2), c.row2);
  EXPECT_EQ(con.Foreground(), c.colour);
  EXPECT_EQ(con.WhereX(), c.column);
  EXPECT_EQ(con.WhereY(), c.row);
}

// Codes take up no cells: "`0Q`2uorvin" prints seven letters, so the cursor ends in column 8 with
// colour 2. In "a``b" the second backtick counts as an unknown code and is dropped with the first,
// so b prints as plain text.
INSTANTIATE_TEST_SUITE_P(
    SetupPrint, Print,
    ::testing::Values(
        PrintCase{"Plain", "hello", "hello", "", 7, 6, 1},
        PrintCase{"Colours", "`0Q`2uorvin", "Quorvin", "", 2, 8, 1},
        PrintCase{"NewLine", "ab`\\cd", "ab", "cd", 7, 3, 2},
        PrintCase{"TwoBackticks", "a``b", "ab", "", 7, 3, 1},
        PrintCase{"UnknownCode", "a`xb`r5", "ab5", "", 7, 4, 1},
        PrintCase{"TrailingBacktick", "ab`", "ab", "", 7, 3, 1},
        PrintCase{"Symbols", "`!a`@b`#c`$d`%", "abcd", "", 15, 5, 1},
        PrintCase{"Nine", "`9x", "x", "", 9, 2, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The table above checks only the final colour. This one reads every cell, so a code that
// recoloured earlier text would show up.
TEST(SetupPrint, EachCharacterTakesTheColourInForce) {
  FakeTerminal term;
  Console con(term);
  SetupPrint(con, "`0Q`2u`!x");
  EXPECT_EQ(con.At(1, 1).attr, 10);
  EXPECT_EQ(con.At(2, 1).attr, 2);
  EXPECT_EQ(con.At(3, 1).attr, 11);
}

TEST(EraseBack, BlanksCharactersLeftOfTheCursor) {
  FakeTerminal term;
  Console con(term);
  con.WriteText("abcdef");
  EraseBack(con, 3);
  EXPECT_EQ(con.RowText(1), "abc");
  EXPECT_EQ(con.WhereX(), 4);
  EraseBack(con, 0);
  EXPECT_EQ(con.WhereX(), 4);
}

struct LineCase {
  const char* name;
  std::string default_answer;
  std::string typed;
  int max_length;
  std::string answer;
  // Trailing blanks are not part of the row text, so an emptied answer after the "> " prompt is
  // expected as ">".
  std::string shown;  // row 1 afterwards
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineEditor : public ::testing::TestWithParam<LineCase> {};

// The prompt written first guards the left edge: erasing one character too many would eat into it
// and change the row.
TEST_P(LineEditor, ReadLineDefault) {
  const LineCase& c = GetParam();
  FakeTerminal term;
  term.Type(c.typed);
  Console con(term);
  con.WriteText("> ");
  EXPECT_EQ(ReadLineDefault(con, c.default_answer, c.max_length, true), c.answer);
  EXPECT_EQ(con.RowText(1), c.shown);
  EXPECT_TRUE(term.AllRead());
}

// TypingAtLimitReplacesLast goes from "abc" to "abd" to "abe" under a limit of 3.
// HighCharactersTaken sends two UTF-8 bytes that reach the editor as the single key 0xe5. Literals
// such as "\x1b" "1d" are split because a hex escape would otherwise swallow the digits that
// follow.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineEditor,
    ::testing::Values(
        LineCase{"EnterKeepsDefault", "/opt/varn", "\r", 50, "/opt/varn", "> /opt/varn"},
        LineCase{"LetterClearsDefault", "/opt/varn", "/srv\r", 50, "/srv", "> /srv"},
        LineCase{"BackspaceClearsDefault", "/opt/varn", "\x7fx\r", 50, "x", "> x"},
        LineCase{"ArrowClearsDefault", "/opt/varn", kLeft + "\r", 50, "", ">"},
        LineCase{"EscapeClearsDefaultAndIsIgnored", "abc", "\x1b" "1d\r", 50, "1d", "> 1d"},
        LineCase{"BackspaceDeletes", "", "abc\x08\x08" "d\r", 50, "ad", "> ad"},
        LineCase{"BackspaceOnEmptyDoesNothing", "", "\x08\x08" "a\r", 50, "a", "> a"},
        LineCase{"TypingAtLimitReplacesLast", "", "abcde\r", 3, "abe", "> abe"},
        LineCase{"ControlKeysIgnored", "", "a\tb\x01\r", 50, "ab", "> ab"},
        LineCase{"HighCharactersTaken", "", "\xcf\x83\r", 50, "\xe5", "> \xe5"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineEditor, WithoutClearFlagTypingExtendsTheDefault) {
  FakeTerminal term;
  term.Type("/x\r");
  Console con(term);
  EXPECT_EQ(ReadLineDefault(con, "/opt", 50, false), "/opt/x");
}

// The cursor stays on row 1 just after the two letters, so moving to a new line is left to the
// caller.
TEST(LineEditor, EnterIsNotEchoed) {
  FakeTerminal term;
  term.Type("ab\r");
  Console con(term);
  ReadLineDefault(con, "", 50, true);
  EXPECT_EQ(con.WhereX(), 3);
  EXPECT_EQ(con.WhereY(), 1);
}

// A letter follows the first arrow on purpose: if the scan code were left unread, the next call
// would return it instead of B.
TEST(Keys, ReadKeyPlainAndUpperDropTheScanCode) {
  FakeTerminal term;
  term.Type("a" + kUp + "b" + kF1);
  Console con(term);
  EXPECT_EQ(ReadKeyPlain(con), 'a');
  EXPECT_EQ(ReadKeyPlain(con), 0);
  EXPECT_EQ(ReadKeyUpper(con), 'B');
  EXPECT_EQ(ReadKeyUpper(con), 0);
  EXPECT_TRUE(term.AllRead());
}

// The last case sends x, an arrow, Enter and q before N. The row must then hold N alone, which
// shows that refused keys are not echoed.
TEST(Keys, AskYesNoTakesEitherCaseAndEchoesTheCapital) {
  struct {
    std::string typed;
    bool answer;
  } cases[] = {{"y", true}, {"Y", true}, {"n", false}, {"x" + kUp + "\rq" + "N", false}};
  for (const auto& c : cases) {
    FakeTerminal term;
    term.Type(c.typed);
    Console con(term);
    EXPECT_EQ(AskYesNo(con), c.answer) << c.typed;
    EXPECT_EQ(con.RowText(1), c.answer ? "Y" : "N") << c.typed;
    EXPECT_TRUE(term.AllRead());
  }
}

TEST(Keys, PickKeyEchoesOnlyPrintableKeys) {
  FakeTerminal term;
  term.Type("\r");
  Console con(term);
  EXPECT_EQ(PickKey(con, "\r"), 13);
  EXPECT_EQ(con.RowText(1), "");
}

// An arrow serves as the key here, so the pause must also take its scan code for AllRead to hold.
TEST(Keys, MorePauseErasesItselfAndLeavesGreen) {
  FakeTerminal term;
  term.Type(kUp);
  Console con(term);
  con.WriteText("ab");
  MorePause(con);
  EXPECT_EQ(con.RowText(1), "ab");
  EXPECT_EQ(con.WhereX(), 3);
  EXPECT_EQ(con.Foreground(), 2);
  EXPECT_TRUE(term.AllRead());
}

TEST(Keys, MenuKeyMapsArrows) {
  FakeTerminal term;
  term.Type(kUp + kDown + kLeft + "\x1b[C" + kF1 + "q\r");
  Console con(term);
  // The braces turn 'Q' into an int, because a list mixing char and int would not compile in this
  // loop.
  for (int expected : {1, 2, 3, 4, 0, int{'Q'}, 13}) EXPECT_EQ(MenuKey(con), expected);
}

struct MenuCase {
  const char* name;
  int selection;  // on entry
  std::string typed;
  char key;
  int chosen;  // the selection afterwards
};
void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class Menu : public ::testing::TestWithParam<MenuCase> {};

// The three items stand on rows 5 to 7, so item n is on row 4 + n. Checking all three rows proves
// that the old marker was blanked as well as the new one drawn. The marker fills one cell in
// column 3, which leaves the cursor in column 4.
TEST_P(Menu, MenuChoose) {
  const MenuCase& c = GetParam();
  FakeTerminal term;
  term.Type(c.typed);
  Console con(term);
  int selection = c.selection;
  EXPECT_EQ(MenuChoose(con, 3, 5, "IUQ", "\xe5", selection), c.key);
  EXPECT_EQ(selection, c.chosen);
  for (int row = 5; row <= 7; ++row) {
    const Console::Cell& cell = con.At(3, row);
    if (row == 4 + c.chosen) {
      EXPECT_EQ(cell.ch, 0xe5) << "row " << row;
      EXPECT_EQ(cell.attr, 2) << "row " << row;
    } else {
      EXPECT_EQ(cell.ch, ' ') << "row " << row;
    }
  }
  EXPECT_EQ(con.Foreground(), 2);
  EXPECT_EQ(con.WhereX(), 4);
  EXPECT_EQ(con.WhereY(), 4 + c.chosen);
  EXPECT_TRUE(term.AllRead());
}

// Up from item 1 wraps to 3, putting the marker on row 7. In LetterOverridesMarker, Down first
// moves to item 2, then q picks item 3 without Enter and takes the marker along.
INSTANTIATE_TEST_SUITE_P(
    Cases, Menu,
    ::testing::Values(MenuCase{"EnterPicksMarked", 1, "\r", 'I', 1},
                      MenuCase{"SelectionCarriesIn", 2, "\r", 'U', 2},
                      MenuCase{"UpOnFirstWrapsToLast", 1, kUp + "\r", 'Q', 3},
                      MenuCase{"DownOnLastWrapsToFirst", 3, kDown + "\r", 'I', 1},
                      MenuCase{"DownThenEnter", 1, kDown + "\r", 'U', 2},
                      MenuCase{"LowerCaseLetterPicksAtOnce", 1, "q", 'Q', 3},
                      MenuCase{"UpperCaseLetterPicksAtOnce", 3, "U", 'U', 2},
                      MenuCase{"OtherKeysLeaveMarker", 2, "x5" + kLeft + "\x1b[C" + kF1 + "\r", 'U', 2},
                      MenuCase{"LetterOverridesMarker", 1, kDown + "q", 'Q', 3}),
    [](const auto& info) { return std::string(info.param.name); });

// With no Enter queued, the menu runs out of input and throws, which leaves the screen as it was
// in mid-choice. The marker has colour 10 there, against 2 once an item is picked.
TEST(Menu, MarkerShowsLightGreenWhileChoosing) {
  FakeTerminal term;
  term.Type(kDown);  // then the terminal closes
  Console con(term);
  int selection = 1;
  EXPECT_THROW(MenuChoose(con, 3, 5, "IUQ", "\xe5", selection), SetupEnd);
  EXPECT_EQ(con.At(3, 5).ch, ' ');
  EXPECT_EQ(con.At(3, 6).ch, 0xe5);
  EXPECT_EQ(con.At(3, 6).attr, 10);
}

TEST(Menu, NonArrowExtendedKeyNeitherMovesNorRedraws) {
  // Each run gets its own terminal and console, so two outputs can differ only because of the keys
  // typed. The flush comes before sent is read so that pending output is included.
  auto output = [](const std::string& typed) {
    FakeTerminal term;
    term.Type(typed);
    Console con(term);
    int selection = 2;
    MenuChoose(con, 3, 5, "IUQ", "\xe5", selection);
    con.Flush();
    return term.sent;
  };
  EXPECT_EQ(output(kF1 + kF1 + "\r"), output("\r"));
  EXPECT_NE(output("x\r"), output("\r"));  // an ordinary key redraws in place
}

}  // namespace
