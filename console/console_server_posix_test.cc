#include "console/console_server_posix.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "console/console_socket_posix.h"
#include "console/node_list_posix.h"
#include "platform/node_lock.h"
#include "platform/test_support.h"

namespace {

// A console's end of the socket, reading frames into its copy of the screen.
struct TestConsole {
  int fd = -1;
  ScreenMemory screen;
  ScreenDecoder decoder{screen};

  explicit TestConsole(const std::string& path, std::string_view hello = kConsoleHello) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    connected = ConnectSocketTo(fd, path) == 0;
    // A refused console may find the node gone before its hello is out.
    if (connected && !hello.empty()) static_cast<void>(send(fd, hello.data(), hello.size(), MSG_NOSIGNAL));
  }
  ~TestConsole() { Close(); }
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  // Reads what has come, waiting up to ms for the first byte.
  ScreenDecoder::Event Read(int ms = 5000) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    ScreenDecoder::Event last = ScreenDecoder::Event::kNone;
    while (poll(&p, 1, ms) == 1) {
      char buf[8192];
      const ssize_t got = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (got <= 0) break;
      const ScreenDecoder::Event e = decoder.Feed(std::string_view(buf, static_cast<size_t>(got)));
      if (e != ScreenDecoder::Event::kNone) last = e;
      ms = 0;
    }
    return last;
  }
  void Send(const std::string& keys) {
    ASSERT_EQ(send(fd, keys.data(), keys.size(), MSG_NOSIGNAL), ssize_t(keys.size()));
  }
  bool connected = false;
};

struct Node {
  std::vector<std::string> events;  // outlives the server, which logs its end
  ScreenMemory screen;
  SystemClock clock;
  ConsoleServer server{screen, &clock};
  Node() {
    server.on_event = [this](const std::string& e) { events.push_back(e); };
  }
  // What the node does before each wait (a console's connect, keys and
  // going have all reached the socket by the time they return).
  void Serve() { server.Flush(); }
};

std::string Pid() { return std::to_string(getpid()); }

// A node offering its console in a fresh directory.
class OfferingNode : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(node.server.Open(dir.path() + "/QUORVIN1.SCK", 1, &why), ConsoleServer::Offer::kOffered) << why; }
  ScopedTempDir dir;
  Node node;
  std::string why;
};

