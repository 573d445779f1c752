// A lock held for the whole run of the module on one node: an
// flock on a small file, which the kernel lets go of
// when the process ends however it ends (kill -9 included), so a node can
// never stay taken by a run that is gone. The file holds the holder's
// process id, for the message of a second run that finds the node taken,
// and after it lines "key=value" saying what the run is (the machine, since
// when, the line, the player, where its console socket is), for
// `quorvin --nodes` and `--console`.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class RunLockResult {
  kTaken,   // held from now on
  kBusy,    // a live process holds it
  kFailed,  // it cannot be taken at all
  kNoRoom,  // the file does not exist and the directory may not be written
};

class RunLock {
 public:
  RunLock() = default;
  ~RunLock() { Release(); }
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  // Takes the lock on the named file, creating it when missing (found
  // whatever the case of its name), without waiting. When busy, *holder is
  // the holding process's id (0 when not known); when busy or failed (a
  // directory that cannot be written, a file system without locks), *why is
  // "<full path>: <reason>"; so it is for kNoRoom.
  RunLockResult Take(std::string_view name, long* holder, std::string* why);
  // Sets one "key=value" line of the file (a key already there is
  // replaced) and writes the file anew. Where the file cannot be written
  // (another user's, taken read-only) it stays as it is.
  void Note(std::string_view key, std::string_view value);
  // Removes the file and lets go of the lock; nothing when not held.
  void Release();
  bool held() const { return fd_ >= 0; }
  // The full path of the file, once Take has been called.
  const std::string& path() const { return path_; }

 private:
  void WriteNotes();

  int fd_ = -1;
  std::string path_;
  std::vector<std::pair<std::string, std::string>> notes_;
};
