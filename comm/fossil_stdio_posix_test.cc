// The FOSSIL line over standard input and output, with socket pairs, pipes
// and a TCP connection standing in for what a BBS hands over.
#include "comm/fossil_stdio_posix.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "comm/port_ops.h"
#include "platform/clock_posix.h"
#include "platform/signals.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
  return s;
}

void WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t w = write(fd, s.data() + done, s.size() - done);
    if (w <= 0) return;
    done += static_cast<size_t>(w);
  }
}

// Reads until `n` bytes came, the end of the stream, or a quiet second.
std::string ReadUpTo(int fd, size_t n, bool* ended = nullptr) {
  std::string got;
  char buf[4096];
  if (ended) *ended = false;
  while (got.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) break;
    ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
    if (r <= 0) {
      if (ended) *ended = r == 0;
      break;
    }
    got.append(buf, static_cast<size_t>(r));
  }
  return got;
}

// A line on given descriptors, opened as the port operations open it.
class Line {
 public:
  Line(int in_fd, int out_fd) : fossil(in_fd, out_fd) {
    comm.fossil = &fossil;
    ComUseFossil(comm);
    ComOpen(comm, 1);
    ComSetRate(comm, 38400);
  }
  void Send(const std::string& s) {
    for (char ch : s) ComSend(comm, static_cast<uint8_t>(ch));
  }
  std::string Receive(size_t n) {
    std::string got;
    auto start = SteadyClock::now();
    while (got.size() < n && SteadyClock::now() - start < std::chrono::seconds(10)) {
      if (ComCharReady(comm)) {
        got.push_back(static_cast<char>(ComReceive(comm)));
        continue;
      }
      pollfd p{fossil.InputFd(), POLLIN, 0};
      poll(&p, 1, 1);
    }
    return got;
  }
  bool CarrierDrops() {
    auto start = SteadyClock::now();
    while (ComCarrier(comm)) {
      if (SteadyClock::now() - start > std::chrono::seconds(5)) return false;
      pollfd p{fossil.InputFd(), POLLIN, 0};
      poll(&p, 1, 5);
    }
    return true;
  }

  StdioFossil fossil;
  Comm comm;
};

class SocketLine : public ::testing::Test {
 protected:
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    peer = sv[1];
    in = sv[0];
    out = dup(sv[0]);  // like descriptors 0 and 1 of the same connection
    line = std::make_unique<Line>(in, out);
    ASSERT_TRUE(line->comm.open_result);
  }
  void TearDown() override {
    line.reset();
    close(in);
    close(out);
    if (peer >= 0) close(peer);
  }
  int in = -1, out = -1, peer = -1;
  std::unique_ptr<Line> line;
};

TEST_F(SocketLine, BytesGoBothWaysInOrderWithoutWaitingForAFlush) {
  EXPECT_TRUE(ComCarrier(line->comm));
  std::string prompt = "Your choice: ";
  line->Send(prompt);
  // The program now waits for a key; the prompt must already be out.
  EXPECT_FALSE(ComCharReady(line->comm));
  EXPECT_EQ(ReadUpTo(peer, prompt.size()), prompt);

  std::string out_bytes = Pattern(5000);
  line->Send(out_bytes);
  EXPECT_EQ(ReadUpTo(peer, out_bytes.size()), out_bytes);

  std::string keys = Pattern(256);
  WriteAll(peer, keys);
  EXPECT_EQ(line->Receive(keys.size()), keys);
  EXPECT_FALSE(ComCharReady(line->comm));
  EXPECT_EQ(ComReceive(line->comm), 0);
}

TEST_F(SocketLine, SixtyFourKilobytesFromTheCallerArriveWithoutLoss) {
  std::string keys = Pattern(64 * 1024);
  std::thread caller([&] { WriteAll(peer, keys); });
  std::string got = line->Receive(keys.size());
  caller.join();
  EXPECT_EQ(got.size(), keys.size());
  EXPECT_TRUE(got == keys);
}

TEST_F(SocketLine, DrainReturnsOnlyWhenThePeerCanReadEverything) {
  std::string out_bytes = Pattern(32 * 1024);
  line->Send(out_bytes);
  ComDrainOutput(line->comm);
  int available = 0;
  ASSERT_EQ(ioctl(peer, FIONREAD, &available), 0);
  EXPECT_EQ(available, static_cast<int>(out_bytes.size()));
}

