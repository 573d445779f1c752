#include "console/node_list_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/own_file_posix.h"

namespace {

// The lines of a text (without their line feeds).
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Reads at most `limit` bytes of the open file. Plain reads rather than the
// C++ streams, whose locale would be set up in every node program.
std::string ReadUpTo(int fd, size_t limit) {
  std::string text;
  char buf[4096];
  while (text.size() < limit) {
    const ssize_t n = read(fd, buf, std::min(sizeof buf, limit - text.size()));
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (!(n < 0 && errno == EINTR)) {
      break;
    }
  }
  return text;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The kernel's list of locks: one line per lock, so a long one on a busy
// machine; still bounded.
constexpr size_t kLocksListLimit = 4 << 20;

bool ParseLock(const std::string& path, NodeLockInfo* info, std::string* why) {
  // Never blocks (a FIFO), never follows a link (to a device or a file of
  // someone's), never reads more than a lock file holds.
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (err == ELOOP && lstat(path.c_str(), &st) == 0)
      *why = path + ": " + EntryKindText(st.st_mode) + " of user " + UserName(st.st_uid) +
             ": not a node's lock file (a link is never followed)";
    else
      *why = path + ": " + std::strerror(err);
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    *why = path + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = path + ": " + EntryKindText(st.st_mode) + " of user " + UserName(st.st_uid) + ": not a node's lock file";
    close(fd);
    return false;
  }
  const std::vector<std::string> lines = LinesOf(ReadUpTo(fd, kLockFileLimit));
  close(fd);
  info->owner = static_cast<long>(st.st_uid);
  info->dev = st.st_dev;
  info->ino = st.st_ino;
  if (!lines.empty()) info->pid = std::strtol(lines[0].c_str(), nullptr, 10);
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t eq = line.find('=');
    if (eq != std::string::npos) info->notes[line.substr(0, eq)] = line.substr(eq + 1);
  }
  const std::string host = info->Note("host");
  info->elsewhere = !host.empty() && host != ThisMachineName();
  const long holder = FlockHolder(st.st_dev, st.st_ino, info->pid);
  if (holder < 0) {
    // Without the kernel's list the holder's id must do.
    const bool alive = info->pid > 0 && (kill(static_cast<pid_t>(info->pid), 0) == 0 || errno == EPERM);
    info->running = info->elsewhere || alive;
  } else {
    info->holder = holder;
    info->running = info->elsewhere || holder > 0;
  }
  return true;
}

// The node number of a lock file's name (QUORVIN<n>.LCK in any case), or 0.
int NodeOfLockName(const std::string& name) {
  const std::string l = Lower(name);
  if (l.size() < 12 || l.rfind("quorvin", 0) != 0 || l.substr(l.size() - 4) != ".lck") return 0;
  const std::string digits = l.substr(7, l.size() - 11);
  if (digits.empty() || digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return 0;
  return std::atoi(digits.c_str());
}

std::string WithSlash(const std::string& dir) {
  if (dir.empty()) return "./";
  return dir.back() == '/' ? dir : dir + "/";
}

}  // namespace

std::string NodeLockInfo::Note(const std::string& key) const {
  auto it = notes.find(key);
  return it == notes.end() ? std::string() : it->second;
}

std::string ThisMachineName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return {};
  return host;
}

bool ReadNodeLock(const std::string& dir, const std::string& lock_name, int node, NodeLockInfo* info,
                  std::string* why) {
  why->clear();
  *info = NodeLockInfo{};
  info->node = node;
  std::string path = WithSlash(dir) + lock_name;
  if (access(path.c_str(), F_OK) != 0) {
    // Found whatever the case of its name, as the node takes it.
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) {
      *why = dir + ": " + std::strerror(errno);
      return false;
    }
    bool found = false;
    while (struct dirent* e = readdir(d)) {
      if (Lower(e->d_name) == Lower(lock_name)) {
        path = WithSlash(dir) + e->d_name;
        found = true;
        break;
      }
    }
    closedir(d);
    if (!found) return false;
  }
  info->path = path;
  return ParseLock(path, info, why);
}

std::vector<NodeLockInfo> RunningNodes(const std::string& dir, std::string* why) {
  why->clear();
  std::vector<NodeLockInfo> nodes;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) {
    *why = dir + ": " + std::strerror(errno);
    return nodes;
  }
  while (struct dirent* e = readdir(d)) {
    const int node = NodeOfLockName(e->d_name);
    if (node == 0) continue;
    NodeLockInfo info;
    info.node = node;
    info.path = WithSlash(dir) + e->d_name;
    std::string ignored;
    if (ParseLock(info.path, &info, &ignored) && info.running) nodes.push_back(std::move(info));
  }
  closedir(d);
  std::sort(nodes.begin(), nodes.end(),
            [](const NodeLockInfo& a, const NodeLockInfo& b) { return a.node < b.node; });
  return nodes;
}

bool HasNodeFile(const std::string& dir) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (struct dirent* e = readdir(d)) {
    const std::string l = Lower(e->d_name);
    if (l.size() < 9 || l.rfind("node", 0) != 0 || l.substr(l.size() - 4) != ".dat") continue;
    const std::string digits = l.substr(4, l.size() - 8);
    if (std::all_of(digits.begin(), digits.end(), ::isdigit)) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

std::string AbsoluteDirectory(const std::string& dir) {
  const std::string name = dir.empty() ? "." : dir;
  if (char* real = realpath(name.c_str(), nullptr)) {
    std::string path = real;
    free(real);
    return path;
  }
  if (name[0] == '/') return name;
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return name;
  std::string path = cwd;
  free(cwd);
  return path + "/" + name;
}

long FlockHolder(dev_t dev, ino_t ino, long pid) {
  int fd;
  do {
    fd = open("/proc/locks", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  const std::vector<std::string> lines = LinesOf(ReadUpTo(fd, kLocksListLimit));
  close(fd);
  long found = 0;
  for (const std::string& line : lines) {
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5581320 0 EOF"; a waiter's line
    // has "->" before its kind, and holds nothing.
    char kind[16] = "", mode[16] = "", file[64] = "";
    long holder = 0;
    if (std::sscanf(line.c_str(), "%*s %15s %*s %15s %ld %63s", kind, mode, &holder, file) != 4) continue;
    if (std::strcmp(kind, "FLOCK") != 0 || std::strcmp(mode, "WRITE") != 0) continue;
    unsigned maj = 0, min = 0;
    unsigned long long inode = 0;
    if (std::sscanf(file, "%x:%x:%llu", &maj, &min, &inode) != 3) continue;
    if (inode != static_cast<unsigned long long>(ino)) continue;
    if (maj == major(dev) && min == minor(dev)) return holder;
    // File systems stacked on others may show another device number: the
    // holder's id settles it then.
    if (pid > 0 && holder == pid) found = holder;
  }
  return found;
}
