/*
 * Runs the hand-off reader, the information screen and the drop file names against test doors. The
 * reader tests put INFO files in a temporary directory and make it the current one, because
 * LoadCallRecord opens its file by bare name; they then check the door's record, or the screen
 * text when the program ended. The screen tests can't look after ShowBbsInfo returns, since it has
 * restored the screen by then, so a keyboard double copies the screen at its first poll. One test
 * runs ReadNodeConfig before LoadCallRecord to check which source of a setting wins.
 */
#include "config/handoff.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "config/node_config.h"
#include "door/test_door.h"
#include "door/file_services.h"
#include "platform/program_end.h"
#include "tools/hostfix/host_fixture.h"

namespace {

using hostfix::ScopedCwd;
using hostfix::TempDir;

// FileExists comes from the file layer; until it finds files, the reader
// can only report a missing hand-off file.
bool FileLayerFindsFiles() {
  TempDir dir;
  hostfix::WriteLines(dir.File("PROBE.TXT"), {"x"});
  ScopedCwd cwd(dir.path());
  TestDoor t;
  return FileExists(t.door, "PROBE.TXT");
}

// GTEST_SKIP returns from the function it stands in, so this must be used in the test body itself;
// inside a helper the test would carry on.
#define REQUIRE_FILE_LAYER() \
  if (!FileLayerFindsFiles()) GTEST_SKIP() << "the file layer does not find files yet"

// Writes INFO.<node> with these lines (CR LF ended) and runs LoadCallRecord.
// Returns false when the program ended.
bool Load(TestDoor& t, const std::vector<std::string>& lines, int node = 1, bool write = true) {
  // Declared before the ScopedCwd so that it is destroyed after it, as locals go in reverse order.
  TempDir dir;
  if (write) hostfix::WriteLines(dir.File("INFO." + std::to_string(node)), lines);
  ScopedCwd cwd(dir.path());
  // LoadCallRecord builds the file name from this field, so it must match the node in the name
  // written above.
  t.door.call.NodeNumber = static_cast<int16_t>(node);
  // A refused file shows up here as a ProgramEnd exception. The door belongs to the caller, so its
  // screen and record can still be examined after a false return.
  try {
    LoadCallRecord(t.door);
  } catch (const ProgramEnd&) {
    return false;
  }
  return true;
}

std::vector<std::string> Standard() {
  return {"3",     "3", "RIP NO", "FAIRY NO", "45", "unused", "Jane",
          "Smith", "0", "38400",  "0",        "",   "",       ""};
}

TEST(LoadCallRecord, ReadsTheElevenLines) {
  REQUIRE_FILE_LAYER();
  TestDoor t;
  t.door.call.BaudRate = 7;
  t.door.handoff.DataDir = "old/";
  ASSERT_TRUE(Load(
      t, {"3", "2", "RIP YES", "FAIRY YES", "45", "x", "Jane", "Smith", "2", "57600", "19200"}));
  const CallRecord& c = t.door.call;
  EXPECT_EQ(t.door.handoff.PlayerIndex, 3);
  EXPECT_EQ(c.GraphicsMode, 2);
  EXPECT_TRUE(t.door.handoff.RipMode);
  EXPECT_EQ(c.TimeLeft, 45);
  EXPECT_EQ(c.FirstName, "Jane");
  EXPECT_EQ(c.LastName, "Smith");
  EXPECT_EQ(c.ComPort, 2);
  EXPECT_FALSE(c.LocalMode);
  EXPECT_EQ(c.BaudRate, 57600);
  EXPECT_EQ(c.LockedBaud, 19200);
  EXPECT_EQ(t.door.handoff.DataDir, "");
}

TEST(LoadCallRecord, LineCases) {
  REQUIRE_FILE_LAYER();
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::function<void(const TestDoor&)> check;
  };
  // Takes the 1-based line number of the file and changes a fresh copy, so the cases don't affect
  // one another.
  auto line = [](int n, std::string text) {
    std::vector<std::string> l = Standard();
    l[n - 1] = std::move(text);
    return l;
  };
  const std::vector<std::string> all = Standard();
  const std::vector<std::string> nine(all.begin(), all.begin() + 9);
  // Numbers narrowed to 8 bits wrap: com port 258 is 256 + 2 and gives 2, graphics 261 is 256 + 5
  // and gives 5. For "17 minutes left" the number read stops after 17 and the rest of the line is
  // dropped.
  const Case cases[] = {
      {"rip yes is not RIP YES", line(3, "rip yes"),
       [](const TestDoor& t) { EXPECT_FALSE(t.door.handoff.RipMode); }},
      {"RIP YES with a blank", line(3, "RIP YES "),
       [](const TestDoor& t) { EXPECT_FALSE(t.door.handoff.RipMode); }},
      {"com port 0 is a local call", line(9, "0"),
       [](const TestDoor& t) {
         EXPECT_TRUE(t.door.call.LocalMode);
         EXPECT_EQ(t.door.call.ComPort, 0);
       }},
      {"com port 2 replaces COMPORT and /C", line(9, "2"),
       [](const TestDoor& t) {
         EXPECT_FALSE(t.door.call.LocalMode);
         EXPECT_EQ(t.door.call.ComPort, 2);
       }},
      {"com port keeps its low 8 bits", line(9, "258"),
       [](const TestDoor& t) { EXPECT_EQ(t.door.call.ComPort, 2); }},
      {"nine lines", nine,
       [](const TestDoor& t) {
         EXPECT_EQ(t.door.call.BaudRate, 0);
         EXPECT_EQ(t.door.call.LockedBaud, 0);
       }},
      {"only the player number",
       {"4"},
       [](const TestDoor& t) {
         EXPECT_EQ(t.door.handoff.PlayerIndex, 4);
         EXPECT_EQ(t.door.call.FirstName, "");
         // The missing com port line reads as 0, and that makes the call local.
         EXPECT_TRUE(t.door.call.LocalMode);
       }},
      {"blanks around a number", line(5, "   17 minutes left"),
       [](const TestDoor& t) { EXPECT_EQ(t.door.call.TimeLeft, 17); }},
      {"negative index", line(1, "-1"),
       [](const TestDoor& t) { EXPECT_EQ(t.door.handoff.PlayerIndex, -1); }},
      {"a big baud rate", line(10, "115200"),
       [](const TestDoor& t) { EXPECT_EQ(t.door.call.BaudRate, 115200); }},
      {"graphics keeps its low 8 bits", line(2, "261"),
       [](const TestDoor& t) { EXPECT_EQ(t.door.call.GraphicsMode, 5); }},
      {"names are cut at 30", line(7, std::string(40, 'a')),
       [](const TestDoor& t) { EXPECT_EQ(t.door.call.FirstName, std::string(30, 'a')); }},
      {"a 10 MB name line", line(8, std::string(10 * 1024 * 1024, 'b')),
       [](const TestDoor& t) {
         // The reader keeps 255 characters of the line at most, then cuts the name to 30.
         EXPECT_EQ(t.door.call.LastName, std::string(30, 'b'));
         EXPECT_EQ(t.door.call.BaudRate, 38400);  // the lines after it still count
       }},
  };
  for (const Case& c : cases) {
    TestDoor t;
    t.door.call.ComPort = 3;      // as "/C3" left it
    t.door.call.LockedBaud = 99;  // as "LOCKBAUD" left it
    ASSERT_TRUE(Load(t, c.lines)) << c.what;
    // The check functions don't know which case they serve; the trace adds its name to their
    // failures.
    SCOPED_TRACE(c.what);
    c.check(t);
  }
}