TEST_F(OfferingNode, AnAttachedConsoleGetsTheWholeScreenThenItsChangesAndGivesKeys) {
  node.screen.Write("Shall you go before the Quorvin [Y]: ");
  EXPECT_EQ(node.server.path(), dir.path() + "/QUORVIN1.SCK");
  struct stat st {};
  ASSERT_EQ(stat(node.server.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "no one else may even connect";

  TestConsole console(node.server.path());
  ASSERT_TRUE(console.connected);
  node.Serve();
  ASSERT_TRUE(node.server.attached());
  EXPECT_EQ(node.server.console_pid(), getpid());
  EXPECT_EQ(console.Read(), ScreenDecoder::Event::kDrawn);
  EXPECT_EQ(console.screen.RowText(1, 1, 37), "Shall you go before the Quorvin [Y]: ");
  EXPECT_EQ(console.screen.WhereX(), 38);

  node.screen.Write("Y");
  node.server.Flush();
  console.Read();
  EXPECT_EQ(console.screen.Bytes(), node.screen.Bytes());

  // ALT-C (0 and its scan code) and a letter, as the local keyboard gives them.
  console.Send(std::string("\0\x2e", 2) + "x");
  node.Serve();
  std::string keys;
  while (node.server.KeyWaiting()) keys.push_back(static_cast<char>(node.server.ReadKey()));
  EXPECT_EQ(keys, std::string("\0\x2e", 2) + "x");

  console.Close();
  node.Serve();
  EXPECT_FALSE(node.server.attached());
  EXPECT_EQ(node.events, (std::vector<std::string>{"console attached: process " + Pid() + " (user " +
                                                        UserName(static_cast<long>(geteuid())) + ")",
                                                    "console detached: process " + Pid()}));
}

TEST_F(OfferingNode, ASecondConsoleIsRefusedAndTheFirstKeepsTheKeyboard) {
  TestConsole first(node.server.path());
  node.Serve();
  ASSERT_EQ(first.Read(), ScreenDecoder::Event::kDrawn);
  TestConsole second(node.server.path());
  node.Serve();
  EXPECT_EQ(second.Read(), ScreenDecoder::Event::kRefused);
  EXPECT_EQ(second.decoder.message(), "the console of node 1 is already attached by process " + Pid());
  ASSERT_EQ(node.events.size(), 2u);
  EXPECT_EQ(node.events[1].rfind("console refused: process " + Pid(), 0), 0u) << node.events[1];
  first.Send("k");
  node.Serve();
  ASSERT_TRUE(node.server.KeyWaiting());
  EXPECT_EQ(node.server.ReadKey(), 'k');
}

TEST_F(OfferingNode, AnotherUserIsRefusedEvenWhereTheSocketLetsThemIn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // Only the peer check stands in the way now.
  ASSERT_EQ(chmod(node.server.path().c_str(), 0666), 0);
  const std::string path = node.server.path();
  const int child = StartChild([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 10;
    TestConsole other(path);
    if (!other.connected) return 11;
    if (other.Read(20000) != ScreenDecoder::Event::kRefused) return 12;
    return other.decoder.message().find("only that user and root may attach") != std::string::npos ? 0 : 13;
  });
  while (node.events.empty()) {
    node.clock.WaitForInput(1000);
    node.Serve();
  }
  EXPECT_EQ(WaitChild(child), 0);
  EXPECT_FALSE(node.server.attached());
  EXPECT_NE(node.events[0].find("console refused: process "), std::string::npos) << node.events[0];
  EXPECT_NE(node.events[0].find("only " + UserName(0) + " and root may attach"), std::string::npos);
}

TEST_F(OfferingNode, WhatIsNoConsoleIsRefusedBeforeAnyOfItsBytesIsAKey) {
  // ALT-T's codes from something that never said it is a console.
  TestConsole stray(node.server.path(), std::string("\0\x14", 2));
  node.Serve();
  EXPECT_EQ(stray.Read(), ScreenDecoder::Event::kRefused);
  EXPECT_FALSE(node.server.KeyWaiting());
  EXPECT_FALSE(node.server.attached());
  ASSERT_EQ(node.events.size(), 1u);
  EXPECT_EQ(node.events[0], "console refused: process " + Pid() + " (user " +
                                UserName(static_cast<long>(geteuid())) + "): what it sent is no console's");

  // One that says nothing gives way to the next console.
  TestConsole silent(node.server.path(), "");
  node.Serve();
  TestConsole console(node.server.path());
  node.Serve();
  EXPECT_EQ(console.Read(), ScreenDecoder::Event::kDrawn);
  EXPECT_TRUE(node.server.attached());
}

TEST_F(OfferingNode, AConsoleThatStopsReadingNeverHoldsTheNodeAndCatchesUpWhole) {
  TestConsole console(node.server.path());
  node.Serve();
  // Far more than any socket holds: each Flush must come back at once.
  for (int i = 0; i < 3000; ++i) {
    node.screen.SetForeground(static_cast<uint8_t>(i % 16));
    node.screen.Write(std::string(80 * 3, static_cast<char>('a' + i % 26)));
    node.server.Flush();
  }
  EXPECT_TRUE(node.server.attached());
  for (int round = 0; round < 100 && console.screen.Bytes() != node.screen.Bytes(); ++round) {
    console.Read(0);
    node.server.Flush();
    console.Read(50);
  }
  EXPECT_EQ(console.screen.Bytes(), node.screen.Bytes());
}

TEST_F(OfferingNode, AFloodOfKeysIsCutShortAndNeverSplitsAnExtendedKey) {
  TestConsole console(node.server.path());
  node.Serve();
  std::string flood;
  for (int i = 0; i < 1000; ++i) flood += (i % 3 == 0) ? std::string("\0\x48", 2) : std::string("z");
  console.Send(flood);
  node.Serve();
  node.server.Service();
  std::string keys;
  while (node.server.KeyWaiting()) keys.push_back(static_cast<char>(node.server.ReadKey()));
  EXPECT_LE(keys.size(), ConsoleServer::kMaxKeys);
  EXPECT_GT(keys.size(), 0u);
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == '\0') {
      ASSERT_LT(i + 1, keys.size());
      EXPECT_EQ(keys[++i], '\x48');
    } else {
      EXPECT_EQ(keys[i], 'z') << i;
    }
  }
}

