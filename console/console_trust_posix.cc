/*
 * Decides in two steps whether a console may talk to a node, each answering with an empty string
 * for yes or a sentence for no. ConsoleSocketToTry works from the lock file and the file system
 * before there is a connection; NotTheNode needs the connected descriptor and must run before
 * anything is sent on it. Both measure against the lock file's owner, not the console's user, so
 * root's console is held to the same rules.
 */
#include "console/console_trust_posix.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/console_client_posix.h"
#include "console/console_socket_posix.h"
#include "console/node_list_posix.h"
#include "platform/own_file_posix.h"

namespace {

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "n.sock" gives ".", "/n.sock" gives "/", and "/a/n.sock" gives "/a".
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The directory with every link in its way resolved; empty when it cannot be.
std::string Resolved(const std::string& dir) {
  char* real = realpath(dir.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string path = real;
  free(real);
  return path;
}

std::string NodeName(const NodeLockInfo& info) { return "node " + std::to_string(info.node); }

}  // namespace

std::string ConsoleSocketToTry(const NodeLockInfo& info, std::string* path) {
  // Cleared first, so that every refusal leaves *path empty.
  path->clear();
  const long me = static_cast<long>(geteuid());
  const std::string owner = UserName(info.owner);
  if (me != 0 && info.owner != me)
    return info.path + " is user " + owner + "'s: only the user the node runs as and root may attach";
  const std::string socket = info.Note("socket");
  if (socket.empty())
    return NodeName(info) + " names no console socket in its lock file (it may still be starting): none is guessed";
  if (socket == kNoConsoleSocket)
    return NodeName(info) + " offers no console: it could make no socket (its log says why: \"no console socket\")";
  // A relative name would be looked up from the console's working directory, which need not be the
  // node's.
  if (socket[0] != '/') return NodeName(info) + "'s lock file names no full path for its socket: not tried";
  const std::string dir = DirectoryOf(socket);
  const std::string real_dir = Resolved(dir);
  const std::string host_dir = Resolved(DirectoryOf(info.path));
  // Both sides are resolved, so a host directory reached through a link still matches. The empty
  // test keeps two failed lookups from counting as equal.
  const bool in_host = !real_dir.empty() && real_dir == host_dir;
  // The node user's runtime directory: its own, private, reached through
  // no link (so nobody else can swap a directory in the way).
  const bool in_runtime = !in_host && real_dir == dir &&
                          NotPrivateDirectory(dir, static_cast<uid_t>(info.owner)).empty();
  // The runtime case compares the resolved name with the spelling in the note: if /var/run links
  // to /run, a socket noted under /var/run/user/1000/quorvin is refused there.
  if (!in_host && !in_runtime)
    return socket + ": neither in the host directory nor in a private directory of user " + owner +
           ": not tried";
  const std::string bad = NotOwnEntryAt(socket, S_IFSOCK, static_cast<uid_t>(info.owner));
  if (!bad.empty()) {
    struct stat st {};
    // This second look only picks the wording: a missing socket means no console is offered, while
    // an entry of the wrong kind or owner is reported as such. Both are refusals.
    if (lstat(socket.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))
      return NodeName(info) + " offers no console (" + bad + ")";
    return bad + ": not tried";
  }
  *path = socket;
  return {};
}

std::string NotTheNode(int fd, const NodeLockInfo& info, const std::string& path) {
  PeerCredentials peer;
  if (!PeerOf(fd, &peer)) return path + ": who answers cannot be told: nothing sent";
  const std::string who = "process " + std::to_string(peer.pid) + " of user " + UserName(peer.uid);
  if (peer.uid != info.owner)
    return path + " is answered by " + who + ", not by " + NodeName(info) + "'s user " + UserName(info.owner) +
           ": nothing sent";
  if (peer.pid != info.pid)
    return path + " is answered by " + who + ", not by " + NodeName(info) + "'s process " +
           std::to_string(info.pid) + ": nothing sent";
  // FlockHolder gives -1 for an unreadable list and 0 when it finds no holder; both end in
  // refusal. The pid lets it accept a lock listed under another device number.
  const long holder = FlockHolder(info.dev, info.ino, peer.pid);
  if (holder < 0) return "the kernel's list of locks (/proc/locks) cannot be read: " + NodeName(info) + " cannot be checked";
  if (holder != peer.pid)
    return path + " is answered by " + who + ", which does not hold " + NodeName(info) + "'s lock " + info.path +
           ": nothing sent";
  return {};
}
