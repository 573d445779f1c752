/*
 * Checks how a node's command line and its NODE<n>.DAT settle the call record, the line options,
 * the local screen and the log. Many tests go through RunReadNodeConfig, which writes the file
 * into a temporary directory, reads it from there and turns a ProgramEnd exception into false;
 * ReadLogged does much the same with a recording log and hands the exception's contents back.
 * Expected records start as a default CallRecord, so a case states just the fields that change and
 * CallRecordDifferences names those that disagree. The current directory belongs to the whole
 * process, so these tests must not run on parallel threads of one process. The line-splitting and
 * number functions are called directly, without a file.
 */
#include "config/node_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "door/recording_log.h"
#include "door/test_door.h"
#include "platform/program_end.h"
#include "tools/hostfix/host_fixture.h"

namespace {

using hostfix::ScopedCwd;
using hostfix::TempDir;

// Every field of the record that differs, by name.
std::string CallRecordDifferences(const CallRecord& want, const CallRecord& got) {
  std::ostringstream out;
// #f turns the field's name into text for the message. The unary plus promotes small integers and
// bool to int, so a uint8_t of 65 prints as 65 and not as "A". It also means the macro takes
// number fields alone; the strings are compared by hand below.
#define QV_FIELD(f) \
  if (!(want.f == got.f)) out << #f << " wanted " << +want.f << " got " << +got.f << "; ";
  QV_FIELD(NodeNumber)
  QV_FIELD(LocalColour)
  QV_FIELD(TimeLeft)
  QV_FIELD(ComPort)
  QV_FIELD(BbsType)
  QV_FIELD(BaudRate)
  QV_FIELD(StatusColour)
  QV_FIELD(StatusLine)
  QV_FIELD(GraphicsMode)
  QV_FIELD(LocalMode)
  QV_FIELD(UseFossil)
  QV_FIELD(AccessLevel)
  QV_FIELD(LockedBaud)
  QV_FIELD(NoPortReset)
#undef QV_FIELD
  if (want.FirstName != got.FirstName) out << "FirstName '" << got.FirstName << "'; ";
  if (want.LastName != got.LastName) out << "LastName '" << got.LastName << "'; ";
  if (want.DropPath != got.DropPath)
    out << "DropPath wanted '" << want.DropPath << "' got '" << got.DropPath << "'; ";
  // The port arrays are used from 1 to 4, matching the keys PORT1 to PORT4, so slot 0 is not
  // compared.
  for (int n = 1; n <= 4; ++n) {
    // Addresses are shown in hexadecimal, as they are written in the node file. The stream keeps
    // that setting, so std::dec has to put it back before the interrupt number is printed.
    if (want.PortAddress[n] != got.PortAddress[n])
      out << "PortAddress[" << n << "] wanted " << std::hex << want.PortAddress[n] << " got "
          << got.PortAddress[n] << std::dec << "; ";
    if (want.PortIrq[n] != got.PortIrq[n])
      out << "PortIrq[" << n << "] wanted " << +want.PortIrq[n] << " got " << +got.PortIrq[n]
          << "; ";
    if (want.PortDevice[n] != got.PortDevice[n])
      out << "PortDevice[" << n << "] wanted '" << want.PortDevice[n] << "' got '"
          << got.PortDevice[n] << "'; ";
  }
  // An empty result means that no compared field differs, which is why the tests expect "". A
  // field newly added to CallRecord goes unnoticed until it gets a line here.
  return out.str();
}

// Writes `content` as `file_name` in a temporary directory and runs
// ReadNodeConfig there with `args`. Returns false when the program ended.
bool RunReadNodeConfig(TestDoor& t, const std::vector<std::string>& args,
                       const std::string& file_name, const std::string& content) {
  // Declared before the ScopedCwd so that it is destroyed after it: the process leaves the
  // directory before the directory goes away.
  TempDir dir;
  // An empty file name writes nothing, which is how a case asks for a missing node file. The
  // content is written as raw bytes, so the line ends reach the reader exactly as the case spells
  // them.
  if (!file_name.empty())
    hostfix::WriteBytes(dir.File(file_name), std::vector<uint8_t>(content.begin(), content.end()));
  ScopedCwd cwd(dir.path());
  // Set before the call because ReadNodeConfig takes the node number, and with it the file's name,
  // from these arguments.
  t.door.args = args;
  try {
    ReadNodeConfig(t.door);
  } catch (const ProgramEnd&) {
    // In the tests the end of the program arrives as a thrown ProgramEnd. Its kind and reason are
    // dropped here; a test that needs them uses ReadLogged or catches the exception itself.
    return false;
  }
  return true;
}

// One row of the table below: the input, and the change it should make to a default record. An
// expect function that does nothing says that the input leaves the record at its defaults.
struct ConfigCase {
  std::vector<std::string> args;
  std::string file_name;  // the file the test writes
  std::string content;
  std::function<void(CallRecord&)> expect;  // changes from the untouched record
};

// Each row compares the whole list of fields, so it also catches a key that changes something
// besides its own field.
TEST(ReadNodeConfig, CommandLineAndFileSettleTheCallRecord) {
  // Some rows rest on number rules. "/C258" gives port 2 and STATFORE 300 gives 44, because just
  // the low 8 bits stay (258 - 256 and 300 - 256). PORT addresses are hexadecimal without a
  // prefix, so "2F8" is 0x2F8 while "0x2F8" gives 0. "ABC" and "/" read as node 0 and so look for
  // NODE0.DAT. With "2" and "5" the later number wins. "/Cx" and "/B" read as 0 and still override
  // the file's COMPORT and LOCKBAUD.
  const ConfigCase cases[] = {
      {{}, "NODE1.DAT", "", [](CallRecord&) {}},
      // Without a node number the node stays 1.
      {{"/L"}, "NODE1.DAT", "BBSTYPE WWIV\r\n", [](CallRecord&) {}},
      {{"/l"}, "NODE1.DAT", "BBSTYPE WWIV\r\n", [](CallRecord&) {}},
      {{}, "NODE1.DAT", "BBSTYPE WWIV\r\n", [](CallRecord& c) { c.BbsType = 5; }},
      {{"3"},
       "NODE3.DAT",
       "MONO\r\n",
       [](CallRecord& c) { c.NodeNumber = 3, c.LocalColour = false; }},
      {{"2", "5"}, "NODE5.DAT", "", [](CallRecord& c) { c.NodeNumber = 5; }},
      {{"ABC"},
       "NODE0.DAT",
       "MONO\r\n",
       [](CallRecord& c) { c.NodeNumber = 0, c.LocalColour = false; }},
      {{"/"},
       "NODE0.DAT",
       "MONO\r\n",
       [](CallRecord& c) { c.NodeNumber = 0, c.LocalColour = false; }},
      {{"-2"},
       "NODE-2.DAT",
       "MONO\r\n",
       [](CallRecord& c) { c.NodeNumber = -2, c.LocalColour = false; }},
      // The second pass comes after the file: the command line wins.
      {{"/pc:\\bbs"},
       "NODE1.DAT",
       "BBSDROP d:\\drop\r\n",
       [](CallRecord& c) { c.DropPath = "C:\\BBS\\"; }},
      {{}, "NODE1.DAT", "BBSDROP d:\\drop\r\n", [](CallRecord& c) { c.DropPath = "D:\\DROP\\"; }},
      {{}, "NODE1.DAT", "BBSDROP d:\\drop\\\r\n", [](CallRecord& c) { c.DropPath = "D:\\DROP\\"; }},
      {{}, "NODE1.DAT", "BBSDROP\r\n", [](CallRecord& c) { c.DropPath = "\\"; }},
      {{"/P"}, "NODE1.DAT", "", [](CallRecord& c) { c.DropPath = "\\"; }},
      {{}, "NODE1.DAT", "bbstype pcboard15\r\n", [](CallRecord& c) { c.BbsType = 6; }},
      {{}, "NODE1.DAT", "BBSTYPE WC30\r\n", [](CallRecord& c) { c.BbsType = 11; }},
      {{},
       "NODE1.DAT",
       "BBSTYPE 2am-bbs\r\nBBSTYPE TRIBBS extra words\r\n",
       [](CallRecord& c) { c.BbsType = 14; }},
      // A tab belongs to the word: "COLOR\t;..." is no key.
      {{},
       "NODE1.DAT",
       "MONO\r\nCOLOR\t; back to colour\r\n",
       [](CallRecord& c) { c.LocalColour = false; }},
      {{}, "NODE1.DAT", "MONO\r\nCOLOR\r\n", [](CallRecord&) {}},
      // The three comment forms: only a semicolon in column 1 or 2 is one.
      {{}, "NODE1.DAT", ";MONO\r\n ;MONO\r\n  ;MONO\r\n   \r\n\r\n", [](CallRecord&) {}},
      {{}, "NODE1.DAT", "  MONO  \r\n", [](CallRecord& c) { c.LocalColour = false; }},
      {{},
       "NODE1.DAT",
       "PORT2 2F8\r\n",
       [](CallRecord& c) { c.PortAddress[2] = 0x2F8, c.PortIrq[2] = 0; }},
      {{},
       "NODE1.DAT",
       "PORT2 0x2F8 3\r\n",
       [](CallRecord& c) { c.PortAddress[2] = 0, c.PortIrq[2] = 3; }},
      {{},
       "NODE1.DAT",
       "port4 2e0 5\r\n",
       [](CallRecord& c) { c.PortAddress[4] = 0x2E0, c.PortIrq[4] = 5; }},
      {{}, "NODE1.DAT", "PORT5 2E0 5\r\nPORT0 2E0 5\r\n", [](CallRecord&) {}},
      // A device path keeps its case; the address and interrupt stay.
      {{},
       "NODE1.DAT",
       "PORT1 /dev/ttyUSB0 7\r\n",
       [](CallRecord& c) { c.PortDevice[1] = "/dev/ttyUSB0"; }},
      {{},
       "NODE1.DAT",
       "PORT1 /dev/ttyUSB0\r\nPORT1 3E0 2\r\n",
       [](CallRecord& c) { c.PortAddress[1] = 0x3E0, c.PortIrq[1] = 2; }},
      {{}, "NODE1.DAT", "STATFORE 300\r\n", [](CallRecord& c) { c.StatusColour = 44; }},
      {{},
       "NODE1.DAT",
       "STATFORE $0E\r\nSTATBACK 4\r\n",
       [](CallRecord& c) { c.StatusColour = 14; }},
      {{}, "NODE1.DAT", "STATFORE x\r\n", [](CallRecord& c) { c.StatusColour = 0; }},
      {{}, "NODE1.DAT", "status off\r\n", [](CallRecord& c) { c.StatusLine = false; }},
      {{}, "NODE1.DAT", "STATUS OFF\r\nSTATUS ON\r\n", [](CallRecord&) {}},
      {{}, "NODE1.DAT", "FOSSIL\r\n", [](CallRecord& c) { c.UseFossil = true; }},
      {{}, "NODE1.DAT", "XFOSSIL\r\n", [](CallRecord& c) { c.UseFossil = true; }},
      {{}, "NODE1.DAT", "NORESET\r\n", [](CallRecord& c) { c.NoPortReset = true; }},
      {{},
       "NODE1.DAT",
       "COMPORT 2\r\nLOCKBAUD 19200\r\n",
       [](CallRecord& c) { c.ComPort = 2, c.LockedBaud = 19200; }},
      {{"/C3", "/B38400"},
       "NODE1.DAT",
       "COMPORT 2\r\nLOCKBAUD 19200\r\n",
       [](CallRecord& c) { c.ComPort = 3, c.LockedBaud = 38400; }},
      {{"/C258"}, "NODE1.DAT", "", [](CallRecord& c) { c.ComPort = 2; }},
      {{"/Cx", "/B"}, "NODE1.DAT", "COMPORT 2\r\nLOCKBAUD 9600\r\n", [](CallRecord&) {}},
      {{"/D", "/E", "/R", "/Z9"}, "NODE1.DAT", "", [](CallRecord&) {}},
      // Keys without effect and unknown keys.
      {{},
       "NODE1.DAT",
       "SYSOPFIRST Jane Q\r\nSYSOPLAST Sysop\r\nBBSNAME The BBS\r\nPAUSECODE x\r\nMAXTIME "
       "60\r\nALLNODES\r\n"
       "NOOPEN\r\nDIGI\r\nCOLOR1\r\nWHATEVER 1 2 3\r\n",
       [](CallRecord&) {}},
      // Line ends: lone LF and lone CR end lines too; the last line needs none.
      {{},
       "NODE1.DAT",
       "MONO\nFOSSIL\rNORESET",
       [](CallRecord& c) { c.LocalColour = false, c.UseFossil = true, c.NoPortReset = true; }},
      // The file name is matched without regard to case.
      {{}, "node1.dat", "MONO\r\n", [](CallRecord& c) { c.LocalColour = false; }},
  };
  // Rows count from 1 in the failure messages, since many of them share the same file name and
  // have similar contents.
  int row = 0;
  for (const ConfigCase& c : cases) {
    ++row;
    // A fresh door for each row, so that no setting of an earlier row can hide a missing one.
    TestDoor t;
    ASSERT_TRUE(RunReadNodeConfig(t, c.args, c.file_name, c.content)) << "row " << row;
    CallRecord want;
    c.expect(want);
    EXPECT_EQ(CallRecordDifferences(want, t.door.call), "")
        << "row " << row << ": file '" << c.content << "'";
  }
}

// A second read into the same door must not inherit settings: with an empty node file, the fields
// set here go back to their defaults, except the status colour.
TEST(ReadNodeConfig, StepOneDefaultsReplaceEarlierValues) {
  TestDoor t;
  t.door.call.BbsType = 9;
  t.door.call.StatusLine = false;
  t.door.call.LocalColour = false;
  t.door.call.UseFossil = true;
  t.door.call.LockedBaud = 5;
  t.door.call.StatusColour = 3;  // a start-up value: kept
  ASSERT_TRUE(RunReadNodeConfig(t, {}, "NODE1.DAT", ""));
  CallRecord want;
  // Just this field is carried into the expected record; the other values set above must be gone.
  want.StatusColour = 3;
  EXPECT_EQ(CallRecordDifferences(want, t.door.call), "");
}

// Covers both ways to fail: no file for the node, which is node 1 without arguments, and a key
// whose value is absent or not in its list.
TEST(ReadNodeConfig, FatalErrorsEndTheProgram) {
  struct Case {
    std::string file_name;
    std::string content;
  } cases[] = {
      {"", ""},                      // no file
      {"NODE2.DAT", ""},             // another node's file
      {"NODE1.DAT", "BBSTYPE\r\n"},  // no value
      {"NODE1.DAT", "BBSTYPE OS2\r\n"},
      {"NODE1.DAT", "STATUS\r\n"},
      {"NODE1.DAT", "STATUS MAYBE\r\n"},
  };
  // Counts the process's open descriptors through Linux's /proc. The iterator holds a descriptor
  // of its own while it counts, but it does so in both counts, so the comparison is not disturbed.
  auto open_files = [] {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  for (const Case& c : cases) {
    TestDoor t;
    // Taken after the TestDoor is built, so that descriptors the door itself may open are not
    // mistaken for a leak.
    const int before = open_files();
    EXPECT_FALSE(RunReadNodeConfig(t, {}, c.file_name, c.content)) << c.content;
    // The node file is closed on the way out as well.
    EXPECT_EQ(open_files(), before) << c.content;
  }
}

TEST(ReadNodeConfig, BadFilesNeverCrash) {
  // A binary file (no end-of-text byte in it) and a 10 MB line.
  std::string binary;
  // A fixed seed makes the "random" bytes the same on each run, so a failure can be repeated. The
  // unsigned arithmetic wraps at 32 bits by definition.
  uint32_t x = 12345;
  for (int i = 0; i < 64 * 1024; ++i) {
    x = x * 1103515245u + 12345u;
    // The top byte is used because the low bits of such a generator repeat after short cycles.
    char ch = static_cast<char>(x >> 24);
    // The byte 1Ah would end the text early and MONO, appended after the noise, would never be
    // reached.
    binary.push_back(ch == '\x1a' ? '\0' : ch);
  }
  TestDoor a;
  // The leading CR LF closes whatever line the noise left open, so that MONO starts a line of its
  // own. LocalColour turning false then proves that the reader got through all the bytes before
  // it.
  EXPECT_TRUE(RunReadNodeConfig(a, {}, "NODE1.DAT", binary + "\r\nMONO\r\n"));
  EXPECT_FALSE(a.door.call.LocalColour);

  TestDoor b;
  // FOSSIL on the next line shows that the rest of an overlong line is skipped and not taken for
  // further lines.
  std::string huge = "MONO" + std::string(10 * 1024 * 1024, 'x') + "\r\nFOSSIL\r\n";
  EXPECT_TRUE(RunReadNodeConfig(b, {}, "NODE1.DAT", huge));
  EXPECT_TRUE(b.door.call.LocalColour);  // the long line's key is not MONO
  EXPECT_TRUE(b.door.call.UseFossil);

  // A directory by the file's name counts as a missing file.
  TestDoor c;
  // Set up by hand because RunReadNodeConfig can write a regular file but not make a directory.
  TempDir dir;
  std::filesystem::create_directory(dir.File("NODE1.DAT"));
  ScopedCwd cwd(dir.path());
  EXPECT_THROW(ReadNodeConfig(c.door), ProgramEnd);
}

TEST(ReadNodeConfig, LinesAreCutAt255Characters) {
  // Column 256 onwards is not part of the line: word 2 is lost here.
  TestDoor t;
  // The key's 8 characters and 247 blanks fill columns 1 to 255, so "12" begins in column 256 and
  // is cut off. The value is then an empty word, which counts as 0, and the colour becomes 0
  // instead of keeping its default.
  std::string line = "STATFORE" + std::string(247, ' ') + "12";
  ASSERT_TRUE(RunReadNodeConfig(t, {}, "NODE1.DAT", line + "\r\n"));
  EXPECT_EQ(t.door.call.StatusColour, 0);
  TestDoor u;
  // Two blanks fewer: 8 + 245 = 253, so "12" stands in columns 254 and 255, the last two that are
  // kept.
  line = "STATFORE" + std::string(245, ' ') + "12";
  ASSERT_TRUE(RunReadNodeConfig(u, {}, "NODE1.DAT", line + "\r\n"));
  EXPECT_EQ(u.door.call.StatusColour, 12);
}

// --- What the local screen shows ------------------------------------------

const std::vector<std::string> kHint = {
    "",
    "  (HINT:  Use VARNCFG.EXE's (S)etup a node option.  You MUST have",
    "  a node defined, even to play locally.)",
};

// The first list is taken by value, so appending changes a copy and shared lists such as kHint
// stay as they are.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ReadNodeConfigScreen, FatalMessagesAndTheirLines) {
  struct Case {
    std::string file_name, content, error;
  } cases[] = {
      {"", "", "ERROR: Configuration file, NODE1.DAT, is missing!"},
      {"NODE1.DAT", "BBSTYPE\r\n", "ERROR: Invalid parameter :"},
      {"NODE1.DAT", "bbstype os2\r\n", "ERROR: Invalid parameter :OS2"},
      {"NODE1.DAT", "STATUS maybe\r\n", "ERROR: Invalid parameter :MAYBE"},
  };
  for (const Case& c : cases) {
    TestDoor t;
    EXPECT_FALSE(RunReadNodeConfig(t, {}, c.file_name, c.content));
    // The loading line comes first even when the file is missing, then the error, then the hint.
    // The rejected value appears in upper case ("os2" as OS2) because ConfigWord folds it; with no
    // value the message ends at the colon.
    EXPECT_TRUE(t.ShowsLines(Join({"Loading NODE1.DAT", c.error}, kHint))) << t.ScreenText();
  }
}

// These two keys fill d.comm.line and not the call record, so CallRecordDifferences would not see
// them. An absent CHARSET leaves the option empty, which differs from naming one of the character
// sets.
TEST(ReadNodeConfig, TelnetAndCharsetKeysSetTheLine) {
  using T = LineOptions::Telnet;
  struct Case {
    std::string content;
    T telnet;
    std::optional<Charset> charset;
  } cases[] = {
      {"", T::kAuto, std::nullopt},
      {"TELNET ON\r\n", T::kOn, std::nullopt},
      {"telnet off\r\n", T::kOff, std::nullopt},
      {"TELNET ON\r\nTELNET OFF\r\n", T::kOff, std::nullopt},
      {"CHARSET CP437\r\n", T::kAuto, Charset::kCp437},
      {"charset utf8\r\n", T::kAuto, Charset::kUtf8},
      {"CHARSET UTF-8\r\nTELNET ON\r\n", T::kOn, Charset::kUtf8},
  };
  for (const Case& c : cases) {
    TestDoor t;
    // An earlier start's settings do not carry over.
    t.door.comm.line.telnet = T::kOn;
    // Both options start with values that the empty file must reset to kAuto and nullopt.
    t.door.comm.line.charset = Charset::kUtf8;
    ASSERT_TRUE(RunReadNodeConfig(t, {}, "NODE1.DAT", c.content)) << c.content;
    EXPECT_EQ(t.door.comm.line.telnet, c.telnet) << c.content;
    EXPECT_EQ(t.door.comm.line.charset, c.charset) << c.content;
  }
  // Unlike an unknown key, which is skipped, a known key with an absent or unknown value ends the
  // program.
  for (const char* bad : {"TELNET\r\n", "TELNET YES\r\n", "CHARSET\r\n", "CHARSET LATIN1\r\n"}) {
    TestDoor t;
    EXPECT_FALSE(RunReadNodeConfig(t, {}, "NODE1.DAT", bad)) << bad;
  }
}

TEST(ReadNodeConfigScreen, LegacyNodeOptionShowsItsNoticeInBothPasses) {
  TestDoor t;
  ASSERT_TRUE(RunReadNodeConfig(t, {"/N"}, "NODE1.DAT", ""));
  const std::vector<std::string> notice = {
      "",
      "  WOAH NELLY!",
      "  As of VARN V3.26 the /N<node> option is no longer used.",
      "",
      "  Simply run VARN like this:  START.BAT 1 (for node 1) or",
      "  START.BAT 2 (for node 2) and so on.  Putting no number may",
      "  screw things up.",
      "",
      "  (And make sure you switch to your VARN dir first!)",
  };
  // The command line is read once before the file and once after it, so the notice stands on both
  // sides of the loading line.
  EXPECT_TRUE(t.ShowsLines(Join(Join(notice, {"Loading NODE1.DAT"}), notice))) << t.ScreenText();
  // A 3-second pause after each notice.
  EXPECT_GE(t.clock.waited_ms(), 6000);
  // Two pauses of 3000 ms make 6000; the 200 ms above that leave room for rounding in the waits
  // but would not hide a third pause.
  EXPECT_LT(t.clock.waited_ms(), 6200);
  // "/N" sets nothing.
  EXPECT_EQ(CallRecordDifferences(CallRecord{}, t.door.call), "");
}

TEST(ReadNodeConfigScreen, LoadingLineNamesTheNodeFile) {
  TestDoor t;
  ASSERT_TRUE(RunReadNodeConfig(t, {"7"}, "NODE7.DAT", ""));
  EXPECT_EQ(t.Rows()[0], "Loading NODE7.DAT");
}

// --- Line splitting and numbers -------------------------------------------

TEST(ConfigWord, SplitsOnSpacesOnly) {
  // The words come back in upper case while rest keeps its case and inner blanks: "  bbsname  The
  // Best BBS  " gives THE as word 2 but "The  Best BBS" as rest, without the outer blanks. The
  // count stops at 3 even with four words on the line. A comment line counts 0 words, yet
  // ConfigWord still returns its text, so a caller has to test the count to recognise a comment.
  struct Case {
    std::string line, w1, w2, w3, rest;
    int count;
  } cases[] = {
      {"", "", "", "", "", 0},
      {"     ", "", "", "", "", 0},
      {"key", "KEY", "", "", "", 1},
      {"  bbsname  The  Best BBS  ", "BBSNAME", "THE", "BEST", "The  Best BBS", 3},
      {"port1 3f8 4 extra", "PORT1", "3F8", "4", "3f8 4 extra", 3},
      {"color\t;x y", "COLOR\t;X", "Y", "", "y", 2},
      {";color", ";COLOR", "", "", "", 0},
      {" ;color", ";COLOR", "", "", "", 0},
      {"  ;color", ";COLOR", "", "", "", 1},
      {"a;b", "A;B", "", "", "", 0},  // a semicolon in column 2 makes a comment
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConfigWord(c.line, 1), c.w1) << c.line;
    EXPECT_EQ(ConfigWord(c.line, 2), c.w2) << c.line;
    EXPECT_EQ(ConfigWord(c.line, 3), c.w3) << c.line;
    EXPECT_EQ(ConfigRest(c.line), c.rest) << c.line;
    EXPECT_EQ(ConfigWordCount(c.line), c.count) << c.line;
  }
  // Words and the rest are held in at most 80 characters.
  std::string long_word(100, 'w');
  // The 100-letter word is cut to 80 characters, not rejected.
  EXPECT_EQ(ConfigWord("k " + long_word, 2).size(), 80u);
  EXPECT_EQ(ConfigRest("k " + long_word).size(), 80u);
}

