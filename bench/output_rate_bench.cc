// Bytes per second through DoorPrint to a pseudo-terminal, and the CPU the
// program spends per kilobyte, on both lines: the BBS's line on standard
// input and output, and the internal driver on a serial device. The goal is
// at least 100 times the 115200 bps line rate (1,440,000 bytes a second).
// The same for a caller whose terminal takes UTF-8 (every code page 437
// glyph translated at the line's edge), with lines full of glyphs.
//
// A child process plays the caller and reads the pseudo-terminal's far end,
// so the CPU figure is the program's own (main line and driver threads).
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "comm/caller_line.h"
#include "comm/fossil_stdio_posix.h"
#include "comm/port_ops.h"
#include "comm/uart_posix.h"
#include "door/door.h"
#include "door/output.h"
#include "door/output_wait.h"
#include "platform/clock_posix.h"
#include "platform/keyboard.h"
#include "platform/screen.h"

namespace {

constexpr double kGoalBytesPerSecond = 100.0 * 115200 / 8;
constexpr double kGoalDoorWriteBytesPerSecond = 71e6;
constexpr int kRunMs = 2000;

double CpuSeconds() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Caller {
  int master = -1;
  std::string device;
  pid_t pid = -1;
  int count_pipe = -1;
};

// Opens a pseudo-terminal and forks the reader of its far end, which counts
// bytes until the line closes and reports the count through a pipe.
bool StartCaller(Caller& c) {
  c.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (c.master < 0 || grantpt(c.master) != 0 || unlockpt(c.master) != 0) return false;
  c.device = ptsname(c.master);
  int p[2];
  if (pipe(p) != 0) return false;
  c.pid = fork();
  if (c.pid == 0) {
    close(p[0]);
    // Reads fail with EIO while no one has the line open: before the
    // program opens it (wait) and after it closed it (done).
    uint64_t total = 0;
    int idle_ms = 0;
    char buf[65536];
    for (;;) {
      ssize_t r = read(c.master, buf, sizeof buf);
      if (r > 0) {
        total += static_cast<uint64_t>(r);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && errno == EIO && total == 0 && idle_ms < 10000) {
        poll(nullptr, 0, 1);
        ++idle_ms;
        continue;
      }
      break;
    }
    ssize_t ignored = write(p[1], &total, sizeof total);
    (void)ignored;
    _exit(0);
  }
  close(p[1]);
  c.count_pipe = p[0];
  return c.pid > 0;
}

uint64_t FinishCaller(Caller& c) {
  close(c.master);
  uint64_t total = 0;
  ssize_t r = read(c.count_pipe, &total, sizeof total);
  if (r != sizeof total) total = 0;
  close(c.count_pipe);
  waitpid(c.pid, nullptr, 0);
  return total;
}

// A typical screen line: colour changes, text, line end.
const char* kLine =
    "`2  The bar is full tonight.  `0Lefty`2 wipes a glass and `$nods`2 at you.  "
    "`%(`@D`%)`2arts  `%(`@B`%)`2eg  `%(`@Q`%)`2uit";

// A line of the darts screen: shade and box characters, the dart.
const char* kGlyphLine =
    "`2  \xC9\xCD\xCD\xCD\xBB  `0\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2"
    "\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2  `%\x18  `2Ren\x82" "e \xBA 10 \xBA 25 \xBA 50 \xBA";

bool Measure(const char* name, bool fossil_line, bool plain_write = false, bool utf8 = false) {
  Caller caller;
  if (!StartCaller(caller)) {
    std::printf("%s: no pseudo-terminal\n", name);
    return false;
  }

  ScreenMemory screen;
  SystemClock clock;
  NoKeyboard keyboard;
  Door door(screen, clock, keyboard);
  door.call.LocalMode = false;
  door.call.GraphicsMode = 2;
  door.call.TimeLeft = 60;
  door.status.CallStart = clock.Now();
  // A line that takes output more slowly than it is made: the rest waits
  // in the door's output wait, as in the program.
  door.comm.output_wait = [&door](bool first) { return OutputWait(door, first); };

  int slave = -1;
  std::unique_ptr<StdioFossil> stdio;
  LineOptions options;
  options.charset = Charset::kUtf8;
  std::unique_ptr<CallerLine> translated;
  Uart uart;
  std::unique_ptr<PosixUartDevices> devices;
  if (fossil_line) {
    slave = open(caller.device.c_str(), O_RDWR | O_NOCTTY);
    stdio = std::make_unique<StdioFossil>(slave, slave);
    door.comm.fossil = stdio.get();
    if (utf8) {
      translated = std::make_unique<CallerLine>(*stdio, clock, options);
      door.comm.fossil = translated.get();
    }
    ComUseFossil(door.comm);
  } else {
    devices = std::make_unique<PosixUartDevices>(uart);
    door.comm.uart = &uart;
    PortTable table = ComGetDefaultPorts();
    table.device[1] = caller.device;
    ComSetPortTable(door.comm, table);
    ComUseInternal(door.comm);
  }
  ComOpen(door.comm, 1);
  ComSetRate(door.comm, 115200);
  if (!door.comm.open_result) {
    std::printf("%s: line did not open\n", name);
    return false;
  }
  // The waits hear of room on the line as the program's do.
  if (stdio) {
    stdio->SetWaitClock(&clock);
    clock.WatchEventFd(stdio->EventFd());
  } else {
    clock.WatchEventFd(devices->InputFd());
    devices->SetWaitClock(&clock);
  }

  double cpu_start = CpuSeconds();
  int64_t wall_start = MonotonicMs();
  // DoorWrite sends the text as it is: a screen of plain text at a time.
  std::string screen_text;
  for (int i = 0; i < 24; ++i) screen_text += std::string(78, static_cast<char>('a' + i)) + "\r\n";
  while (MonotonicMs() - wall_start < kRunMs) {
    if (plain_write) {
      for (int i = 0; i < 20; ++i) DoorWrite(door, screen_text);
    } else {
      for (int i = 0; i < 100; ++i) DoorPrintLine(door, utf8 ? kGlyphLine : kLine);
    }
  }
  ComDrainOutput(door.comm);
  ComClose(door.comm, 1);
  double wall = static_cast<double>(MonotonicMs() - wall_start) / 1000.0;
  double cpu = CpuSeconds() - cpu_start;
  devices.reset();
  translated.reset();
  stdio.reset();
  if (slave >= 0) close(slave);
  uint64_t bytes = FinishCaller(caller);

  double rate = wall > 0 ? static_cast<double>(bytes) / wall : 0;
  double cpu_per_kb_us = bytes > 0 ? cpu * 1e6 / (static_cast<double>(bytes) / 1024) : 0;
  // DoorWrite on the stdio line: at least what a well-known door kit
  // reaches on this machine; DoorPrint: 100 times the 115200 bps line rate.
  const double goal = plain_write && fossil_line ? kGoalDoorWriteBytesPerSecond : kGoalBytesPerSecond;
  bool met = rate >= goal;
  std::printf(
      "%s to a pseudo-terminal, %s: %.0f bytes/s (goal: at least %.0f) %s; "
      "%llu bytes in %.2f s; CPU %.1f us per KB\n",
      plain_write ? "DoorWrite" : utf8 ? "DoorPrint of glyph lines in UTF-8" : "DoorPrint", name, rate, goal, met ? "met" : "MISSED", static_cast<unsigned long long>(bytes), wall,
      cpu_per_kb_us);
  return met;
}

}  // namespace

int main() {
  bool ok = Measure("line on standard output", true, true);
  ok = Measure("line on standard output", true) && ok;
  ok = Measure("internal driver on COM1", false) && ok;
  ok = Measure("line on standard output", true, false, true) && ok;
  return ok ? 0 : 1;
}
