// The internal UART driver: per-port receive and transmit rings kept in our
// own memory, filled and emptied in the background by the stand-in for the
// interrupt handler (uart_posix.cc: an I/O thread over a serial device).
// Where the device can take bytes at once, the main line's thread runs the
// handler's transmit step itself, under the same lock, when it queues them;
// and when it finds the receive ring empty it runs the receive step itself
// for what already waits in the device: an echo then needs no other thread.
//
// "Interrupts disabled" is the mutex `lock` that the main line and the
// handler share. The receive head and the transmit tail belong to the
// handler; the receive tail and the transmit head to the main line; only
// UartClearBuffers resets all four, holding the lock.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct PortTable;

// Status bits of a port.
constexpr uint8_t kUartRxEmpty = 0x01;
constexpr uint8_t kUartRxFull = 0x02;
constexpr uint8_t kUartTxEmpty = 0x04;
constexpr uint8_t kUartTxFull = 0x08;
constexpr uint8_t kUartRxOverrun = 0x10;

// Interrupt enable register bits.
constexpr uint8_t kIerReceivedData = 0x01;
constexpr uint8_t kIerTransmitEmpty = 0x02;
constexpr uint8_t kIerLineStatus = 0x04;
constexpr uint8_t kIerModemStatus = 0x08;

// Line status bit 5 and modem status bits 4 and 7.
constexpr uint8_t kLsrHoldingEmpty = 0x20;
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrCarrier = 0x80;

// One entry of the per-port tables, with the registers the driver reads
// standing in as plain bytes kept up to date by the handler side.
struct UartPort {
  uint16_t base_address = 0;
  uint8_t irq = 0;
  std::string device;  // the serial device standing for the base address
  std::vector<uint8_t> rx_buffer;
  std::vector<uint8_t> tx_buffer;
  uint16_t rx_head = 0;  // last byte stored by the handler
  uint16_t tx_head = 0;  // last byte queued by UartWrite
  uint16_t rx_tail = 0;  // last byte taken by UartRead
  uint16_t tx_tail = 0;  // last byte handed to the device by the handler
  uint16_t rx_size = 0;
  uint16_t tx_size = 0;
  uint8_t status = kUartRxEmpty | kUartTxEmpty;
  bool open = false;

  uint8_t ier = 0;  // interrupt enable register
  // The status registers, written by the handler side under the lock and
  // read without it, as a register is read.
  std::atomic<uint8_t> lsr{kLsrHoldingEmpty};  // line status register
  std::atomic<uint8_t> msr{kMsrCts};           // modem status (no port: CTS high, no carrier)
};

// Ring steps, the same rules for both rings: the writer advances its head
// (size - 1 wraps to 0) and stores there; the reader advances its tail and
// takes from there; head == tail is told apart by the empty and full bits.
//
// The handler's received-data step: clears the empty bit; a byte arriving at
// a full ring is dropped with the overrun bit. False when dropped.
bool UartStoreReceived(UartPort& p, uint8_t b);
// The handler's transmit-holding-empty step: takes the next byte to send into
// `out` (false when the ring is empty), clears the full bit and applies the
// transmit rule (transmit interrupt on exactly while bytes are queued).
bool UartTakeTransmit(UartPort& p, uint8_t& out);
// Bytes waiting in the receive ring, and free room in it.
uint16_t UartReceiveCount(const UartPort& p);
uint16_t UartReceiveRoom(const UartPort& p);
// Bytes queued in the transmit ring; `n`-th byte (0 = next to send).
uint16_t UartTransmitCount(const UartPort& p);
uint8_t UartTransmitPeek(const UartPort& p, uint16_t n);

// Line settings as the UART takes them.
struct UartLineSettings {
  int32_t rate = 300;      // clamped to 300..115200
  uint16_t divisor = 384;  // 115200 / rate, a half rounded up
  uint8_t line_control = 0x03;  // word length + stop bits + parity
  int32_t speed = 300;     // the device speed: the divisor's rate, or the
                           // nearest lower standard speed when it has none
  int data_bits = 8;
  char parity = 'N';       // N, E, O, M or S
  int stop_bits = 1;
};
UartLineSettings UartLineFor(int32_t rate, int data_bits, char parity, int stop_bits);

