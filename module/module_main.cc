#include "module/module_main.h"

#include <mutex>
#include <string>
#include <utility>

#include "comm/fossil.h"
#include "comm/uart.h"
#include "door/door.h"
#include "door/local_screen.h"
#include "door/node_log.h"
#include "door/numbers.h"
#include "door/output.h"
#include "door/startup.h"
#include "module/bar.h"
#include "module/game.h"
#include "module/host_text.h"
#include "module/node_hold.h"
#include "module/odds.h"
#include "module/player_files.h"
#include "module/prompts.h"
#include "platform/program_end.h"

namespace {

void PrintNotice(Game& g) {
  g.console(
      "\n"
      "Quorvin is a VARN IGM and can only be called from inside VARN!\n"
      "\n"
      "Use QUORCFG.EXE to install it, then just run VARN normally and visit the\n"
      "\"other places\" area to see it!\n"
      "\n");
}

// A module directory that is a system program directory (the program run
// through PATH) is no place for the module's log and darts record.
void PrintSystemDirectoryNotice(Game& g) {
  g.console(
      "\n"
      "Quorvin keeps its files (QUORVIN.RAT, QUORVIN.LOG, TOPDART.DAT) in the\n"
      "directory its program is started from, and that would be " +
      g.ModuleDirectory +
      ",\n"
      "a system program directory: nothing was read or written.\n"
      "\n"
      "Make a module directory with\n"
      "\n"
      "    quorcfg install VARN_DIR MODULE_DIR\n"
      "\n"
      "(it gets a link to this program and the sample QUORVIN.RAT, and Varn's\n"
      "add-on list the module's entry), and let Varn start MODULE_DIR/QUORVIN.EXE.\n"
      "\n");
}

uint32_t SeedFromClock(Door& d) {
  TimeOfDay t = d.clock.Now();
  return static_cast<uint32_t>(((t.hours * 60 + t.minutes) * 60 + t.seconds) * 100 + t.hundredths);
}

// The start event: the line the call uses.
std::string StartText(Door& d) {
  if (d.call.LocalMode) return "start: local";
  if (d.call.UseFossil) return "start: " + (d.comm.fossil ? d.comm.fossil->LineDescription() : "stdio line");
  std::string device;
  if (d.comm.uart != nullptr && d.comm.current_port >= 1 && d.comm.current_port <= 4) {
    std::lock_guard<std::mutex> held(d.comm.uart->lock);
    const UartPort& p = d.comm.uart->ports[d.comm.current_port];
    device = UartDeviceFor(p.base_address, p.device);
  }
  const int32_t rate = d.call.LockedBaud != 0 ? d.call.LockedBaud : d.call.BaudRate;
  return "start: serial " + device + " at " + std::to_string(rate) + " bps";
}

// Runs one step of the exit procedure; an end raised inside it (the line
// dropping while the last bytes go out, a record that cannot be written)
// must not keep the later steps from running.
template <typename Step>
void ExitStep(Step step) {
  try {
    step();
  } catch (const ProgramEnd&) {
  }
}

}  // namespace

std::string ModuleDirectoryOf(const std::string& program_path) {
  size_t slash = program_path.rfind('/');
  if (slash == std::string::npos) return "";
  return program_path.substr(0, slash + 1);
}

uint8_t ReadNodeNumber(Door& d) {
  int16_t n = d.args.empty() ? 0 : TextToInt(d.args[0]);
  return static_cast<uint8_t>(n & 0xFF);
}

void ModuleExit(Game& g) {
  Door& d = g.door;
  ExitStep([&] {
    DoorPrintLine(d, "");
    DoorPrintLine(d, "");
  });
  if (g.record_loaded) {
    // No gift without its spent visit: a visit that ended before its normal
    // end saved the day file (a gift asked, a hang-up, a failed news line)
    // has the day file written first, and the record only when that went
    // through. So every end leaves both the gift and the spent visit, or
    // neither.
    bool day_saved = true;
    if (g.day.bytes != g.day.loaded) {
      day_saved = false;
      try {
        SaveDayBlock(d, g.day);
        day_saved = true;
      } catch (const ProgramEnd& end) {
        NoteEndFailure(d, end.kind, end.reason);
      }
    }
    g.player.SetStatus(0);
    if (day_saved) {
      ExitStep([&] { SavePlayer(d, d.handoff.PlayerIndex, g.player); });
    } else {
      LogEvent(d, "record not written: the day's visit could not be saved");
    }
  }
  if (!d.call.LocalMode) ExitStep([&] { DoorClose(d); });
  g.node_lock.Release();
}

