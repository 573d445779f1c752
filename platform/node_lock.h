// A lock held for the whole run of the module on one node: an
// flock on a small file, which the kernel lets go of
// when the process ends however it ends (kill -9 included), so a node can
// never stay taken by a run that is gone. The file holds the holder's
// process id, for the message of a second run that finds the node taken,
// and after it lines "key=value" saying what the run is (the machine, since
// when, the line, the player, where its console socket is), for
// `quorvin --nodes` and `--console`.
//
// The file is the node's own: it is never reached through a link and must
// be a plain file of the node's user with no other name; anything else at
// its name (a link, a FIFO, a directory, another user's file) is refused
// with its name, owner and the reason, and nothing is written.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class RunLockResult {
  kTaken,   // held from now on
  kBusy,    // a live process holds it
  kFailed,  // it cannot be taken at all (or what is at the name is no file of ours)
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

  // A run that left its lock file behind (killed, or gone without removing
  // it), as that file told it when Take took it over; pid 0 when the file
  // was new or empty.
  struct LeftRun {
    long pid = 0;
    std::string since;
    std::string event;  // its last "event" note
  };
  const LeftRun& left() const { return left_; }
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
  size_t written_ = 0;  // the length of the file as last written
  LeftRun left_;
  std::vector<std::pair<std::string, std::string>> notes_;
};