// A console sending keys without pause: a burst goes through, the rest is
// dropped and counted, and the node stops watching the console's socket
// between looks, so the flood cannot wake it again and again.
TEST_F(OfferingNode, KeysFasterThanAPersonTypesAreDroppedCountedAndWakeTheNodeRarely) {
  TestConsole console(node.server.path());
  node.Serve();
  ASSERT_TRUE(node.server.attached());
  const size_t watched = node.clock.watched().size();
  EXPECT_EQ(node.server.MsUntilDue(), -1);
  auto read_keys = [&] {
    size_t n = 0;
    while (node.server.KeyWaiting()) {
      EXPECT_EQ(node.server.ReadKey(), 'z');
      ++n;
    }
    return n;
  };
  const std::string flood(3000, 'z');
  console.Send(flood);
  node.Serve();
  size_t keys = read_keys();
  EXPECT_EQ(keys, static_cast<size_t>(KeyRate::kBurst));
  EXPECT_EQ(node.clock.watched().size(), watched - 1) << "the console's socket is left alone a while";
  EXPECT_GT(node.server.MsUntilDue(), 0);
  EXPECT_LE(node.server.MsUntilDue(), ConsoleServer::kFloodPauseMs);

  // More of it during the pause is not even read; after the pause a look
  // takes the rate's share of it and drops the rest.
  console.Send(flood);
  node.Serve();
  EXPECT_EQ(read_keys(), 0u);
  usleep(static_cast<useconds_t>(node.server.MsUntilDue() + 5) * 1000);
  node.Serve();
  const size_t later = read_keys();
  EXPECT_GT(later, 0u);
  EXPECT_LT(later, static_cast<size_t>(KeyRate::kBurst));
  keys += later;

  const std::string who = "process " + Pid() + " (user " + UserName(static_cast<long>(geteuid())) + ")";
  console.Close();
  usleep(static_cast<useconds_t>(node.server.MsUntilDue() + 5) * 1000);
  node.Serve();
  EXPECT_FALSE(node.server.attached());
  EXPECT_EQ(node.events,
            (std::vector<std::string>{"console attached: " + who,
                                      "console keys dropped: " + who + " sends more than 40 keys a second",
                                      "console detached: process " + Pid() + " (" +
                                          std::to_string(2 * flood.size() - keys) + " keys dropped: too fast)"}));
}

