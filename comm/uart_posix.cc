#include "comm/uart_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/clock.h"
#include "platform/signals.h"

namespace {

// How often the modem lines are read on a device that has them (DCD and CTS
// changes are not poll() events).
constexpr int kModemPollMs = 20;

// Largest chunk moved per system call.
constexpr size_t kChunk = 4096;

// Output this soon after the last bytes went to the device, with the
// program not having looked at the line since, is the rest of a burst.
constexpr auto kQuiet = std::chrono::microseconds(100);

// What the main line waits on: ring status bits, interrupt enable, line and
// modem status.
uint64_t LineState(const UartPort& p) {
  return static_cast<uint64_t>(p.status) | static_cast<uint64_t>(p.ier) << 8 |
         static_cast<uint64_t>(p.lsr.load()) << 16 | static_cast<uint64_t>(p.msr.load()) << 24 |
         static_cast<uint64_t>(p.tx_tail) << 32;
}

// What the key wait looks at: bytes in the receive ring and the modem lines.
uint64_t InputState(const UartPort& p) {
  return static_cast<uint64_t>(p.rx_head) | static_cast<uint64_t>(p.status & kUartRxFull) << 16 |
         static_cast<uint64_t>(p.msr.load()) << 24;
}

}  // namespace

unsigned PosixSpeedFor(int32_t speed) {
  struct Entry {
    int32_t rate;
    speed_t code;
  };
  static constexpr Entry kTable[] = {
      {50, B50},       {75, B75},       {110, B110},     {134, B134},       {150, B150},
      {200, B200},     {300, B300},     {600, B600},     {1200, B1200},     {1800, B1800},
      {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200},   {38400, B38400},
      {57600, B57600}, {115200, B115200},
  };
  speed_t best = B50;
  for (const Entry& e : kTable)
    if (e.rate <= speed) best = e.code;
  return static_cast<unsigned>(best);
}

PosixUartDevices::PosixUartDevices(Uart& uart) : uart_(uart) { uart_.SetHardware(this); }

PosixUartDevices::~PosixUartDevices() {
  uart_.UartCloseAll();
  stop_ = true;
  if (wake_fd_ >= 0) {
    uint64_t one = 1;
    ssize_t ignored = write(wake_fd_, &one, sizeof one);
    (void)ignored;
  }
  if (thread_.joinable()) thread_.join();
  uart_.SetHardware(nullptr);
  if (wake_fd_ >= 0) close(wake_fd_);
  if (main_fd_ >= 0) close(main_fd_);
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

bool PosixUartDevices::Attach(uint8_t n, const std::string& device, std::string& error) {
  // The handler thread starts with the first port, so a run on the other
  // line never has it (nor its descriptor).
  if (wake_fd_ < 0) {
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    main_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = kWakeEntry;
    if (wake_fd_ < 0 || main_fd_ < 0 || epoll_fd_ < 0 || epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &e) != 0) {
      error = std::string("cannot start the serial driver: ") + std::strerror(errno);
      return false;
    }
    thread_ = std::thread([this] { Run(); });
  }
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = device + ": " + std::strerror(errno);
    return false;
  }
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    error = device + ": not a serial device";
    close(fd);
    return false;
  }
  // Raw 8N1, no flow control by the kernel (the driver waits for CTS
  // itself), modem lines ignored for reading, and DTR kept up when the
  // device is closed so that closing does not hang up the call.
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= static_cast<tcflag_t>(~(HUPCL | CRTSCTS));
  t.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF | IXANY));
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &t);

  Device& d = devices_[n];
  int generation = d.generation;
  d = Device{};
  d.generation = generation;
  d.fd = fd;
  int lines = 0;
  d.modem_lines = ioctl(fd, TIOCMGET, &lines) == 0;
  if (d.modem_lines) {
    int on = TIOCM_DTR | TIOCM_RTS;
    ioctl(fd, TIOCMBIS, &on);
  }
  ++d.generation;
  // In the handler's set with no events yet: a hang-up is always reported.
  epoll_event e{};
  e.data.u64 = EntryOf(n);
  d.registered = epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &e) == 0;
  d.events = 0;
  ReadModemLines(n);
  return true;
}

void PosixUartDevices::Detach(uint8_t n) {
  Device& d = devices_[n];
  if (d.registered) epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, d.fd, nullptr);
  if (d.fd >= 0 && clock_) clock_->UnwatchFd(d.fd);
  if (d.fd >= 0) close(d.fd);
  int generation = d.generation + 1;
  d = Device{};
  d.generation = generation;
  Kick(n);
}