TEST_F(SocketLine, DrainWaitsForACallerWhoReadsSlowly) {
  // More than the socket holds: the drain has to wait for the caller.
  std::string out_bytes = Pattern(2 * 1024 * 1024);
  std::string got;
  std::thread caller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    got = ReadUpTo(peer, out_bytes.size());
  });
  line->Send(out_bytes);
  ComDrainOutput(line->comm);
  caller.join();
  EXPECT_TRUE(got == out_bytes);
}

TEST_F(SocketLine, CallerHangingUpDropsCarrierAfterTheLastKeys) {
  WriteAll(peer, "q");
  close(peer);
  peer = -1;
  EXPECT_EQ(line->Receive(1), "q");
  EXPECT_TRUE(line->CarrierDrops());
  // Output to the gone caller is dropped; nothing blocks or ends.
  line->Send("anyone?");
  ComDrainOutput(line->comm);
  ComClose(line->comm, 1);
}

TEST_F(SocketLine, CloseLetsGoOfTheLine) {
  line->Send("goodbye");
  ComDrainOutput(line->comm);
  ComClose(line->comm, 1);
  bool ended = false;
  EXPECT_EQ(ReadUpTo(peer, 100, &ended), "goodbye");
  EXPECT_TRUE(ended);
  EXPECT_EQ(line->fossil.InputFd(), -1);
  // The descriptors stay taken (they now lead nowhere).
  EXPECT_NE(fcntl(in, F_GETFD), -1);
  EXPECT_NE(fcntl(out, F_GETFD), -1);
}

TEST_F(SocketLine, EndSignalLetsOutputToACallerWhoReadsNothingGo) {
  std::thread signal([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SetEndSignalPendingForTest(true);
  });
  line->Send(std::string(20 * 1024 * 1024, 'x'));  // far more than the socket holds
  signal.join();
  ComDrainOutput(line->comm);
  ComClose(line->comm, 1);
  SetEndSignalPendingForTest(false);
}

// Texts larger than the line holds: the program's thread waits for room
// itself; every byte arrives in order, and a text after a small one queued
// for the writer does not overtake it.
TEST_F(SocketLine, TextsToACallerWhoReadsSlowlyArriveWholeAndInOrder) {
  const std::string big = Pattern(3 * 1024 * 1024);
  std::string got;
  std::thread caller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    got = ReadUpTo(peer, 2 + 2 * big.size());
  });
  ComSendText(line->comm, "a");
  ComSendText(line->comm, "b");  // at once after "a": queued for the writer
  ComSendText(line->comm, big);
  ComSendText(line->comm, big);
  ComDrainOutput(line->comm);
  caller.join();
  EXPECT_TRUE(got == "ab" + big + big) << got.size();
}

TEST_F(SocketLine, EndSignalLetsATextToACallerWhoReadsNothingGo) {
  std::thread signal([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    SetEndSignalPendingForTest(true);
  });
  ComSendText(line->comm, std::string(20 * 1024 * 1024, 'x'));  // far more than the socket holds
  signal.join();
  ComDrainOutput(line->comm);
  ComClose(line->comm, 1);
  SetEndSignalPendingForTest(false);
}

