/*
 * Checks the port operations over both drivers without a real serial device. The FOSSIL tests put
 * a FakeFossil in Comm and read back what it recorded. The internal tests run a real Uart on stub
 * hardware, with the fixture opening port 1 and setting its line status by hand. Where a send has
 * to block, a second thread changes the status after 30 ms, so the shared port state is touched
 * under the Uart's lock.
 */
#include "comm/port_ops.h"

#include <gtest/gtest.h>

#include <thread>

#include "comm/fossil.h"
#include "comm/uart.h"
#include "platform/program_end.h"
#include "platform/signals.h"

namespace {

TEST(PortTable, BuiltInEntries) {
  PortTable t = ComGetDefaultPorts();
  EXPECT_EQ(t.address[1], 0x3F8);
  EXPECT_EQ(t.address[2], 0x2F8);
  EXPECT_EQ(t.address[3], 0x3E8);
  EXPECT_EQ(t.address[4], 0x2E8);
  EXPECT_EQ(t.irq[1], 4);
  EXPECT_EQ(t.irq[2], 3);
  EXPECT_EQ(t.irq[3], 4);
  EXPECT_EQ(t.irq[4], 3);
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(t.device[n], "");
}

// 300 and 57600 both expect 0x43, since the three-bit code repeats. The last four rates are not in
// the switch and expect the 19200 code, 0x03.
TEST(FossilPath, RateCodes) {
  struct Case {
    int32_t rate;
    uint8_t al;
  } cases[] = {
      {300, 0x43},   {600, 0x63},   {1200, 0x83},  {2400, 0xA3},   {4800, 0xC3},
      {9600, 0xE3},  {19200, 0x03}, {38400, 0x23}, {57600, 0x43},  {76800, 0x63},
      {115200, 0x83}, {14400, 0x03}, {0, 0x03},    {-1, 0x03},     {28800, 0x03},
  };
  for (const Case& c : cases) {
    FakeFossil line;
    Comm comm;
    comm.fossil = &line;
    ComUseFossil(comm);
    ComSetRate(comm, c.rate);
    ASSERT_EQ(line.rate_codes.size(), 1u);
    EXPECT_EQ(line.rate_codes.front(), c.al) << c.rate;
  }
}

TEST(FossilPath, OpenDeinitialisesThenInitialisesAndKeepsTheAnswer) {
  FakeFossil line;
  Comm comm;
  comm.fossil = &line;
  ComUseFossil(comm);
  ComOpen(comm, 3);
  EXPECT_EQ(comm.current_port, 3);
  EXPECT_EQ(comm.fossil_port, 2);
  EXPECT_EQ(line.deinitialized, 1);
  EXPECT_EQ(line.initialized, 1);
  EXPECT_TRUE(comm.open_result);

  // A second driver on the same Comm, so the true left by the first open has to be overwritten.
  FakeFossil silent;
  silent.answers = false;
  comm.fossil = &silent;
  ComOpen(comm, 1);
  EXPECT_FALSE(comm.open_result);
  // The operations still go to the driver afterwards.
  ComSend(comm, 'x');
  EXPECT_EQ(silent.sent, "x");
}

TEST(FossilPath, ReceiveTakesAByteOnlyWhenOneIsReady) {
  FakeFossil line;
  Comm comm;
  comm.fossil = &line;
  ComUseFossil(comm);
  ComOpen(comm, 1);
  EXPECT_FALSE(ComCharReady(comm));
  EXPECT_EQ(ComReceive(comm), 0);
  line.Type("ok");
  EXPECT_TRUE(ComCharReady(comm));
  EXPECT_EQ(ComReceive(comm), 'o');
  EXPECT_EQ(ComReceive(comm), 'k');
  EXPECT_EQ(ComReceive(comm), 0);
  EXPECT_TRUE(ComCarrier(comm));
  line.carrier = false;
  EXPECT_FALSE(ComCarrier(comm));
  // Sending without carrier never ends the program on this path.
  ComSend(comm, 'z');
  EXPECT_EQ(line.sent, "z");
  ComDrainOutput(comm);
  EXPECT_EQ(line.flushed, 1);
  ComClose(comm, 1);
  // One deinitialise comes from ComOpen, which does it before initialising, and one from ComClose.
  EXPECT_EQ(line.deinitialized, 2);
}

// Hardware whose line status and modem status the test sets by hand.
class StubHardware : public UartHardware {
 public:
  // Attaching has to succeed for SetUp's ComOpen to report true.
  bool Attach(uint8_t, const std::string&, std::string&) override { return true; }
  void Detach(uint8_t) override {}
  void Program(uint8_t, const UartLineSettings&) override {}
  // Nothing is taken off the transmit queue here, so Queued() adds up the bytes sent during a
  // test.
  void Kick(uint8_t) override {}
  void DrainDevice(uint8_t, std::unique_lock<std::mutex>&) override {}
};

class InternalPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hardware must be in place before ComOpen, which attaches through it.
    uart.SetHardware(&hw);
    comm.uart = &uart;
    ComUseInternal(comm);
    ComSetPortTable(comm, ComGetDefaultPorts());
    ComOpen(comm, 1);
    ASSERT_TRUE(comm.open_result);
    ComSetRate(comm, 0);
    // Clear to send, carrier present, transmitter empty: a send from here goes through without
    // waiting.
    SetLines(kMsrCts | kMsrCarrier, kLsrHoldingEmpty);
  }
  void SetLines(uint8_t msr, uint8_t lsr) {
    {
      std::lock_guard<std::mutex> g(uart.lock);
      uart.ports[1].msr = msr;
      uart.ports[1].lsr = lsr;
    }
    // Wakes a sender blocked in WaitForLineChange. The lock is released by now, so the sender can
    // take it at once.
    uart.changed.notify_all();
  }
  uint16_t Queued() {
    std::lock_guard<std::mutex> g(uart.lock);
    return UartTransmitCount(uart.ports[1]);
  }

  StubHardware hw;
  Uart uart;
  Comm comm;
};

