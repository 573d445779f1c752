#include "comm/uart.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "comm/port_ops.h"

namespace {

// Hardware that records what the driver asks of it; the tests play the
// interrupt handler themselves through the ring steps.
class RecordingHardware : public UartHardware {
 public:
  // When false, Attach refuses and leaves "refused" as the reason, which a failed UartOpen then
  // reports through last_error().
  bool attach_ok = true;
  std::string attached_device;
  int detached = 0;
  int kicks = 0;
  UartLineSettings programmed;
  bool Attach(uint8_t, const std::string& device, std::string& error) override {
    attached_device = device;
    if (!attach_ok) error = "refused";
    return attach_ok;
  }
  void Detach(uint8_t) override { ++detached; }
  void Program(uint8_t, const UartLineSettings& line) override { programmed = line; }
  void Kick(uint8_t) override { ++kicks; }
  // Leaves the lock held and returns at once, so the result of a drain depends on the transmit
  // ring alone.
  void DrainDevice(uint8_t, std::unique_lock<std::mutex>&) override {}
};

class UartRings : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before UartOpen, which attaches the device through this object. StartTransmit is not
    // overridden here, so written bytes stay in the ring until Depart takes them.
    uart.SetHardware(&hw);
    uart.SetPortTable(PortTable{});
    ASSERT_TRUE(uart.UartOpen(1, 2048, 2048));
    uart.UartSetLine(1, 19200, 8, 'N', 1);
  }
  // The handler receiving one byte.
  bool Arrive(uint8_t b) {
    std::lock_guard<std::mutex> g(uart.lock);
    return UartStoreReceived(uart.ports[1], b);
  }
  // The handler handing the next queued byte to the device.
  bool Depart(uint8_t& b) {
    bool took;
    {
      std::lock_guard<std::mutex> g(uart.lock);
      took = UartTakeTransmit(uart.ports[1], b);
    }
    // Wakes a UartWrite waiting for room or a UartDrain waiting for the ring to empty. The lock is
    // already released, so the woken thread can take it.
    uart.changed.notify_all();
    return took;
  }
  uint8_t Status() {
    std::lock_guard<std::mutex> g(uart.lock);
    return uart.ports[1].status;
  }

  RecordingHardware hw;
  Uart uart;
};

TEST_F(UartRings, EmptyRingReadsZeroAndIsNotWaiting) {
  EXPECT_EQ(Status(), kUartRxEmpty | kUartTxEmpty);
  EXPECT_FALSE(uart.UartInputWaiting(1));
  // An empty ring reads as 0, just like a received zero byte, so a caller has to ask
  // UartInputWaiting first to tell them apart.
  EXPECT_EQ(uart.UartRead(1), 0);
  EXPECT_EQ(Status(), kUartRxEmpty | kUartTxEmpty);
}

TEST_F(UartRings, FullRingCountsAsWaitingAndDropsTheNextByteWithOverrun) {
  for (int i = 0; i < 2048; ++i) ASSERT_TRUE(Arrive(static_cast<uint8_t>(i * 7)));
  // All 2048 slots are in use, so head and tail are equal, as they are in an empty ring; the
  // status bits tell the two states apart.
  EXPECT_EQ(Status() & (kUartRxEmpty | kUartRxFull | kUartRxOverrun), kUartRxFull);
  EXPECT_TRUE(uart.UartInputWaiting(1));

  EXPECT_FALSE(Arrive(0xEE));  // the 2049th byte
  EXPECT_EQ(Status() & (kUartRxFull | kUartRxOverrun), kUartRxFull | kUartRxOverrun);

  // Every stored byte comes back in order; the dropped one never does.
  for (int i = 0; i < 2048; ++i) {
    ASSERT_TRUE(uart.UartInputWaiting(1)) << i;
    ASSERT_EQ(uart.UartRead(1), static_cast<uint8_t>(i * 7)) << i;
    // The first read already clears both bits: full because a slot is free, and overrun although
    // the dropped byte is lost for good.
    ASSERT_EQ(Status() & (kUartRxFull | kUartRxOverrun), 0) << i;
  }
  EXPECT_TRUE(Status() & kUartRxEmpty);
  EXPECT_FALSE(uart.UartInputWaiting(1));
  EXPECT_EQ(uart.UartRead(1), 0);
}