void PosixUartDevices::Program(uint8_t n, const UartLineSettings& line) {
  Device& d = devices_[n];
  if (d.fd < 0) return;
  termios t{};
  if (tcgetattr(d.fd, &t) == 0) {
    t.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB));
    switch (line.data_bits) {
      case 5: t.c_cflag |= CS5; break;
      case 6: t.c_cflag |= CS6; break;
      case 7: t.c_cflag |= CS7; break;
      default: t.c_cflag |= CS8; break;
    }
    switch (line.parity) {
      case 'E': t.c_cflag |= PARENB; break;
      case 'O': t.c_cflag |= PARENB | PARODD; break;
      case 'M': t.c_cflag |= PARENB | PARODD | CMSPAR; break;
      case 'S': t.c_cflag |= PARENB | CMSPAR; break;
      default: break;
    }
    if (line.stop_bits == 2) t.c_cflag |= CSTOPB;
    speed_t sp = static_cast<speed_t>(PosixSpeedFor(line.speed));
    cfsetispeed(&t, sp);
    cfsetospeed(&t, sp);
    tcsetattr(d.fd, TCSANOW, &t);
  }
  if (d.modem_lines) {
    int on = TIOCM_DTR | TIOCM_RTS;
    ioctl(d.fd, TIOCMBIS, &on);
  }
  // From now on received bytes are taken into the ring; what arrived before
  // waited in the device and is not lost by the ring reset that follows.
  d.programmed = true;
}

void PosixUartDevices::Kick(uint8_t n) {
  if (wake_fd_ < 0) return;
  SetHandlerEvents(n);
  // A handler that is not blocked in poll() looks at every port again before
  // it blocks; only a blocked one needs waking.
  if (!polling_) return;
  polling_ = false;
  uint64_t one = 1;
  ssize_t ignored = write(wake_fd_, &one, sizeof one);
  (void)ignored;
}

void PosixUartDevices::DrainDevice(uint8_t n, std::unique_lock<std::mutex>& held) {
  int fd = devices_[n].fd;
  if (fd < 0 || devices_[n].hung_up) return;
  held.unlock();
  tcdrain(fd);
  held.lock();
}

int PosixUartDevices::InputFd() {
  std::lock_guard<std::mutex> g(uart_.lock);
  return main_fd_;
}

void PosixUartDevices::NotifyMainLine() {
  if (main_fd_ < 0) return;
  uint64_t one = 1;
  ssize_t ignored = write(main_fd_, &one, sizeof one);
  (void)ignored;
}

void PosixUartDevices::ReadModemLines(uint8_t n) {
  Device& d = devices_[n];
  UartPort& p = uart_.ports[n];
  uint8_t msr = 0;
  int lines = 0;
  if (d.modem_lines && !d.hung_up && ioctl(d.fd, TIOCMGET, &lines) == 0) {
    if (lines & TIOCM_CTS) msr |= kMsrCts;
    if (lines & TIOCM_CAR) msr |= kMsrCarrier;
  } else {
    // No modem lines (a pseudo-terminal): CTS reads high and carrier is up
    // while the other end is open.
    msr = kMsrCts;
    if (!d.hung_up) msr |= kMsrCarrier;
  }
  p.msr.store(msr);
}

void PosixUartDevices::HangUp(uint8_t n) {
  devices_[n].hung_up = true;
  devices_[n].program_watches = false;
  ReadModemLines(n);
  SetHandlerEvents(n);
}

void PosixUartDevices::SetHandlerEvents(uint8_t n) {
  Device& d = devices_[n];
  const UartPort& p = uart_.ports[n];
  if (!d.registered) return;
  if (d.hung_up) {
    // A hung-up device reports its hang-up for ever: out of the set.
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, d.fd, nullptr);
    d.registered = false;
    return;
  }
  uint32_t events = 0;
  // Received bytes are the handler's unless the program waits on the
  // device itself for them.
  if (p.open && d.programmed && UartReceiveRoom(p) > 0 && !d.program_watches) events |= EPOLLIN;
  if (p.open && (p.ier & kIerTransmitEmpty)) events |= EPOLLOUT;
  if (events == d.events) return;
  epoll_event e{};
  e.events = events;
  e.data.u64 = EntryOf(n);
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, d.fd, &e) == 0) d.events = events;
}

uint64_t PosixUartDevices::EntryOf(uint8_t n) const {
  return static_cast<uint64_t>(n) | static_cast<uint64_t>(static_cast<uint32_t>(devices_[n].generation)) << 8;
}

void PosixUartDevices::SetWaitClock(Clock* clock) {
  std::lock_guard<std::mutex> g(uart_.lock);
  clock_ = clock;
}