// The serial device behind the ports: what stands for the UART registers,
// the interrupt line and the wire. All calls are made with `lock` held.
class UartHardware {
 public:
  virtual ~UartHardware() = default;
  // Connects port n to its device; false (with a reason) when it cannot.
  virtual bool Attach(uint8_t n, const std::string& device, std::string& error) = 0;
  virtual void Detach(uint8_t n) = 0;
  virtual void Program(uint8_t n, const UartLineSettings& line) = 0;
  // The handler has something new to look at: the transmit interrupt went
  // on, or the receive ring has room again.
  virtual void Kick(uint8_t n) = 0;
  // The transmit interrupt has just gone on for bytes the main line queued:
  // a device that can take them at once may be handed them here, on the
  // main line's thread, by the handler's own transmit step (what it does
  // not take waits for the handler). By default the handler is told.
  virtual void StartTransmit(uint8_t n) { Kick(n); }
  // The main line looks at the receive ring (UartInputWaiting): it is
  // between texts, perhaps about to wait for a key. Into an empty ring the
  // device may take bytes already waiting here, on the main line's thread,
  // by the handler's own receive step. By default nothing is done.
  virtual void MainLineLooks(uint8_t /*n*/) {}
  // Waits (with `lock` released) until the device has sent what it holds.
  virtual void DrainDevice(uint8_t n, std::unique_lock<std::mutex>& held) = 0;
};

// The device that stands for a base address when the port table names none:
// 3F8h /dev/ttyS0, 2F8h /dev/ttyS1, 3E8h /dev/ttyS2, 2E8h /dev/ttyS3.
std::string UartDeviceFor(uint16_t base_address, const std::string& named);

class Uart {
 public:
  Uart() = default;
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  void SetHardware(UartHardware* hw);
  void SetPortTable(const PortTable& table);

  bool UartOpen(uint8_t n, uint16_t rx_size, uint16_t tx_size);
  void UartClose(uint8_t n);
  void UartCloseAll();
  void UartSetLine(uint8_t n, int32_t rate, int data_bits, char parity, int stop_bits);
  void UartClearBuffers(uint8_t n);
  bool UartInputWaiting(uint8_t n);
  uint8_t UartRead(uint8_t n);
  void UartWrite(uint8_t n, uint8_t b);
  // UartWrite of the bytes in order, as many as the ring takes (waiting, as
  // UartWrite does, while it is full), queued together and handed on
  // together; returns how many were taken (all of them on a closed port,
  // where they are dropped). The line's state (CTS, the transmitter) may
  // change only after the last byte taken: a caller that waits for a clear
  // line before each byte checks it again before the rest.
  size_t UartWriteBlock(uint8_t n, const uint8_t* bytes, size_t size);
  void UartDrain(uint8_t n);
  bool UartCarrier(uint8_t n);
  bool UartCtsLow(uint8_t n);
  bool UartTransmitterBusy(uint8_t n);
  // Free places in the transmit ring (a closed port: 1, what it takes is
  // dropped).
  uint16_t UartTransmitRoom(uint8_t n);
  // Blocks until the handler reports a change on a line (transmitter, CTS,
  // carrier) or max_ms pass. Never spins.
  void WaitForLineChange(int max_ms);
  // Blocks, without a time limit, until `done` (checked under the lock, so
  // no report is missed) holds. The handler reports every change of the
  // lines and the rings, and the arrival of an end signal.
  void WaitForLineChange(const std::function<bool()>& done);

  // Why the last UartOpen failed ("" when it did not).
  std::string last_error() const;

  // The handler side.
  std::mutex lock;                  // "interrupts disabled"
  std::condition_variable changed;  // signalled by the handler after work
  std::array<UartPort, 5> ports{};  // entries 1..4; entry 0 unused
  // The main line waits for room through its clock: the handler then
  // reports every change of the lines through the main line's event too.
  std::atomic<bool> output_waits{false};

 private:
  static bool Valid(uint8_t n) { return n >= 1 && n <= 4; }
  void ClearBuffersLocked(UartPort& p);
  void CloseLocked(uint8_t n);

  UartHardware* hw_ = nullptr;
  uint8_t saved_ier_ = 0;
  std::string last_error_;
};