TEST_F(InternalPath, SendQueuesTheByteWhenTheLineIsClear) {
  ComSend(comm, 'A');
  ComSend(comm, 'B');
  EXPECT_EQ(Queued(), 2);
  EXPECT_TRUE(ComCarrier(comm));
}

TEST_F(InternalPath, SendWaitsForClearToSendAndAnEmptyTransmitter) {
  struct Case {
    uint8_t msr, lsr;
    std::string text;  // one byte: ComSend; more: ComSendText
  } cases[] = {
      {kMsrCarrier, kLsrHoldingEmpty, "x"},     // CTS low
      {kMsrCts | kMsrCarrier, 0, "x"},          // transmitter busy
      {kMsrCarrier, kLsrHoldingEmpty, "text"},  // the same for a text
      {kMsrCts | kMsrCarrier, 0, "text"},
  };
  for (const Case& c : cases) {
    SetLines(c.msr, c.lsr);
    // The cases share one Uart and its queue keeps growing: before is 0, 1, 2 and then 6, and the
    // last case ends at 10.
    uint16_t before = Queued();
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      EXPECT_EQ(Queued(), before);  // still waiting
      // One release is enough for a whole text, because the stub leaves the line clear after each
      // byte.
      SetLines(kMsrCts | kMsrCarrier, kLsrHoldingEmpty);
    });
    if (c.text.size() == 1)
      ComSend(comm, static_cast<uint8_t>(c.text[0]));
    else
      ComSendText(comm, c.text);
    release.join();
    EXPECT_EQ(Queued(), before + c.text.size()) << c.text;
  }
}

TEST_F(InternalPath, CarrierLostOrAnEndSignalWhileWaitingToSendEndsTheProgram) {
  for (bool by_signal : {false, true}) {
    // The transmitter stays busy in both rounds, so the send can leave its wait only by ending the
    // program.
    SetLines(kMsrCts | kMsrCarrier, 0);
    std::thread end([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      if (by_signal) {
        // Set before SetLines, so the woken sender finds the signal pending. The line values that
        // follow are unchanged; only their notification matters.
        SetEndSignalPendingForTest(true);
        SetLines(kMsrCts | kMsrCarrier, 0);  // the handler passes a signal on
      } else {
        SetLines(0, 0);
      }
    });
    EXPECT_THROW(ComSend(comm, 'x'), ProgramEnd) << by_signal;
    end.join();
    // The flag outlives this test's Comm and Uart, so leaving it set would end later sends that
    // have to wait.
    SetEndSignalPendingForTest(false);
    // The program ends inside the wait, before the byte reaches UartWrite.
    EXPECT_EQ(Queued(), 0);
  }
}

// Port 7 lies outside the table's 1 to 4. The open fails, yet port 1 is closed already because
// UartCloseAll runs first. Each later call must then return without blocking.
TEST_F(InternalPath, OpenClosesEveryPortFirstAndABadPortActsOnNothing) {
  ComOpen(comm, 7);
  EXPECT_FALSE(comm.open_result);
  EXPECT_FALSE(uart.ports[1].open);
  ComSend(comm, 'x');  // dropped
  EXPECT_FALSE(ComCharReady(comm));
  EXPECT_EQ(ComReceive(comm), 0);
  EXPECT_FALSE(ComCarrier(comm));
  ComDrainOutput(comm);
  ComClose(comm, 7);
}

TEST_F(InternalPath, FullReceiveBufferCountsAsAWaitingByte) {
  {
    std::lock_guard<std::mutex> g(uart.lock);
    // 2048 is the default input_buffer_size, so the buffer is exactly full, the point at which
    // comparing ring positions alone could mistake full for empty.
    for (int i = 0; i < 2048; ++i) UartStoreReceived(uart.ports[1], 'k');
  }
  EXPECT_TRUE(ComCharReady(comm));
  EXPECT_EQ(ComReceive(comm), 'k');
}

}  // namespace
