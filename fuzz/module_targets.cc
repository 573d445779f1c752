// The module's own readers over files of arbitrary bytes: the hand-off file
// as the visit reads and rewrites it, and the darts record.
#include <cstdio>
#include <string>

#include "door/door.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "module/high_score.h"
#include "module/host_text.h"
#include "module/player_files.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/program_end.h"
#include "platform/screen.h"

namespace {

struct ModuleDoor {
  ScreenMemory screen;
  FakeClock clock;
  FakeKeyboard keyboard;
  Door door{screen, clock, keyboard};
  ModuleDoor() {
    door.call.NodeNumber = 1;
    door.call.TimeLeft = 30;
    clock.Set(12, 0, 0);
    door.status.CallStart = clock.Now();
  }
};

std::string FileText(const std::string& name) {
  std::string text;
  FILE* f = std::fopen((FuzzWorkDir() + name).c_str(), "rb");
  FuzzCheck(f != nullptr, "the rewritten file exists");
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

}  // namespace

// INFO.1 read, rewritten at the end of the visit, and read again.
int FuzzOneReadHandOff(const uint8_t* data, size_t size) {
  FuzzFileRun run;
  FuzzWriteFile("INFO.1", FuzzText(data, size));
  ModuleDoor t;
  try {
    HandOffLines first;
    ReadHandOff(t.door, 1, first);
    for (const std::string& line : first.lines)
      FuzzCheck(line.size() <= kHandOffLineLength, "a hand-off line is at most 80 characters");
    WriteHandOff(t.door, 1, first);
    const std::string written = FileText("INFO.1");
    HandOffLines second;
    ReadHandOff(t.door, 1, second);
    FuzzCheck(second.Fairy == first.Fairy, "the fairy flag survives the rewrite");
    for (size_t i = 0; i < first.lines.size(); ++i) {
      // Lines 4, 5 and 9 to 11 are written anew; every other line is
      // carried, without control bytes.
      if (i == 3 || i == 4 || (i >= 8 && i <= 10)) continue;
      FuzzCheck(second.lines[i] == HostTextForFile(first.lines[i]),
                "the hand-off lines survive the rewrite");
    }
    WriteHandOff(t.door, 1, second);
    FuzzCheck(FileText("INFO.1") == written, "rewriting a rewritten hand-off file changes nothing");
  } catch (const ProgramEnd&) {
  }
  return 0;
}

// TOPDART.DAT read; the record read is written and must read back the same.
int FuzzOneReadHighScore(const uint8_t* data, size_t size) {
  FuzzFileRun run;
  FuzzWriteFile("TOPDART.DAT", FuzzText(data, size));
  ModuleDoor t;
  try {
    const HighScore first = ReadHighScore(t.door, FuzzWorkDir());
    FuzzCheck(ReadHighScore(t.door, FuzzWorkDir()) == first, "reading the record twice gives the same");
    WriteHighScore(t.door, FuzzWorkDir(), first);
    // The holder's name is written without control bytes, so it stays one
    // line.
    const HighScore written{HostTextForFile(first.name), first.score};
    FuzzCheck(ReadHighScore(t.door, FuzzWorkDir()) == written,
              "the record written reads back as written");
  } catch (const ProgramEnd&) {
  }
  return 0;
}