void ModuleMain(Game& g) {
  Door& d = g.door;
  g.ModuleDirectory = ModuleDirectoryOf(g.program_path);
  if (d.args.empty()) {
    // Started by hand, not by the host: the notice only, no file touched.
    PrintNotice(g);
    return;
  }
  if (g.in_system_directory) {
    PrintSystemDirectoryNotice(g);
    return;
  }
  g.node_number = ReadNodeNumber(d);
  if (g.seed_random) g.seed_random(SeedFromClock(d));

  g.record_loaded = false;
  g.spent_visit_saved = false;
  std::function<void()> previous = std::move(d.exit_procedure);
  d.exit_procedure = [&g, previous] {
    ModuleExit(g);
    if (previous) previous();
  };

  DoorStartup(d);
  if (g.after_startup) g.after_startup();
  LogEvent(d, StartText(d));
  if (g.directory_warnings)
    for (const std::string& warning : g.directory_warnings(g.ModuleDirectory)) LogEvent(d, warning);

  // In a local call the sysop's terminal is the caller: without one no key
  // can ever come, so the call ends at once instead of waiting for them.
  if (d.call.LocalMode && !g.no_terminal.empty()) {
    LocalPrintLine(d, "");
    LocalPrintLine(d, "ERROR: A local call needs the sysop's terminal,");
    LocalPrintLine(d, "       but " + g.no_terminal + ".");
    EndProgram(EndKind::kRefused, "local call without a terminal: " + g.no_terminal);
  }

  // One run per node, before any file of the visit is read or written.
  HoldNode(g);
  // The lock file tells `quorvin --nodes` what the run is.
  g.node_lock.Note("line", StartText(d).substr(std::string("start: ").size()));

  // The visit flags have entries for indices 0 to 150 only, and PLAYER.DAT
  // is addressed by the same index: a hand-off file naming any other player
  // would read or write outside them. Such a call is refused before any file
  // is touched (the record is not loaded, so the exit writes nothing).
  int index = d.handoff.PlayerIndex;
  if (!ValidPlayerIndex(index)) {
    DoorPrintLine(d, "");
    DoorPrintLine(d, "  `4ERROR: `%Player number " + IntToText(index) +
                         " is out of range (0 to 150); nothing was changed.");
    EndProgram(EndKind::kRefused, "player number " + IntToText(index) + " is out of range (0 to 150)");
  }

  d.status.DoorName = "Quorvin";
  g.today = ReadToday(d);
  LoadOdds(d, g.odds, g.ModuleDirectory);
  g.visited = false;
  LoadDayBlock(d, g.day, g.today);
  if (g.day.DayNumber() != g.today) ResetDay(g.day, g.today);
  if (VisitFlag(g) == 0) g.visited = true;
  LoadPlayer(d, d.handoff.PlayerIndex, g.player);
  g.record_loaded = true;
  g.node_lock.Note("player", IntToText(index) + " " + HostTextForFile(g.player.Name()));

  SetBackground(d, 0);
  SetColour(d, 0);
  ClearScreen(d);
  DoorWrite(d, "INITIALIZING COLORS!");
  SetColour(d, 2);
  ClearScreen(d);

  if (g.visited) {
    RepeatVisitScene(g);
  } else {
    Visit(g);
  }
}

void RepeatVisitScene(Game& g) {
  Door& d = g.door;
  DoorPrintLine(d, "");
  DoorPrintLine(d, "");
  DoorPrintLine(d, "`1  `2You are about walk back into the bar when you realize it wouldn't");
  DoorPrintLine(d, "  `2be fun to have the quorvin go `0medievel `2on your hiney.");
  DoorPrintLine(d, "");
  MorePrompt(d);
  // The hand-off file and the visit flags are left as they are. The end is
  // a normal one, told apart in the log.
  EndProgram(EndKind::kRepeatVisit);
}

void Visit(Game& g) {
  Door& d = g.door;
  ReadHandOff(d, g.node_number, g.hand_off);
  g.last_menu_key = 'X';
  DoorPrintLine(d, "");
  DoorPrintLine(d, "");
  DoorPrintLine(d, "  `2You have heard much about Lefty's bar.  It is the home of the");
  DoorPrintLine(d, "  `2realm's only `0Quorvin `2who is said to arrange gifts for his");
  DoorPrintLine(d, "  `2closest friends.  You are somewhat sceptical, but since getting");
  DoorPrintLine(d, "  `2your head chopped off daily is rather inconvenient, you are");
  DoorPrintLine(d, "  `2willing to try anything.");
  DoorPrintLine(d, "");
  DoorPrint(d, "`2  Shall you go before the `0Quorvin`2 [`0Y`2]: ");
  uint8_t key = ChooseKey(d, "YN\r");
  DoorPrintLine(d, "");
  DoorPrintLine(d, "");
  if (key == 'N') {
    PrintCentered(d, "`2He was probably busy with someone else anyway.");
  } else {
    DoorPrintLine(d, "  `2As you enter `0Lefty's`2, you see `0" + RandomDeparter(g) +
                         "`2 depart through a back door.");
    DoorPrintLine(d, "  `2Suddenly it all makes sense.");
    MorePrompt(d);
    BarMenu(g);
  }
  Leaving(g);
}

void Leaving(Game& g) {
  Door& d = g.door;
  if (g.last_menu_key != 'Q') MorePrompt(d);
  // The spent visit first: a hand-off file that then fails to be written
  // loses the fairy, never the visit. A visit whose flags went to disk
  // with its gift (SaveSpentVisit) and have not changed since is not saved
  // again: that would be one more flag section for every node to wait for.
  if (!g.spent_visit_saved || g.day.bytes != g.day.loaded || g.day.day_reset) SaveDayBlock(d, g.day);
  WriteHandOff(d, g.node_number, g.hand_off);
}
