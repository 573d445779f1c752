#include "comm/uart.h"

#include <chrono>
#include <cmath>

#include "comm/port_ops.h"
#include "platform/signals.h"

namespace {

uint16_t Advance(uint16_t index, uint16_t size) {
  return static_cast<uint16_t>(index + 1 >= size ? 0 : index + 1);
}

uint16_t Count(uint16_t head, uint16_t tail, uint16_t size, bool empty, bool full) {
  if (empty || size == 0) return 0;
  if (full) return size;
  return static_cast<uint16_t>(head >= tail ? head - tail : size - tail + head);
}

// UartDrain gives up after this long without the device taking a byte, or
// sooner when the program is being ended by a signal.
constexpr int kDrainStallSeconds = 60;
constexpr int kDrainStallSignalledSeconds = 2;

// The standard device speeds from 300 up; a rate between two of them runs
// at the lower.
constexpr int32_t kSpeeds[] = {300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

}  // namespace

bool UartStoreReceived(UartPort& p, uint8_t b) {
  p.status &= static_cast<uint8_t>(~kUartRxEmpty);
  if (p.status & kUartRxFull) {
    p.status |= kUartRxOverrun;
    return false;
  }
  p.rx_head = Advance(p.rx_head, p.rx_size);
  p.rx_buffer[p.rx_head] = b;
  if (p.rx_head == p.rx_tail) p.status |= kUartRxFull;
  return true;
}

bool UartTakeTransmit(UartPort& p, uint8_t& out) {
  bool took = false;
  if (!(p.status & kUartTxEmpty)) {
    p.tx_tail = Advance(p.tx_tail, p.tx_size);
    out = p.tx_buffer[p.tx_tail];
    if (p.tx_tail == p.tx_head) p.status |= kUartTxEmpty;
    took = true;
  }
  p.status &= static_cast<uint8_t>(~kUartTxFull);
  if (p.status & kUartTxEmpty)
    p.ier &= static_cast<uint8_t>(~kIerTransmitEmpty);
  else
    p.ier |= kIerTransmitEmpty;
  return took;
}

uint16_t UartReceiveCount(const UartPort& p) {
  return Count(p.rx_head, p.rx_tail, p.rx_size, p.status & kUartRxEmpty, p.status & kUartRxFull);
}

uint16_t UartReceiveRoom(const UartPort& p) {
  return static_cast<uint16_t>(p.rx_size - UartReceiveCount(p));
}

uint16_t UartTransmitCount(const UartPort& p) {
  return Count(p.tx_head, p.tx_tail, p.tx_size, p.status & kUartTxEmpty, p.status & kUartTxFull);
}

uint8_t UartTransmitPeek(const UartPort& p, uint16_t n) {
  uint32_t i = static_cast<uint32_t>(p.tx_tail) + 1 + n;
  return p.tx_buffer[i % p.tx_size];
}

UartLineSettings UartLineFor(int32_t rate, int data_bits, char parity, int stop_bits) {
  UartLineSettings s;
  if (rate < 300) rate = 300;
  if (rate > 115200) rate = 115200;
  s.rate = rate;
  s.divisor = static_cast<uint16_t>(std::floor(115200.0 / rate + 0.5));

  uint8_t parity_bits = 0;
  switch (parity) {
    case 'E': case 'e': parity_bits = 0x18; s.parity = 'E'; break;
    case 'O': case 'o': parity_bits = 0x08; s.parity = 'O'; break;
    case 'M': case 'm': parity_bits = 0x28; s.parity = 'M'; break;
    case 'S': case 's': parity_bits = 0x38; s.parity = 'S'; break;
    default: parity_bits = 0x00; s.parity = 'N'; break;
  }
  uint8_t stop = stop_bits == 2 ? 0x04 : 0x00;
  s.stop_bits = stop_bits == 2 ? 2 : 1;
  uint8_t length = (data_bits >= 5 && data_bits <= 8) ? static_cast<uint8_t>(data_bits - 5) : 3;
  s.data_bits = length + 5;
  s.line_control = static_cast<uint8_t>(length | stop | parity_bits);

  // The rate the divisor really gives (76800 gives divisor 2, which runs at
  // 57600), then the nearest standard speed at or below it.
  int32_t actual = 115200 / s.divisor;
  s.speed = kSpeeds[0];
  for (int32_t sp : kSpeeds)
    if (sp <= actual) s.speed = sp;
  return s;
}

std::string UartDeviceFor(uint16_t base_address, const std::string& named) {
  if (!named.empty()) return named;
  switch (base_address) {
    case 0x3F8: return "/dev/ttyS0";
    case 0x2F8: return "/dev/ttyS1";
    case 0x3E8: return "/dev/ttyS2";
    case 0x2E8: return "/dev/ttyS3";
    default: return "";
  }
}

void Uart::SetHardware(UartHardware* hw) {
  std::lock_guard<std::mutex> g(lock);
  hw_ = hw;
}

void Uart::SetPortTable(const PortTable& table) {
  std::lock_guard<std::mutex> g(lock);
  for (int n = 1; n <= 4; ++n) {
    ports[n].base_address = table.address[n];
    ports[n].irq = table.irq[n];
    ports[n].device = table.device[n];
  }
}

std::string Uart::last_error() const { return last_error_; }

bool Uart::UartOpen(uint8_t n, uint16_t rx_size, uint16_t tx_size) {
  if (!Valid(n)) return false;
  std::lock_guard<std::mutex> g(lock);
  UartPort& p = ports[n];
  if (p.open) return false;
  last_error_.clear();
  std::string device = UartDeviceFor(p.base_address, p.device);
  if (device.empty()) {
    last_error_ = "COM" + std::to_string(n) + ": no serial device for this port address";
    return false;
  }
  if (rx_size == 0 || tx_size == 0) {
    last_error_ = "COM" + std::to_string(n) + ": empty buffer size";
    return false;
  }
  if (!hw_ || !hw_->Attach(n, device, last_error_)) {
    if (!hw_) last_error_ = "no serial driver";
    return false;
  }
  saved_ier_ = p.ier;
  p.ier = kIerReceivedData | kIerLineStatus | kIerModemStatus;
  p.rx_size = rx_size;
  p.tx_size = tx_size;
  p.rx_buffer.assign(rx_size, 0);
  p.tx_buffer.assign(tx_size, 0);
  p.open = true;
  hw_->Kick(n);
  return true;
}

void Uart::CloseLocked(uint8_t n) {
  UartPort& p = ports[n];
  p.ier = saved_ier_;
  p.open = false;
  if (hw_) hw_->Detach(n);
  p.rx_buffer.clear();
  p.rx_buffer.shrink_to_fit();
  p.tx_buffer.clear();
  p.tx_buffer.shrink_to_fit();
  // Keep the rings consistent with the freed buffers.
  p.rx_head = p.rx_tail = p.tx_head = p.tx_tail = 0;
  p.rx_size = p.tx_size = 0;
  p.status = kUartRxEmpty | kUartTxEmpty;
  p.msr = kMsrCts;
  p.lsr = kLsrHoldingEmpty;
}

void Uart::UartClose(uint8_t n) {
  if (!Valid(n)) return;
  {
    std::lock_guard<std::mutex> g(lock);
    if (!ports[n].open) return;
    CloseLocked(n);
  }
  changed.notify_all();
}

void Uart::UartCloseAll() {
  for (uint8_t n = 1; n <= 4; ++n) UartClose(n);
}

void Uart::ClearBuffersLocked(UartPort& p) {
  p.rx_head = p.rx_tail = 0;
  p.status |= kUartRxEmpty;
  p.status &= static_cast<uint8_t>(~(kUartRxFull | kUartRxOverrun));
  p.tx_head = p.tx_tail = 0;
  p.status |= kUartTxEmpty;
  p.status &= static_cast<uint8_t>(~kUartTxFull);
  p.ier &= static_cast<uint8_t>(~kIerTransmitEmpty);
}

void Uart::UartSetLine(uint8_t n, int32_t rate, int data_bits, char parity, int stop_bits) {
  if (!Valid(n)) return;
  std::lock_guard<std::mutex> g(lock);
  UartPort& p = ports[n];
  if (!p.open) return;
  UartLineSettings line = UartLineFor(rate, data_bits, parity, stop_bits);
  if (hw_) hw_->Program(n, line);
  ClearBuffersLocked(p);
  if (hw_) hw_->Kick(n);
}

void Uart::UartClearBuffers(uint8_t n) {
  if (!Valid(n)) return;
  std::lock_guard<std::mutex> g(lock);
  UartPort& p = ports[n];
  if (!p.open) return;
  ClearBuffersLocked(p);
  if (hw_) hw_->Kick(n);
}

bool Uart::UartInputWaiting(uint8_t n) {
  if (!Valid(n)) return false;
  std::lock_guard<std::mutex> g(lock);
  const UartPort& p = ports[n];
  if (!p.open) return false;
  // Bytes the device holds but the handler has not taken yet may be taken
  // here (the handler's receive step on this thread).
  if (hw_) hw_->MainLineLooks(n);
  return !(p.status & kUartRxEmpty);
}

uint8_t Uart::UartRead(uint8_t n) {
  if (!Valid(n)) return 0;
  std::lock_guard<std::mutex> g(lock);
  UartPort& p = ports[n];
  if (!p.open || (p.status & kUartRxEmpty)) return 0;
  bool was_full = p.status & kUartRxFull;
  p.rx_tail = Advance(p.rx_tail, p.rx_size);
  uint8_t b = p.rx_buffer[p.rx_tail];
  p.status &= static_cast<uint8_t>(~(kUartRxFull | kUartRxOverrun));
  if (p.rx_tail == p.rx_head) p.status |= kUartRxEmpty;
  // The handler stops taking bytes from the device while the ring is full
  // (they wait in the device instead of being dropped): tell it there is room.
  if (was_full && hw_) hw_->Kick(n);
  return b;
}

void Uart::UartWrite(uint8_t n, uint8_t b) { UartWriteBlock(n, &b, 1); }

size_t Uart::UartWriteBlock(uint8_t n, const uint8_t* bytes, size_t size) {
  if (!Valid(n) || size == 0) return size;
  std::unique_lock<std::mutex> g(lock);
  // Wait with the lock released while the ring is full; the handler frees
  // room as the device takes bytes.
  changed.wait(g, [&] { return !ports[n].open || !(ports[n].status & kUartTxFull); });
  UartPort& p = ports[n];
  if (!p.open) return size;
  size_t taken = 0;
  while (taken < size && !(p.status & kUartTxFull)) {
    p.tx_head = Advance(p.tx_head, p.tx_size);
    p.tx_buffer[p.tx_head] = bytes[taken++];
    if (p.tx_head == p.tx_tail) p.status |= kUartTxFull;
  }
  p.status &= static_cast<uint8_t>(~kUartTxEmpty);
  // With the transmit interrupt already on, the handler is sending and
  // takes these after the bytes before them; otherwise the device may take
  // them at once on this thread.
  if (!(p.ier & kIerTransmitEmpty)) {
    p.ier |= kIerTransmitEmpty;
    if (hw_) hw_->StartTransmit(n);
  }
  return taken;
}

void Uart::UartDrain(uint8_t n) {
  if (!Valid(n)) return;
  std::unique_lock<std::mutex> g(lock);
  auto drained = [&] {
    const UartPort& p = ports[n];
    return !p.open || ((p.status & kUartTxEmpty) && !(p.ier & kIerTransmitEmpty));
  };
  // A device that takes nothing for a minute (a caller's frozen terminal on
  // a pseudo-terminal) must not hold the node for ever at the end of a call.
  // The handler reports every byte the device takes, so the wait sleeps
  // until then or until that limit.
  uint16_t last_tail = ports[n].tx_tail;
  auto since = std::chrono::steady_clock::now();
  while (!drained()) {
    const auto limit =
        std::chrono::seconds(EndSignalPending() ? kDrainStallSignalledSeconds : kDrainStallSeconds);
    changed.wait_until(g, since + limit);
    if (ports[n].tx_tail != last_tail) {
      last_tail = ports[n].tx_tail;
      since = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - since >=
               std::chrono::seconds(EndSignalPending() ? kDrainStallSignalledSeconds : kDrainStallSeconds)) {
      return;
    }
  }
  if (ports[n].open && hw_) hw_->DrainDevice(n, g);
}

bool Uart::UartCarrier(uint8_t n) {
  if (!Valid(n)) return false;
  return ports[n].msr.load() & kMsrCarrier;
}

bool Uart::UartCtsLow(uint8_t n) {
  if (!Valid(n)) return false;
  return !(ports[n].msr.load() & kMsrCts);
}

bool Uart::UartTransmitterBusy(uint8_t n) {
  if (!Valid(n)) return false;
  return !(ports[n].lsr.load() & kLsrHoldingEmpty);
}

uint16_t Uart::UartTransmitRoom(uint8_t n) {
  if (!Valid(n)) return 1;
  std::lock_guard<std::mutex> g(lock);
  const UartPort& p = ports[n];
  if (!p.open) return 1;
  return (p.status & kUartTxFull) ? 0 : static_cast<uint16_t>(p.tx_size - UartTransmitCount(p));
}

void Uart::WaitForLineChange(const std::function<bool()>& done) {
  std::unique_lock<std::mutex> g(lock);
  changed.wait(g, done);
}

void Uart::WaitForLineChange(int max_ms) {
  std::unique_lock<std::mutex> g(lock);
  changed.wait_for(g, std::chrono::milliseconds(max_ms));
}