TEST(ConsoleServer, ADeadRunsSocketIsReplacedAndOnlyThisRunsIsRemoved) {
  ScopedTempDir dir;
  const std::string path = dir.path() + "/QUORVIN1.SCK";
  {
    // What a killed node leaves: a socket nobody listens on.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(BindSocketTo(fd, path), 0);
    close(fd);
  }
  Node node;
  std::string why;
  ASSERT_EQ(node.server.Open(path, 1, &why), ConsoleServer::Offer::kOffered) << why;
  TestConsole console(path);
  EXPECT_TRUE(console.connected);
  node.Serve();
  node.server.Close();
  EXPECT_EQ(console.Read(), ScreenDecoder::Event::kEnded) << "an attached console hears of the end";
  EXPECT_FALSE(std::filesystem::exists(path));

  // A socket that is no longer this run's stays where it is.
  Node again;
  ASSERT_EQ(again.server.Open(path, 1, &why), ConsoleServer::Offer::kOffered) << why;
  ASSERT_EQ(unlink(path.c_str()), 0);
  { std::FILE* f = std::fopen(path.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  again.server.Close();
  EXPECT_TRUE(std::filesystem::exists(path));
}

// Sets XDG_RUNTIME_DIR for the life of the object.
struct RuntimeDirectory {
  explicit RuntimeDirectory(const std::string& dir) {
    const char* before = getenv("XDG_RUNTIME_DIR");
    had = before != nullptr;
    if (had) saved = before;
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  ~RuntimeDirectory() {
    if (had)
      setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }
  bool had = false;
  std::string saved;
};

// A socket of this user's that listens, as a live one left at the name.
int ListeningAt(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || BindSocketTo(fd, path) != 0 || listen(fd, 4) != 0) return -1;
  return fd;
}

// What stands at the socket's name that is no socket of this user's is
// left as it is and the node does not offer its console (nor start): the
// name, its owner and the reason are told.
TEST(ConsoleServer, WhatIsPlantedAtTheSocketsNameIsRefusedAndLeftAlone) {
  ScopedTempDir dir;
  const std::string path = dir.path() + "/QUORVIN1.SCK";
  const std::string victim = dir.path() + "/victim";
  { std::FILE* f = std::fopen(victim.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  const std::string me = UserName(static_cast<long>(geteuid()));
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string told;
    bool needs_root;
  };
  const std::vector<Case> cases = {
      {"a link", [&] { ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0); },
       ": a symbolic link of user " + me + ": a link is never followed", false},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, ": a FIFO of user " + me + ": not a socket",
       false},
      {"a plain file", [&] { ASSERT_EQ(link(victim.c_str(), path.c_str()), 0); },
       ": a plain file of user " + me + ": not a socket", false},
      {"another user's socket",
       [&] {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_EQ(BindSocketTo(fd, path), 0);
         close(fd);
         ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
       },
       ": a socket of user " + UserName(65534) + ": not this node's own (it runs as " + me + ")", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) continue;
    c.plant();
    struct stat before {};
    ASSERT_EQ(lstat(path.c_str(), &before), 0);
    Node node;
    std::string why;
    EXPECT_EQ(node.server.Open(path, 1, &why), ConsoleServer::Offer::kUnsafe);
    EXPECT_EQ(why.rfind(path + c.told, 0), 0u) << why;
    EXPECT_FALSE(node.server.open());
    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
}

// A live socket of this user's at the name is not taken away: the console
// goes to the runtime directory; where that is squatted too, both places
// and each one's reason are told.
TEST(ConsoleServer, ALiveSocketIsNotReplacedAndBothPlacesAreTold) {
  ScopedTempDir dir;
  const std::string path = dir.path() + "/QUORVIN1.SCK";
  const int live = ListeningAt(path);
  ASSERT_GE(live, 0);
  const std::string runtime = dir.path() + "/run";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  {
    RuntimeDirectory env(runtime);
    Node node;
    std::string why;
    ASSERT_EQ(node.server.Open(path, 1, &why), ConsoleServer::Offer::kOffered) << why;
    EXPECT_EQ(node.server.path().rfind(runtime + "/quorvin/", 0), 0u) << node.server.path();
    TestConsole console(path);
    EXPECT_TRUE(console.connected) << "the live socket still answers";
  }
  // The runtime directory's own place taken by a directory others may enter.
  ASSERT_EQ(chmod((runtime + "/quorvin").c_str(), 0755), 0);
  {
    RuntimeDirectory env(runtime);
    Node node;
    std::string why;
    EXPECT_EQ(node.server.Open(path, 1, &why), ConsoleServer::Offer::kNoSocket);
    EXPECT_EQ(why, path + ": a socket of user " + UserName(static_cast<long>(geteuid())) +
                       " that a process answers on: not replaced; " + runtime +
                       "/quorvin: mode 0755: others may enter it");
  }
  close(live);
}

// A crowd of connections that are no console's is refused one by one but
// logged a few a minute, the rest as a count once the minute is over.
TEST_F(OfferingNode, ACrowdOfRefusedConnectionsIsLoggedAsACount) {
  for (int i = 0; i < 1000; ++i) {
    TestConsole stray(node.server.path(), i % 2 == 0 ? std::string("GET /\r\n") : std::string());
    node.Serve();
  }
  node.Serve();
  ASSERT_EQ(node.events.size(), static_cast<size_t>(ConsoleServer::kRefusalLines));
  for (const std::string& e : node.events) EXPECT_EQ(e.rfind("console refused: process ", 0), 0u) << e;
  // The window over: the count, once, at the next look.
  node.server.refusal_window_ms = 1;
  usleep(5000);
  node.Serve();
  node.Serve();
  ASSERT_EQ(node.events.size(), static_cast<size_t>(ConsoleServer::kRefusalLines) + 1);
  const std::string& count = node.events.back();
  EXPECT_EQ(count.rfind("console refused ", 0), 0u) << count;
  EXPECT_NE(count.find(" more connections (not logged one by one)"), std::string::npos) << count;
  // Each stray was refused: the garbage ones for what they sent, each silent
  // one when the next came.
  const long counted = std::strtol(count.c_str() + 16, nullptr, 10);
  EXPECT_GE(counted + ConsoleServer::kRefusalLines, 999);
  // A console is still let in.
  TestConsole console(node.server.path());
  node.Serve();
  EXPECT_EQ(console.Read(), ScreenDecoder::Event::kDrawn);
}

TEST(ConsoleServer, AHostDirectoryPathOfAnyLengthWorks) {
  ScopedTempDir dir;
  std::string deep = dir.path();
  while (deep.size() < 300) {
    deep += "/a-rather-long-directory-name-of-a-host";
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  Node node;
  std::string why;
  ASSERT_EQ(node.server.Open(deep + "/QUORVIN1.SCK", 1, &why), ConsoleServer::Offer::kOffered) << why;
  EXPECT_EQ(node.server.path(), deep + "/QUORVIN1.SCK");
  TestConsole console(deep + "/QUORVIN1.SCK");
  ASSERT_TRUE(console.connected);
  node.Serve();
  EXPECT_EQ(console.Read(), ScreenDecoder::Event::kDrawn);
  node.server.Close();
  EXPECT_FALSE(std::filesystem::exists(deep + "/QUORVIN1.SCK"));
}

TEST(ConsoleServer, WhereTheHostDirectoryHoldsNoSocketItLivesInTheRuntimeDirectory) {
  ScopedTempDir dir;
  const std::string runtime = dir.path() + "/run";
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  const char* before = getenv("XDG_RUNTIME_DIR");
  const std::string saved = before ? before : "";
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // No socket can be made where the directory is not.
  const std::string wanted = dir.path() + "/gone/QUORVIN1.SCK";
  Node node;
  std::string why;
  const bool opened = node.server.Open(wanted, 1, &why) == ConsoleServer::Offer::kOffered;
  const std::string expected = RuntimeSocketPath(wanted, false);
  if (before) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1); else unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(opened) << why;
  EXPECT_EQ(node.server.path(), expected);
  EXPECT_EQ(expected.rfind(runtime + "/quorvin/", 0), 0u) << expected;
  TestConsole console(node.server.path());
  EXPECT_TRUE(console.connected);
}

TEST(NodeList, OnlyNodesWhoseLockIsHeldAreRunning) {
  ScopedTempDir dir;
  RunLock lock;
  long holder = 0;
  std::string why;
  ASSERT_EQ(lock.Take("QUORVIN3.LCK", &holder, &why), RunLockResult::kTaken) << why;
  lock.Note("line", "stdio line");
  lock.Note("player", "7 Brandt");
  lock.Note("console", "1234");
  lock.Note("console", "");
  // Left by a killed run: the file is there, nobody holds it.
  {
    std::FILE* f = std::fopen("quorvin2.lck", "w");
    ASSERT_NE(f, nullptr);
    std::fputs(("999999\nhost=" + ThisMachineName() + "\n").c_str(), f);
    std::fclose(f);
  }
  // A node of another machine sharing the directory: this one cannot look.
  {
    std::FILE* f = std::fopen("QUORVIN4.LCK", "w");
    ASSERT_NE(f, nullptr);
    std::fputs("4242\nhost=other-machine\n", f);
    std::fclose(f);
  }
  // Not a lock file of a node.
  { std::FILE* f = std::fopen("QUORVINX.LCK", "w"); ASSERT_NE(f, nullptr); std::fclose(f); }

  const std::vector<NodeLockInfo> nodes = RunningNodes(dir.path(), &why);
  ASSERT_EQ(nodes.size(), 2u) << why;
  EXPECT_EQ(nodes[1].node, 4);
  EXPECT_TRUE(nodes[1].elsewhere);
  EXPECT_FALSE(nodes[0].elsewhere);
  EXPECT_EQ(nodes[0].node, 3);
  EXPECT_EQ(nodes[0].pid, getpid());
  EXPECT_EQ(nodes[0].Note("host"), ThisMachineName());
  EXPECT_EQ(nodes[0].Note("line"), "stdio line");
  EXPECT_EQ(nodes[0].Note("player"), "7 Brandt");
  EXPECT_EQ(nodes[0].Note("console"), "");
  EXPECT_EQ(nodes[0].Note("since").size(), 19u);

  NodeLockInfo info;
  ASSERT_TRUE(ReadNodeLock(dir.path(), "QUORVIN2.LCK", 2, &info, &why)) << why;
  EXPECT_FALSE(info.running);
  EXPECT_FALSE(ReadNodeLock(dir.path(), "QUORVIN5.LCK", 5, &info, &why));
  EXPECT_EQ(why, "");
  lock.Release();
  EXPECT_EQ(RunningNodes(dir.path(), &why).size(), 1u);
}

// What is planted at a lock file's name is never waited on, followed or
// read whole: a FIFO (the old open waited for a writer for ever), a link to
// /dev/zero (read to the end, it never ends) and a huge file.
TEST(NodeList, ALockFileThatIsNoPlainFileIsLeftOutAtOnce) {
  ScopedTempDir dir;
  ASSERT_EQ(mkfifo("QUORVIN8.LCK", 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", "QUORVIN9.LCK"), 0);
  {
    std::FILE* f = std::fopen("QUORVIN7.LCK", "w");
    ASSERT_NE(f, nullptr);
    std::fputs(("4242\nhost=" + ThisMachineName() + "\nplayer=").c_str(), f);
    const std::string block(1 << 16, 'x');
    for (int i = 0; i < 64; ++i) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  std::string why;
  EXPECT_EQ(RunningNodes(dir.path(), &why).size(), 0u);
  EXPECT_EQ(why, "");
  const std::string me = UserName(static_cast<long>(geteuid()));
  NodeLockInfo info;
  EXPECT_FALSE(ReadNodeLock(dir.path(), "QUORVIN8.LCK", 8, &info, &why));
  EXPECT_EQ(why, dir.path() + "/QUORVIN8.LCK: a FIFO of user " + me + ": not a node's lock file");
  EXPECT_FALSE(ReadNodeLock(dir.path(), "QUORVIN9.LCK", 9, &info, &why));
  EXPECT_EQ(why, dir.path() + "/QUORVIN9.LCK: a symbolic link of user " + me +
                     ": not a node's lock file (a link is never followed)");
  ASSERT_TRUE(ReadNodeLock(dir.path(), "QUORVIN7.LCK", 7, &info, &why)) << why;
  EXPECT_EQ(info.pid, 4242);
  EXPECT_EQ(info.owner, static_cast<long>(geteuid()));
  EXPECT_FALSE(info.running);
  EXPECT_LT(info.Note("player").size(), kLockFileLimit);
}

}  // namespace
