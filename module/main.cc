// The module program: wires the Linux pieces (the sysop's console, the real
// clock, the caller's line over a serial device or the standard input and
// output a BBS hands over, the end signals) to the door and the scene, and
// runs the scene so that its exit procedure runs once at every end.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comm/caller_line.h"
#include "comm/fossil_stdio_posix.h"
#include "comm/uart.h"
#include "comm/uart_posix.h"
#include "console/console_client_posix.h"
#include "console/local_console_posix.h"
#include "door/door.h"
#include "door/exit.h"
#include "door/node_log.h"
#include "door/output.h"
#include "module/game.h"
#include "module/module_main.h"
#include "module/node_hold.h"
#include "module/program_path_posix.h"
#include "module/random.h"
#include "platform/cp437.h"
#include "platform/dir_writers_posix.h"
#include "platform/files.h"
#include "platform/node_log_posix.h"
#include "platform/signals.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kVersion = "1.0.0";
// The most of a log line the lock file keeps as the last event.
constexpr size_t kLastEventLimit = 240;

void PrintHelp() {
  std::printf(
      "usage: quorvin NODE [/B<rate>] [/C<port>] [/L] [/N] [/P<path>]\n"
      "       quorvin --console NODE [HOST_DIR]\n"
      "       quorvin --nodes [HOST_DIR]\n"
      "\n"
      "The Quorvin's bar, an add-on place of the Varn door game. Varn starts it\n"
      "for the caller on line with the node number, in the host directory (the\n"
      "current directory, which holds NODE<n>.DAT, INFO.<n> and PLAYER.DAT).\n"
      "QUORVIN.RAT and TOPDART.DAT lie beside the program. Without arguments it\n"
      "prints a notice and ends. Each node appends what happened (the start and\n"
      "its line, the gifts, the darts totals, ignored setting lines, a node lock\n"
      "or console socket it could not make, a flag file it could not remove, the\n"
      "consoles that attach, leave or are refused, every end and its reason) to\n"
      "QUORVIN.LOG beside the program, and repeats every end but a normal one on\n"
      "standard error; see quorvin(1) for every line. Standard output may be a\n"
      "regular file, which records the call (its keys then come from a pipe).\n"
      "\n"
      "  /B<rate>       keep the line at this rate\n"
      "  /C<port>       the caller's com port (0: a local call)\n"
      "  /L             local play\n"
      "  /N             an option of old versions: only shows a notice\n"
      "  /P<path>       the BBS's drop-file directory\n"
      "  (other letters after a slash are taken and have no effect)\n"
      "  --console NODE [HOST_DIR]\n"
      "                 watch a running node's local screen and use its keyboard\n"
      "                 from this terminal (Ctrl-] detaches; HOST_DIR defaults to\n"
      "                 the current directory)\n"
      "  --nodes [HOST_DIR]\n"
      "                 list the nodes running in the host directory\n"
      "  -h, --help     this text\n"
      "  -V, --version  the program's version\n");
}

// Writes the text of the local screen's output window (rows 1 to 24, blank
// rows at the top and bottom left out) as plain UTF-8 lines.
void PrintScreenText(const ScreenMemory& screen, FILE* to) {
  int first = 0, last = -1;
  std::string rows[24];
  for (int row = 1; row <= 24; ++row) {
    std::string text = screen.RowText(row);
    text.erase(text.find_last_not_of(' ') + 1);
    rows[row - 1] = Cp437TextToUtf8(text);
    if (!text.empty()) {
      if (last < 0) first = row - 1;
      last = row - 1;
    }
  }
  for (int i = first; i <= last; ++i) std::fprintf(to, "%s\n", rows[i].c_str());
}

// The node log's sink: QUORVIN.LOG in the module directory.
class ModuleLog : public NodeLog {
 public:
  explicit ModuleLog(std::string path) : path_(std::move(path)) {}
  void Append(std::string_view line) override {
    std::string refused;
    const int err = AppendLogLine(path_, line, &refused);
    if (err != 0 && failure.empty())
      failure = !refused.empty() ? refused : FullPathOf(path_) + ": " + std::strerror(err);
    if (after_append) after_append(line);
  }
  std::string Stamp() override { return LocalDateTime(); }
  // The first line that could not be written, for standard error.
  std::string failure;
  // Called with each line after it went to the log.
  std::function<void(std::string_view)> after_append;

 private:
  std::string path_;
};

// Why the sysop's terminal cannot take a local call; empty when it can.
std::string NoTerminal() {
  const bool in = isatty(0) == 1, out = isatty(1) == 1;
  if (!in && !out) return "standard input and output are not a terminal";
  if (!in) return "standard input is not a terminal";
  if (!out) return "standard output is not a terminal";
  return {};
}

