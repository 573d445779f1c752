// The darts record, TOPDART.DAT in the module directory: the holder's name
// (as it stands in the player record, colour codes kept) and the score.
#pragma once

#include <cstdint>
#include <string>

struct Door;
struct Game;

struct HighScore {
  std::string name;
  int16_t score = 0;
  bool operator==(const HighScore&) const = default;
};

// The record on disk; a missing file (no such file, nothing else) is
// replaced by the starting record. A file that is there but cannot be
// opened, locked, read or closed ends the program with its reason, and so
// does a failure to write the starting record: a real record is never
// written over for a failure to read it.
HighScore ReadHighScore(Door& d, const std::string& module_dir);
// Writes the starting record (Lefty with 50) where no file is, and returns
// it; a file found there after all is read instead. A failure to write ends
// the program.
HighScore ResetHighScore(Door& d, const std::string& module_dir);
// Replaces the record with the given one (the file is rewritten atomically);
// a failure to write ends the program.
void WriteHighScore(Door& d, const std::string& module_dir, const HighScore& record);
// Sets a game's total as the new record unless the record on disk is by now
// as good or better (another node's game ended meanwhile): the file is read
// again and replaced under the flag file TOPDART.DAX, so games ending on
// several nodes at once leave the best total played. A failure to write
// ends the program.
void RaiseHighScore(Door& d, const std::string& module_dir, const HighScore& record);
// The "talk about darts" choice of the bar menu.
void TalkDarts(Game& g);