TEST(LoadCallRecord, ANumberLineWithoutANumberEndsTheProgram) {
  REQUIRE_FILE_LAYER();
  for (int n : {1, 2, 5, 9, 10, 11}) {
    std::vector<std::string> lines = Standard();
    lines[n - 1] = "abc";
    TestDoor t;
    EXPECT_FALSE(Load(t, lines)) << "line " << n;
    EXPECT_NE(t.ScreenText().find("ERROR: INFO.1"), std::string::npos) << t.ScreenText();
  }
  // Without the player's record number at all (an empty file, blanks only)
  // the caller would be taken for player 0.
  for (const std::vector<std::string>& lines :
       std::vector<std::vector<std::string>>{{}, {"", "   "}}) {
    TestDoor t;
    EXPECT_FALSE(Load(t, lines)) << lines.size() << " lines";
    EXPECT_NE(t.ScreenText().find("ERROR: INFO.1 cannot be read: line 1 holds no player number."),
              std::string::npos)
        << t.ScreenText();
  }
  // A record number beyond 16 bits would name another player's record.
  std::vector<std::string> lines = Standard();
  // Cast to 16 bits without the range check, 70000 would become 70000 - 65536 = 4464.
  lines[0] = "70000";
  TestDoor t;
  EXPECT_FALSE(Load(t, lines));
}

TEST(LoadCallRecord, MissingFileShowsTheNoticeAndEnds) {
  TestDoor t;
  // Nothing is written, so the open fails with file not found, the one error that brings the
  // notice instead of an ERROR line.
  EXPECT_FALSE(Load(t, {}, 7, false));
  std::vector<std::string> rows = t.Rows();
  // An empty line, the banner (three lines, an empty line, a fourth), an
  // empty line, the message, an empty line.
  ASSERT_GE(rows.size(), 9u);
  EXPECT_EQ(rows[0], "");
  EXPECT_NE(rows[1], "");
  EXPECT_NE(rows[2], "");
  EXPECT_NE(rows[3], "");
  EXPECT_EQ(rows[4], "");
  EXPECT_NE(rows[5], "");
  EXPECT_EQ(rows[6], "");
  EXPECT_EQ(rows[7], "  (CANNOT FIND INFO.7 FOR PLAYER!  YOU MUST RUN THIS FROM VARN!)");
  EXPECT_EQ(rows[8], "");
  EXPECT_NE(t.ScreenText().find("Quorvin"), std::string::npos);
}

