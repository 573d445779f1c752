// The real program, started as a BBS starts it: its line a socket pair on
// standard input and output, in a host directory with its module directory
// beside it; beside it, side by side in the same run, the floor (floor_echo,
// which sends a byte as soon as it runs and then blocks in read()) and the
// door layer alone (door_echo, which sends one once its line is open).
//
// Start-up to the first byte the caller gets: the time from starting
// quorvin until the first byte arrives on the caller's end. In between it
// reads the node configuration, the hand-off file, TIME.DAT, the gift
// settings, QUORVIN.DAT and the player's record. Each run is ended with
// SIGTERM once the byte is in. The three programs take turns. The goals: a
// median under 10 ms, and at most twice the floor's median.
//
// CPU while waiting at a prompt: one run is left at its first question for
// a while, and its user and system time are read from /proc. The goal is at
// most 0.5 % of one core. Its private dirty memory at its first question
// (Private_Dirty of /proc/PID/smaps_rollup) against the floor's, blocked in
// its read(), each the median of seven starts: at most 1.5 times; and, for each of the three, the mappings that hold it
// (from /proc/PID/smaps: the program's own data, the heap, the stacks of
// the main thread and of the others, the C library's).
//   process_bench QUORVIN FLOOR_ECHO DOOR_ECHO [starts] [seconds at the prompt]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "tools/hostfix/host_fixture.h"

namespace {

double NowMs() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Starts `args` in `dir` with one end of a socket pair as its standard
// input and output; the other end is returned in `caller`.
pid_t StartOnSocket(std::vector<std::string> args, const std::string& dir, int* caller) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
  posix_spawn_file_actions_adddup2(&fa, sv[1], 1);
  // Each start is ended with SIGTERM, which the program repeats on its
  // standard error: not wanted among the figures.
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&fa, sv[0]);
  posix_spawn_file_actions_addclose(&fa, sv[1]);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  const pid_t pid = bench::Spawn(args, &fa);
  posix_spawn_file_actions_destroy(&fa);
  close(sv[1]);
  if (pid < 0) {
    close(sv[0]);
    return -1;
  }
  *caller = sv[0];
  return pid;
}

// Ends a started program: SIGTERM, then drains what its exit procedure
// still sends, and reaps it.
void Stop(pid_t pid, int caller) {
  kill(pid, SIGTERM);
  char buf[4096];
  while (read(caller, buf, sizeof buf) > 0) {
  }
  close(caller);
  int status = 0;
  waitpid(pid, &status, 0);
}

// Private_Dirty of the process, in kB; negative when unknown.
long PrivateDirtyKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Private_Dirty:", 0) == 0) return std::atol(line.c_str() + 14);
  return -1;
}

// Where the private dirty memory lies: each mapping that holds some (its
// file's name or the kernel's name for it, anonymous memory as "anon"),
// largest first, as "name kB".
std::string DirtyByMapping(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::vector<std::pair<long, std::string>> found;
  std::string line, name;
  while (std::getline(in, line)) {
    if (line.rfind("Private_Dirty:", 0) == 0) {
      const long kb = std::atol(line.c_str() + 14);
      if (kb > 0) found.emplace_back(kb, name);
    } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
               line.find('-') < line.find(' ')) {
      // "start-end perms offset dev inode [name]"
      std::istringstream fields(line);
      std::string range, perms, offset, dev, inode;
      fields >> range >> perms >> offset >> dev >> inode;
      name.clear();
      std::getline(fields >> std::ws, name);
      name = std::filesystem::path(name).filename().string();
      if (name.empty()) name = "anon";
      name += " " + perms;
    }
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string text;
  for (const auto& [kb, what] : found) text += (text.empty() ? "" : ", ") + what + " " + std::to_string(kb);
  return text;
}

