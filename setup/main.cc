// quorcfg: installs the module into a host's add-on list and removes it.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "setup/console.h"
#include "setup/console_posix.h"
#include "setup/files_posix.h"
#include "setup/install.h"
#include "setup/setup_end.h"

namespace {

void PrintHelp() {
  std::printf(
      "Usage: quorcfg\n"
      "Installs the Quorvin module into a Varn directory (adds its entry to\n"
      "3RDPARTY.DAT) or removes it, from a menu on this terminal.\n"
      "The Varn directory offered first is %.*s; the module directory must\n"
      "hold the module program as QUORVIN.EXE or quorvin.\n"
      "\n"
      "  --help     show this text\n"
      "  --version  show the version\n",
      static_cast<int>(kDefaultHostDir.size()), kDefaultHostDir.data());
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      PrintHelp();
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("quorcfg %s\n", QUORVIN_VERSION);
      return 0;
    }
  }
  try {
    PosixTerminal terminal(STDIN_FILENO, STDOUT_FILENO);
    Console con(terminal);
    PosixSetupFiles files;
    SetupMenu(con, files);
  } catch (const SetupEnd&) {
  } catch (const SetupIoError& e) {
    std::fprintf(stderr, "quorcfg: %s\n", e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorcfg: %s\n", e.what());
  }
  return 0;
}
