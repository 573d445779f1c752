// The whole run of the module program: start-up, the day and the caller's
// record, the visit (or the repeat-visit scene), leaving, and the exit
// procedure that every end after start-up passes through.
#pragma once

#include <cstdint>
#include <string>

struct Door;
struct Game;

// The module directory: the program's path up to and including its last
// "/" (empty when it has none).
std::string ModuleDirectoryOf(const std::string& program_path);
// The node number: the first argument as TextToInt reads it, low 8 bits.
uint8_t ReadNodeNumber(Door& d);
// Runs the module; every end after it installed ModuleExit (as the door's
// exit procedure) runs ModuleExit once, through RunWithExitProcedure.
void ModuleMain(Game& g);
// The exit procedure: writes the caller's record back (once it was loaded)
// and closes the line unless the call is local.
void ModuleExit(Game& g);
// The scene for a caller whose visit of the day is used up.
void RepeatVisitScene(Game& g);
// The visit: the question, the bar menu, leaving.
void Visit(Game& g);
// Saves the visit flags, then rewrites the hand-off file.
void Leaving(Game& g);