// The private dirty memory of a program once its first byte has come.
long IdleDirtyKb(const std::vector<std::string>& args, const std::string& dir, std::string* by_mapping) {
  int caller = -1;
  pid_t pid = StartOnSocket(args, dir, &caller);
  if (pid < 0) return -1;
  struct pollfd p {caller, POLLIN, 0};
  char b;
  long kb = -1;
  if (poll(&p, 1, 5000) == 1 && read(caller, &b, 1) == 1) {
    usleep(200 * 1000);  // settled in its wait
    kb = PrivateDirtyKb(pid);
    *by_mapping = DirtyByMapping(pid);
  }
  Stop(pid, caller);
  return kb;
}

// One start: the milliseconds to the first byte, or a negative number when
// none came within five seconds.
double OneStart(const std::vector<std::string>& args, const std::string& dir) {
  const double start = NowMs();
  int caller = -1;
  pid_t pid = StartOnSocket(args, dir, &caller);
  if (pid < 0) return -1;
  struct pollfd p {caller, POLLIN, 0};
  double took = -1;
  if (poll(&p, 1, 5000) == 1) {
    char b;
    if (read(caller, &b, 1) == 1) took = NowMs() - start;
  }
  Stop(pid, caller);
  return took;
}

// The process's user and system time in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Percent of one core the program uses while it waits at its first
// question, and its private dirty memory there (kB); negative when the
// question never came.
double PromptCpu(const std::string& program, const std::string& host, int seconds, long* dirty_kb,
                 std::string* by_mapping) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(sv[1], 0);
    dup2(sv[1], 1);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    close(sv[0]);
    close(sv[1]);
    if (chdir(host.c_str()) != 0) _exit(127);
    execl(program.c_str(), program.c_str(), "1", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(sv[1]);
  std::string seen;
  const double give_up = NowMs() + 5000;
  while (seen.find("Shall you go before the") == std::string::npos && NowMs() < give_up) {
    struct pollfd p {sv[0], POLLIN, 0};
    char buf[4096];
    if (poll(&p, 1, 100) == 1) {
      ssize_t n = read(sv[0], buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<size_t>(n));
    }
  }
  double percent = -1;
  if (seen.find("Shall you go before the") != std::string::npos) {
    const double cpu0 = CpuSeconds(pid);
    const double wall0 = NowMs();
    sleep(static_cast<unsigned>(seconds));
    const double cpu1 = CpuSeconds(pid);
    percent = (cpu1 - cpu0) / ((NowMs() - wall0) / 1000.0) * 100.0;
    *dirty_kb = PrivateDirtyKb(pid);
    *by_mapping = DirtyByMapping(pid);
  }
  kill(pid, SIGTERM);
  char buf[4096];
  while (read(sv[0], buf, sizeof buf) > 0) {
  }
  close(sv[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return percent;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: process_bench QUORVIN FLOOR_ECHO DOOR_ECHO [starts] [seconds at the prompt]\n");
    return 2;
  }
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 50;
  const int seconds = argc > 5 ? std::atoi(argv[5]) : 20;
  const std::string floor_echo = std::filesystem::absolute(argv[2]);
  const std::string door_echo = std::filesystem::absolute(argv[3]);
  hostfix::TempDir temp;
  const std::string host = temp.File("host");
  const std::string module = temp.File("module");
  hostfix::HostLayout layout;
  layout.com_port = 1;
  layout.node_lines = hostfix::DefaultNodeLines();
  for (std::string& l : layout.node_lines)
    if (l.rfind("COMPORT", 0) == 0) l = "COMPORT 1";
  layout.node_lines.push_back("FOSSIL");
  hostfix::Player player;
  layout.players = {player};
  if (std::string error = hostfix::WriteHostDir(host, layout); !error.empty()) {
    std::fprintf(stderr, "process_bench: %s\n", error.c_str());
    return 2;
  }
  // The program as a sysop installs it: in its own module directory with
  // its gift settings beside it.
  std::filesystem::create_directories(module);
  const std::string program = module + "/quorvin";
  std::filesystem::create_symlink(std::filesystem::absolute(argv[1]), program);
  hostfix::WriteLines(module + "/QUORVIN.RAT", {"GOLDCHANCE=2", "GOLDMOST=4000000"});

  // A program just built has its pages dirty in the page cache until they
  // are written back, and they would count as its private dirty memory:
  // written back first, they count as on an installed system.
  sync();
  // The first run creates QUORVIN.DAT and warms the caches.
  const std::vector<std::string> quorvin = {program, "1"};
  const std::vector<std::string> floor = {floor_echo, "echo"};
  const std::vector<std::string> door = {door_echo, "menu"};
  OneStart(quorvin, host);
  std::vector<double> ms, floor_ms, door_ms;
  for (int i = 0; i < runs; ++i) {
    const double f = OneStart(floor, host), d = OneStart(door, host), t = OneStart(quorvin, host);
    if (t < 0 || f < 0 || d < 0) {
      std::fprintf(stderr, "process_bench: run %d sent nothing\n", i);
      return 1;
    }
    ms.push_back(t);
    floor_ms.push_back(f);
    door_ms.push_back(d);
  }
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  const double p90 = ms[ms.size() * 9 / 10];
  const double floor_median = Median(floor_ms), door_median = Median(door_ms);
  const bool met = median < 10.0 && median <= 2.0 * floor_median;
  std::printf(
      "Start-up to the first byte to the caller, %d starts: median %.2f ms, p90 %.2f ms, min %.2f "
      "ms, max %.2f ms; the door layer alone %.2f ms; the floor %.2f ms: %.2f times, the door layer "
      "%.2f times (goal: median under 10 ms and at most 2 times the floor's) %s\n",
      runs, median, p90, ms.front(), ms.back(), door_median, floor_median, median / floor_median,
      door_median / floor_median, met ? "met" : "MISSED");
  std::fflush(stdout);

  long dirty_kb = -1;
  std::string where, floor_where, door_where;
  const double percent = PromptCpu(program, host, seconds, &dirty_kb, &where);
  if (percent < 0) {
    std::fprintf(stderr, "process_bench: the first question never came\n");
    return 1;
  }
  const bool idle_met = percent <= 0.5;
  std::printf(
      "The program waiting at its first question for %d s: %.3f %% of one core (goal: at most "
      "0.5 %%) %s\n",
      seconds, percent, idle_met ? "met" : "MISSED");
  // Each program's figure is the median of seven starts, taken in turns:
  // the kernel places each start's stack at a random offset, which moves a
  // single start's count by a page either way.
  constexpr int kMemoryStarts = 7;
  std::vector<std::pair<long, std::string>> program_kb, floor_kbs, door_kbs;
  for (int i = 0; i < kMemoryStarts; ++i) {
    std::string w;
    floor_kbs.emplace_back(IdleDirtyKb(floor, host, &w), w);
    door_kbs.emplace_back(IdleDirtyKb(door, host, &w), w);
    program_kb.emplace_back(IdleDirtyKb(quorvin, host, &w), w);
  }
  const auto median_of = [](std::vector<std::pair<long, std::string>> v, std::string* where) {
    std::sort(v.begin(), v.end());
    *where = v[v.size() / 2].second;
    return v[v.size() / 2].first;
  };
  dirty_kb = median_of(program_kb, &where);
  const long floor_kb = median_of(floor_kbs, &floor_where), door_kb = median_of(door_kbs, &door_where);
  const bool dirty_met = dirty_kb > 0 && floor_kb > 0 && static_cast<double>(dirty_kb) <= 1.5 * static_cast<double>(floor_kb);
  std::printf(
      "Private dirty memory waiting for a key, median of %d starts each: the program at its first "
      "question %ld kB, the door layer alone %ld kB, the floor %ld kB: %.2f times (goal: at most "
      "1.5) %s\n",
      kMemoryStarts, dirty_kb, door_kb, floor_kb, static_cast<double>(dirty_kb) / static_cast<double>(floor_kb),
      dirty_met ? "met" : "MISSED");
  std::printf("  by mapping (kB): the program: %s\n  the door layer: %s\n  the floor: %s\n", where.c_str(),
              door_where.c_str(), floor_where.c_str());
  return met && idle_met && dirty_met ? 0 : 1;
}
