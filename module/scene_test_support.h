// Test support for the scene: a whole run of the real ModuleMain against a
// stand-in host directory in a temporary directory, with the sysop's keys
// scripted on a fake keyboard (or the caller's on a recording line), the
// draws scripted, and the files, the screen and what the caller was sent
// read back afterwards.
#pragma once

#include <array>
#include <deque>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "comm/fossil.h"
#include "door/door.h"
#include "door/exit.h"
#include "module/game.h"
#include "module/module_main.h"
#include "module/random.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "tools/hostfix/host_fixture.h"

// Rows 1..25 of the screen memory, trailing blanks dropped, one per line.
inline std::string ScreenText(const ScreenMemory& screen) {
  std::string all;
  for (int r = 1; r <= kScreenRows; ++r) {
    std::string t = screen.RowText(r);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    all += t + "\n";
  }
  return all;
}

// A fake keyboard that keeps the screen as it stood whenever a key was
// taken, so a test can see texts that a later clear wiped away.
// A key can be held back until the keyboard has been asked a number of times
// whether a key waits (the darts aiming loop asks once a step).
class WatchingKeyboard : public LocalKeyboard {
 public:
  explicit WatchingKeyboard(const ScreenMemory& screen) : screen_(screen) {}
  void Type(std::string_view codes) {
    for (char c : codes) keys_.push_back({static_cast<uint8_t>(c), 0});
  }
  // The first key of codes waits until `polls` more questions were asked.
  void TypeAfterPolls(int polls, std::string_view codes) {
    size_t first = keys_.size();
    Type(codes);
    if (first < keys_.size()) keys_[first].hold = polls;
  }
  bool KeyWaiting() override {
    if (keys_.empty()) return false;
    if (keys_.front().hold > 0) {
      --keys_.front().hold;
      return false;
    }
    return true;
  }
  uint8_t ReadKey() override {
    screens.push_back(ScreenText(screen_));
    cells.push_back(screen_.Bytes());
    if (keys_.empty()) return 0;
    uint8_t k = keys_.front().code;
    keys_.pop_front();
    return k;
  }
  size_t pending() const { return keys_.size(); }
  // The screen's text, and its cells (character and attribute bytes), as
  // they stood at each key taken.
  std::vector<std::string> screens;
  std::vector<std::array<uint8_t, kScreenBytes>> cells;

 private:
  struct Key {
    uint8_t code;
    int hold;
  };
  const ScreenMemory& screen_;
  std::deque<Key> keys_;
};

// A recording line whose carrier drops once the caller's scripted bytes have
// all been read (drop_when_empty), as when a caller hangs up.
class HangingUpFossil : public FakeFossil {
 public:
  bool drop_when_empty = false;
  uint16_t Status(uint16_t port) override {
    if (drop_when_empty && input.empty()) carrier = false;
    return FakeFossil::Status(port);
  }
};

struct SceneRun {
  hostfix::TempDir temp;
  std::string host = temp.path() + "/host";
  std::string module = temp.path() + "/module";
  hostfix::HostLayout layout;
  std::vector<std::string> rat_lines;  // QUORVIN.RAT; none written when empty
  bool write_rat = false;

  ScreenMemory screen;
  FakeClock clock;
  WatchingKeyboard keyboard{screen};
  HangingUpFossil line;
  Door door{screen, clock, keyboard};
  ScriptedRandom random;
  std::ostringstream console;
  Game game{door, random, [this](std::string_view text) { console << text; }};
  std::vector<std::string> args{"1"};

  std::vector<uint8_t> players_before;
  std::vector<std::string> news_before;
  std::vector<uint8_t> day_before;
  std::vector<uint8_t> info_before;
  int exit_code = -1;
  bool prepared = false;

  SceneRun() {
    SetEndSignalPendingForTest(false);
    hostfix::Player p;
    p.index = 0;
    p.name = "`%Brannoc";
    layout.players = {p};
    layout.news = {"`2Old news."};
  }
  ~SceneRun() { SetEndSignalPendingForTest(false); }