// Output handed over without waiting: a caller who reads nothing fills the
// line and the queue, then nothing more is taken (and nothing blocks); the
// event descriptor tells when room comes back, and every byte arrives in
// order once the caller reads.
TEST_F(SocketLine, TransmitSomeNeverWaitsAndTellsWhenRoomComesBack) {
  const std::string text = Pattern(4 * 1024 * 1024);
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  size_t done = 0;
  for (int i = 0; i < 1000 && done < text.size(); ++i) {
    const size_t taken = line->fossil.TransmitSome(0, data + done, text.size() - done);
    if (taken == 0) break;
    done += taken;
  }
  ASSERT_LT(done, text.size());
  EXPECT_EQ(line->fossil.TransmitSome(0, data + done, text.size() - done), 0u);
  std::string got;
  std::thread caller([&] { got = ReadUpTo(peer, text.size()); });
  while (done < text.size()) {
    pollfd p{line->fossil.EventFd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "no word of room after " << done;
    uint64_t count;
    ASSERT_EQ(read(line->fossil.EventFd(), &count, sizeof count), static_cast<ssize_t>(sizeof count));
    done += line->fossil.TransmitSome(0, data + done, text.size() - done);
  }
  ComDrainOutput(line->comm);
  caller.join();
  EXPECT_TRUE(got == text) << got.size();
}

// Output given up on a caller who reads nothing: at once, the carrier is
// gone, later output is dropped and the close does not wait.
TEST_F(SocketLine, DropOutputGivesUpAStuckLineAtOnce) {
  const std::string text(1024 * 1024, 'x');
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  while (line->fossil.TransmitSome(0, data, text.size()) > 0) {
  }
  line->fossil.DropOutput(0);
  EXPECT_FALSE(ComCarrier(line->comm));
  EXPECT_EQ(line->fossil.TransmitSome(0, data, text.size()), text.size());
  ComDrainOutput(line->comm);
  ComClose(line->comm, 1);
}

TEST(PipeLine, CallerGoneWhileATextWaitsForRoomDropsCarrier) {
  int to_us[2], from_us[2];
  ASSERT_EQ(pipe(to_us), 0);
  ASSERT_EQ(pipe(from_us), 0);
  {
    Line line(to_us[0], from_us[1]);
    ASSERT_TRUE(line.comm.open_result);
    std::thread caller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      close(from_us[0]);  // stops listening with the pipe full
    });
    ComSendText(line.comm, std::string(4 * 1024 * 1024, 'x'));
    caller.join();
    from_us[0] = -1;
    EXPECT_TRUE(line.CarrierDrops());
  }
  for (int fd : {to_us[0], to_us[1], from_us[1]}) close(fd);
}

TEST_F(SocketLine, AKeyLeftUnreadEndsOneWaitNotEveryWait) {
  // A sysop's screen that waits for the local keyboard only: the caller's
  // key wakes it once, then it sleeps on (it used to find the key ready in
  // every wait and spin a core until the sysop pressed a key).
  SystemClock clock;
  line->fossil.SetWaitClock(&clock);
  EXPECT_FALSE(ComCharReady(line->comm));  // the program looks: nothing yet
  WriteAll(peer, "k");
  int64_t start = MonotonicMs();
  clock.WaitForInput(5000);
  EXPECT_LT(MonotonicMs() - start, 4000) << "the key ends the wait in progress";
  start = MonotonicMs();
  clock.WaitForInput(60);
  EXPECT_GE(MonotonicMs() - start, 55) << "the unread key does not end the next wait";
  // The next look finds the key; a look that finds one arms nothing.
  EXPECT_TRUE(ComCharReady(line->comm));
  start = MonotonicMs();
  clock.WaitForInput(60);
  EXPECT_GE(MonotonicMs() - start, 55);
  EXPECT_EQ(ComReceive(line->comm), 'k');
  // After the caller hangs up, no look arms the watch again.
  close(peer);
  peer = -1;
  EXPECT_TRUE(line->CarrierDrops());
  EXPECT_FALSE(ComCharReady(line->comm));
  start = MonotonicMs();
  clock.WaitForInput(60);
  EXPECT_GE(MonotonicMs() - start, 55);
}

TEST(PipeLine, EndOfInputOrAFailedWriteDropsCarrier) {
  for (bool close_reader : {false, true}) {
    int to_us[2], from_us[2];
    ASSERT_EQ(pipe(to_us), 0);
    ASSERT_EQ(pipe(from_us), 0);
    {
      Line line(to_us[0], from_us[1]);
      ASSERT_TRUE(line.comm.open_result);
      line.Send("hello");
      EXPECT_EQ(ReadUpTo(from_us[0], 5), "hello");
      EXPECT_TRUE(ComCarrier(line.comm));
      if (close_reader) {
        close(from_us[0]);  // the caller stops listening: writes fail
        from_us[0] = -1;
        line.Send("x");
      } else {
        close(to_us[1]);  // the caller's input ends
        to_us[1] = -1;
      }
      EXPECT_TRUE(line.CarrierDrops()) << close_reader;
    }
    for (int fd : {to_us[0], to_us[1], from_us[0], from_us[1]})
      if (fd >= 0) close(fd);
  }
}