void PosixUartDevices::ReceiveStep(uint8_t n, short revents) {
  Device& d = devices_[n];
  UartPort& p = uart_.ports[n];
  if (d.hung_up || !d.programmed || !(revents & (POLLIN | POLLHUP | POLLERR))) return;
  uint16_t room = UartReceiveRoom(p);
  if (room > 0) {
    uint8_t buf[kChunk];
    size_t want = room < kChunk ? room : kChunk;
    ssize_t r = read(d.fd, buf, want);
    if (r > 0) {
      for (ssize_t i = 0; i < r; ++i) UartStoreReceived(p, buf[i]);
      d.program_watches = false;  // the program has bytes to take first
    } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
      HangUp(n);
    }
  } else if (revents & (POLLHUP | POLLERR)) {
    // The ring is full and the line is gone: what is in the ring stays
    // readable; nothing more will come.
    HangUp(n);
  }
}

void PosixUartDevices::TransmitStep(uint8_t n) {
  Device& d = devices_[n];
  UartPort& p = uart_.ports[n];
  bool holding_empty = true;
  if (p.ier & kIerTransmitEmpty) {
    uint16_t queued = UartTransmitCount(p);
    uint8_t buf[kChunk];
    size_t count = queued < kChunk ? queued : kChunk;
    for (size_t i = 0; i < count; ++i) buf[i] = UartTransmitPeek(p, static_cast<uint16_t>(i));
    ssize_t w;
    if (d.hung_up) {
      // Nobody listens: the bytes go out to nowhere, as a UART sends them
      // without carrier.
      w = static_cast<ssize_t>(count);
    } else {
      w = write(d.fd, buf, count);
      if (w > 0) d.last_write = std::chrono::steady_clock::now();
      if (w < 0) {
        if (errno != EAGAIN && errno != EINTR) {
          HangUp(n);
          w = static_cast<ssize_t>(count);
        } else {
          w = 0;
        }
      }
    }
    uint8_t b;
    for (ssize_t i = 0; i < w; ++i) UartTakeTransmit(p, b);
    if (w == 0 && queued == 0) UartTakeTransmit(p, b);  // transmit rule only
    holding_empty = static_cast<size_t>(w) >= count;      // else busy until writable
  }
  // A line without modem lines whose other end is gone can take nothing:
  // its transmitter reads busy, so output waiting for it sees the lost
  // carrier (queued bytes are still thrown away, so a drain ends).
  if (d.hung_up && !d.modem_lines) holding_empty = false;
  p.lsr.store(holding_empty ? kLsrHoldingEmpty : 0);
}

void PosixUartDevices::ServePort(uint8_t n, short revents) {
  Device& d = devices_[n];
  ReceiveStep(n, revents);
  TransmitStep(n);
  // Before the line is programmed the device is not read, so a hang-up is
  // only seen here (and must not leave poll() reporting it over and over).
  if (!d.hung_up && !d.programmed && (revents & (POLLHUP | POLLERR))) HangUp(n);
  ReadModemLines(n);
  SetHandlerEvents(n);
}

void PosixUartDevices::StartTransmit(uint8_t n) {
  Device& d = devices_[n];
  UartPort& p = uart_.ports[n];
  // A program that sends is not waiting for keys: what comes meanwhile is
  // the handler's again.
  d.program_watches = false;
  // A line that is gone is the handler's: it throws the bytes away. So is
  // the rest of a burst (bytes went to the device a moment ago and the
  // program has not looked at the line since): the handler gathers what
  // the program sends meanwhile into few writes. What starts a burst (a
  // key's echo, the first text of a screen) goes at once from here, and so
  // do a full ring (a long text), which gathering would not make larger,
  // and the rest of that text after it.
  const bool full = p.status & kUartTxFull;
  const bool in_burst = !d.looked && !full && !d.long_text &&
                        std::chrono::steady_clock::now() - d.last_write < kQuiet;
  if (d.fd < 0 || d.hung_up || in_burst) {
    Kick(n);
    return;
  }
  d.looked = false;
  d.long_text = full;
  const uint64_t before = LineState(p);
  TransmitStep(n);
  SetHandlerEvents(n);
  // What the device did not take waits for the handler, which sends it as
  // the device takes bytes again (the transmit interrupt stays on), after
  // the bytes before it and before those queued later: one ring, one order.
  if ((p.ier & kIerTransmitEmpty) || d.hung_up) Kick(n);
  if (d.hung_up) NotifyMainLine();
  if (before != LineState(p)) uart_.changed.notify_all();
}

