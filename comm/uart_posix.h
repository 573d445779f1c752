// The serial devices behind the internal driver, and the background I/O
// thread that does the interrupt handler's work (`UartInterrupt`): it moves
// received bytes from the device into the receive ring, queued bytes from the
// transmit ring to the device, and keeps the modem and line status bytes up
// to date. It holds the driver's lock whenever it touches port state.
// The main line's thread runs the same transmit step when it queues bytes
// for an idle transmitter (a whole text in one write, straight from that
// thread; the handler only for what the device cannot take yet), and the
// same receive step when it finds the receive ring empty.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "comm/uart.h"

class Clock;

class PosixUartDevices : public UartHardware {
 public:
  explicit PosixUartDevices(Uart& uart);
  ~PosixUartDevices() override;
  PosixUartDevices(const PosixUartDevices&) = delete;
  PosixUartDevices& operator=(const PosixUartDevices&) = delete;

  bool Attach(uint8_t n, const std::string& device, std::string& error) override;
  void Detach(uint8_t n) override;
  void Program(uint8_t n, const UartLineSettings& line) override;
  void Kick(uint8_t n) override;
  void StartTransmit(uint8_t n) override;
  void MainLineLooks(uint8_t n) override;
  void DrainDevice(uint8_t n, std::unique_lock<std::mutex>& held) override;

  // An event descriptor (eventfd) that the handler writes when received
  // bytes reach the ring or the modem lines change (carrier), for the key
  // wait's blocking poll, which reads it empty when it wakes (-1 when no port
  // was ever opened).
  int InputFd();
  // The clock of the key wait. With one, the program that finds the
  // receive ring and the device empty waits on the device itself (the
  // clock watches it once) and takes a key on its own thread, and the
  // handler leaves received bytes to it until it has taken them: a key
  // wakes one thread. Without one the handler takes every byte. Set from
  // the thread that reads the line.
  void SetWaitClock(Clock* clock);

 private:
  struct Device {
    int fd = -1;
    bool modem_lines = false;  // TIOCMGET works: DCD and CTS are real lines
    bool hung_up = false;      // the other end is gone
    bool programmed = false;   // UartSetLine ran: received bytes go to the ring
    int generation = 0;        // tells a reused descriptor from the old one
    bool registered = false;   // in the handler's epoll set
    uint32_t events = 0;       // the events asked for there
    bool program_watches = false;  // the program waits on the device for bytes
    bool looked = false;       // the program looked at the line since it last sent
    bool long_text = false;    // what it last sent filled the ring
    std::chrono::steady_clock::time_point last_write{};  // bytes last went to the device
  };

  void Run();
  // One pass of the handler's work over every open port, lock held.
  void UartInterrupt(const short* revents);
  void ServePort(uint8_t n, short revents);
  // The handler's two steps for one port, lock held; the main line's
  // thread runs them too (StartTransmit, MainLineLooks).
  void ReceiveStep(uint8_t n, short revents);
  void TransmitStep(uint8_t n);
  // The device's events in the handler's set, by its state; lock held.
  void SetHandlerEvents(uint8_t n);
  // A device's entry there: the port and its descriptor's generation.
  uint64_t EntryOf(uint8_t n) const;
  void ReadModemLines(uint8_t n);
  void HangUp(uint8_t n);

  Uart& uart_;
  std::array<Device, 5> devices_{};
  // Tells the main line's waits that something changed.
  void NotifyMainLine();

  int wake_fd_ = -1;
  int main_fd_ = -1;             // the main line's event descriptor
  int epoll_fd_ = -1;            // what the handler sleeps on
  Clock* clock_ = nullptr;       // the key wait's (SetWaitClock)
  static constexpr uint64_t kWakeEntry = 1ULL << 40;  // above every EntryOf
  static constexpr uint64_t kSignalEntry = 2ULL << 40;
  bool signal_seen_ = false;     // the end signal was passed on to the waits
  bool polling_ = false;  // the handler is blocked in poll() (under the lock)
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sets the termios speed nearest at or below `speed` bits per second.
// Exposed for tests.
unsigned PosixSpeedFor(int32_t speed);
