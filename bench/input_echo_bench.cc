// The time from a key the caller writes to a pseudo-terminal to its echo by
// InputLine on the same line, on both lines: the BBS's line on standard
// input and output (here the pseudo-terminal's near end), and the internal
// driver with the pseudo-terminal as its serial device. A thread plays the
// caller: it types one key, waits for the echo, and types the next. The goal
// is a p99 under 0.5 ms on both.
//
// Then the same over a TCP connection on 127.0.0.1, once as a plain stdio
// line ("TELNET OFF") and once speaking telnet to a UTF-8 terminal, where
// the caller first answers the negotiation: the telnet line's p50 and p99
// must be no more than 10 % above the plain line's.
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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "bench/bench_util.h"
#include "comm/caller_line.h"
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
constexpr double kGoalTelnetRatio = 1.10;

enum class Line { kStdio, kSerial, kTcpPlain, kTcpTelnet };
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

// A TCP connection on 127.0.0.1: the caller's end and the line's end.
bool TcpPair(int* caller, int* line) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return false;
  *caller = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(*caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  *line = accept(listener, nullptr, nullptr);
  close(listener);
  int one = 1;
  setsockopt(*caller, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return *line >= 0;
}

// Reads exactly n bytes; false when the line ended first.
bool ReadExactly(int fd, size_t n) {
  char buf[64];
  while (n > 0) {
    ssize_t r = read(fd, buf, std::min(n, sizeof buf));
    if (r <= 0) return false;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Echo latencies in milliseconds for `keys` keys typed into InputLine.
std::vector<double> MeasureEchoes(Line kind, int keys) {
  SystemClock clock;
  int master = -1, slave = -1;
  std::string device;
  if (kind == Line::kTcpPlain || kind == Line::kTcpTelnet) {
    if (!TcpPair(&master, &slave)) {
      perror("TCP connection");
      exit(2);
    }
  } else {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      perror("posix_openpt");
      exit(2);
    }
    device = ptsname(master);
    slave = open(device.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) {
      perror("open slave");
      exit(2);
    }
  }
  ScreenMemory screen;
  NoKeyboard keyboard;
  StdioFossil fossil(slave, slave);
  Uart uart;
  PosixUartDevices devices(uart);
  Door d(screen, clock, keyboard);
  // The program's own layering: telnet and the character set over the
  // stdio line.
  CallerLine line(fossil, clock, d.comm.line);
  bench::WireDoor(d, clock, fossil, line, uart);
  d.comm.line.telnet = kind == Line::kTcpTelnet ? LineOptions::Telnet::kAuto : LineOptions::Telnet::kOff;

  std::thread negotiation;
  if (kind == Line::kTcpTelnet) {
    // The caller's client: takes the offer, names its terminal when asked.
    negotiation = std::thread([master] {
      const std::string offer = TelnetOffer();
      if (!ReadExactly(master, offer.size())) return;
      const std::string will = "\xFF\xFB\x18";
      if (write(master, will.data(), will.size()) < 0 || !ReadExactly(master, 6)) return;
      const std::string is = std::string("\xFF\xFA\x18", 3) + '\0' + "XTERM-256COLOR\xFF\xF0";
      if (write(master, is.data(), is.size()) < 0) return;
    });
  }
  bench::OpenLine(d, clock, devices, kind == Line::kSerial ? device : std::string());
  if (negotiation.joinable()) negotiation.join();
  if (kind == Line::kTcpTelnet && line.charset() != Charset::kUtf8) {
    fprintf(stderr, "the telnet line did not settle on UTF-8\n");
    exit(2);
  }

  // Whole lines of kKeysPerLine keys, each ended by Enter.
  const int lines = (keys + kKeysPerLine - 1) / kKeysPerLine;
  std::vector<double> ms;
  std::thread caller([&] {
    for (int l = 0; l < lines; ++l) {
      for (int i = 0; i < kKeysPerLine; ++i) {
        const char key = static_cast<char>('a' + i % 26);
        const int64_t t0 = MonotonicUs();
        if (write(master, &key, 1) != 1 || !AwaitEcho(master, key)) return;
        ms.push_back(static_cast<double>(MonotonicUs() - t0) / 1000.0);
      }
      if (write(master, "\r", 1) != 1) return;
    }
  });
  for (int l = 0; l < lines; ++l) InputLine(d, "", 255, true);
  caller.join();
  ComClose(d.comm, 1);
  close(slave);
  close(master);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int keys = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
  bool all_met = true;
  for (Line kind : {Line::kStdio, Line::kSerial}) {
    const std::vector<double> ms = MeasureEchoes(kind, keys);
    const double p99 = bench::Percentile(ms, 99);
    const bool met = ms.size() == static_cast<size_t>(keys) && p99 < kGoalP99Ms;
    all_met = all_met && met;
    printf(
        "InputLine key-to-echo over a pseudo-terminal, %s, %zu keys: p50 %.3f ms, p99 %.3f ms, "
        "max %.3f ms (goal: p99 under %.1f ms) %s\n",
        kind == Line::kSerial ? "internal driver (serial line)" : "stdio line", ms.size(), bench::Percentile(ms, 50),
        p99, bench::Percentile(ms, 100), kGoalP99Ms, met ? "met" : "MISSED");
  }
  // In turns, so that the machine's load weighs on both alike.
  std::vector<double> plain, telnet;
  constexpr int kTurns = 5;
  for (int turn = 0; turn < kTurns; ++turn) {
    const int n = keys / kTurns + (turn < keys % kTurns ? 1 : 0);
    for (Line kind : {Line::kTcpPlain, Line::kTcpTelnet}) {
      std::vector<double> ms = MeasureEchoes(kind, n);
      std::vector<double>& to = kind == Line::kTcpPlain ? plain : telnet;
      to.insert(to.end(), ms.begin(), ms.end());
    }
  }
  const double p50_ratio = bench::Percentile(telnet, 50) / bench::Percentile(plain, 50);
  const double p99_ratio = bench::Percentile(telnet, 99) / bench::Percentile(plain, 99);
  const bool met = plain.size() == static_cast<size_t>(keys) && telnet.size() == static_cast<size_t>(keys) &&
                   p50_ratio <= kGoalTelnetRatio && p99_ratio <= kGoalTelnetRatio;
  all_met = all_met && met;
  printf(
      "InputLine key-to-echo over TCP, %zu keys: stdio line (telnet off) p50 %.3f ms, p99 %.3f ms; "
      "telnet line, UTF-8, p50 %.3f ms, p99 %.3f ms: %.2f and %.2f times (goal: at most %.2f) %s\n",
      static_cast<size_t>(keys), bench::Percentile(plain, 50), bench::Percentile(plain, 99), bench::Percentile(telnet, 50),
      bench::Percentile(telnet, 99), p50_ratio, p99_ratio, kGoalTelnetRatio, met ? "met" : "MISSED");
  return all_met ? 0 : 1;
}
