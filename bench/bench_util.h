// Small pieces the benchmarks share.
#pragma once

#include <spawn.h>

#include <algorithm>
#include <string>
#include <vector>

#include "comm/caller_line.h"
#include "comm/fossil_stdio_posix.h"
#include "comm/port_ops.h"
#include "comm/uart_posix.h"
#include "door/door.h"
#include "door/output_wait.h"
#include "platform/clock_posix.h"

extern char** environ;

namespace bench {

// The p-th percentile (0 to 100) of the figures; 0 when there are none.
inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Sets the door up as the program does for a remote call on COM1: telnet
// and the character set (`line`) over the stdio line, watched by the wait
// clock once it is open, and the internal driver beside it.
inline void WireDoor(Door& d, SystemClock& clock, StdioFossil& stdio, CallerLine& line, Uart& uart) {
  line.on_open = [&stdio, &clock] {
    stdio.SetWaitClock(&clock);
    clock.WatchEventFd(stdio.EventFd());
  };
  d.comm.fossil = &line;
  d.comm.uart = &uart;
  // Output that finds no room waits in the door, as the start-up sets it.
  d.comm.output_wait = [&d](bool first) { return OutputWait(d, first); };
  d.call.ComPort = 1;
  d.call.GraphicsMode = 2;
  d.call.TimeLeft = 60;
  d.status.CallStart = clock.Now();
}

// Opens COM1 of the door: the internal driver on `serial_device` at
// 115200 bps, or the FOSSIL line when there is none.
inline void OpenLine(Door& d, SystemClock& clock, PosixUartDevices& devices, const std::string& serial_device) {
  if (!serial_device.empty()) {
    PortTable table = ComGetDefaultPorts();
    table.device[1] = serial_device;
    ComSetPortTable(d.comm, table);
    ComUseInternal(d.comm);
    ComOpen(d.comm, 1);
    ComSetRate(d.comm, 115200);
    clock.WatchEventFd(devices.InputFd());
    devices.SetWaitClock(&clock);
  } else {
    ComUseFossil(d.comm);
    ComOpen(d.comm, 1);
  }
}

// Starts the program args[0] with `args` and the file actions; -1 when it
// could not be started.
inline pid_t Spawn(std::vector<std::string> args, const posix_spawn_file_actions_t* fa) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  return posix_spawn(&pid, argv[0], fa, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

}  // namespace bench
