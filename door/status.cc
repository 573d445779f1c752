#include "door/status.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "comm/port_ops.h"
#include "comm/uart.h"
#include "config/handoff.h"
#include "config/node_config.h"
#include "door/door.h"
#include "door/input.h"
#include "door/local_screen.h"
#include "door/numbers.h"
#include "door/output.h"
#include "door/output_wait.h"
#include "platform/program_end.h"
#include "platform/signals.h"

namespace {

constexpr int kStatusRow = 25;

// Writes text on the status row from the cursor on. The last column is
// written in place, never passed: with the window on the whole screen a
// character written there would scroll the status line away.
void PutStatusText(ScreenMemory& s, std::string_view text) {
  for (char c : text) {
    if (s.WhereX() >= kScreenCols) {
      s.At(kScreenCols, kStatusRow) = Cell{static_cast<uint8_t>(c), s.attribute()};
      s.GotoXY(kScreenCols, kStatusRow);  // marks the screen changed
      return;
    }
    s.Put(static_cast<uint8_t>(c));
  }
}

void ClearLocalScreen(Door& d) {
  d.screen.SetWindow(1, kScreenRows);
  d.screen.ClearWindow();
  d.screen.SetWindow(1, 24);
}

int32_t SecondsOfDay(int hours, int minutes, int seconds) {
  return static_cast<int32_t>(hours) * 3600 + minutes * 60 + seconds;
}

[[noreturn]] void EndForCarrier(Door& d, EndKind kind, std::string reason = {}) {
  d.screen.NewLine();
  d.screen.Write("Carrier Dropped, returning to BBS.");
  d.screen.NewLine();
  EndProgram(kind, std::move(reason));
}

}  // namespace

Elapsed ElapsedSinceStart(Door& d) {
  TimeOfDay now = d.clock.Now();
  const TimeOfDay& start = d.status.CallStart;
  int hours = now.hours;
  if (hours < start.hours) hours += 24;  // the call has passed midnight
  int32_t e = SecondsOfDay(hours, now.minutes, now.seconds) -
              SecondsOfDay(start.hours, start.minutes, start.seconds);
  Elapsed out{};
  out.hours = e >= 3600 ? e / 3600 : 0;
  int32_t r = e - (e / 3600) * 3600;
  out.minutes = r >= 60 ? r / 60 : 0;
  out.seconds = r - (r / 60) * 60;
  return out;
}

int16_t MinutesLeft(Door& d) {
  Elapsed e = ElapsedSinceStart(d);
  return static_cast<int16_t>(d.call.TimeLeft - (e.hours * 60 + e.minutes));
}

void UpdateStatusLine(Door& d) {
  ScreenMemory& s = d.screen;
  const int col = s.WhereX();
  const int row = s.cursor_row();
  const int top = s.window_top();
  const int bottom = s.window_bottom();
  CursorOff(d);
  s.SetWindow(1, kScreenRows);
  const uint8_t colour = d.out.last_local_colour;
  const uint8_t background = d.out.last_local_background;
  ApplyLocalColour(d, d.call.StatusColour);
  ApplyLocalBackground(d, 1);

  if (d.status.status_redraw) {
    s.GotoXY(1, kStatusRow);
    s.ClearToEol();
    ApplyLocalColour(d, 14);
    PutStatusText(s, d.call.FirstName + " " + d.call.LastName);
    ApplyLocalColour(d, 10);
    const std::string t = d.status.DoorName + " - Node " + std::to_string(d.call.NodeNumber);
    s.GotoXY(std::max(1, 40 - static_cast<int>(t.size()) / 2), kStatusRow);
    PutStatusText(s, t);
    d.status.status_redraw = false;
  }

  Elapsed e = ElapsedSinceStart(d);
  d.status.ShownMinutes = static_cast<int16_t>(d.call.TimeLeft - 1 - (e.hours * 60 + e.minutes));
  s.GotoXY(70, kStatusRow);
  ApplyLocalColour(d, 15);
  PutStatusText(
      s, std::to_string(d.status.ShownMinutes) + ":" + std::to_string(60 - e.seconds) + "   ");

  if (MinutesLeft(d) < 1) {
    // The window and colours of the status line are still in effect, so the
    // lines appear at the bottom of the full screen.
    CursorOn(d);
    DoorWriteLine(d, "(*** GOD STRIKES YOU UNCONSCIOUS ***)");
    DoorWriteLine(d, "");
    EndProgram(EndKind::kTimeUp);
  }

  ApplyLocalColour(d, colour);
  ApplyLocalBackground(d, background);
  s.SetWindow(top, bottom);
  s.GotoXY(col, row - top + 1);
  CursorOn(d);
}

