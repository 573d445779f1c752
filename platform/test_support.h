// Helpers for tests that use the real system: a temporary directory that the
// test works in, child processes, and a clock that really waits.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"

// Creates a fresh temporary directory and makes it the current directory;
// the destructor goes back and removes the directory with everything in it.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::string& path() const { return path_; }
  // Names of the entries in the directory, sorted (hidden ones included).
  std::vector<std::string> Entries() const;

 private:
  std::string path_;
  std::string previous_;
};

// Runs body in a forked child process, whose exit status is body's answer
// (an escaping exception gives 99). Answers the child's process id.
int StartChild(const std::function<int()>& body);
// Waits for the child and answers its exit status (-1 if it did not exit
// normally).
int WaitChild(int pid);

// A plain file's text; what else is at the name is only named ("(missing)",
// or its kind and owner as EntryKindText gives them).
std::string ReadFile(const std::string& path);

// A one-shot signal between processes: the child calls Notify, the parent
// Wait blocks until then. After forking, the parent calls ParentOnly, so that
// Wait also returns (false) when the child has gone without a word.
class ProcessSignal {
 public:
  ProcessSignal();
  ~ProcessSignal();
  ProcessSignal(const ProcessSignal&) = delete;
  ProcessSignal& operator=(const ProcessSignal&) = delete;
  void Notify();
  void ParentOnly();
  // True when notified; false when every writer has gone without a word.
  bool Wait();

 private:
  int fds_[2];
};

// A child process that takes something (a lock) with `take`, which answers
// whether it did, then keeps it for hold_ms or until the object goes, which
// kills the child. holding() is known when the constructor returns.
class HoldingChild {
 public:
  HoldingChild(const std::function<bool()>& take, int hold_ms);
  ~HoldingChild();
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;
  bool holding() const { return holding_; }

 private:
  ProcessSignal taken_;
  int pid_ = -1;
  bool holding_ = false;
};

// A clock over the real passing of time: it starts at the given time of day
// and runs with the monotonic clock; its sleeps really sleep.
class SteadyTestClock : public Clock {
 public:
  explicit SteadyTestClock(int start_hours = 12);
  TimeOfDay Now() override;
  void SleepMs(int ms) override;
  void WaitForInput(int max_ms) override;
  // Seconds since the clock was made.
  double Seconds() const;

 private:
  long long start_ns_;
  long long offset_ms_;
};