TEST(FossilOpen, FailsWhenStandardInputOrOutputIsClosed) {
  struct Case {
    bool in_open, out_open, answers;
  } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}, {false, false, false}};
  for (const Case& c : cases) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int in = dup(sv[0]), out = dup(sv[0]);
    if (!c.in_open) close(in);
    if (!c.out_open) close(out);
    {
      StdioFossil direct(in, out);
      EXPECT_EQ(direct.Initialize(0) == 0x1954, c.answers) << c.in_open << c.out_open;
    }
    {
      StdioFossil fossil(in, out);
      Comm comm;
      comm.fossil = &fossil;
      ComUseFossil(comm);
      ComOpen(comm, 2);
      EXPECT_EQ(comm.open_result, c.answers);
    }
    if (c.in_open) close(in);
    if (c.out_open) close(out);
    close(sv[0]);
    close(sv[1]);
  }
}

TEST(FossilOpen, DescriptorsThatAreNoLineDoNotAnswer) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  {
    StdioFossil fossil(p[1], p[1]);  // input is the write end
    EXPECT_NE(fossil.Initialize(0), 0x1954);
  }
  // A file that took the place of a closed standard input.
  char name[] = "/tmp/fossil_fileXXXXXX";
  int file = mkstemp(name);
  ASSERT_GE(file, 0);
  unlink(name);
  {
    StdioFossil fossil(file, p[1]);
    EXPECT_NE(fossil.Initialize(0), 0x1954);
  }
  close(file);
  close(p[0]);
  close(p[1]);
}

TEST(FossilRate, CodesOnATerminalLine) {
  struct Case {
    uint8_t code;
    int32_t rate;
  } cases[] = {{0x43, 57600}, {0x63, 57600}, {0x83, 115200}, {0xA3, 2400}, {0xC3, 4800},
               {0xE3, 9600},  {0x03, 19200}, {0x23, 38400}};
  for (const Case& c : cases) EXPECT_EQ(StdioFossil::RateOfCode(c.code), c.rate) << int(c.code);
}

// The close lingers up to half a second for the caller here.
// Everything the caller's side receives until the connection ends; a reset
// fails the test.
std::string ReadToEnd(int fd) {
  std::string got;
  char buf[4096];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) {
      EXPECT_EQ(r, 0) << "connection reset: " << errno;
      return got;
    }
    got.append(buf, static_cast<size_t>(r));
  }
}

// A TCP connection on 127.0.0.1: the caller's end and the end a BBS would
// hand to the module.
void TcpConnection(int* caller, int* line) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  *caller = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(*caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  *line = accept(listener, nullptr, nullptr);
  ASSERT_GE(*line, 0);
  close(listener);
}

TEST(TcpLine, CallerTypingAheadDuringTheLastScreenStillGetsEveryByte) {
  int caller = -1, conn = -1;
  ASSERT_NO_FATAL_FAILURE(TcpConnection(&caller, &conn));

  std::string last_screen = Pattern(48 * 1024);
  {
    Line line(conn, conn);
    ASSERT_TRUE(line.comm.open_result);
    line.Send(last_screen.substr(0, 1000));
    // The caller types 100 keys while the last screen goes out; the module
    // never reads them.
    WriteAll(caller, std::string(100, 'k'));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    line.Send(last_screen.substr(1000));
    ComDrainOutput(line.comm);
    ComClose(line.comm, 1);
  }
  close(conn);  // what the program's end does with the descriptors

  // Only now does the caller read.
  std::string got = ReadToEnd(caller);
  close(caller);
  EXPECT_EQ(got.size(), last_screen.size());
  EXPECT_TRUE(got == last_screen);
}

// A caller who hung up for good resets the connection when our last bytes
// arrive; the close must not wait for acknowledgements that never come
// (without this it waited out the stall limit, twice).
TEST(TcpLine, CallerGoneForGoodDoesNotHoldTheClose) {
  int caller = -1, conn = -1;
  ASSERT_NO_FATAL_FAILURE(TcpConnection(&caller, &conn));
  {
    Line line(conn, conn);
    ASSERT_TRUE(line.comm.open_result);
    close(caller);
    EXPECT_TRUE(line.CarrierDrops());
    auto start = SteadyClock::now();
    line.Send("\r\n\r\n");  // the exit procedure's last lines
    ComDrainOutput(line.comm);
    ComClose(line.comm, 1);
    // Far below the one-minute stall limit, with room for a loaded machine.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - start).count(), 20);
  }
  close(conn);
}

