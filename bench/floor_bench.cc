// The door layer against the floor (floor_echo: blocks in read() and writes
// each byte back, or a block per key), side by side in one run, each figure
// printed as a ratio to the floor's:
//   - key-to-echo of 1000 keys at a menu (`WaitKey`, answered by a block of
//     80 bytes) and at line input (`InputLine`), on the stdio line (a
//     pseudo-terminal on standard input and output) and on a serial line
//     (the internal driver with a pseudo-terminal as its device): p99 at
//     most 1.2 times the floor's, the largest at most twice the floor's
//     largest. The programs take turns of 200 keys, so that the machine's
//     load weighs on all alike.
//   - CPU per byte sent: 16 MiB through `DoorWrite` to a pseudo-terminal,
//     at most 1.5 times the floor's write() of the same blocks (median of
//     five runs each, in turns).
//   floor_bench FLOOR_ECHO DOOR_ECHO [keys]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_util.h"

namespace {

constexpr double kGoalP99Ratio = 1.2;
constexpr double kGoalMaxRatio = 2.0;
constexpr double kGoalCpuRatio = 1.5;
constexpr int kTurnKeys = 200;
constexpr long long kSendBytes = 16LL * 1024 * 1024;

int64_t MonotonicUs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// A pseudo-terminal in raw mode: the caller's end and the line's device.
// The parent keeps the device open too: a pseudo-terminal whose device
// nobody holds reads as hung up until the program has opened it.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string device;
};

Pty OpenPty() {
  Pty p;
  p.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (p.master < 0 || grantpt(p.master) != 0 || unlockpt(p.master) != 0) {
    perror("posix_openpt");
    exit(2);
  }
  p.device = ptsname(p.master);
  int slave = open(p.device.c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  if (slave < 0 || tcgetattr(slave, &t) != 0) {
    perror("pseudo-terminal");
    exit(2);
  }
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);
  p.slave = slave;
  return p;
}

// Starts `args` with the pseudo-terminal on its standard input and output
// (the stdio line) or, when `serial`, with its device as the last argument.
pid_t Start(std::vector<std::string> args, const Pty& pty, bool serial) {
  if (serial) args.push_back(pty.device);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  const char* io = serial ? "/dev/null" : pty.device.c_str();
  posix_spawn_file_actions_addopen(&fa, 0, io, O_RDWR | O_NOCTTY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, io, O_RDWR | O_NOCTTY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&fa, pty.master);
  posix_spawn_file_actions_addclose(&fa, pty.slave);
  const pid_t pid = bench::Spawn(args, &fa);
  posix_spawn_file_actions_destroy(&fa);
  if (pid < 0) {
    fprintf(stderr, "floor_bench: cannot start %s\n", args[0].c_str());
    exit(2);
  }
  return pid;
}