  hostfix::Player& player() { return layout.players.front(); }

  // The caller on a FOSSIL line (the program's standard input and output)
  // instead of the local console.
  void Remote() {
    layout.com_port = 1;
    layout.node_lines = hostfix::DefaultNodeLines();
    for (std::string& l : layout.node_lines)
      if (l.rfind("COMPORT", 0) == 0) l = "COMPORT 1";
    layout.node_lines.push_back("FOSSIL");
    door.comm.fossil = &line;
  }

  // Writes the host and module directories (once).
  void Prepare() {
    if (prepared) return;
    prepared = true;
    std::string error = hostfix::WriteHostDir(host, layout);
    if (!error.empty()) throw std::runtime_error(error);
    std::filesystem::create_directories(module);
    hostfix::WriteBytes(module + "/quorvin", {});
    if (write_rat) hostfix::WriteLines(module + "/QUORVIN.RAT", rat_lines);
    players_before = hostfix::ReadBytes(host + "/PLAYER.DAT");
    news_before = hostfix::ReadLines(host + "/LOGNOW.TXT");
    day_before = hostfix::ReadBytes(host + "/QUORVIN.DAT");
    info_before = hostfix::ReadBytes(host + "/INFO.1");
  }

  // Gives the hand-off file a line 4 that a rewrite replaces ("FAIRY NO"),
  // so a test can tell whether the file was rewritten.
  void MarkHandOff() {
    Prepare();
    std::vector<std::string> lines = HandOff();
    lines[3] = "fairy unknown";
    hostfix::WriteLines(host + "/INFO.1", lines);
    info_before = InfoFile();
  }

  // Runs the module as main does, in the host directory, with these keys
  // (on the local keyboard, or from the caller in a remote run) and draws.
  void Run(std::string_view keys, std::initializer_list<int32_t> draws = {}) {
    Prepare();
    for (int32_t d : draws) random.Push(d);
    if (door.comm.fossil == &line) {
      line.Type(std::string(keys));
    } else {
      keyboard.Type(keys);
    }
    door.args = args;
    game.program_path = module + "/quorvin";
    hostfix::ScopedCwd cwd(host);
    exit_code = RunWithExitProcedure(door, [this] { ModuleMain(game); });
  }

  std::vector<hostfix::Difference> Changes() const {
    return hostfix::ComparePlayerFiles(players_before, hostfix::ReadBytes(host + "/PLAYER.DAT"));
  }
  // The changed fields as "field before -> after" texts.
  std::vector<std::string> ChangeTexts() const {
    std::vector<std::string> out;
    for (const hostfix::Difference& d : Changes()) out.push_back(d.what + " " + d.before + " -> " + d.after);
    return out;
  }
  std::vector<std::string> NewsAdded() const {
    std::vector<std::string> now = hostfix::ReadLines(host + "/LOGNOW.TXT");
    if (now.size() < news_before.size()) return now;
    return std::vector<std::string>(now.begin() + static_cast<long>(news_before.size()), now.end());
  }
  std::vector<uint8_t> DayFile() const { return hostfix::ReadBytes(host + "/QUORVIN.DAT"); }
  int VisitFlagOnDisk(int index) const {
    std::vector<uint8_t> day = DayFile();
    return day.size() == 1322 ? day[static_cast<size_t>(index)] : -1;
  }
  std::vector<std::string> HandOff() const { return hostfix::ReadLines(host + "/INFO.1"); }
  std::vector<uint8_t> InfoFile() const { return hostfix::ReadBytes(host + "/INFO.1"); }

  // True when the text stood on the screen when some key was taken, or
  // stands there now.
  bool Shown(std::string_view text) const {
    for (const std::string& s : keyboard.screens)
      if (s.find(text) != std::string::npos) return true;
    return ScreenText(screen).find(text) != std::string::npos;
  }
  int CountShown(std::string_view text) const {
    int n = 0;
    for (const std::string& s : keyboard.screens)
      if (s.find(text) != std::string::npos) ++n;
    return n;
  }
};
