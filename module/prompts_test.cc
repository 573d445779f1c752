/*
 * Drives the prompt functions against a FakeCall, which stands in for the caller's line, the local
 * keyboard, the screen and the clock. Keys are scripted before the call, or from a poll hook or
 * timer while the function waits; afterwards the tests compare the return value with the bytes
 * sent, the screen cells, the cursor and the current colour. Table tests that need a call build a
 * new FakeCall for each case, so colour, cursor and unread keys cannot leak from one case into the
 * next.
 */
#include "module/prompts.h"

#include <gtest/gtest.h>

#include <string>

#include "door/fake_call.h"

namespace {

constexpr auto npos = std::string::npos;

TEST(ChooseKey, AcceptsOnlyTheAllowedKeysUpperCasedAndEchoesNothing) {
  struct Case {
    std::string line;
    uint8_t local_scan;  // 0: none
    int key;
  } cases[] = {
      {"y", 0, 'Y'},        {"\r", 0, 13},
      {"x\x1b[Ay", 0, 'Y'},  // "x" and the cursor key's bytes ignored
      {"n", 59, 'N'},        // F1 (59, ";") ignored first
      {"Y", 0, 'Y'},
  };
  for (const Case& c : cases) {
    FakeCall f;
    if (c.local_scan != 0) f.keyboard.TypeExtended(c.local_scan);
    f.keyboard.on_poll = [&] {
      // The caller's bytes are held back until the local key has been taken, which fixes the
      // order: in the F1 case ChooseKey reads 0, then 59 as its second half, and only then sees
      // "n".
      if (f.keyboard.pending() == 0 && f.line.input.empty()) {
        f.line.Type(c.line);
        f.keyboard.on_poll = nullptr;
      }
    };
    EXPECT_EQ(ChooseKey(f.door, "YN\r"), c.key) << c.line;
    EXPECT_TRUE(f.line.sent.empty());
  }
}

TEST(MorePrompt, PromptByRipFlagAndGraphicsMode) {
  struct Case {
    bool rip;
    uint8_t mode;
    std::string sent;  // the bytes after the colour change
    int column;        // local cursor afterwards
  } cases[] = {
      {true, 5, "<CLICK>\b\b\b\b\b\b\b       \b\b\b\b\b\b\b", 1},
      {false, 1, "<MORE>\r\n", 1},
      {false, 2, "<MORE>\b\b\b\b\b\b      \b\b\b\b\b\b", 1},
      {true, 2, "<CLICK>\b\b\b\b\b\b\b       \b\b\b\b\b\b\b", 1},
  };
  for (const Case& c : cases) {
    FakeCall f;
    f.door.handoff.RipMode = c.rip;
    f.door.call.GraphicsMode = c.mode;
    f.line.Type("z");
    MorePrompt(f.door);
    const std::string& s = f.line.sent;
    // Skips whatever the change to colour 2 sent ahead of the prompt, so the comparison starts at
    // the prompt itself. Only a prefix is compared because restoring the colour may send more.
    const size_t at = s.find('<');
    ASSERT_NE(at, npos);
    EXPECT_EQ(s.substr(at, c.sent.size()), c.sent) << int(c.mode);
    EXPECT_EQ(f.screen.WhereX(), c.column);
    EXPECT_EQ(f.door.out.CurrentColour, 7);  // colour given back
    // At takes the column first, then the row. Mode 1 cannot rub the prompt out and moves to a new
    // line, so its "<" stays; the other modes overwrite it with blanks.
    EXPECT_EQ(f.screen.At(1, 1).ch, c.mode == 1 ? '<' : ' ');
  }
}

TEST(PrintCoded, KnowsOnlyItsOwnCodes) {
  struct Case {
    std::string text;
    std::string shown;  // on row 1 of the local screen
    uint8_t colour;     // CurrentColour afterwards
  } cases[] = {
      {"`2ab`%c", "abc", 15}, {"`0x`!y`@z", "xyz", 12}, {"`#`$", "", 14}, {"`4`b", "", 20},
      {"`4`B", "", 20},       {"`^`y`rc`cq", "cq", 7},  // DoorPrint's other codes do nothing here
      {"a`", "a", 7},         {"``a", "a", 7},
  };
  for (const Case& c : cases) {
    FakeCall f;
    PrintCoded(f.door, c.text);
    // Reads one column more than expected, so a code character printed by mistake after the text
    // would show up instead of the blank.
    EXPECT_EQ(f.screen.RowText(1, 1, static_cast<int>(c.shown.size()) + 1), c.shown + " ")
        << c.text;
    EXPECT_EQ(f.door.out.CurrentColour, c.colour) << c.text;
    EXPECT_EQ(f.screen.WhereY(), 1);
  }
  FakeCall f;
  f.door.out.CurrentColour = 20;
  // Blink adds 16 only to colours up to 15: 4 becomes 20 in the table above, while 20 must not
  // become 36.
  PrintCoded(f.door, "`b");
  EXPECT_EQ(f.door.out.CurrentColour, 20);  // already blinking: unchanged
  PrintCoded(f.door, "a`\\b");
  EXPECT_EQ(f.screen.RowText(2, 1, 2), "b ");
  EXPECT_NE(f.line.sent.find("a\r\nb"), npos);
}

TEST(PrintCentered, CentresOnTheStrippedLength) {
  FakeCall f;
  // Both new lines and the colour run before centring, so the text lands on row 3. "Hello" has 5
  // visible characters and (80 - 5) / 2 = 37, its first column.
  PrintCentered(f.door, "`\\`\\`0Hello");
  EXPECT_EQ(f.screen.RowText(3, 36, 7), " Hello ");
  EXPECT_EQ(f.screen.At(37, 3).attr & 0x0F, 10);
  EXPECT_EQ(f.screen.WhereY(), 4);
  EXPECT_EQ(f.screen.WhereX(), 1);
  EXPECT_NE(f.line.sent.find("\r\n\r\n"), npos);

  FakeCall g;
  // Forty digits leave the cursor in column 41, already beyond column 39 where "Hi" would be
  // centred, so no blanks are added and the text follows directly.
  g.screen.Write("0123456789012345678901234567890123456789");  // past the centre
  PrintCentered(g.door, "Hi");
  EXPECT_EQ(g.screen.RowText(1, 41, 3), "Hi ");

  FakeCall h;
  // A text of 80 or more visible characters skips the centring; the two characters of the colour
  // code do not count.
  const std::string wide(80, 'w');
  PrintCentered(h.door, "`2" + wide);
  EXPECT_EQ(h.screen.RowText(1), wide);  // no blanks before it
}

TEST(StripCodes, RemovesEveryBacktickWithItsFollower) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"`0A`2B`", "AB"}, {"`r0x", "0x"}, {"", ""}, {"abc", "abc"}, {"``a", "a"}, {"```", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(StripCodes(c.in), c.out) << c.in;
}

