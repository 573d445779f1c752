/*
 * Gives tests a scratch directory, forked children, a one-byte pipe between processes and a clock
 * that runs in real time. HoldingChild ties these together: it forks through StartChild, learns
 * over the pipe whether the child took its resource, and kills and reaps the child when destroyed.
 * ScopedTempDir changes the current directory of the whole process, so nested ones must be
 * destroyed in reverse order.
 */
#include "platform/test_support.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/own_file_posix.h"

namespace {

void RemoveTree(const std::string& path) {
  if (DIR* d = opendir(path.c_str())) {
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string child = path + "/" + name;
      struct stat st {};
      // lstat looks at the entry itself, so a symbolic link to a directory is unlinked and the
      // tree it points to is left alone.
      if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        RemoveTree(child);
      } else {
        unlink(child.c_str());
      }
    }
    closedir(d);
  }
  rmdir(path.c_str());
}

long long MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ScopedTempDir::ScopedTempDir() {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) != nullptr) previous_ = cwd;
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/quorvin-test-XXXXXX";
  // mkdtemp replaces the six X characters inside the string's own buffer, so the real name can be
  // copied to path_ only afterwards.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
  if (chdir(path_.c_str()) != 0) throw std::runtime_error("chdir failed");
}

ScopedTempDir::~ScopedTempDir() {
  if (!previous_.empty() && chdir(previous_.c_str()) != 0) {
    // Nothing to do: the directory is removed by its full path anyway.
  }
  RemoveTree(path_);
}

std::vector<std::string> ScopedTempDir::Entries() const {
  std::vector<std::string> names;
  if (DIR* d = opendir(path_.c_str())) {
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int StartChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    int status = 99;
    try {
      status = body();
    } catch (...) {
      status = 99;
    }
    // _exit skips the atexit hooks, static destructors and stdio flushing copied from the parent,
    // which would otherwise run a second time in the child.
    _exit(status);
  }
  return static_cast<int>(pid);
}

int WaitChild(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return "(missing)";
  if (!S_ISREG(st.st_mode)) return EntryKindText(st.st_mode);
  std::string text;
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return "(missing)";
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

ProcessSignal::ProcessSignal() {
  if (pipe(fds_) != 0) throw std::runtime_error("pipe failed");
}

ProcessSignal::~ProcessSignal() {
  close(fds_[0]);
  if (fds_[1] >= 0) close(fds_[1]);
}

void ProcessSignal::ParentOnly() {
  if (fds_[1] >= 0) close(fds_[1]);
  // The -1 keeps the destructor from closing the descriptor again. The parent's copy has to go
  // because read reports end of file only once no process holds a write end.
  fds_[1] = -1;
}

void ProcessSignal::Notify() {
  char c = 1;
  while (write(fds_[1], &c, 1) < 0 && errno == EINTR) {
  }
}

bool ProcessSignal::Wait() {
  char c = 0;
  ssize_t r;
  do {
    r = read(fds_[0], &c, 1);
  } while (r < 0 && errno == EINTR);
  return r == 1;
}

SteadyTestClock::SteadyTestClock(int start_hours)
    : start_ns_(MonotonicNs()), offset_ms_(static_cast<long long>(start_hours) * 3600 * 1000) {}

double SteadyTestClock::Seconds() const {
  return static_cast<double>(MonotonicNs() - start_ns_) / 1e9;
}

TimeOfDay SteadyTestClock::Now() {
  // The remainder wraps the clock at midnight. With a start hour of 12 and 1.5 s elapsed, ms is
  // 43201500, which splits into 12:00:01 and 50 hundredths.
  long long ms = (offset_ms_ + (MonotonicNs() - start_ns_) / 1000000) % (24LL * 3600 * 1000);
  TimeOfDay t;
  t.hundredths = static_cast<int>((ms / 10) % 100);
  t.seconds = static_cast<int>((ms / 1000) % 60);
  t.minutes = static_cast<int>((ms / 60000) % 60);
  t.hours = static_cast<int>(ms / 3600000);
  return t;
}

void SteadyTestClock::SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SteadyTestClock::WaitForInput(int max_ms) { SleepMs(max_ms); }

HoldingChild::HoldingChild(const std::function<bool()>& take, int hold_ms) {
  pid_ = StartChild([this, &take, hold_ms] {
    if (!take()) return 1;
    taken_.Notify();
    usleep(static_cast<useconds_t>(hold_ms) * 1000);
    return 0;
  });
  // This must follow the fork, since the child needs the write end, and precede Wait, which would
  // otherwise block for good when take() fails.
  taken_.ParentOnly();
  holding_ = taken_.Wait();
}

HoldingChild::~HoldingChild() {
  kill(pid_, SIGKILL);
  WaitChild(pid_);
}
