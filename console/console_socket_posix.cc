/*
 * Builds the address for a Unix-domain socket path and settles which directories and peers are
 * acceptable. Binding and connecting share one helper, which hands the finished address to the
 * system call and reports failure through errno. RuntimeSocketPath derives its name from the
 * original path alone, so two processes with the same path, user and environment arrive at the
 * same socket.
 */
#include "console/console_socket_posix.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Runs op on a socket address for path; a long path goes through its
// directory's descriptor.
template <typename Op>
int WithAddress(const std::string& path, Op op) {
  struct sockaddr_un a {};
  a.sun_family = AF_UNIX;
  // Strictly less, to leave room for the terminating null: of 108 bytes, 107 characters can be
  // used.
  if (path.size() < sizeof a.sun_path) {
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return op(a);
  }
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // O_PATH needs no read permission on the directory. The descriptor must stay open until op
  // returns, because the address is resolved through it.
  const int dfd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return -1;
  // Descriptor 7 and name n.sock give /proc/self/fd/7/n.sock, 22 characters; a one-digit
  // descriptor leaves 91 for the name.
  const std::string via = "/proc/self/fd/" + std::to_string(dfd) + "/" + name;
  int rc = -1;
  if (via.size() < sizeof a.sun_path) {
    std::memcpy(a.sun_path, via.c_str(), via.size() + 1);
    rc = op(a);
  } else {
    errno = ENAMETOOLONG;
  }
  // close may overwrite errno, which callers read to learn why op failed.
  const int err = errno;
  close(dfd);
  errno = err;
  return rc;
}

}  // namespace

int BindSocketTo(int fd, const std::string& path) {
  return WithAddress(path, [fd](const sockaddr_un& a) {
    return bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  });
}

int ConnectSocketTo(int fd, const std::string& path) {
  return WithAddress(path, [fd](const sockaddr_un& a) {
    int rc;
    do {
      rc = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    } while (rc != 0 && errno == EINTR);
    return rc;
  });
}

std::string NotPrivateDirectory(const std::string& dir, uid_t uid) {
  struct stat st {};
  // lstat, not stat, so that a link is refused even when it leads to a private directory.
  if (lstat(dir.c_str(), &st) != 0) return dir + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode))
    return dir + ": " + EntryKindText(st.st_mode) + " of user " + UserName(st.st_uid) + ", not a directory";
  if (st.st_uid != uid)
    return dir + ": a directory of user " + UserName(st.st_uid) + ", not " + UserName(uid) + "'s own";
  // One group or other bit is enough to refuse: 0750 & 077 leaves 050.
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return dir + ": mode " + mode + ": others may enter it";
  }
  return {};
}

std::string RuntimeSocketPath(const std::string& path, bool make, std::string* why) {
  // The name stands for the full path it replaces: FNV-1a of it.
  uint64_t h = 1469598103934665603ULL;
  // The path is hashed as spelled: /a/x and /a/./x give different names, so both sides must pass
  // the same spelling.
  for (unsigned char c : path) h = (h ^ c) * 1099511628211ULL;
  char name[40];
  std::snprintf(name, sizeof name, "/%016llx.sock", static_cast<unsigned long long>(h));

  const char* xdg = getenv("XDG_RUNTIME_DIR");
  std::string base;
  struct stat st {};
  if (xdg != nullptr && xdg[0] == '/' && stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) {
    base = xdg;
  } else {
    const std::string run = "/run/user/" + std::to_string(geteuid());
    if (stat(run.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) base = run;
  }
  std::string dir;
  if (!base.empty()) {
    dir = base + "/quorvin";
  } else {
    dir = "/tmp/quorvin-" + std::to_string(geteuid());
  }
  // An existing directory is no failure here; the check below decides whether it will do. With
  // make false, a missing one is refused there by its failed lstat.
  if (make && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    if (why != nullptr) *why = dir + ": " + std::strerror(errno);
    return {};
  }
  // Not a link, ours, and no one else's to enter: one squatted by another
  // user is never used.
  const std::string not_private = NotPrivateDirectory(dir, geteuid());
  if (!not_private.empty()) {
    if (why != nullptr) *why = not_private;
    return {};
  }
  return dir + name;
}

bool PeerOf(int fd, PeerCredentials* peer) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  peer->pid = cred.pid;
  peer->uid = cred.uid;
  return true;
}

bool PeerMayAttach(const PeerCredentials& peer) {
  return peer.uid == 0 || peer.uid == static_cast<long>(geteuid());
}
