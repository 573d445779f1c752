#include "door/input.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "door/fake_call.h"
#include "door/node_log.h"
#include "door/output.h"
#include "door/recording_log.h"

namespace {

constexpr auto npos = std::string::npos;

std::vector<std::string> Rows(const ScreenMemory& s) {
  std::vector<std::string> rows;
  for (int r = 1; r <= 24; ++r) rows.push_back(s.RowText(r));
  return rows;
}

// ---- Keys from the caller's line ----

TEST(GetKey, DecodesTheCallersByteStream) {
  struct Case {
    std::string bytes;
    std::vector<int> keys;
  } cases[] = {
      {"\x1b[A", {5}},
      {"\x1b[B\x1b[C\x1b[D", {24, 4, 19}},
      {"\x1b[2A", {5}},
      {"\x1b[Zq", {'q'}},  // unknown sequence dropped, GetKey waits on
      {"\x1b[2Zq", {'q'}},
      {"\x1bxy", {27, 'x', 'y'}},  // escape, then the byte after it
      // The byte kept after an escape is handed out as it is, not decoded.
      {"\x1b\x1b[A", {27, 27, '[', 'A'}},
      {"\x01q", {'q'}},  // Ctrl-A dropped
      {"\x0eq", {'q'}},  // Ctrl-N dropped
      {"\x1b\x0eq", {27, 'q'}},
      {std::string("\0q", 2), {'q'}},  // byte 0 ignored
      {"ab\r", {'a', 'b', 13}},
  };
  for (const Case& c : cases) {
    FakeCall f;
    f.line.Type(c.bytes);
    std::vector<int> got;
    for (size_t i = 0; i < c.keys.size(); ++i) got.push_back(GetKey(f.door));
    EXPECT_EQ(got, c.keys) << "stream of " << c.bytes.size() << " bytes";
    EXPECT_TRUE(f.line.input.empty());
    EXPECT_TRUE(f.line.sent.empty());  // nothing echoed
  }
}

TEST(GetKey, LoneEscapeComesAfterTheShortPause) {
  FakeCall f;
  f.line.Type("\x1b");
  EXPECT_EQ(GetKey(f.door), 27);
  EXPECT_EQ(f.waited(), 20);
}

// GetKey as it was when it paused 20 ms after every key it took: the
// reference for the keys the caller's byte streams must still give.
uint8_t GetKeyPausingAfterEveryKey(Door& d) {
  for (;;) {
    uint8_t key = 0;
    if (d.in.PendingKey != 0) {
      key = d.in.PendingKey;
      d.in.PendingKey = 0;
      if (key == 14) key = 1;
    } else {
      uint8_t k = WaitKey(d);
      if (k == 14) k = 1;
      d.clock.SleepMs(20);
      if (k == 27 && KeyWaiting(d)) {
        uint8_t second = WaitKey(d);
        if (second == '[') {
          uint8_t last = WaitKey(d);
          if (last >= '1' && last <= '9' && KeyWaiting(d)) last = WaitKey(d);
          key = last == 'A' ? 5 : last == 'B' ? 24 : last == 'C' ? 4 : last == 'D' ? 19 : 0;
        } else {
          key = 27;
          d.in.PendingKey = second;
        }
      } else {
        key = k;
      }
    }
    if (key != 0 && key != 1) return key;
  }
}

// The keys of a byte stream whose first `split` bytes arrive at once and
// the rest `gap_ms` later, followed 200 ms after that by a '.' that ends it.
std::vector<int> KeysOfSplitStream(const std::string& bytes, size_t split, int gap_ms,
                                   uint8_t (*get_key)(Door&)) {
  FakeCall f;
  f.line.Type(bytes.substr(0, split));
  const std::string rest = bytes.substr(split);
  f.clock.After(gap_ms, [&f, rest] { f.line.Type(rest); });
  f.clock.After(gap_ms + 200, [&f] { f.line.Type("."); });
  std::vector<int> keys;
  for (int k = 0; k != '.' && keys.size() < 10;) keys.push_back(k = get_key(f.door));
  return keys;
}

TEST(GetKey, SplitSequencesGiveTheKeysTheyGaveWithAPauseAfterEveryKey) {
  // Cursor keys, digit forms, an unknown sequence, a lone escape, escape
  // then a letter, escape then escape; split after every byte, the rest
  // arriving 0 to 25 ms later.
  const std::string streams[] = {"\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D", "\x1b[2A",
                                 "\x1b[5~", "\x1b[Z", "\x1b", "\x1bx", "\x1b\x1b[A"};
  for (const std::string& bytes : streams) {
    for (size_t split = 1; split <= bytes.size(); ++split) {
      for (int gap = 0; gap <= 25; ++gap) {
        EXPECT_EQ(KeysOfSplitStream(bytes, split, gap, GetKey),
                  KeysOfSplitStream(bytes, split, gap, GetKeyPausingAfterEveryKey))
            << "stream of " << bytes.size() << " bytes split after " << split << ", gap " << gap;
      }
    }
  }
  // A few of them spelled out.
  struct Case {
    std::string bytes;
    size_t split;
    int gap;
    std::vector<int> keys;
  } cases[] = {
      {"\x1b[A", 1, 20, {5, '.'}},                  // the bracket just in time
      {"\x1b[A", 1, 21, {27, '[', 'A', '.'}},       // too late: a lone escape
      {"\x1b[A", 2, 25, {5, '.'}},                  // after the bracket it waits
      {"\x1b[2A", 3, 20, {5, '.'}},                 // the digit's key within 20 ms
      {"\x1b[2A", 3, 21, {'A', '.'}},               // too late: the digit form is dropped
      {"\x1bx", 1, 5, {27, 'x', '.'}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KeysOfSplitStream(c.bytes, c.split, c.gap, GetKey), c.keys)
        << c.bytes.size() << " bytes, split " << c.split << ", gap " << c.gap;
}

TEST(GetKey, PausesOnlyAfterAnEscapeAndOnlyUntilTheNextByte) {
  {
    FakeCall f;  // an ordinary key costs no time at all
    f.line.Type("abc");
    for (char c : std::string("abc")) EXPECT_EQ(GetKey(f.door), c);
    EXPECT_EQ(f.waited(), 0);
  }
  {
    FakeCall f;  // a lone escape: the 20 ms, exactly
    f.line.Type("\x1b");
    EXPECT_EQ(GetKey(f.door), 27);
    EXPECT_EQ(f.waited(), 20);
  }
  {
    FakeCall f;  // the bracket after 3 ms ends the pause there
    f.line.Type("\x1b");
    f.clock.After(3, [&f] { f.line.Type("[D"); });
    EXPECT_EQ(GetKey(f.door), 19);
    EXPECT_EQ(f.waited(), 3);
  }
}

TEST(GetKey, SequenceCutOffAfterBracketWaitsForItsNextByte) {
  FakeCall f;
  f.line.Type("\x1b[");
  const int64_t arrive = f.clock.ms_of_day() + 5000;
  f.keyboard.on_poll = [&] {
    if (f.line.input.empty() && f.clock.ms_of_day() >= arrive && f.line.sent.empty()) {
      f.line.Type("C");
      f.keyboard.on_poll = nullptr;
    }
  };
  EXPECT_EQ(GetKey(f.door), 4);
  EXPECT_GE(f.clock.ms_of_day(), arrive);
}

TEST(WaitKey, ReturnsWhatGetKeyDrops) {
  FakeCall f;
  f.line.Type(std::string("\x01\x0e\0q", 4));
  EXPECT_EQ(WaitKey(f.door), 1);
  EXPECT_TRUE(f.door.in.KeyFromCaller);
  EXPECT_EQ(WaitKey(f.door), 14);
  EXPECT_EQ(WaitKey(f.door), 'q');  // the 0 byte was skipped
}

TEST(WaitKey, BlocksUntilTheStatusLinesNextSecondOrWithoutALimit) {
  {
    // Status line on: one wait per second, each to just after the clock's
    // next second, and the status line shows every second.
    FakeCall f;
    f.clock.Set(12, 0, 0, 37);  // 12:00:00.37
    f.door.status.CallStart = TimeOfDay{12, 0, 0, 0};
    f.clock.After(10 * 1000, [&f] { f.line.Type("k"); });
    EXPECT_EQ(WaitKey(f.door), 'k');
    EXPECT_LE(f.clock.waits(), 12);
    EXPECT_EQ(f.clock.waited_ms(), 10 * 1000);
    EXPECT_EQ(f.screen.RowText(25).substr(69, 5), "59:50");
  }
  {
    FakeCall f;
    f.clock.Set(12, 0, 0, 37);
    f.clock.After(1, [&f] { f.line.Type("k"); });
    EXPECT_EQ(WaitKey(f.door), 'k');
    EXPECT_EQ(f.clock.waits(), 1);
    EXPECT_EQ(f.clock.last_wait_limit_ms(), 632);  // 0.63 s to the next second, and a 2 ms margin
  }
  {
    // Status line off: nothing is due, so the wait has no time limit.
    FakeCall f;
    f.door.call.StatusLine = false;
    f.clock.After(90 * 1000, [&f] { f.line.Type("k"); });
    EXPECT_EQ(WaitKey(f.door), 'k');
    EXPECT_EQ(f.clock.last_wait_limit_ms(), -1);
    EXPECT_EQ(f.clock.waits(), 1);  // one blocking call for the whole minute and a half
  }
}

// ---- Local keys ----

// Ignored bytes are read one after another without a wait between them: a
// run of them (there already) is no time at a prompt.
TEST(WaitKey, ARunOfZeroBytesCostsNoWait) {
  FakeCall f;
  f.line.Type(std::string(300, '\0') + "q");
  EXPECT_EQ(WaitKey(f.door), 'q');
  EXPECT_EQ(f.waited(), 0);
}

TEST(WaitKey, TranslatesLocalExtendedKeys) {
  struct Case {
    uint8_t scan;
    int key;
  } cases[] = {{72, 5}, {80, 24}, {77, 4}, {75, 19}, {82, 20}, {59, 59}, {45, 45}, {68, 68}};
  for (const Case& c : cases) {
    FakeCall f;
    f.keyboard.TypeExtended(c.scan);
    EXPECT_EQ(WaitKey(f.door), c.key) << "scan " << int(c.scan);
    EXPECT_FALSE(f.door.in.KeyFromCaller);
    EXPECT_EQ(f.keyboard.pending(), 0u);
  }
  FakeCall f;
  f.keyboard.Type("\x1b");
  EXPECT_EQ(WaitKey(f.door), 27);
}

TEST(WaitKey, ALocalKeyAnswersThePassAndTheCallersByteComesNext) {
  FakeCall f;
  f.line.Type("a");
  f.keyboard.Type("b");
  EXPECT_EQ(WaitKey(f.door), 'b');
  EXPECT_FALSE(f.door.in.KeyFromCaller);
  EXPECT_TRUE(KeyWaiting(f.door));  // the caller's byte, kept
  EXPECT_EQ(WaitKey(f.door), 'a');
  EXPECT_TRUE(f.door.in.KeyFromCaller);
  EXPECT_FALSE(KeyWaiting(f.door));
}

// A sysop's keys that never stop (a console pasting or flooding): every
// caller key still comes, in order, and so does every local key.
TEST(WaitKey, LocalKeysWithoutPauseNeverPushTheCallersKeysOut) {
  FakeCall f;
  f.line.Type("hello\x1b[A");
  f.keyboard.on_poll = [&] {
    if (f.keyboard.pending() == 0) f.keyboard.Type("z");
  };
  std::string callers, locals;
  while (callers.size() < 6) {
    const uint8_t k = GetKey(f.door);
    (f.door.in.KeyFromCaller ? callers : locals).push_back(static_cast<char>(k));
  }
  EXPECT_EQ(callers, "hello\x05");  // the cursor sequence whole, not 27 [ A
  EXPECT_EQ(locals, std::string(locals.size(), 'z'));
  EXPECT_GE(locals.size(), 5u);
}

TEST(WaitKey, DelIsBackspaceFromEitherSide) {
  FakeCall f;
  f.line.Type("\x7f");
  EXPECT_EQ(GetKey(f.door), 8);
  f.keyboard.Type("\x7f");
  EXPECT_EQ(GetKey(f.door), 8);
  // A scan code is no DEL.
  f.keyboard.TypeExtended(127);
  EXPECT_EQ(WaitKey(f.door), 127);
}

TEST(WaitKey, LocalCallReadsNoLineAndTestsNoCarrier) {
  FakeCall f;
  f.door.call.LocalMode = true;
  f.line.carrier = false;
  f.line.Type("a");
  f.keyboard.Type("b");
  EXPECT_EQ(WaitKey(f.door), 'b');
  EXPECT_EQ(f.line.input.size(), 1u);
  EXPECT_FALSE(KeyWaiting(f.door));
}

TEST(RunHotKey, OnlyLetterScanCodesWithAHandlerRun) {
  FakeCall f;
  int runs = 0;
  f.door.in.HotKeyTable['Q' - 'A'].handler = [&](Door&) { ++runs; };
  f.door.in.HotKeyTable['M' - 'A'].handler = [&](Door&) { ++runs; };
  struct Case {
    uint8_t key;
    uint8_t after;
  } cases[] = {{16, 0}, {50, 0}, {27, 27}, {5, 5}, {51, 51}, {26, 26}, {17, 17}, {72, 72}};
  for (const Case& c : cases) {
    uint8_t k = c.key;
    RunHotKey(f.door, k);
    EXPECT_EQ(k, c.after) << "key " << int(c.key);
  }
  EXPECT_EQ(runs, 2);
}

TEST(InstallHotKeys, SetsExactlyTheFourSysopKeys) {
  FakeCall f;
  f.door.in.HotKeyTable[0].name = "stale";
  InstallHotKeys(f.door);
  std::string letters;
  for (int i = 0; i < 26; ++i) {
    const HotKeyEntry& e = f.door.in.HotKeyTable[i];
    if (e.handler || !e.name.empty()) letters.push_back(static_cast<char>('A' + i));
  }
  EXPECT_EQ(letters, "CHIT");
  EXPECT_EQ(f.door.in.HotKeyTable['C' - 'A'].name, "Forced Chat");
  EXPECT_EQ(f.door.in.HotKeyTable['H' - 'A'].name, "Help");
  EXPECT_EQ(f.door.in.HotKeyTable['I' - 'A'].name, "System Info");
  EXPECT_EQ(f.door.in.HotKeyTable['T' - 'A'].name, "Twit");
}

TEST(HotKeys, TwitEndsThroughTheExitProcedure) {
  FakeCall f;
  f.keyboard.TypeExtended(20);  // ALT-T
  EXPECT_TRUE(f.Ends([&] { WaitKey(f.door); }));
  EXPECT_EQ(f.exit_runs, 1);
  EXPECT_EQ(EndText(f.door.end), "sysop (ALT-T)");  // the log's end line, said once
}

// ---- The chat ----

TEST(SysopChat, AltCChatsAndReturnsNothingToTheWaitingScene) {
  FakeCall f;
  f.screen.Write("scene text");
  const std::vector<std::string> before = Rows(f.screen);
  const int column = f.screen.WhereX();
  f.keyboard.TypeExtended(46);  // ALT-C
  // Once the chat has begun, the caller types, ends it with Esc, answers the
  // pause prompt, and then gives the scene its key.
  f.keyboard.on_poll = [&] {
    if (f.keyboard.pending() == 0 && f.line.sent.find("(Esc to exit chat)") != npos) {
      f.line.Type("hi\x1b k");
      f.keyboard.on_poll = nullptr;
    }
  };
  EXPECT_EQ(WaitKey(f.door), 'k');
  EXPECT_TRUE(f.door.in.ChatHeld);
  const std::string& s = f.line.sent;
  EXPECT_NE(s.find("  You Are In The Presence Of A Higher Being.  (Esc to exit chat)\r\n\r\n"),
            npos);
  EXPECT_NE(s.find("  hi"), npos);
  EXPECT_NE(s.find("  The Light Leaves You As Quickly As It Came.\r\n"), npos);
  EXPECT_NE(s.find("<More>"), npos);
  EXPECT_EQ(s.find("\x1b[2J"), npos);  // the caller's screen keeps the chat
  // The local screen shows again what it showed before.
  EXPECT_EQ(Rows(f.screen), before);
  EXPECT_EQ(f.screen.WhereX(), column);
}

// What the caller is sent after the chat's pause is answered: the line
// being answered when ALT-C came, in its colours, the cursor where it stood;
// the local screen as it was, and the prompt's colour in effect again.
TEST(SysopChat, AtItsEndTheCallerIsShownTheLineBeingAnsweredAgain) {
  struct Case {
    const char* label;
    uint8_t graphics;
    bool local_colour;
    std::function<void(Door&)> prompt;
    std::string resent;
  } cases[] = {
      {"a prompt and the caller's answer so far", 2, true,
       [](Door& d) {
         DoorWriteLine(d, "the bar");
         SetColour(d, 2);
         DoorWrite(d, "  What will you name him: ");
         SetColour(d, 10);
         DoorWrite(d, "Bo");
       },
       "\x1b[32m  What will you name him: \x1b[1;32mBo"},
      {"text right of the cursor, gone back over", 2, true,
       [](Door& d) {
         DoorWrite(d, "ab <MORE>");
         d.screen.GotoXY(3, 1);
       },
       "ab <MORE>\b\b\b\b\b\b\b"},
      {"plain text: no colours sent", 1, true,
       [](Door& d) {
         SetColour(d, 2);
         DoorWrite(d, "Shall you [Y]: ");
       },
       "Shall you [Y]: "},
      {"a monochrome local screen: its attributes say nothing", 2, false,
       [](Door& d) {
         SetColour(d, 2);
         DoorWrite(d, "Pick: ");
       },
       "Pick: \x1b[32m"},
      {"an empty line sends nothing", 2, true, [](Door& d) { DoorWriteLine(d, "above"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeCall f;
    f.door.call.GraphicsMode = c.graphics;
    f.door.call.LocalColour = c.local_colour;
    c.prompt(f.door);
    const std::vector<std::string> before = Rows(f.screen);
    const int column = f.screen.WhereX();
    const uint8_t colour = f.door.out.CurrentColour;
    f.line.Type("hi\x1b");
    f.keyboard.on_poll = [&] {
      if (f.line.input.empty() && f.line.sent.find("<More>") != npos) {
        f.line.Type(" ");
        f.keyboard.on_poll = nullptr;
      }
    };
    SysopChat(f.door);
    const std::string erased = std::string(6, '\b') + std::string(6, ' ') + std::string(6, '\b');
    const size_t pause = f.line.sent.rfind("<More>" + erased);
    ASSERT_NE(pause, npos);
    std::string after = f.line.sent.substr(pause + 6 + erased.size());
    // The pause prompt's own colour going back to the chat's closing 7.
    if (c.graphics >= 2) {
      ASSERT_EQ(after.substr(0, 4), "\x1b[0m");
      after.erase(0, 4);
    }
    EXPECT_EQ(after, c.resent);
    EXPECT_EQ(Rows(f.screen), before);
    EXPECT_EQ(f.screen.WhereX(), column);
    EXPECT_EQ(f.door.out.CurrentColour, colour);
  }
}

// The log tells a chat's start and end, and who ended it.
TEST(SysopChat, TheLogTellsItsStartAndWhoEndedIt) {
  struct Case {
    const char* label;
    std::function<void(FakeCall&)> end;
    std::string ended;
  } cases[] = {
      {"the caller's Esc", [](FakeCall& f) { f.line.Type("\x1b"); }, "chat: ended by the caller"},
      {"the sysop's Esc", [](FakeCall& f) { f.keyboard.Type("\x1b"); }, "chat: ended by the sysop"},
      {"the sysop's console went", [](FakeCall& f) { f.keyboard.present = false; },
       "chat: ended: the sysop has gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeCall f;
    RecordingLog log;
    f.door.log = &log;
    c.end(f);
    f.keyboard.on_poll = [&] {
      if (f.line.sent.find("<More>") != npos) {
        f.line.Type(" ");
        f.keyboard.on_poll = nullptr;
      }
    };
    SysopChat(f.door);
    EXPECT_EQ(log.Events(), (std::vector<std::string>{"chat: started by the sysop", c.ended}));
  }
}

// Runs a chat of the caller's typed bytes, then Esc and the pause key; rows
// holds the local screen as it was when the Esc arrived.
struct ChatRun {
  FakeCall f;
  std::vector<std::string> rows;
  void Run(const std::string& typed) {
    f.line.Type(typed + "\x1b ");
    f.keyboard.on_poll = [this] {
      if (rows.empty() && f.line.input.size() == 1) rows = Rows(f.screen);
    };
    SysopChat(f.door);
  }
  int RowStarting(const std::string& text) const {
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].compare(0, text.size(), text) == 0) return static_cast<int>(i);
    return -1;
  }
};

TEST(SysopChat, WordTypedPastColumn75MovesWholeToTheNextLine) {
  ChatRun r;
  // The chat text starts at column 3: 70 letters fill columns 3..72, the
  // blank is column 73, and "bcdef" crosses column 75.
  r.Run(std::string(70, 'a') + " bcdef");
  const int row = r.RowStarting("  " + std::string(70, 'a'));
  ASSERT_GE(row, 0);
  EXPECT_EQ(r.rows[row], "  " + std::string(70, 'a') + std::string(8, ' '));
  EXPECT_EQ(r.rows[row + 1].substr(0, 6), "bcdef ");
  // The caller sees the same: "bc" erased, a new line, the word again.
  EXPECT_NE(r.f.line.sent.find(std::string(70, 'a') + " bc\b \b\b \b\r\nbcdef"), npos);
}

TEST(SysopChat, LineWithoutBlanksBreaksAtColumn76) {
  ChatRun r;
  r.Run(std::string(80, 'x'));
  const int row = r.RowStarting("  " + std::string(73, 'x'));
  ASSERT_GE(row, 0);
  EXPECT_EQ(r.rows[row].substr(75), "     ");
  EXPECT_EQ(r.rows[row + 1].substr(0, 8), "xxxxxxx ");
  EXPECT_NE(r.f.line.sent.find(std::string(73, 'x') + "\r\n" + std::string(7, 'x')), npos);
}

TEST(SysopChat, AWordLongerThanALineIsMovedOnceThenBreaksAtTheEdge) {
  ChatRun r;
  r.Run("hello " + std::string(90, 'x'));
  const int row = r.RowStarting("  hello");
  ASSERT_GE(row, 0);
  EXPECT_EQ(r.rows[row], "  hello" + std::string(73, ' '));
  // Moved once to the next line, broken at the edge there, the rest below.
  EXPECT_EQ(r.rows[row + 1], std::string(75, 'x') + std::string(5, ' '));
  EXPECT_EQ(r.rows[row + 2].substr(0, 16), std::string(15, 'x') + " ");
  // The caller got the word moved once and one break at the edge, not the
  // word drawn again at every key (which took some 2000 bytes).
  size_t new_lines = 0;
  for (size_t at = 0; (at = r.f.line.sent.find("\r\nxxxx", at)) != npos; ++at) ++new_lines;
  EXPECT_EQ(new_lines, 2u);
  EXPECT_LT(r.f.line.sent.size(), 800u);
}

TEST(SysopChat, BackspaceAndDelEchoAndErase) {
  for (const char* erase : {"\b", "\x7f"}) {
    ChatRun r;
    r.Run(std::string("ab") + erase + "c");
    EXPECT_NE(r.f.line.sent.find("ab\b \bc"), npos);
    EXPECT_EQ(r.f.line.sent.find('\x7f'), npos);
    EXPECT_GE(r.RowStarting("  ac "), 0);
  }
}

TEST(SysopChat, EscFromTheSysopEndsItAndSysopKeysShowInGreen) {
  FakeCall f;
  f.line.Type("q");
  int step = 0;
  f.keyboard.on_poll = [&] {
    const std::string& s = f.line.sent;
    if (step == 0 && !s.empty() && s.back() == 'q') {
      f.keyboard.Type("z\x1b");
      step = 1;
    } else if (step == 1 && s.find("<More>") != npos) {
      f.keyboard.Type(" ");
      step = 2;
    }
  };
  SysopChat(f.door);
  EXPECT_EQ(step, 2);
  const std::string& s = f.line.sent;
  const size_t q = s.rfind('q');
  const size_t z = s.find('z', q);
  ASSERT_NE(z, npos);
  EXPECT_NE(s.substr(q, z - q).find("32m"), npos);  // colour 2 for the sysop
  EXPECT_NE(s.find("The Light Leaves You", z), npos);
}

TEST(SysopChat, ASysopWhoGoesEndsItAsEscWouldAndTheCallerAnswersThePause) {
  FakeCall f;
  int step = 0;
  f.keyboard.on_poll = [&] {
    const std::string& s = f.line.sent;
    if (step == 0 && s.find("Higher Being") != npos) {
      f.line.Type("hi");
      step = 1;
    } else if (step == 1 && s.size() >= 2 && s.substr(s.size() - 2) == "hi") {
      f.keyboard.present = false;  // the console detached
      step = 2;
    } else if (step == 2 && s.find("<More>") != npos) {
      f.line.Type(" ");
      step = 3;
    }
  };
  SysopChat(f.door);
  EXPECT_EQ(step, 3);
  const std::string& s = f.line.sent;
  EXPECT_NE(s.find("The Light Leaves You", s.find("hi")), npos);
  EXPECT_FALSE(f.door.in.ChatOpen);
}

TEST(SysopChat, AnAbsentSysopTurnsNoLaterWaitIntoAnEscape) {
  FakeCall f;
  f.keyboard.present = false;
  f.line.Type("x");
  EXPECT_EQ(GetKey(f.door), 'x');  // no chat open: the wait is the caller's
}

// ---- Help box and pause prompt ----

TEST(HotKeyHelp, ClosesWhenTheSysopGoes) {
  FakeCall f;
  f.screen.Write("before");
  f.keyboard.on_poll = [&] {
    if (f.screen.RowText(20).rfind("- Any key", 0) == 0) f.keyboard.present = false;
  };
  HotKeyHelp(f.door);
  EXPECT_EQ(f.screen.RowText(1).substr(0, 7), "before ");
}

TEST(HotKeyHelp, ListsExactlyTheFourHotKeysOnTheLocalScreenOnly) {
  FakeCall f;
  f.screen.Write("before");
  std::vector<std::string> rows;
  int name_colour = 0, letter_colour = 0;
  f.keyboard.on_poll = [&] {
    if (rows.empty() && f.screen.RowText(20).rfind("- Any key", 0) == 0) {
      rows = Rows(f.screen);
      letter_colour = f.screen.At(1, 7).attr & 0x0F;
      name_colour = f.screen.At(9, 7).attr & 0x0F;
      f.keyboard.TypeExtended(59);  // taken whole
    }
  };
  HotKeyHelp(f.door);
  ASSERT_EQ(rows.size(), 24u);
  EXPECT_EQ(rows[2].substr(0, 33), "\xda" + std::string(30, '\xc4') + "\xbf ");
  EXPECT_EQ(rows[3].substr(0, 33), "\xb3 Duskmarch 1.00  Hot-Key Help \xb3 ");
  EXPECT_EQ(rows[4].substr(0, 33), "\xc0" + std::string(30, '\xc4') + "\xd9 ");
  EXPECT_EQ(rows[5], std::string(80, ' '));
  EXPECT_EQ(rows[6].substr(0, 20), "ALT-C:  Forced Chat ");
  EXPECT_EQ(rows[7].substr(0, 13), "ALT-H:  Help ");
  EXPECT_EQ(rows[8].substr(0, 20), "ALT-I:  System Info ");
  EXPECT_EQ(rows[9].substr(0, 13), "ALT-T:  Twit ");
  for (int r = 10; r < 19; ++r) EXPECT_EQ(rows[r], std::string(80, ' ')) << r;
  EXPECT_EQ(rows[19].substr(0, 24), "- Any key to continue - ");
  EXPECT_EQ(letter_colour, 11);
  EXPECT_EQ(name_colour, 7);
  EXPECT_TRUE(f.line.sent.empty());
  EXPECT_EQ(f.keyboard.pending(), 0u);
  EXPECT_EQ(f.screen.RowText(1).substr(0, 7), "before ");  // restored
}

TEST(PausePrompt, ErasesWithSevenOrSixOfEach) {
  struct Case {
    uint8_t mode;
    std::string prompt;
  } cases[] = {{5, "<CLICK>"}, {2, "<More>"}, {1, "<More>"}};
  for (const Case& c : cases) {
    FakeCall f;
    f.door.call.GraphicsMode = c.mode;
    f.line.Type("z");
    PausePrompt(f.door);
    const size_t n = c.prompt.size();
    const std::string erase = std::string(n, '\b') + std::string(n, ' ') + std::string(n, '\b');
    EXPECT_NE(f.line.sent.find(c.prompt + erase), npos) << int(c.mode);
    EXPECT_EQ(f.line.sent.find("\b", f.line.sent.find(c.prompt) + 4 * n), npos);
    EXPECT_EQ(f.door.out.CurrentColour, 7);
    EXPECT_EQ(f.screen.RowText(1).substr(0, n), std::string(n, ' '));
    EXPECT_EQ(f.screen.WhereX(), 1);
  }
}

}  // namespace