TEST_F(UartRings, ReceiveRingWrapsAroundAt2048) {
  // Keep between 0 and 1500 bytes in the ring over 10000 bytes, so both
  // indices pass the end of the buffer several times.
  int in = 0, out = 0;
  while (out < 10000) {
    // The limit shrinks while k grows, since in grows with it: from an empty ring a round stores
    // 750 bytes, and the loop below, allowed 1000, empties it again.
    for (int k = 0; k < 1500 - (in - out) && in < 10000; ++k, ++in)
      ASSERT_TRUE(Arrive(static_cast<uint8_t>(in % 251)));
    EXPECT_LT(uart.ports[1].rx_head, 2048);
    for (int k = 0; k < 1000 && out < in; ++k, ++out)
      ASSERT_EQ(uart.UartRead(1), static_cast<uint8_t>(out % 251)) << out;
  }
  EXPECT_FALSE(uart.UartInputWaiting(1));
  // 10000 - 4 * 2048 = 1808: both indices went round four times and meet there because the ring is
  // empty.
  EXPECT_EQ(uart.ports[1].rx_head, 10000 % 2048);
  EXPECT_EQ(uart.ports[1].rx_tail, 10000 % 2048);
}

TEST_F(UartRings, ReadingAFullRingTellsTheHandlerThereIsRoom) {
  for (int i = 0; i < 2048; ++i) Arrive(1);
  // Taken after the ring is full, so kicks made while opening and setting the line do not count.
  int before = hw.kicks;
  uart.UartRead(1);
  EXPECT_GT(hw.kicks, before);
}

TEST_F(UartRings, TransmitRingHoldsItsFullSizeAndSwitchesTheTransmitInterrupt) {
  EXPECT_FALSE(uart.ports[1].ier & kIerTransmitEmpty);
  for (int i = 0; i < 2048; ++i) uart.UartWrite(1, static_cast<uint8_t>(i));
  EXPECT_EQ(Status() & (kUartTxEmpty | kUartTxFull), kUartTxFull);
  EXPECT_TRUE(uart.ports[1].ier & kIerTransmitEmpty);

  uint8_t b = 0;
  for (int i = 0; i < 2048; ++i) {
    ASSERT_TRUE(Depart(b));
    ASSERT_EQ(b, static_cast<uint8_t>(i));
    ASSERT_FALSE(Status() & kUartTxFull);
    // On exactly while bytes are queued.
    ASSERT_EQ(static_cast<bool>(uart.ports[1].ier & kIerTransmitEmpty), i < 2047) << i;
  }
  EXPECT_TRUE(Status() & kUartTxEmpty);
  EXPECT_FALSE(Depart(b));
}