// Whether standard error may carry the sysop's messages (the start-up's
// screen text, the end's reason with its paths): not when it is the
// caller's line (a socket handed over by the BBS, or the pseudo-terminal or
// pipe that carries a FOSSIL call), which those messages never reach; they
// then stay in the log. What the descriptors are is taken at the start,
// before the line is taken over: its close leaves /dev/null in place of
// standard input and output, which no later look could match.
class StandardError {
 public:
  StandardError() {
    struct stat err {}, in {}, out {};
    open_ = fstat(2, &err) == 0;
    if (!open_) return;
    socket_ = S_ISSOCK(err.st_mode);
    auto same = [&err](const struct stat& other) { return other.st_dev == err.st_dev && other.st_ino == err.st_ino; };
    line_ = (fstat(0, &in) == 0 && same(in)) || (fstat(1, &out) == 0 && same(out));
  }
  // For a call on the BBS's standard input and output (stdio_line) standard
  // error is the caller's when it is one of them; on any other line it is
  // the sysop's terminal or the BBS's log, unless it is a socket.
  bool IsTheSysops(bool stdio_line) const { return open_ && !socket_ && !(stdio_line && line_); }

 private:
  bool open_ = false, socket_ = false, line_ = false;
};

// `--console NODE [HOST_DIR]` and `--nodes [HOST_DIR]`: the sysop's tools
// for running nodes. A usage error is exit code 2.
int SysopCommand(int argc, char** argv) {
  const bool console = std::strcmp(argv[1], "--console") == 0;
  const int first_dir = console ? 3 : 2;
  int node = 0;
  bool usable = argc <= first_dir + 1;
  if (console && usable) {
    usable = argc > 2 && argv[2][0] != '\0' && std::strlen(argv[2]) <= 3;
    for (const char* c = usable ? argv[2] : ""; *c != '\0'; ++c) usable = usable && *c >= '0' && *c <= '9';
    if (usable) node = std::atoi(argv[2]);
    usable = usable && node >= 1 && node <= 255;
  }
  if (!usable) {
    std::fprintf(stderr, console ? "usage: quorvin --console NODE [HOST_DIR]   (NODE: 1 to 255)\n"
                                 : "usage: quorvin --nodes [HOST_DIR]\n");
    return 2;
  }
  const std::string dir = argc > first_dir ? argv[first_dir] : "";
  if (!console) return ListNodes(dir);
  return RunConsole(node, dir, NodeLockFileName(node));
}

}  // namespace