TEST(SlowPrint, TakesATenthOfASecondPerCharacter) {
  FakeCall f;
  SlowPrint(f.door, "....");
  EXPECT_EQ(f.line.sent, "....");
  EXPECT_GE(f.waited(), 400);
  // Four waits of 10 hundredths make 400 ms; the upper bound leaves no room for a fifth.
  EXPECT_LT(f.waited(), 500);
}

TEST(EraseChars, BackspaceBlankBackspace) {
  FakeCall f;
  f.screen.Write("abc");
  EraseChars(f.door, 2);
  EXPECT_EQ(f.line.sent, "\b \b\b \b");
  EXPECT_EQ(f.screen.RowText(1, 1, 3), "a  ");
  EXPECT_EQ(f.screen.WhereX(), 2);
}

TEST(InputLine, DefaultMaximumAndClearFlag) {
  // Longer than the limit of 20: "a" to "t" fill the line, then "u" to "y" each replace the last
  // place, which leaves "s" followed by "y".
  const std::string letters = "abcdefghijklmnopqrstuvwxy";  // 25
  struct Case {
    std::string def;
    uint8_t max;
    bool clear;
    std::string typed;
    std::string result;
  } cases[] = {
      {"Number 3", 20, true, "\r", "Number 3"},
      {"Number 3", 20, true, "Bo\r", "Bo"},
      {"Number 3", 20, true, "\bBo\r", "Bo"},  // backspace as first key clears too
      {"Number 3", 20, true, letters + "\r", "abcdefghijklmnopqrsy"},
      {"Number 3", 20, false, "4\r", "Number 34"},
      {"Number 3", 20, false, "\b\b\r", "Number"},
      // DEL, the Backspace key of most terminals, erases as Ctrl-H does.
      {"Number 3", 20, true, "\x7f" "Bob\x7f\x7f" "ill\r", "Bill"},
      {"Number 3", 20, false, "\x7f\x7f\r", "Number"},
      {"", 5, true,
       "ab\x05"
       "c\r",
       "abc"},  // a cursor key (5) is ignored
      {"", 5, true,
       "\xc8"
       "a\xc8\r",
       "a\xc8"},                  // 200 counts after the first key only
      {"", 0, true, "ab\r", ""},  // no room at all: keys dropped
  };
  for (const Case& c : cases) {
    FakeCall f;
    f.line.Type(c.typed);
    EXPECT_EQ(InputLine(f.door, c.def, c.max, c.clear), c.result) << c.typed;
    // What the caller sees ends as the result, Enter not echoed.
    EXPECT_EQ(f.screen.RowText(1, 1, static_cast<int>(c.result.size())), c.result);
    EXPECT_EQ(f.screen.WhereX(), static_cast<int>(c.result.size()) + 1) << c.typed;
    // InputLine returns on Enter without moving to a new line, so that is left to the code calling
    // it.
    EXPECT_EQ(f.line.sent.find("\r"), npos);
  }
}