// Hexadecimal digits may fill all 32 bits, so $FFFFFFFF is the bit pattern of -1, while decimal
// 2147483648 is one past the largest int32_t and gives 0. A blank is accepted in front but not
// behind, and a tab nowhere. Since bad text and a real zero both give 0, a caller cannot tell them
// apart.
TEST(ConfigNumber, WholeTextMustBeANumber) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"", 0},
      {"12", 12},
      {"  12", 12},
      {"-12", -12},
      {"+5", 5},
      {"12 ", 0},
      {"1-2", 0},
      {"abc", 0},
      {"$2F8", 0x2F8},
      {"$2f8", 0x2F8},
      {"-$10", -16},
      {"$", 0},
      {"$0X2F8", 0},
      {"0x2F8", 0},
      {"$FFFFFFFF", -1},
      {"$123456789", 0},
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"-2147483648", INT32_MIN},
      {"99999999999999999999", 0},
      {"-", 0},
      {"\t5", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ConfigNumber(c.text), c.value) << "'" << c.text << "'";
}

TEST(BbsTypeTables, NameEveryTypeAndItsDropFile) {
  EXPECT_EQ(BbsTypeName[0], "Maint");
  EXPECT_EQ(BbsTypeName[1], "Local");
  EXPECT_EQ(BbsTypeName[7], "RBBS 16+");
  EXPECT_EQ(BbsTypeName[13], "2am-bbs");
  EXPECT_EQ(BbsTypeName[14], "TriBBS");
  EXPECT_EQ(DropFileName[1], "n/a");
  EXPECT_EQ(DropFileName[3], "DORINFOx.DEF");
  EXPECT_EQ(DropFileName[7], "DORINFOx.DEF");
  EXPECT_EQ(DropFileName[11], "DOOR.SYS");
  EXPECT_EQ(DropFileName[14], "TRIBBS.SYS");
  // Names in both tables must fit in 15 characters; a longer entry fails here.
  for (auto name : BbsTypeName) EXPECT_LE(name.size(), 15u);
  for (auto name : DropFileName) EXPECT_LE(name.size(), 15u);
}

}  // namespace

