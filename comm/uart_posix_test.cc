// The internal driver over a real pseudo-terminal standing in for COM1.
#include "comm/uart_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "comm/port_ops.h"
#include "platform/clock_posix.h"
#include "platform/program_end.h"

namespace {

using Ms = std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// The far end of the line: the pseudo-terminal's master side.
struct FarEnd {
  int master = -1;
  std::string device;
  FarEnd() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    device = ptsname(master);
  }
  ~FarEnd() { HangUp(); }
  void HangUp() {
    if (master >= 0) close(master);
    master = -1;
  }
  void Write(const std::string& s) const {
    size_t done = 0;
    while (done < s.size()) {
      ssize_t w = write(master, s.data() + done, s.size() - done);
      if (w <= 0) return;
      done += static_cast<size_t>(w);
    }
  }
  // Reads until `n` bytes came or nothing came for a second.
  std::string Read(size_t n) const {
    std::string got;
    char buf[4096];
    while (got.size() < n) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) break;
      ssize_t r = read(master, buf, std::min(sizeof buf, n - got.size()));
      if (r <= 0) break;
      got.append(buf, static_cast<size_t>(r));
    }
    return got;
  }
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 256) & 0xFF);
  return s;
}

class PtyLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(far.device.empty());
    devices = std::make_unique<PosixUartDevices>(uart);
    comm.uart = &uart;
    Open();
  }
  void TearDown() override { devices.reset(); }

  void Open() {
    PortTable table = ComGetDefaultPorts();
    table.device[1] = far.device;
    ComSetPortTable(comm, table);
    ComUseInternal(comm);
    ComOpen(comm, 1);
    ASSERT_TRUE(comm.open_result) << uart.last_error();
    ComSetRate(comm, 38400);
  }
  void Send(const std::string& s) {
    for (char ch : s) ComSend(comm, static_cast<uint8_t>(ch));
  }
  // What the key wait does: take bytes while they are ready, otherwise block
  // briefly on the line's descriptor.
  std::string Receive(size_t n) {
    std::string got;
    auto start = SteadyClock::now();
    while (got.size() < n && SteadyClock::now() - start < std::chrono::seconds(10)) {
      if (ComCharReady(comm)) {
        got.push_back(static_cast<char>(ComReceive(comm)));
        continue;
      }
      pollfd p{devices->InputFd(), POLLIN, 0};
      poll(&p, 1, 1);
    }
    return got;
  }
  // The transmit ring empty and its interrupt off: nothing is left for the
  // handler to send.
  bool NothingQueued() {
    std::lock_guard<std::mutex> g(uart.lock);
    return (uart.ports[1].status & kUartTxEmpty) && !(uart.ports[1].ier & kIerTransmitEmpty);
  }
  uint8_t ReceiveStatus() {
    std::lock_guard<std::mutex> g(uart.lock);
    return uart.ports[1].status & (kUartRxEmpty | kUartRxFull);
  }
  bool CarrierDropsWithin(Ms limit) {
    auto start = SteadyClock::now();
    while (ComCarrier(comm)) {
      if (SteadyClock::now() - start > limit) return false;
      uart.WaitForLineChange(10);
    }
    return true;
  }

  FarEnd far;
  SystemClock clock;  // the key wait's, for the tests that wait like it
  Uart uart;
  std::unique_ptr<PosixUartDevices> devices;
  Comm comm;
};

TEST_F(PtyLine, BytesGoBothWaysInOrder) {
  EXPECT_TRUE(ComCarrier(comm));
  std::string out = Pattern(1024);
  Send(out);
  ComDrainOutput(comm);
  EXPECT_EQ(far.Read(out.size()), out);

  std::string in = Pattern(300);
  far.Write(in);
  EXPECT_EQ(Receive(in.size()), in);
  EXPECT_FALSE(ComCharReady(comm));
}

TEST_F(PtyLine, SixtyFourKilobytesFromTheCallerArriveWithoutLoss) {
  std::string in = Pattern(64 * 1024);
  std::thread caller([&] { far.Write(in); });
  std::string got = Receive(in.size());
  caller.join();
  EXPECT_EQ(got.size(), in.size());
  EXPECT_TRUE(got == in);
  std::lock_guard<std::mutex> g(uart.lock);
  EXPECT_FALSE(uart.ports[1].status & kUartRxOverrun);
}

