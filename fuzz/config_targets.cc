// The start-up readers over files of arbitrary bytes: NODE<n>.DAT with a
// command line, and INFO.<n>. After a read that the program survives, the
// sysop's line information screen shows what was read.
#include <string>
#include <vector>

#include "config/handoff.h"
#include "config/node_config.h"
#include "door/door.h"
#include "door/numbers.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/program_end.h"
#include "platform/screen.h"

namespace {

struct LocalDoor {
  ScreenMemory screen;
  FakeClock clock;
  FakeKeyboard keyboard;
  Door door{screen, clock, keyboard};
};

std::vector<std::string> SplitArgs(std::string_view line) {
  std::vector<std::string> args;
  size_t start = 0;
  while (start <= line.size()) {
    size_t end = line.find(' ', start);
    if (end == std::string_view::npos) end = line.size();
    if (end > start) args.emplace_back(line.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

void ShowInfoScreen(LocalDoor& t) {
  t.keyboard.Type(" ");
  const auto before = t.screen.Bytes();
  ShowBbsInfo(t.door);
  FuzzCheck(t.screen.Bytes() == before, "the line information screen gives the screen back");
}

}  // namespace

// Input: the command line up to the first line feed (arguments split at
// blanks), then the bytes of the node's NODE<n>.DAT.
int FuzzOneReadNodeConfig(const uint8_t* data, size_t size) {
  FuzzFileRun run;
  const std::string_view input = FuzzText(data, size);
  const size_t line_end = input.find('\n');
  const std::string_view command = input.substr(0, line_end);
  const std::string_view file = line_end == std::string_view::npos ? "" : input.substr(line_end + 1);
  const std::vector<std::string> args = SplitArgs(command);

  // The node whose file is read is the one the command line names.
  LocalDoor probe;
  probe.door.args = args;
  ParseCommandLine(probe.door);
  FuzzWriteFile("NODE" + LongToText(probe.door.call.NodeNumber) + ".DAT", file);

  LocalDoor t;
  t.door.args = args;
  bool local = false;
  for (const std::string& arg : args) local = local || arg == "/L" || arg == "/l";
  try {
    ReadNodeConfig(t.door);
    // The command line has the last word: its node and its local play.
    FuzzCheck(t.door.call.NodeNumber == probe.door.call.NodeNumber, "the command line names the node");
    FuzzCheck(!local || t.door.call.BbsType == 1, "\"/L\" makes the call local");
    FuzzCheck(t.door.call.BbsType < 15, "the BBS type is one of the table");
    ShowInfoScreen(t);
  } catch (const ProgramEnd&) {
  }
  return 0;
}

int FuzzOneLoadCallRecord(const uint8_t* data, size_t size) {
  FuzzFileRun run;
  FuzzWriteFile("INFO.1", FuzzText(data, size));
  LocalDoor t;
  t.door.call.NodeNumber = 1;
  try {
    LoadCallRecord(t.door);
    FuzzCheck(t.door.call.FirstName.size() <= 30 && t.door.call.LastName.size() <= 30,
              "at most 30 characters of each name are kept");
    FuzzCheck(t.door.call.ComPort != 0 || t.door.call.LocalMode, "com port 0 is a local call");
    ShowInfoScreen(t);
  } catch (const ProgramEnd&) {
  }
  return 0;
}
