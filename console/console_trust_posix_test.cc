/*
 * Exercises both checks with real sockets and a real lock, all held by the test process itself.
 * Since that process is at once node, listener and console, the genuine lock information passes,
 * and each refusal comes from changing one thing: the socket note, a copied field or the lock.
 */
#include "console/console_trust_posix.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "console/console_socket_posix.h"
#include "console/node_list_posix.h"
#include "platform/node_lock.h"
#include "platform/test_support.h"

namespace {

int ListeningAt(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Nothing here accepts: a connect succeeds once it is queued, and the queue keeps it after the
  // client closes. The backlog has to cover the connections one test makes, four in the last test,
  // or connect would block.
  if (fd < 0 || BindSocketTo(fd, path) != 0 || listen(fd, 4) != 0) return -1;
  return fd;
}

// The node held by this process, as a console reads its lock file.
struct HeldNode {
  // Declared before the lock, so the lock is destroyed first, while the directory object still
  // exists.
  ScopedTempDir dir;
  RunLock lock;
  NodeLockInfo Info(const std::string& socket_note) {
    long holder = 0;
    std::string why;
    // The lock is taken on the first call only; later calls just replace the note. A call after
    // Release would take it again.
    if (!lock.held()) {
      EXPECT_EQ(lock.Take("QUORVIN1.LCK", &holder, &why), RunLockResult::kTaken) << why;
    }
    lock.Note("socket", socket_note);
    NodeLockInfo info;
    EXPECT_TRUE(ReadNodeLock(dir.path(), "QUORVIN1.LCK", 1, &info, &why)) << why;
    return info;
  }
};

// Only the socket the lock file names is tried, and only in the host
// directory or a directory private to the node's user.
TEST(ConsoleSocketToTry, OnlyTheNamedSocketInTheNodesOwnPlacesIsTried) {
  HeldNode node;
  // The private/n.sock case passes only if this path contains no link, since the runtime rule
  // compares it with its resolved form.
  const std::string host = node.dir.path();
  // Made by relative name but used below under host, so the working directory must be the node's
  // directory.
  ASSERT_EQ(mkdir("private", 0700), 0);
  ASSERT_EQ(mkdir("open", 0755), 0);
  for (const char* at : {"QUORVIN1.SCK", "private/n.sock", "open/n.sock"})
    ASSERT_GE(ListeningAt(host + "/" + at), 0) << at;
  ASSERT_EQ(mkfifo("QUORVIN2.SCK", 0600), 0);
  // The target is private and would pass by its own name; only the link in the way gets via/n.sock
  // refused.
  ASSERT_EQ(symlink((host + "/private").c_str(), "via"), 0);
  struct Case {
    std::string note;
    std::string refusal;  // empty: tried
  };
  // The cases reach the successive refusals in ConsoleSocketToTry. QUORVIN2.SCK is in the right
  // place but is a FIFO, and QUORVIN3.SCK is never created.
  const std::vector<Case> cases = {
      {host + "/QUORVIN1.SCK", ""},
      {host + "/private/n.sock", ""},
      {"", "node 1 names no console socket in its lock file (it may still be starting): none is guessed"},
      {"none", "node 1 offers no console: it could make no socket"},
      {"QUORVIN1.SCK", "node 1's lock file names no full path for its socket: not tried"},
      {host + "/open/n.sock", host + "/open/n.sock: neither in the host directory nor in a private directory"},
      {host + "/via/n.sock", host + "/via/n.sock: neither in the host directory nor in a private directory"},
      {host + "/QUORVIN2.SCK", host + "/QUORVIN2.SCK: a FIFO of user "},
      {host + "/QUORVIN3.SCK", "node 1 offers no console (" + host + "/QUORVIN3.SCK: No such file or directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    std::string path;
    const std::string refusal = ConsoleSocketToTry(node.Info(c.note), &path);
    if (c.refusal.empty()) {
      EXPECT_EQ(refusal, "");
      EXPECT_EQ(path, c.note);
    } else {
      // rfind from position 0 tests for a prefix, which leaves out endings such as the user's
      // name.
      EXPECT_EQ(refusal.rfind(c.refusal, 0), 0u) << refusal;
      EXPECT_EQ(path, "");
    }
  }
}

// Who answers must be the lock file's process, of its owner, holding the lock.
TEST(NotTheNode, TheAnswererMustBeTheLockFilesHolder) {
  HeldNode node;
  const std::string path = node.dir.path() + "/QUORVIN1.SCK";
  const int listener = ListeningAt(path);
  ASSERT_GE(listener, 0);
  auto check = [&](const NodeLockInfo& info) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(ConnectSocketTo(fd, path), 0);
    const std::string why = NotTheNode(fd, info, path);
    close(fd);
    return why;
  };
  const NodeLockInfo info = node.Info(path);
  EXPECT_EQ(check(info), "");

  NodeLockInfo other_process = info;
  // The owner still matches, so the user check passes and the process check is the one that
  // refuses.
  other_process.pid = info.pid + 1;
  EXPECT_NE(check(other_process).find("not by node 1's process " + std::to_string(info.pid + 1) + ": nothing sent"),
            std::string::npos);
  NodeLockInfo other_user = info;
  other_user.owner = info.owner + 1;
  EXPECT_NE(check(other_user).find("not by node 1's user"), std::string::npos);
  // The file names this process, but its lock is not held (any more).
  node.lock.Release();
  // info was read before the release, so its owner and pid still match the listener; only the
  // kernel's list of locks has changed.
  EXPECT_NE(check(info).find("which does not hold node 1's lock"), std::string::npos) << check(info);
  close(listener);
}

}  // namespace