TEST_F(UartRings, WriteToAFullRingWaitsForRoomAndLosesNothing) {
  for (int i = 0; i < 2048; ++i) uart.UartWrite(1, static_cast<uint8_t>(i));
  std::atomic<bool> written{false};
  // Needs its own thread, because UartWrite blocks until the test takes a byte out.
  std::thread writer([&] {
    uart.UartWrite(1, 0xAB);
    written = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(written);  // still waiting: the ring is full
  uint8_t b = 0;
  ASSERT_TRUE(Depart(b));
  EXPECT_EQ(b, 0);
  writer.join();
  EXPECT_TRUE(written);
  // The oldest byte, 0, made the room, so 1 to 2047 come out before the waiting writer's 0xAB.
  for (int i = 1; i < 2048; ++i) {
    ASSERT_TRUE(Depart(b));
    ASSERT_EQ(b, static_cast<uint8_t>(i));
  }
  ASSERT_TRUE(Depart(b));
  EXPECT_EQ(b, 0xAB);
}

TEST_F(UartRings, DrainReturnsOnceTheHandlerHasSentEverything) {
  for (int i = 0; i < 100; ++i) uart.UartWrite(1, 'x');
  std::thread handler([&] {
    uint8_t b;
    // Gives UartDrain time to start waiting while the 100 bytes are still queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    while (Depart(b)) {
    }
  });
  uart.UartDrain(1);
  EXPECT_TRUE(Status() & kUartTxEmpty);
  EXPECT_FALSE(uart.ports[1].ier & kIerTransmitEmpty);
  handler.join();
}

TEST_F(UartRings, SetLineAndClearBuffersEmptyBothRings) {
  Arrive('a');
  Arrive('b');
  uart.UartWrite(1, 'c');
  // Two bytes are already stored, so 2046 of these fit and the last two are dropped, which sets
  // the overrun bit that clearing has to remove.
  for (int i = 0; i < 2048; ++i) Arrive('z');  // overrun
  uart.UartClearBuffers(1);
  EXPECT_EQ(Status(), kUartRxEmpty | kUartTxEmpty);
  EXPECT_FALSE(uart.ports[1].ier & kIerTransmitEmpty);
  EXPECT_EQ(uart.UartRead(1), 0);

  Arrive('d');
  uart.UartSetLine(1, 9600, 8, 'N', 1);
  EXPECT_EQ(Status(), kUartRxEmpty | kUartTxEmpty);
  // And the ring works from index 0 again.
  Arrive('e');
  EXPECT_EQ(uart.UartRead(1), 'e');
}

TEST(UartPorts, OperationsCheckThePortNumberAndOpenState) {
  RecordingHardware hw;
  Uart uart;
  uart.SetHardware(&hw);
  uart.SetPortTable(PortTable{});
  // Valid ports are 1 to 4; the numbers just outside, 0 and 5, are refused.
  EXPECT_FALSE(uart.UartOpen(0, 2048, 2048));
  EXPECT_FALSE(uart.UartOpen(5, 2048, 2048));
  EXPECT_EQ(uart.UartRead(2), 0);
  EXPECT_FALSE(uart.UartInputWaiting(2));
  uart.UartWrite(2, 'x');  // closed: dropped, does not wait
  uart.UartDrain(2);       // closed: returns at once
  EXPECT_FALSE(uart.UartCarrier(0));
  EXPECT_FALSE(uart.UartCtsLow(5));
  EXPECT_FALSE(uart.UartTransmitterBusy(5));

  ASSERT_TRUE(uart.UartOpen(2, 2048, 2048));
  EXPECT_EQ(hw.attached_device, "/dev/ttyS1");
  EXPECT_FALSE(uart.UartOpen(2, 2048, 2048));  // already open
  uart.UartCloseAll();
  // One detach for the one open port: closing all leaves the unopened ports alone.
  EXPECT_EQ(hw.detached, 1);
  uart.UartClose(2);  // not open: nothing
  EXPECT_EQ(hw.detached, 1);
  EXPECT_TRUE(uart.UartOpen(2, 2048, 2048));
}

TEST(UartPorts, OpenFailsWithAReasonWhenThereIsNoDevice) {
  RecordingHardware hw;
  Uart uart;
  uart.SetHardware(&hw);
  PortTable table;
  table.address[3] = 0x1234;  // no device stands for this address
  uart.SetPortTable(table);
  // Attach would have succeeded here, so the refusal comes from the driver itself, which finds no
  // device name for the address.
  EXPECT_FALSE(uart.UartOpen(3, 2048, 2048));
  EXPECT_NE(uart.last_error().find("COM3"), std::string::npos);

  hw.attach_ok = false;
  EXPECT_FALSE(uart.UartOpen(1, 2048, 2048));
  EXPECT_EQ(uart.last_error(), "refused");
  // A port that failed to open acts on nothing: no carrier, nothing waiting.
  EXPECT_FALSE(uart.UartCarrier(1));
  EXPECT_FALSE(uart.UartInputWaiting(1));
}

TEST(UartPorts, DeviceOfEachPort) {
  struct Case {
    uint16_t address;
    std::string named;
    std::string device;
  } cases[] = {
      {0x3F8, "", "/dev/ttyS0"},          {0x2F8, "", "/dev/ttyS1"},
      {0x3E8, "", "/dev/ttyS2"},          {0x2E8, "", "/dev/ttyS3"},
      {0x3F9, "", ""},                    {0, "", ""},
      {0x3F8, "/dev/ttyUSB0", "/dev/ttyUSB0"}, {0x1234, "/dev/Serial", "/dev/Serial"},
  };
  // A named device wins over the address, even an unknown one. Without a name the address must
  // match exactly: 0x3F9 gives an empty string.
  for (const Case& c : cases) EXPECT_EQ(UartDeviceFor(c.address, c.named), c.device) << c.address;
}

TEST(UartLine, DivisorAndDeviceSpeedOfEachRate) {
  struct Case {
    int32_t rate;
    uint16_t divisor;
    int32_t speed;
  } cases[] = {
      {300, 384, 300},     {1200, 96, 1200},    {2400, 48, 2400},    {9600, 12, 9600},
      {14400, 8, 9600},    {19200, 6, 19200},   {28800, 4, 19200},   {38400, 3, 38400},
      {57600, 2, 57600},   {76800, 2, 57600},   {115200, 1, 115200}, {0, 384, 300},
      {-5, 384, 300},      {299, 384, 300},     {230400, 1, 115200}, {600, 192, 600},
      {4800, 24, 4800},    {16457, 7, 9600},  // 7.0002: rounds to 7, 16457 bps has no speed
      {15360, 8, 9600},                        // 7.5 rounds up
  };
  // The divisor is 115200 / rate, rounded to nearest, with rates below 300 treated as 300. For
  // 76800 that is 1.5, so 2, and the device gets 57600, the nearest speed it has at or below.
  for (const Case& c : cases) {
    UartLineSettings s = UartLineFor(c.rate, 8, 'N', 1);
    EXPECT_EQ(s.divisor, c.divisor) << c.rate;
    EXPECT_EQ(s.speed, c.speed) << c.rate;
  }
}

// The low two bits hold data bits minus 5, bit 2 means two stop bits and bits 3 to 5 the parity.
// For 7, 'e', 2 that is 0x02 + 0x04 + 0x18 = 0x1E.
TEST(UartLine, ParityStopAndDataBitEncodings) {
  struct Case {
    int data_bits;
    char parity;
    int stop_bits;
    uint8_t line_control;
    char parity_used;
    int data_used;
    int stop_used;
  } cases[] = {
      {8, 'N', 1, 0x03, 'N', 8, 1}, {8, 'n', 1, 0x03, 'N', 8, 1}, {7, 'E', 1, 0x1A, 'E', 7, 1},
      {7, 'e', 2, 0x1E, 'E', 7, 2}, {8, 'O', 1, 0x0B, 'O', 8, 1}, {8, 'o', 1, 0x0B, 'O', 8, 1},
      {8, 'M', 1, 0x2B, 'M', 8, 1}, {8, 's', 1, 0x3B, 'S', 8, 1}, {8, 'X', 1, 0x03, 'N', 8, 1},
      {5, 'N', 1, 0x00, 'N', 5, 1}, {6, 'N', 1, 0x01, 'N', 6, 1}, {4, 'N', 1, 0x03, 'N', 8, 1},
      {9, 'N', 1, 0x03, 'N', 8, 1}, {8, 'N', 3, 0x03, 'N', 8, 1}, {8, 'N', 0, 0x03, 'N', 8, 1},
  };
  for (const Case& c : cases) {
    // Unusable values fall back one by one: unknown parity to 'N', data bits outside 5 to 8 to 8,
    // and stop bits other than 1 or 2 to 1.
    UartLineSettings s = UartLineFor(9600, c.data_bits, c.parity, c.stop_bits);
    EXPECT_EQ(s.line_control, c.line_control) << c.data_bits << c.parity << c.stop_bits;
    EXPECT_EQ(s.parity, c.parity_used);
    EXPECT_EQ(s.data_bits, c.data_used);
    EXPECT_EQ(s.stop_bits, c.stop_used);
  }
}

TEST(UartLine, SetLineProgramsTheDeviceOnlyOnAnOpenPort) {
  RecordingHardware hw;
  Uart uart;
  uart.SetHardware(&hw);
  uart.SetPortTable(PortTable{});
  uart.UartSetLine(1, 2400, 7, 'E', 1);
  EXPECT_EQ(hw.programmed.speed, 300);  // untouched default
  ASSERT_TRUE(uart.UartOpen(1, 2048, 2048));
  // The same call as before the open; now it reaches Program, with 0x02 for 7 data bits and 0x18
  // for even parity.
  uart.UartSetLine(1, 2400, 7, 'E', 1);
  EXPECT_EQ(hw.programmed.speed, 2400);
  EXPECT_EQ(hw.programmed.line_control, 0x1A);
}

}  // namespace