// The whole settlement over a fixture host directory: the hand-off file
// replaces what "COMPORT", "LOCKBAUD", "/C" and "/B" said.
TEST(LoadCallRecord, HandOffValuesWinOverConfigAndCommandLine) {
  TempDir dir;
  hostfix::HostLayout layout;
  layout.node = 2;
  layout.node_lines = {"COMPORT 2", "LOCKBAUD 19200", "BBSTYPE QBBS", "STATFORE 14"};
  layout.com_port = 1;
  layout.baud = 57600;
  layout.locked_baud = 0;
  layout.player_index = 4;
  layout.first_name = "Ann";
  ASSERT_EQ(hostfix::WriteHostDir(dir.path(), layout), "");
  ScopedCwd cwd(dir.path());
  TestDoor t;
  t.door.args = {"2", "/C3", "/B38400"};
  // The command line is applied both before and after NODE2.DAT: the first pass supplies the node
  // number for the file name, the second lets /C3 beat COMPORT 2 and /B38400 beat LOCKBAUD 19200.
  ReadNodeConfig(t.door);
  EXPECT_EQ(t.door.call.ComPort, 3);
  EXPECT_EQ(t.door.call.LockedBaud, 38400);
  LoadCallRecord(t.door);
  const CallRecord& c = t.door.call;
  EXPECT_EQ(c.NodeNumber, 2);
  EXPECT_EQ(c.ComPort, 1);
  // A 0 in the file counts as a value too and replaces the 38400 from the command line.
  EXPECT_EQ(c.LockedBaud, 0);
  EXPECT_EQ(c.BaudRate, 57600);
  EXPECT_FALSE(c.LocalMode);
  // The hand-off file has no line for the BBS type or the status colour, so both stay as NODE2.DAT
  // set them; QBBS is code 3.
  EXPECT_EQ(c.BbsType, 3);
  EXPECT_EQ(c.StatusColour, 14);
  EXPECT_EQ(c.FirstName, "Ann");
  EXPECT_EQ(t.door.handoff.PlayerIndex, 4);
}

// --- The information screen -------------------------------------------------

// A keyboard that takes a picture of the screen when it is first asked for
// a key, then gives one.
class PictureKeyboard : public LocalKeyboard {
 public:
  explicit PictureKeyboard(const ScreenMemory& screen) : screen_(screen) {}
  // The picture is taken once, on the first poll, when the lines and the prompt are already drawn.
  // A key is reported until ReadKey has handed one out, which lets the prompt finish.
  bool KeyWaiting() override {
    if (!taken_) {
      // Screen rows count from 1 but the vector from 0, so row 6 is picture[5].
      for (int r = 1; r <= 25; ++r) {
        std::string t = screen_.RowText(r);
        while (!t.empty() && t.back() == ' ') t.pop_back();
        picture.push_back(t);
      }
      bytes = screen_.Bytes();
      taken_ = true;
    }
    return !given_;
  }
  uint8_t ReadKey() override {
    given_ = true;
    return 'x';
  }
  std::vector<std::string> picture;
  std::array<uint8_t, kScreenBytes> bytes{};
  // The text colour of a cell in the picture (1-based column and row).
  int Colour(int col, int row) const {
    // Each cell is two bytes, character then attribute, hence the times 2 and plus 1; the mask
    // keeps the foreground. With 80 columns, column 15 of row 6 is byte (5 * 80 + 14) * 2 + 1 =
    // 829.
    return bytes[((row - 1) * kScreenCols + (col - 1)) * 2 + 1] & 0x0F;
  }

 private:
  const ScreenMemory& screen_;
  bool taken_ = false;
  bool given_ = false;
};

// Members are initialised in the order declared, so the door, which is built from the other three,
// must stay last.
struct InfoDoor {
  ScreenMemory screen;
  FakeClock clock;
  PictureKeyboard keyboard{screen};
  Door door{screen, clock, keyboard};
};

