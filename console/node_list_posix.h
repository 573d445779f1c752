// The nodes running in a host directory, as their lock files tell them
// (platform/node_lock.h): for `quorvin --nodes` and `quorvin --console`.
// Only reads: a lock file is never locked or changed here, so looking can
// never make a starting node find itself busy.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

struct NodeLockInfo {
  int node = 0;
  std::string path;                          // the lock file
  long pid = 0;                              // 0 when not known
  std::map<std::string, std::string> notes;  // "host", "since", "line", ...
  // The lock is held now (seen on this machine), or the lock file names
  // another machine, where this one cannot look.
  bool running = false;
  bool elsewhere = false;  // runs on another machine (notes["host"])
  // The file as it was read: its owner (the user the node runs as) and its
  // device and inode, by which the kernel's list of locks names it.
  long owner = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  // The process the kernel lists as holding the file's flock (0: none seen).
  long holder = 0;

  std::string Note(const std::string& key) const;
};

// This machine's name, as the lock files note it.
std::string ThisMachineName();

// The lock file of one node in the directory (found whatever the case of
// its name), read into *info. False when there is none (or it cannot be
// read: then *why says why). A lock file is opened without blocking and
// without following a link, must be a plain file, and only its first
// kLockFileLimit bytes are read, so a FIFO, a link to a device or a huge
// file planted at its name costs the reader nothing.
bool ReadNodeLock(const std::string& dir, const std::string& lock_name, int node, NodeLockInfo* info,
                  std::string* why);

// Every node lock file in the directory whose node runs, by node number;
// lock files left by runs that have gone are left out. *why is set when the
// directory cannot be read.
std::vector<NodeLockInfo> RunningNodes(const std::string& dir, std::string* why);

// True when the directory holds a node file, NODE<n>.DAT in any case: it
// is a Varn directory.
bool HasNodeFile(const std::string& dir);

// The directory as an absolute path (the current one put before a relative
// name, its links resolved where it exists), for messages.
std::string AbsoluteDirectory(const std::string& dir);

// The most of a lock file that is read: a run's notes take a few hundred
// bytes.
constexpr size_t kLockFileLimit = 4096;

// The process the kernel lists as holding an exclusive flock on the file of
// this device and inode (/proc/locks), 0 when none; -1 when the list cannot
// be read. `pid` is the process expected there: on a file system stacked on
// another the list may show another device number, and then the inode and
// that process must both match.
long FlockHolder(dev_t dev, ino_t ino, long pid);
