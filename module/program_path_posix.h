// The path of the running program file as it was started.
#pragma once

#include <string>

// argv[0] made absolute against the current directory, symlinks not
// resolved (so a link placed in a module directory keeps its data files
// there); the kernel's name of the executable when argv[0] has no directory
// part (the program was found through PATH).
std::string ProgramPath(const char* argv0);