TEST(ShowBbsInfo, ListsTheCallAndRestoresTheScreen) {
  InfoDoor t;
  t.screen.Write("underneath");
  t.screen.GotoXY(5, 7);
  t.screen.SetForeground(13);
  // A copy, not a reference: it has to keep the old contents while ShowBbsInfo draws over the
  // screen.
  const auto before = t.screen.Bytes();
  CallRecord& c = t.door.call;
  c.BaudRate = 38400;
  c.LocalMode = false;
  c.GraphicsMode = 3;
  c.TimeLeft = -5;
  c.ComPort = 2;
  c.FirstName = "JANE";
  c.LastName = "SMITH";
  c.NodeNumber = 1;
  c.LockedBaud = 19200;
  c.BbsType = 3;
  c.DropPath = "C:\\BBS\\";
  ShowBbsInfo(t.door);

  const std::string bar(29, '\xC4');
  const std::vector<std::string> want = {
      "",
      "\xDA" + bar + "\xBF",
      "\xB3 VARN V3.50  BBS Information \xB3",
      "\xC0" + bar + "\xD9",
      "",
      "     Baud rate: 38400",
      "         Local: FALSE",
      "      Graphics: 3",
      "     Time left: -5",
      "      Com Port: 2",
      "          User: JANE SMITH",
      "  Access level: 0",
      "   Node number: 1",
      "   Locked Baud: 19200",
      "",
      "  Software    : QBBS",
      "  Drop file   : DORINFO1.DEF",
      "  Drop Path   : C:\\BBS\\",
      "",
      "<MORE>",
  };
  ASSERT_GE(t.keyboard.picture.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(t.keyboard.picture[i], want[i]) << "row " << i + 1;
  // Labels in colour 2, the colons at column 15 in colour 15, values in 10.
  for (int row = 6; row <= 18; ++row) {
    // Row 15 is the empty line between the two groups of settings and has no colon.
    if (row == 15) continue;
    EXPECT_EQ(t.keyboard.picture[row - 1][14], ':') << "row " << row;
    EXPECT_EQ(t.keyboard.Colour(15, row), 15) << "row " << row;
  }
  EXPECT_EQ(t.keyboard.Colour(6, 6), 2);    // "Baud rate"
  EXPECT_EQ(t.keyboard.Colour(17, 6), 10);  // its value
  EXPECT_EQ(t.keyboard.Colour(16, 18),
            10);  // the blank after "Drop Path:" is in the value's colour
  EXPECT_EQ(t.screen.Bytes(), before);
  EXPECT_EQ(t.screen.WhereX(), 5);
  EXPECT_EQ(t.screen.WhereY(), 7);
  // The pause leaves its own colour behind, so this holds only because ShowBbsInfo sets the saved
  // attribute again after restoring the screen.
  EXPECT_EQ(t.screen.attribute() & 0x0F, 13);
}

TEST(ShowBbsInfo, DropFileNotLockedAndLocalDefaults) {
  struct Case {
    int bbs_type, node;
    int32_t locked;
    const char* software;
    const char* drop;
    const char* locked_text;
  } cases[] = {
      {3, 1, 0, "QBBS", "DORINFO1.DEF", "Not Locked"},
      {3, 10, 0, "QBBS", "DORINFO:.DEF", "Not Locked"},
      {7, 2, 0, "RBBS 16+", "DORINFO2.DEF", "Not Locked"},
      {1, 1, 0, "Local", "n/a", "Not Locked"},
      {11, 1, 57600, "DOORSYS", "DOOR.SYS", "57600"},
  };
  for (const Case& k : cases) {
    // A new door for each case, as the keyboard takes one picture and gives one key.
    InfoDoor t;
    t.door.call.BbsType = static_cast<uint8_t>(k.bbs_type);
    t.door.call.NodeNumber = static_cast<int16_t>(k.node);
    t.door.call.LockedBaud = k.locked;
    ShowBbsInfo(t.door);
    ASSERT_GE(t.keyboard.picture.size(), 18u);
    EXPECT_EQ(t.keyboard.picture[13], std::string("   Locked Baud: ") + k.locked_text);
    EXPECT_EQ(t.keyboard.picture[15], std::string("  Software    : ") + k.software);
    EXPECT_EQ(t.keyboard.picture[16], std::string("  Drop file   : ") + k.drop);
  }
}

TEST(DropFileFor, FillsInTheNodeCharacter) {
  EXPECT_EQ(DropFileFor(3, 0), "DORINFO0.DEF");
  EXPECT_EQ(DropFileFor(3, 9), "DORINFO9.DEF");
  // The node is added to character code 48, '0', so 10 gives 58, which is ':'. Only nodes 0 to 9
  // come out as digits.
  EXPECT_EQ(DropFileFor(3, 10), "DORINFO:.DEF");
  // This name has no lower-case 'x', so the node leaves it unchanged.
  EXPECT_EQ(DropFileFor(6, 4), "PCBOARD.SYS");
  // The table has 15 names, 0 to 14; 15 is the first type past its end and yields an empty name.
  EXPECT_EQ(DropFileFor(15, 1), "");
}

}  // namespace
