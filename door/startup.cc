#include "door/startup.h"

#include <string>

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

namespace {

void ClearLocalScreen(Door& d) {
  d.screen.SetWindow(1, kScreenRows);
  d.screen.ClearWindow();
  d.screen.SetWindow(1, 24);
}

}  // namespace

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