TEST_F(PtyLine, BytesBeyondAFullRingWaitInTheDeviceInsteadOfBeingDropped) {
  std::string in = Pattern(64 * 1024);
  std::thread caller([&] { far.Write(in); });
  std::this_thread::sleep_for(Ms(200));  // the module is busy: the ring fills
  {
    std::lock_guard<std::mutex> g(uart.lock);
    EXPECT_TRUE(uart.ports[1].status & kUartRxFull);
  }
  std::string got = Receive(in.size());
  caller.join();
  EXPECT_TRUE(got == in);
  std::lock_guard<std::mutex> g(uart.lock);
  EXPECT_FALSE(uart.ports[1].status & kUartRxOverrun);
}

TEST_F(PtyLine, CallerHangingUpDropsCarrier) {
  far.Write("bye");
  EXPECT_EQ(Receive(3), "bye");
  far.HangUp();
  EXPECT_TRUE(CarrierDropsWithin(Ms(5000)));
  // Closing after the hang-up does not wait for anything.
  ComDrainOutput(comm);
  ComClose(comm, 1);
}

TEST_F(PtyLine, CallerHangingUpWhileOutputWaitsEndsTheProgram) {
  // The caller reads nothing, so the line fills up and sending has to wait;
  // then the caller hangs up.
  std::thread hang_up([&] {
    std::this_thread::sleep_for(Ms(200));
    far.HangUp();
  });
  bool ended = false;
  try {
    for (int i = 0; i < 50 * 1000 * 1000; ++i) ComSend(comm, 'x');
  } catch (const ProgramEnd&) {
    ended = true;
  }
  hang_up.join();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(ComCarrier(comm));
  ComDrainOutput(comm);  // must not hang on the lost line
  ComClose(comm, 1);
}

TEST_F(PtyLine, ClosingDeliversTheLastBytesAndLeavesTheDeviceUsable) {
  Send("last line\r\n");
  ComDrainOutput(comm);
  ComClose(comm, 1);
  EXPECT_FALSE(uart.ports[1].open);
  EXPECT_EQ(far.Read(11), "last line\r\n");

  // The port opens again on the same device and works both ways.
  Open();
  far.Write("again");
  EXPECT_EQ(Receive(5), "again");
  Send("fine");
  ComDrainOutput(comm);
  EXPECT_EQ(far.Read(4), "fine");
}

TEST_F(PtyLine, KeysTypedBeforeTheLineIsSetAreKept) {
  ComClose(comm, 1);
  PortTable table = ComGetDefaultPorts();
  table.device[1] = far.device;
  ComSetPortTable(comm, table);
  ComOpen(comm, 1);
  ASSERT_TRUE(comm.open_result);
  far.Write("early");
  std::this_thread::sleep_for(Ms(50));
  ComSetRate(comm, 19200);
  EXPECT_EQ(Receive(5), "early");
}

TEST_F(PtyLine, ATextGoesStraightFromTheSendingThreadWhenTheLineTakesIt) {
  // An idle line: the text is on the device when ComSendText returns, with
  // nothing left in the ring for the handler. Between texts the program
  // looks at the line, as between a key and its echo.
  for (const std::string& text : {std::string("k"), Pattern(80), Pattern(2000), Pattern(5000)}) {
    EXPECT_FALSE(ComCharReady(comm));
    ComSendText(comm, text);
    EXPECT_TRUE(NothingQueued()) << text.size();
    EXPECT_FALSE(uart.UartTransmitterBusy(1));
    EXPECT_TRUE(far.Read(text.size()) == text) << text.size();
  }
}

TEST_F(PtyLine, OutputTheLineCannotTakeWaitsForTheHandlerAndKeepsItsOrder) {
  // The caller reads nothing: the device fills, the rest waits in the ring
  // and for the handler, and texts sent meanwhile queue behind it.
  const std::string big = Pattern(256 * 1024);
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    ComSendText(comm, big);
    for (char ch : std::string("single")) ComSend(comm, static_cast<uint8_t>(ch));
    ComSendText(comm, "tail");
    sent = true;
  });
  // The device is full once the transmitter reads busy.
  uart.WaitForLineChange([&] { return uart.UartTransmitterBusy(1) || sent; });
  EXPECT_FALSE(sent);
  const std::string expected = big + "single" + "tail";
  EXPECT_TRUE(far.Read(expected.size()) == expected);
  sender.join();
  ComDrainOutput(comm);
  EXPECT_TRUE(NothingQueued());

  // With the handler done, the next text goes straight again.
  EXPECT_FALSE(ComCharReady(comm));
  ComSendText(comm, "again");
  EXPECT_TRUE(NothingQueued());
  EXPECT_EQ(far.Read(5), "again");
}