void CheckEndSignal(Door& d) {
  if (EndSignalPending()) EndForCarrier(d, EndKind::kSignal, EndSignalName());
  // In a local call the sysop's terminal is the caller: its hang-up ends
  // the call like a lost carrier, also when no SIGHUP came with it.
  if (d.call.LocalMode && d.keyboard.HungUp()) EndForCarrier(d, EndKind::kHangUp, "the local terminal hung up");
}

void CheckCarrier(Door& d) {
  CheckEndSignal(d);
  if (!d.call.LocalMode && !ComCarrier(d.comm)) EndForCarrier(d, EndKind::kHangUp);
}

void CheckInactivity(Door& d, int16_t base) {
  if (d.status.ShownMinutes + 3 >= base) return;
  if (d.call.GraphicsMode == 5) {
    DoorWriteLine(d, "");
    DoorWriteLine(d, "!|1K|*|a050W");  // RIP: drop the mouse fields, reset the windows
  }
  DoorWriteLine(d, "");
  DoorWriteLine(d, "");
  DoorWriteLine(d, "  Ack!  Apperently you didn't find this door very exciting, because");
  DoorWriteLine(d, "  you have obviously fallen asleep.  Please come back sometime when");
  DoorWriteLine(d, "  you feel like actually playing.");
  DoorWriteLine(d, "");
  EndProgram(EndKind::kInactivity);
}

void OpenPort(Door& d) {
  ComOpen(d.comm, d.call.ComPort);
  ComSetRate(d.comm, d.call.LockedBaud != 0 ? d.call.LockedBaud : d.call.BaudRate);
  d.status.PortOpen = true;
}

void DoorClose(Door& d) {
  // Output given up on a line that took none is not waited for again.
  if (d.status.PortOpen && !d.out.output_dropped) ComDrainOutput(d.comm);
  ComClose(d.comm, d.call.ComPort);
  d.status.PortOpen = false;
}

void DoorStartup(Door& d) {
  d.emulator = EmulatorState{};
  InstallHotKeys(d);
  ClearLocalScreen(d);

  d.call.NodeNumber = 1;
  d.call.StatusColour = 7;
  d.in.PendingKey = 0;
  d.status.PortOpen = false;
  d.status.status_redraw = true;

  // The built-in table first, so the configuration can replace single entries.
  PortTable defaults = ComGetDefaultPorts();
  d.call.PortAddress = defaults.address;
  d.call.PortIrq = defaults.irq;
  d.call.PortDevice = defaults.device;

  ReadNodeConfig(d);

  ClearLocalScreen(d);
  ApplyLocalColour(d, 7);
  ApplyLocalBackground(d, 1);
  d.status.normal_colour = 7;
  d.status.normal_background = 1;

  TimeOfDay now = d.clock.Now();
  d.status.CallStart = TimeOfDay{now.hours, now.minutes, now.seconds, 0};

  LoadCallRecord(d);

  if (!d.call.NoPortReset) {
    PortTable table;
    table.address = d.call.PortAddress;
    table.irq = d.call.PortIrq;
    table.device = d.call.PortDevice;  // serial devices named in the configuration
    ComSetPortTable(d.comm, table);
  }

  if (!d.call.LocalMode) {
    if (d.call.UseFossil) {
      ComUseFossil(d.comm);
      // The FOSSIL line is the program's standard input and output: the
      // local terminal must be neither drawn nor read from here on.
      if (d.on_stdio_line) d.on_stdio_line();
    } else {
      ComUseInternal(d.comm);
    }
    // Output that finds no room waits in the door, watched as in a key wait.
    d.comm.output_wait = [&d](bool first) { return OutputWait(d, first); };
    OpenPort(d);
    // A serial device that cannot be opened leaves the call without a line:
    // nothing could reach the caller, so the run ends here with the reason.
    if (!d.call.UseFossil && !d.comm.open_result) {
      std::string why = d.comm.uart ? d.comm.uart->last_error() : std::string();
      if (why.empty()) why = "COM" + std::to_string(d.call.ComPort) + ": no such port";
      EndProgram(EndKind::kDeviceError, why);
    }
  }

  if (d.call.UseFossil && !d.call.LocalMode && !d.comm.open_result) {
    d.screen.NewLine();
    d.screen.Write("Fossil was not initialized properly! You should change to INTERNAL");
    d.screen.NewLine();
    d.screen.Write("communications routines, pal.");
    d.screen.NewLine();
    WaitHundredths(d, 200);
  }

  DetectMultitasker(d);

  d.out.CurrentColour = 7;
  d.out.CurrentBackground = 1;

  if (d.call.GraphicsMode == 3) {
    SetColour(d, d.call.StatusColour);
    SetBackground(d, 1);
  }

  d.call.FirstName = CallerNameText(d.call.FirstName);
  d.call.LastName = CallerNameText(d.call.LastName);
}