namespace {

// Runs ReadNodeConfig on NODE1.DAT holding `content`, with a recording log.
// Returns the end (kNormal when the reader returned) and fills `events`;
// `path` is the node file's full path.
ProgramEnd ReadLogged(const std::string& content, std::vector<std::string>* events,
                      std::string* path) {
  TestDoor t;
  RecordingLog log;
  // Must be set before the read, since the ignored lines are logged while the file is being read.
  t.door.log = &log;
  TempDir dir;
  hostfix::WriteBytes(dir.File("NODE1.DAT"), std::vector<uint8_t>(content.begin(), content.end()));
  ScopedCwd cwd(dir.path());
  *path = std::filesystem::current_path().string() + "/NODE1.DAT";
  // Stays at its default, kNormal, when nothing is thrown, so a caller can check for success and
  // failure through the same value.
  ProgramEnd end;
  try {
    ReadNodeConfig(t.door);
  } catch (const ProgramEnd& e) {
    // Copied out because the exception object is gone once the handler ends.
    end = e;
  }
  *events = log.Events();
  return end;
}

TEST(ReadNodeConfigLog, LinesWithUnknownKeysAreLoggedAsIgnored) {
  std::vector<std::string> events;
  std::string path;
  // Comments, blank lines and the keys that are read without effect are
  // not logged; an unknown key is, with its line number and its bytes.
  ProgramEnd end = ReadLogged(
      "; a comment\r\n"
      "\r\n"
      "   \r\n"
      "FOSSIL\t; BBS line\r\n"
      "BBSNAME The Bar\r\n"
      "MAXTIME 60\r\n"
      "  ;COLOR\r\n"
      "COLOR\r\n"
      "fossill \"x\"\r\n",
      &events, &path);
  EXPECT_EQ(end.kind, EndKind::kNormal);
  // Exactly three: the count proves that the comment, the blank lines and the known keys logged
  // nothing.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "ignored: " + path + " line 4: \"FOSSIL\\t; BBS line\"");
  EXPECT_EQ(events[1], "ignored: " + path + " line 7: \"  ;COLOR\"");
  EXPECT_EQ(events[2], "ignored: " + path + " line 9: \"fossill \\\"x\\\"\"");
}

TEST(ReadNodeConfigLog, BadValueEndsWithFileLineAndText) {
  std::vector<std::string> events;
  std::string path;
  ProgramEnd end = ReadLogged("COLOR\r\nFOSSIL\r\nSTATUS MAYBE\r\n", &events, &path);
  EXPECT_EQ(end.kind, EndKind::kConfigError);
  // The reason quotes the whole line with its number in the file, whereas the local screen shows
  // just the bad value.
  EXPECT_EQ(end.reason, path + " line 3: \"STATUS MAYBE\"");
  end = ReadLogged("BBSTYPE OS2\r\n", &events, &path);
  EXPECT_EQ(end.kind, EndKind::kConfigError);
  EXPECT_EQ(end.reason, path + " line 1: \"BBSTYPE OS2\"");
}

// Catches the exception itself because ReadLogged writes a NODE1.DAT and passes no arguments,
// while this case needs an empty directory and node 3.
TEST(ReadNodeConfigLog, MissingFileEndsWithItsPathAndTheSystemsReason) {
  TestDoor t;
  TempDir dir;
  ScopedCwd cwd(dir.path());
  t.door.args = {"3"};
  ProgramEnd end;
  try {
    ReadNodeConfig(t.door);
  } catch (const ProgramEnd& e) {
    end = e;
  }
  EXPECT_EQ(end.kind, EndKind::kConfigError);
  // The text in the middle is the system's message for ENOENT, so the reason tells a file that is
  // not there from one that cannot be opened for another cause.
  EXPECT_EQ(end.reason,
            std::filesystem::current_path().string() + "/NODE3.DAT: No such file or directory while opening");
}

}  // namespace
