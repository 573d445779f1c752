// quorcfg's command line: without arguments the menu on the sysop's
// terminal; for scripts and package hooks the commands install, uninstall
// and status, which work through the same functions as the menu and so
// write exactly the bytes it writes.
#pragma once

#include <string>
#include <vector>

#include "setup/setup_files.h"

// Exit codes of the commands.
inline constexpr int kExitDone = 0;
inline constexpr int kExitRefused = 1;  // nothing was changed
inline constexpr int kExitUsage = 2;

struct CommandOutcome {
  bool run_menu = false;  // no command: the menu is the run
  int code = kExitDone;
  std::string out;  // for standard output (help, version)
  std::string err;  // for standard error (every message of a command)
};

// Acts on the arguments (without the program's name). The menu needs the
// sysop's terminal: without arguments and with standard input not a
// terminal, the usage text and kExitUsage instead.
CommandOutcome RunCommandLine(const std::vector<std::string>& args, bool input_is_terminal,
                              SetupFiles& files);
