// The module's context: the single instances the scene works on for the
// whole run (the caller's player record and the visit flags, the gift
// settings, the run's random generator, the hand-off lines and the fairy
// flag) next to the door runtime's context. main makes one; a test makes a
// fresh one over a test Door and scripted draws.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "module/odds.h"
#include "module/player_files.h"
#include "module/random.h"
#include "platform/node_lock.h"

struct Door;

struct Game {
  // Takes text for the plain console (standard output in the program).
  using ConsoleOut = std::function<void(std::string_view text)>;
  Game(Door& door, Random& random, ConsoleOut console)
      : door(door), random(random), console(std::move(console)) {}

  Door& door;
  // The run's one generator; seeded once from the clock at start-up through
  // seed_random (tests leave that empty and script the draws).
  Random& random;
  std::function<void(uint32_t seed)> seed_random;
  // The plain console (standard output) for the notice of a run started
  // without the node number.
  ConsoleOut console;
  // Called right after the door started up (the port is open): main adds
  // the caller's line to the descriptors the key wait polls.
  std::function<void()> after_startup;
  // Called once the run holds its node (or goes on without the lock where
  // none can be made): main offers the node's console there.
  std::function<void()> after_node_held;
  // The warnings for the host and module directories that a user other
  // than the nodes' user and root may write (one line each, empty when
  // none), logged at the start. Set by main; tests leave it empty.
  std::function<std::vector<std::string>(const std::string& module_dir)> directory_warnings;
  // Why the sysop's terminal cannot take a local call ("standard input is
  // not a terminal"); empty when it can. Set by main.
  std::string no_terminal;

  // The program file's path as started; the module directory is taken from
  // it and ends in "/".
  std::string program_path;
  std::string ModuleDirectory;
  // The module directory is a system program directory (the program was
  // found through PATH, or started from there): the run says how to make a
  // module directory and writes nothing. Set by main.
  bool in_system_directory = false;

  uint8_t node_number = 0;
  int32_t today = 0;
  // The caller's visit flag was already 0 at start-up.
  bool visited = false;
  // The exit procedure writes the record back only once it was loaded.
  bool record_loaded = false;
  // SaveSpentVisit saved the visit flags during the visit: the visit's end
  // saves them again only where they changed since.
  bool spent_visit_saved = false;
  char last_menu_key = 'X';

  PlayerRecord player{};
  DayBlock day{};
  OddsSettings odds{};
  // The hand-off file's lines as read at the start of the visit, with the
  // fairy flag that the vibration gift may set.
  HandOffLines hand_off{};
  // This run's hold on its node, from the start-up to the end of the exit
  // procedure.
  RunLock node_lock;
};

// The caller's visit flag (the visit-flag byte at the caller's player index):
// 1 while the day's visit is free, 0 once it is used.
uint8_t VisitFlag(const Game& g);
void SetVisitFlag(Game& g, uint8_t value);
// Saves the visit flags to QUORVIN.DAT now, where this run changed them and
// has not saved them yet: the spent visit goes to disk before anything that
// tells of the visit's gift (a news line, a new darts record), so no end --
// a kill or a power cut among them -- leaves the news of a gift whose visit
// the caller may spend again. A failure ends the program.
void SaveSpentVisit(Game& g);