// The host that started the module holds the same connection and goes on
// talking to the caller after the module has closed its line.
TEST(TcpLine, TheHostKeepsTheConnectionAfterTheModuleEnds) {
  int caller = -1, host = -1;
  ASSERT_NO_FATAL_FAILURE(TcpConnection(&caller, &host));

  int module_fd = dup(host);  // the module's inherited descriptor
  {
    Line line(module_fd, module_fd);
    ASSERT_TRUE(line.comm.open_result);
    WriteAll(caller, "typed ahead");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    line.Send("module's last words\r\n");
    ComDrainOutput(line.comm);
    ComClose(line.comm, 1);
  }
  close(module_fd);
  WriteAll(host, "back in the host\r\n");
  close(host);

  std::string got = ReadToEnd(caller);
  close(caller);
  EXPECT_EQ(got, "module's last words\r\nback in the host\r\n");
}

TEST(TerminalLine, RawBytesBothWaysRateAndHangUp) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  {
    Line line(slave, slave);
    ASSERT_TRUE(line.comm.open_result);
    // Line ends and control bytes pass unchanged in both directions.
    std::string out_bytes = "one\ntwo\r\n\x03\x11\x13\x7f" + Pattern(2000);
    line.Send(out_bytes);
    EXPECT_EQ(ReadUpTo(master, out_bytes.size()), out_bytes);
    std::string keys = "a\rb\n\x03\x04\x1a";
    WriteAll(master, keys);
    EXPECT_EQ(line.Receive(keys.size()), keys);

    ComSetRate(line.comm, 9600);
    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));

    close(master);
    master = -1;
    EXPECT_TRUE(line.CarrierDrops());
    ComClose(line.comm, 1);
  }
  close(slave);
}

}  // namespace

namespace {

// The caller's address on a TCP line names the line kind: telnet is spoken
// there (IPv4 and IPv6 alike) and on no other kind of line.
TEST(LineKind, PeerAddressOnlyOnATcpConnection) {
  int caller = -1, conn = -1;
  ASSERT_NO_FATAL_FAILURE(TcpConnection(&caller, &conn));
  sockaddr_in mine{};
  socklen_t len = sizeof mine;
  ASSERT_EQ(getsockname(caller, reinterpret_cast<sockaddr*>(&mine), &len), 0);
  {
    Line line(conn, conn);
    EXPECT_EQ(line.fossil.PeerAddress(), "127.0.0.1:" + std::to_string(ntohs(mine.sin_port)));
    EXPECT_EQ(line.fossil.LineDescription(), "stdio line");
  }
  close(conn);
  close(caller);

  int listener = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  if (listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ASSERT_EQ(listen(listener, 1), 0);
    len = sizeof addr;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    int c6 = socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_EQ(connect(c6, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    int l6 = accept(listener, nullptr, nullptr);
    sockaddr_in6 me6{};
    len = sizeof me6;
    ASSERT_EQ(getsockname(c6, reinterpret_cast<sockaddr*>(&me6), &len), 0);
    {
      Line line(l6, l6);
      EXPECT_EQ(line.fossil.PeerAddress(), "[::1]:" + std::to_string(ntohs(me6.sin6_port)));
    }
    close(l6);
    close(c6);
  }
  if (listener >= 0) close(listener);

  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  {
    Line line(sv[0], sv[0]);
    EXPECT_EQ(line.fossil.PeerAddress(), "");
  }
  close(sv[0]);
  close(sv[1]);
}

// Standard output a regular file: the call is recorded there, and the end
// of the input is the hang-up.
TEST(RecordingLine, OutputWrittenToTheFileAndTheInputsEndHangsUp) {
  char name[] = "/tmp/fossil_recordingXXXXXX";
  int file = mkstemp(name);
  ASSERT_GE(file, 0);
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  {
    Line line(keys[0], file);
    ASSERT_TRUE(line.comm.open_result);
    EXPECT_EQ(line.fossil.LineDescription(), std::string("recording to ") + name);
    line.Send("\x1b[2J\xB2\x18 bar\r\n");
    WriteAll(keys[1], "y");
    EXPECT_EQ(line.Receive(1), "y");
    EXPECT_TRUE(ComCarrier(line.comm));
    close(keys[1]);
    EXPECT_TRUE(line.CarrierDrops());
    ComClose(line.comm, 1);
  }
  // The line's descriptor leads to /dev/null after the close: read the file
  // by its name.
  int again = open(name, O_RDONLY);
  std::string got = ReadUpTo(again, 64);
  close(again);
  EXPECT_EQ(got, "\x1b[2J\xB2\x18 bar\r\n");
  close(file);
  close(keys[0]);
  unlink(name);
}

}  // namespace
