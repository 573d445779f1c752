// A lock held for the whole run of the module on one node: an
// flock on a small file, which the kernel lets go of
// when the process ends however it ends (kill -9 included), so a node can
// never stay taken by a run that is gone. The file holds the holder's
// process id, for the message of a second run that finds the node taken.
#pragma once

#include <string>
#include <string_view>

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
  // Removes the file and lets go of the lock; nothing when not held.
  void Release();
  bool held() const { return fd_ >= 0; }
  // The full path of the file, once Take has been called.
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};