int main(int argc, char** argv) {
  // --help anywhere prints the help and does nothing else: no node starts,
  // no console attaches.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintHelp();
      return 0;
    }
  }
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::printf("quorvin %s\n", kVersion);
    return 0;
  }

  if (argc >= 2 && (std::strcmp(argv[1], "--console") == 0 || std::strcmp(argv[1], "--nodes") == 0))
    return SysopCommand(argc, argv);

  const StandardError standard_error;
  InstallEndSignalHandlers();

  // The console takes the terminal over only at the first wait, so a run
  // that only prints the notice leaves the terminal as it is.
  LocalConsole console;
  Door door(console.screen, console.clock, console.keys);
  for (int i = 1; i < argc; ++i) door.args.emplace_back(argv[i]);

  Uart uart;
  PosixUartDevices devices(uart);
  uart.SetHardware(&devices);
  StdioFossil stdio(0, 1);
  // Telnet and the caller's character set sit between that line and the
  // port operations.
  CallerLine fossil(stdio, console.clock, door.comm.line);
  door.comm.uart = &uart;
  door.comm.fossil = &fossil;
  // Once the line is open, the waits (the telnet negotiation's first) also
  // watch it, so a received byte ends a wait at once.
  fossil.on_open = [&] {
    stdio.SetWaitClock(&console.clock);
    console.clock.WatchEventFd(stdio.EventFd());
  };
  // A FOSSIL line is the program's standard input and output: from then on
  // the terminal belongs to the caller and must be neither drawn nor read.
  door.on_stdio_line = [&console] { console.DisableTerminal(); };

  SeededRandom random(0);
  // The notice goes out through the C library's standard output: the C++
  // streams would set up their objects and locale at every start.
  Game game(door, random, [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  });
  game.program_path = ProgramPath(argv[0]);
  game.no_terminal = NoTerminal();
  ModuleLog log(ModuleDirectoryOf(game.program_path) + "QUORVIN.LOG");
  game.in_system_directory =
      FoundThroughPath(argv[0]) || IsSystemProgramDirectory(ModuleDirectoryOf(game.program_path));
  // A run started by hand without the node number touches no file, the log
  // included; nor does one whose module directory is a system one.
  if (!door.args.empty() && !game.in_system_directory) {
    door.log = &log;
    door.share.flag_queue_file = ModuleDirectoryOf(game.program_path) + "QUORVIN.LOG";
  }
  // The node's last logged event stays in its lock file, so the next run
  // can tell what a killed run was doing. Only the events logged anyway
  // rewrite it: one more write to a file already open.
  log.after_append = [&game](std::string_view line) {
    game.node_lock.Note("event", line.substr(0, kLastEventLimit));
  };
  game.seed_random = [&random](uint32_t seed) { random = SeededRandom(seed); };
  // Who else may write the host directory (the current one) and the
  // module directory: told once in the log at each start.
  game.directory_warnings = [](const std::string& module_dir) {
    std::vector<std::string> warnings;
    for (const std::string& dir : {std::string(), module_dir}) {
      std::string warning = DirectoryWritersWarning(dir);
      if (!warning.empty() && (warnings.empty() || warnings.front() != warning))
        warnings.push_back(std::move(warning));
    }
    return warnings;
  };
  // Once the port is open, the key wait's blocking poll also watches the
  // serial line's handler, so a received byte ends the wait at once.
  bool started = false;
  game.after_startup = [&] {
    started = true;
    if (door.call.LocalMode) return;
    if (fossil.dropped_type_ahead() > 0)
      LogEvent(door, "type-ahead: " + std::to_string(fossil.dropped_type_ahead()) +
                         " bytes typed during the telnet negotiation dropped");
    // The internal driver's handler reads its device and reports through
    // an event descriptor (the stdio line is watched from its opening).
    if (!door.comm.use_fossil) {
      console.clock.WatchEventFd(devices.InputFd());
      devices.SetWaitClock(&console.clock);  // a key then wakes the wait itself
    }
  };

  // Every node but a local call offers its screen and keyboard to
  // `quorvin --console` on a socket beside its lock file.
  game.after_node_held = [&] {
    if (door.call.LocalMode) return;
    console.remote.on_event = [&door](const std::string& line) { LogEvent(door, line); };
    console.remote.on_attach_change = [&] {
      game.node_lock.Note("console", console.remote.attached() ? std::to_string(console.remote.console_pid())
                                                               : std::string());
    };
    std::string why;
    switch (console.OfferConsole(ConsoleSocketPathFor(game.node_lock.path()), game.node_number, &why)) {
      case ConsoleServer::Offer::kOffered:
        game.node_lock.Note("socket", console.remote.path());
        break;
      case ConsoleServer::Offer::kNoSocket:
        // Said in the lock file too, so a console never guesses a name.
        game.node_lock.Note("socket", kNoConsoleSocket);
        LogEvent(door, "no console socket: " + why);
        break;
      case ConsoleServer::Offer::kUnsafe:
        // Something planted at the socket's name: the node writes nothing
        // there and does not start. What it is goes to the log and
        // standard error, not to the caller.
        DoorPrintLine(door, "");
        DoorPrintLine(door, "  `4ERROR: `%Node " + std::to_string(game.node_number) +
                                " cannot offer its console; nothing was changed.");
        EndProgram(EndKind::kFileError, "console socket refused: " + why);
    }
  };

  int code = RunWithExitProcedure(door, [&game] { ModuleMain(game); });
  const std::string end = EndText(door.end);
  // The lock file goes with the run's end.
  log.after_append = nullptr;
  LogEvent(door, "end: " + end);
  console.Restore();
  if (!standard_error.IsTheSysops(door.call.UseFossil && !door.call.LocalMode)) return code;
  // A run that ended in its start-up (no node file, a bad setting in it, no
  // hand-off file) said why only on the local screen, which giving the
  // terminal back has just taken away, or which no terminal showed: repeat
  // that text on standard error, where the sysop or the BBS's log sees it.
  if (!started) PrintScreenText(console.screen, stderr);
  // Every end but the normal one names its reason there too, as the log has
  // it (a file's path and the system's reason, a configuration line...).
  if (!EndedNormally(door.end.kind) && door.log != nullptr)
    std::fprintf(stderr, "quorvin: node %d: %s\n", door.call.NodeNumber, LogEscaped(end).c_str());
  // A log line that could not be written did not stop the visit, but the
  // sysop hears of it.
  if (!log.failure.empty())
    std::fprintf(stderr, "quorvin: node %d: node log not written: %s\n", door.call.NodeNumber,
                 LogEscaped(log.failure).c_str());
  return code;
}