TEST_F(PtyLine, StoppedOutputStopsAWriteFromTheSendingThreadUntilTheLineGoesOn) {
  // The line's output stopped (as by XOFF in the line discipline): the
  // device takes nothing, the text waits for the handler, which sends it
  // once the output starts again.
  int device = open(far.device.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(device, 0);
  ASSERT_EQ(tcflow(device, TCOOFF), 0);
  ComSendText(comm, "held back");
  EXPECT_FALSE(NothingQueued());
  EXPECT_TRUE(uart.UartTransmitterBusy(1));
  EXPECT_EQ(far.Read(1), "");
  ASSERT_EQ(tcflow(device, TCOON), 0);
  EXPECT_EQ(far.Read(9), "held back");
  ComDrainOutput(comm);
  EXPECT_TRUE(NothingQueued());
  EXPECT_FALSE(uart.UartTransmitterBusy(1));
  close(device);
}

TEST_F(PtyLine, AWaitingProgramTakesKeysOnItsOwnThreadWhileTheHandlerSends) {
  // The key wait as the door makes it: look at the line, and when nothing
  // is there sleep in the clock until the device has a key. Meanwhile the
  // handler sends a long text to a caller who reads it slowly.
  clock.WatchEventFd(devices->InputFd());
  devices->SetWaitClock(&clock);
  const std::string out = Pattern(200 * 1024);
  const std::string in = Pattern(3000);
  std::string shown;
  std::thread typist([&] {
    for (size_t i = 0; i < in.size(); ++i) far.Write(in.substr(i, 1));
  });
  std::thread screen([&] {
    std::this_thread::sleep_for(Ms(100));  // slow: the device fills first
    shown = far.Read(out.size());
  });
  std::thread sender([&] { ComSendText(comm, out); });
  std::string got;
  auto start = SteadyClock::now();
  while (got.size() < in.size() && SteadyClock::now() - start < std::chrono::seconds(20)) {
    if (ComCharReady(comm)) {
      got.push_back(static_cast<char>(ComReceive(comm)));
      continue;
    }
    clock.WaitForInput(1000);
  }
  sender.join();
  typist.join();
  screen.join();
  EXPECT_TRUE(got == in);
  EXPECT_TRUE(shown == out);
  std::lock_guard<std::mutex> g(uart.lock);
  EXPECT_FALSE(uart.ports[1].status & kUartRxOverrun);
}

TEST_F(PtyLine, AKeyForAWaitingProgramWaitsForItsLookAndWakesItOnce) {
  clock.WatchEventFd(devices->InputFd());
  devices->SetWaitClock(&clock);
  EXPECT_FALSE(ComCharReady(comm));  // the program looks: nothing yet
  far.Write("k");
  clock.WaitForInput(5000);  // the key ends the wait
  // The handler left the key to the program, whose next look takes it.
  std::this_thread::sleep_for(Ms(50));
  EXPECT_EQ(ReceiveStatus(), kUartRxEmpty);
  // A wait that does not look at the line is not ended by it again.
  auto start = SteadyClock::now();
  clock.WaitForInput(100);
  EXPECT_GE(SteadyClock::now() - start, Ms(95));
  ASSERT_TRUE(ComCharReady(comm));
  EXPECT_EQ(ComReceive(comm), 'k');

  // Once the program is busy (it sends), the handler takes what comes.
  ComSendText(comm, "busy");
  far.Write("typed ahead");
  uart.WaitForLineChange([&] { return !(uart.ports[1].status & kUartRxEmpty); });
  EXPECT_EQ(Receive(11), "typed ahead");
}

TEST(UartDevice, OpenFailsOnAMissingDeviceWithAReason) {
  Uart uart;
  PosixUartDevices devices(uart);
  Comm comm;
  comm.uart = &uart;
  PortTable table = ComGetDefaultPorts();
  table.device[2] = "/nonexistent/ttyQ9";
  ComSetPortTable(comm, table);
  ComUseInternal(comm);
  ComOpen(comm, 2);
  EXPECT_FALSE(comm.open_result);
  EXPECT_NE(uart.last_error().find("/nonexistent/ttyQ9"), std::string::npos);
  EXPECT_FALSE(ComCarrier(comm));

  table.device[2] = "/dev/null";  // not a serial device
  ComSetPortTable(comm, table);
  ComOpen(comm, 2);
  EXPECT_FALSE(comm.open_result);
}

TEST(UartDevice, TermiosSpeedIsTheNearestAtOrBelow) {
  struct Case {
    int32_t speed;
    speed_t code;
  } cases[] = {{300, B300}, {9600, B9600}, {14400, B9600}, {57600, B57600}, {76800, B57600}, {115200, B115200}};
  for (const Case& c : cases) EXPECT_EQ(PosixSpeedFor(c.speed), c.code) << c.speed;
}

}  // namespace