void PosixUartDevices::MainLineLooks(uint8_t n) {
  Device& d = devices_[n];
  UartPort& p = uart_.ports[n];
  d.looked = true;
  if (d.fd < 0 || d.hung_up || !d.programmed || !(p.status & kUartRxEmpty)) return;
  const uint64_t before = LineState(p);
  ReceiveStep(n, POLLIN);
  // Nothing there: the program is about to wait, and waits on the device
  // itself (once: a wait that does not look at the line leaves it to the
  // next look), so a key wakes it and no other thread. Otherwise the
  // handler takes whatever comes while the program is busy.
  d.program_watches = clock_ && !d.hung_up && (p.status & kUartRxEmpty);
  if (d.program_watches) clock_->WatchFdOnce(d.fd);
  SetHandlerEvents(n);
  if (d.hung_up) NotifyMainLine();
  if (before != LineState(p)) uart_.changed.notify_all();
}

void PosixUartDevices::UartInterrupt(const short* revents) {
  for (uint8_t n = 1; n <= 4; ++n)
    if (uart_.ports[n].open && devices_[n].fd >= 0) ServePort(n, revents[n]);
}

void PosixUartDevices::Run() {
  // The handler sleeps in one epoll set: its wake-up descriptor, the end
  // signal's descriptor (until the signal is seen) and every open device,
  // each with the events it wants now. The main line's thread changes a
  // device's events in place (SetHandlerEvents) without waking it.
  bool signal_watched = false;
  while (!stop_) {
    int timeout = -1;
    const int signal_fd = EndSignalFd();
    if (!signal_watched && !signal_seen_ && signal_fd >= 0) {
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.u64 = kSignalEntry;
      signal_watched = epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, signal_fd, &e) == 0;
    }
    {
      std::lock_guard<std::mutex> g(uart_.lock);
      for (uint8_t n = 1; n <= 4; ++n) {
        Device& d = devices_[n];
        UartPort& p = uart_.ports[n];
        if (!p.open || d.fd < 0) continue;
        SetHandlerEvents(n);
        // DCD and CTS changes are no poll() events: a device with real
        // modem lines has them read this often.
        if (!d.hung_up && d.modem_lines) timeout = kModemPollMs;
        // Bytes queued after the hang-up are discarded now.
        if (d.hung_up && (p.ier & kIerTransmitEmpty)) timeout = 0;
      }
      polling_ = true;
    }
    epoll_event events[8];
    int ready = epoll_wait(epoll_fd_, events, 8, timeout);
    if (ready < 0 && errno != EINTR) break;
    short revents[5] = {0, 0, 0, 0, 0};
    int generation_of[5] = {0, 0, 0, 0, 0};
    for (int i = 0; i < ready; ++i) {
      const uint64_t entry = events[i].data.u64;
      if (entry == kWakeEntry) {
        uint64_t value;
        ssize_t ignored = read(wake_fd_, &value, sizeof value);
        (void)ignored;
      } else if (entry != kSignalEntry) {
        const uint8_t n = static_cast<uint8_t>(entry & 0xFF);
        if (n >= 1 && n <= 4) {
          revents[n] = static_cast<short>(events[i].events);
          generation_of[n] = static_cast<int>(static_cast<uint32_t>(entry >> 8));
        }
      }
    }
    bool changed = false;
    bool input_changed = false;
    if (!signal_seen_ && EndSignalPending()) {
      signal_seen_ = true;
      changed = input_changed = true;
      // The signal's descriptor stays readable: it is watched until now only.
      if (signal_watched) epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, signal_fd, nullptr);
      signal_watched = false;
    }
    {
      std::lock_guard<std::mutex> g(uart_.lock);
      polling_ = false;
      for (int n = 1; n <= 4; ++n)
        if (devices_[n].generation != generation_of[n]) revents[n] = 0;
      uint64_t before[5], input_before[5];
      for (int n = 1; n <= 4; ++n) {
        before[n] = LineState(uart_.ports[n]);
        input_before[n] = InputState(uart_.ports[n]);
      }
      UartInterrupt(revents);
      for (int n = 1; n <= 4; ++n) {
        changed = changed || before[n] != LineState(uart_.ports[n]);
        input_changed = input_changed || input_before[n] != InputState(uart_.ports[n]);
      }
      // Written under the lock: a main line that found nothing new while
      // holding it is then sure to be woken.
      if (input_changed || (changed && uart_.output_waits)) NotifyMainLine();
    }
    // Wake the main line's waits (room in the ring, an empty ring, the
    // transmitter, CTS, carrier, a signal) only when one of them may be over.
    if (changed) uart_.changed.notify_all();
  }
}
