// quorcfg: installs the module into a host's add-on list and removes it, from
// a menu on the sysop's terminal or by a command.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "setup/commands.h"
#include "setup/console.h"
#include "setup/console_posix.h"
#include "setup/files_posix.h"
#include "setup/install.h"
#include "setup/setup_end.h"

int main(int argc, char** argv) {
  PosixSetupFiles files;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const CommandOutcome outcome = RunCommandLine(args, isatty(STDIN_FILENO) == 1, files);
  if (!outcome.run_menu) {
    std::fputs(outcome.out.c_str(), stdout);
    std::fputs(outcome.err.c_str(), stderr);
    return outcome.code;
  }
  try {
    PosixTerminal terminal(STDIN_FILENO, STDOUT_FILENO);
    Console con(terminal);
    SetupMenu(con, files);
  } catch (const SetupEnd&) {
  } catch (const SetupIoError& e) {
    std::fprintf(stderr, "quorcfg: %s\n", e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorcfg: %s\n", e.what());
  }
  return 0;
}