TEST(TypedKey, SkipsKeysOutsideTheTypedSet) {
  FakeCall f;
  // "[" and "B" are themselves in the range 32 to 127, so getting 8 also shows that the escape
  // sequence does not arrive as separate characters.
  f.line.Type("\x05\x1b[B\x07\x08");
  EXPECT_EQ(TypedKey(f.door), 8);
}

TEST(IdleKey, EndsAfter120ClockSecondsWithoutAKey) {
  FakeCall f;
  EXPECT_TRUE(f.Ends([&] { IdleKey(f.door); }));
  EXPECT_EQ(f.exit_runs, 1);
  // 120 changes of the second, the first counted at once.
  EXPECT_GE(f.waited(), 118 * 1000);
  // The first change is counted at once and the other 119 need a new second each. The first of
  // those may come after only part of a second, hence a range rather than an exact time.
  EXPECT_LE(f.waited(), 120 * 1000);
  const std::string& s = f.line.sent;
  EXPECT_NE(s.find("You have done nothing for way too long.\r\n"), npos);
  EXPECT_NE(s.find("Get lost.\r\n"), npos);
  EXPECT_LT(s.find("way too long"), s.find("Get lost"));
}

TEST(IdleKey, KeyBeforeTheLimitIsReturnedAndTheCountStartsAfresh) {
  FakeCall f;
  const int64_t start = f.clock.ms_of_day();
  int typed = 0;
  f.keyboard.on_poll = [&] {
    const int64_t t = f.clock.ms_of_day() - start;
    // The keys come 100 s apart, each within the 120-second limit. A count carried over from the
    // first call would end the program at about 120 s, before "b" arrives.
    if (typed == 0 && t >= 100 * 1000) {
      f.line.Type("a");
      typed = 1;
    } else if (typed == 1 && t >= 200 * 1000) {
      f.line.Type("b");
      typed = 2;
    }
  };
  EXPECT_EQ(IdleKey(f.door), 'a');
  EXPECT_EQ(IdleKey(f.door), 'b');
  EXPECT_TRUE(f.line.sent.empty());
}

TEST(IdleKey, EndSignalEndsTheWaitLikeALostCarrier) {
  FakeCall f;
  // The signal wakes the wait at its moment, not at the next second.
  f.clock.After(5500, [] { SetEndSignalPendingForTest(true); });
  EXPECT_TRUE(f.Ends([&] { IdleKey(f.door); }));
  EXPECT_EQ(f.exit_runs, 1);
  // Half past a second on purpose: a wait that noticed the signal only at the next clock second
  // would give 6000.
  EXPECT_EQ(f.waited(), 5500);
  EXPECT_EQ(f.door.end.kind, EndKind::kSignal);
  EXPECT_EQ(f.door.end.reason, "SIGTERM");
  // The closing message appears on the local screen only; nothing goes out to the caller.
  EXPECT_TRUE(f.line.sent.empty());
  EXPECT_EQ(f.screen.RowText(2).substr(0, 34), "Carrier Dropped, returning to BBS.");
}

TEST(IdleKey, LocalExtendedKeyComesAsItsScanCode) {
  FakeCall f;
  f.keyboard.TypeExtended(59);
  EXPECT_EQ(IdleKey(f.door), 59);
  EXPECT_EQ(f.keyboard.pending(), 0u);
}

}  // namespace
