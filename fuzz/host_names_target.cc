// Hostile names from the host's player file through the module's writers of
// line-based files: the darts record, the day's news and the hand-off file.
// Whatever bytes a name holds, each file keeps its line format (lines ended
// by CR LF, no other byte below 32) and the record reads back as written.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "door/door.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "module/beg.h"
#include "module/game.h"
#include "module/high_score.h"
#include "module/host_text.h"
#include "module/player_files.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/program_end.h"
#include "platform/screen.h"

namespace {

std::string FileBytes(const std::string& name) {
  std::string text;
  FILE* f = std::fopen((FuzzWorkDir() + name).c_str(), "rb");
  FuzzCheck(f != nullptr, "the written file exists");
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

// The file's lines; aborts unless every line ends in CR LF and no other byte
// below 32 stands anywhere.
std::vector<std::string> CheckedLines(const std::string& name) {
  const std::string bytes = FileBytes(name);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find("\r\n", at);
    FuzzCheck(end != std::string::npos, "every line of a written file ends in CR LF");
    std::string line = bytes.substr(at, end - at);
    for (char c : line)
      FuzzCheck(static_cast<unsigned char>(c) >= 32, "a written line holds no byte below 32");
    lines.push_back(std::move(line));
    at = end + 2;
  }
  return lines;
}

// The input: a byte giving the name's length, the name, and the rest as the
// kid's name (what a caller typed, cut as the prompt cuts it).
struct Names {
  std::string player;
  std::string kid;
};

Names Split(const uint8_t* data, size_t size) {
  Names n;
  if (size == 0) return n;
  size_t length = std::min<size_t>(data[0], size - 1);
  n.player.assign(reinterpret_cast<const char*>(data) + 1, length);
  n.kid.assign(reinterpret_cast<const char*>(data) + 1 + length, size - 1 - length);
  if (n.kid.size() > 20) n.kid.resize(20);
  return n;
}

}  // namespace

int FuzzOneHostileNames(const uint8_t* data, size_t size) {
  FuzzFileRun run;
  const Names names = Split(data, size);
  ScreenMemory screen;
  FakeClock clock;
  FakeKeyboard keyboard;
  Door door{screen, clock, keyboard};
  door.call.NodeNumber = 1;
  door.call.TimeLeft = 30;
  clock.Set(12, 0, 0);
  door.status.CallStart = clock.Now();
  ScriptedRandom random;
  std::ostringstream console;
  Game g(door, random, [&console](std::string_view text) { console << text; });
  g.player.SetName(names.player);
  // The name as the record keeps it (the player record holds at most 71
  // bytes of it).
  const std::string name = g.player.Name();
  const std::string kept = HostTextForFile(name);
  try {
    // The darts record: two lines, read back as written.
    const int16_t score = static_cast<int16_t>(size * 7 - 300);
    WriteHighScore(door, FuzzWorkDir(), HighScore{name, score});
    const std::vector<std::string> record = CheckedLines("TOPDART.DAT");
    FuzzCheck(record.size() == 2, "the darts record has two lines");
    FuzzCheck(ReadHighScore(door, FuzzWorkDir()) == (HighScore{kept, score}),
              "the darts record reads back as written");

    // The news of a gold gift and of a kid: three lines, the last the
    // separator.
    AddNews(g, "`2The `0Quorvin `2gives `0" + name + " a kid!", false);
    AddNews(g, "`0" + name + "`2 names it `0\"`2" + names.kid + "`0\"`2", true);
    const std::vector<std::string> news = CheckedLines("LOGNOW.TXT");
    FuzzCheck(news.size() == 3, "two news lines and the separator");
    FuzzCheck(news[0] == "  `2The `0Quorvin `2gives `0" + kept + " a kid!",
              "a news line keeps the name's printable bytes");

    // The hand-off file with the names in its carried lines: 14 lines.
    HandOffLines handoff;
    handoff.lines[6] = names.player;
    handoff.lines[7] = names.kid;
    handoff.lines[13] = name;
    WriteHandOff(door, 1, handoff);
    const std::vector<std::string> info = CheckedLines("INFO.1");
    FuzzCheck(info.size() == 14, "the hand-off file has 14 lines");
    FuzzCheck(info[13] == kept, "a carried hand-off line keeps its printable bytes");
  } catch (const ProgramEnd&) {
    FuzzCheck(false, "writing a name ends the program");
  }
  return 0;
}
