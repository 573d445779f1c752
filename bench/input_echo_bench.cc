// The time from a key the caller writes to a pseudo-terminal to its echo by
// InputLine on the same line, on both lines: the BBS's line on standard
// input and output (here the pseudo-terminal's near end), and the internal
// driver with the pseudo-terminal as its serial device. A thread plays the
// caller: it types one key, waits for the echo, and types the next. The goal
// is a p99 under 0.5 ms on both.
//   input_echo_bench [keys]
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "comm/fossil_stdio_posix.h"
#include "comm/uart_posix.h"
#include "comm/port_ops.h"
#include "door/door.h"
#include "door/input.h"
#include "module/prompts.h"
#include "platform/clock_posix.h"
#include "platform/keyboard.h"
#include "platform/screen.h"

namespace {

constexpr double kGoalP99Ms = 0.5;
constexpr int kKeysPerLine = 200;  // below InputLine's longest line

int64_t MonotonicUs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Reads the line until `key` came back; false when the line ended.
bool AwaitEcho(int master, char key) {
  char buf[64];
  for (;;) {
    struct pollfd p {
      master, POLLIN, 0
    };
    if (poll(&p, 1, 5000) <= 0) return false;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return false;
    if (std::find(buf, buf + n, key) != buf + n) return true;
  }
}

// Echo latencies in milliseconds for `keys` keys typed into InputLine.
std::vector<double> MeasureEchoes(bool serial, int keys) {
  SystemClock clock;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    perror("posix_openpt");
    exit(2);
  }
  const std::string device = ptsname(master);
  int slave = open(device.c_str(), O_RDWR | O_NOCTTY);
  if (slave < 0) {
    perror("open slave");
    exit(2);
  }
  ScreenMemory screen;
  NoKeyboard keyboard;
  StdioFossil fossil(slave, slave);
  Uart uart;
  PosixUartDevices devices(uart);
  Door d(screen, clock, keyboard);
  d.comm.fossil = &fossil;
  d.comm.uart = &uart;
  d.call.ComPort = 1;
  d.call.GraphicsMode = 2;
  d.call.TimeLeft = 60;
  d.status.CallStart = clock.Now();
  if (serial) {
    PortTable table = ComGetDefaultPorts();
    table.device[1] = device;
    ComSetPortTable(d.comm, table);
    ComUseInternal(d.comm);
    ComOpen(d.comm, 1);
    ComSetRate(d.comm, 115200);
    clock.WatchEventFd(devices.InputFd());
  } else {
    ComUseFossil(d.comm);
    ComOpen(d.comm, 1);
    clock.WatchFd(fossil.InputFd());
    clock.WatchEventFd(fossil.EventFd());
  }

  // Whole lines of kKeysPerLine keys, each ended by Enter.
  const int lines = (keys + kKeysPerLine - 1) / kKeysPerLine;
  std::vector<double> ms;
  std::thread caller([&] {
    for (int line = 0; line < lines; ++line) {
      for (int i = 0; i < kKeysPerLine; ++i) {
        const char key = static_cast<char>('a' + i % 26);
        const int64_t t0 = MonotonicUs();
        if (write(master, &key, 1) != 1 || !AwaitEcho(master, key)) return;
        ms.push_back(static_cast<double>(MonotonicUs() - t0) / 1000.0);
      }
      if (write(master, "\r", 1) != 1) return;
    }
  });
  for (int line = 0; line < lines; ++line) InputLine(d, "", 255, true);
  caller.join();
  ComClose(d.comm, 1);
  close(slave);
  close(master);
  return ms;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  const int keys = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
  bool all_met = true;
  for (bool serial : {false, true}) {
    const std::vector<double> ms = MeasureEchoes(serial, keys);
    const double p99 = Percentile(ms, 99);
    const bool met = ms.size() == static_cast<size_t>(keys) && p99 < kGoalP99Ms;
    all_met = all_met && met;
    printf(
        "InputLine key-to-echo over a pseudo-terminal, %s, %zu keys: p50 %.3f ms, p99 %.3f ms, "
        "max %.3f ms (goal: p99 under %.1f ms) %s\n",
        serial ? "internal driver (serial line)" : "stdio line", ms.size(), Percentile(ms, 50), p99,
        Percentile(ms, 100), kGoalP99Ms, met ? "met" : "MISSED");
  }
  return all_met ? 0 : 1;
}
