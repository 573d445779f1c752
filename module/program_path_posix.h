// The path of the running program file as it was started.
#pragma once

#include <string>

// argv[0] made absolute against the current directory, symlinks not
// resolved (so a link placed in a module directory keeps its data files
// there); the kernel's name of the executable when argv[0] has no directory
// part (the program was found through PATH).
std::string ProgramPath(const char* argv0);

// True when argv[0] has no directory part: the program was found through
// PATH, so its directory is a program directory, not a module directory.
bool FoundThroughPath(const char* argv0);
// True when the module directory (ending in "/") is one of the system's
// program directories (/usr/bin/ and its kind), where `quorvin` lies when it
// is run through PATH: no place for the module's log and darts record.
bool IsSystemProgramDirectory(const std::string& module_dir);