// Reads the line until `key` came back; false when the line ended or five
// seconds went by.
bool AwaitByte(int master, char key) {
  char buf[256];
  for (;;) {
    struct pollfd p {master, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return false;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return false;
    if (std::find(buf, buf + n, key) != buf + n) return true;
  }
}

// Hangs the line up and waits for the program's end; its CPU seconds.
double Finish(pid_t pid, const Pty& pty) {
  close(pty.slave);
  close(pty.master);
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// One turn: `keys` keys typed into the program, each after the answer to
// the one before; the milliseconds each took are added to `ms`. With
// `enter`, every kTurnKeys keys end a line (line input).
bool EchoTurn(const std::vector<std::string>& args, bool serial, int keys, bool enter,
              std::vector<double>& ms) {
  Pty pty = OpenPty();
  pid_t pid = Start(args, pty, serial);
  bool ok = AwaitByte(pty.master, '\f');
  for (int i = 0; ok && i < keys; ++i) {
    const char key = static_cast<char>('a' + i % 26);
    const int64_t t0 = MonotonicUs();
    ok = write(pty.master, &key, 1) == 1 && AwaitByte(pty.master, key);
    if (ok) ms.push_back(static_cast<double>(MonotonicUs() - t0) / 1000.0);
    if (ok && enter && (i + 1) % kTurnKeys == 0) ok = write(pty.master, "\r", 1) == 1;
  }
  Finish(pid, pty);
  return ok;
}

// CPU seconds of a program sending kSendBytes to the pseudo-terminal.
double SendCpu(std::vector<std::string> args) {
  Pty pty = OpenPty();
  args.push_back(std::to_string(kSendBytes));
  pid_t pid = Start(args, pty, false);
  char buf[65536];
  long long got = 0;
  for (;;) {
    struct pollfd p {pty.master, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = read(pty.master, buf, sizeof buf);
    if (n <= 0) break;  // EIO: the program has closed the line
    got += n;
    if (got >= kSendBytes + 1) {
      // Everything is in: wait for the program to end before hanging up.
      int status = 0;
      struct rusage ru {};
      wait4(pid, &status, 0, &ru);
      close(pty.slave);
      close(pty.master);
      return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
             static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    }
  }
  fprintf(stderr, "floor_bench: %s sent %lld bytes of %lld\n", args[0].c_str(), got, kSendBytes + 1);
  exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: floor_bench FLOOR_ECHO DOOR_ECHO [keys]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const std::string floor_echo = argv[1], door_echo = argv[2];
  const int keys = argc > 3 ? std::max(kTurnKeys, atoi(argv[3])) : 1000;
  bool all_met = true;
  struct Case {
    const char* what;
    const char* floor_mode;
    const char* door_mode;
    bool serial;
  };
  const Case cases[] = {
      {"at a menu (WaitKey), stdio line", "block", "menu", false},
      {"at line input (InputLine), stdio line", "echo", "line", false},
      {"at a menu (WaitKey), serial line", "block", "menu", true},
      {"at line input (InputLine), serial line", "echo", "line", true},
  };
  for (const Case& c : cases) {
    std::vector<double> floor, door;
    bool ok = true;
    for (int done = 0; ok && done < keys; done += kTurnKeys) {
      const int n = std::min(kTurnKeys, keys - done);
      ok = EchoTurn({floor_echo, c.floor_mode}, c.serial, n, false, floor) &&
           EchoTurn({door_echo, c.door_mode}, c.serial, n, c.door_mode[0] == 'l', door);
    }
    const double p99 = bench::Percentile(door, 99), floor_p99 = bench::Percentile(floor, 99);
    const double max = bench::Percentile(door, 100), floor_max = bench::Percentile(floor, 100);
    const bool met = ok && p99 <= kGoalP99Ratio * floor_p99 && max <= kGoalMaxRatio * floor_max;
    all_met = all_met && met;
    printf(
        "Key-to-echo %s, %d keys: p50 %.3f ms, p99 %.3f ms, max %.3f ms; the floor p50 %.3f ms, p99 "
        "%.3f ms, max %.3f ms: p99 %.2f times, max %.2f times (goal: at most %.1f and %.1f) %s\n",
        c.what, keys, bench::Percentile(door, 50), p99, max, bench::Percentile(floor, 50), floor_p99, floor_max,
        p99 / floor_p99, max / floor_max, kGoalP99Ratio, kGoalMaxRatio, met ? "met" : "MISSED");
    fflush(stdout);
  }
  std::vector<double> floor_cpu, door_cpu;
  for (int i = 0; i < 5; ++i) {
    floor_cpu.push_back(SendCpu({floor_echo, "send"}));
    door_cpu.push_back(SendCpu({door_echo, "send"}));
  }
  const double fc = bench::Percentile(floor_cpu, 50), dc = bench::Percentile(door_cpu, 50);
  const bool met = dc <= kGoalCpuRatio * fc;
  all_met = all_met && met;
  printf(
      "CPU to send 16 MiB to a pseudo-terminal: DoorWrite %.3f s (%.1f ns a byte), the floor's write() "
      "%.3f s: %.2f times (goal: at most %.1f) %s\n",
      dc, dc * 1e9 / static_cast<double>(kSendBytes), fc, dc / fc, kGoalCpuRatio, met ? "met" : "MISSED");
  return all_met ? 0 : 1;
}
