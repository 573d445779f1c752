// The FOSSIL driver's functions as the port operations call them. On Linux the
// driver that owns the line is the BBS that started the program, and the
// stand-in (fossil_stdio.cc) speaks over standard input and output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

class FossilDriver {
 public:
  virtual ~FossilDriver() = default;
  virtual void SetRate(uint16_t port, uint8_t code) = 0;  // 00h, AL = code
  virtual void Transmit(uint16_t port, uint8_t b) = 0;    // 01h, waits for room
  // The same for a run of bytes, in order (a driver may take them at once).
  virtual void TransmitBlock(uint16_t port, const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) Transmit(port, bytes[i]);
  }
  // Hands over what the line takes now, without waiting for room: how
  // many of the bytes, from the first, were taken (a line that has failed
  // takes them all and drops them). By default all, through TransmitBlock.
  virtual size_t TransmitSome(uint16_t port, const uint8_t* bytes, size_t n) {
    TransmitBlock(port, bytes, n);
    return n;
  }
  // Gives up the output not yet sent (the caller's side takes none); what
  // comes later is dropped too.
  virtual void DropOutput(uint16_t /*port*/) {}
  virtual uint8_t Receive(uint16_t port) = 0;             // 02h, waits for a byte
  virtual uint16_t Status(uint16_t port) = 0;             // 03h, AH << 8 | AL
  virtual uint16_t Initialize(uint16_t port) = 0;         // 04h, 1954h when served
  virtual void Deinitialize(uint16_t port) = 0;           // 05h
  virtual void FlushOutput(uint16_t port) = 0;            // 08h
  // Input is left on the line that the last look did not read: the next
  // wait for input ends at once instead of sleeping on it.
  virtual void WakeNextWait() {}
  // The caller's address ("127.0.0.1:51234", "[::1]:51234") when the line
  // is a TCP connection, empty otherwise.
  virtual std::string PeerAddress() { return {}; }
  // What the line is, for the node log's start line.
  virtual std::string LineDescription() { return "stdio line"; }
};

// Status bits of function 03h.
constexpr uint16_t kFossilReceiveReady = 0x0100;  // AH bit 0
constexpr uint16_t kFossilCarrier = 0x0080;       // AL bit 7

// A recording FOSSIL line for tests: everything transmitted lands in `sent`,
// `input` holds what the caller typed, `carrier` is the DCD bit.
class FakeFossil : public FossilDriver {
 public:
  std::string sent;
  std::deque<uint8_t> input;
  bool carrier = true;
  bool answers = true;
  std::string peer;  // PeerAddress: a TCP connection when set
  int initialized = 0, deinitialized = 0, flushed = 0, wakes = 0, drops = 0;
  // What TransmitSome takes before the line counts as full (Transmit and
  // TransmitBlock always take everything).
  size_t room = SIZE_MAX;
  std::deque<uint8_t> rate_codes;

  void Type(const std::string& s) {
    for (char c : s) input.push_back(static_cast<uint8_t>(c));
  }
  void SetRate(uint16_t, uint8_t code) override { rate_codes.push_back(code); }
  void Transmit(uint16_t, uint8_t b) override { sent.push_back(static_cast<char>(b)); }
  size_t TransmitSome(uint16_t, const uint8_t* bytes, size_t n) override {
    const size_t taken = n < room ? n : room;
    sent.append(reinterpret_cast<const char*>(bytes), taken);
    if (room != SIZE_MAX) room -= taken;
    return taken;
  }
  void DropOutput(uint16_t) override { ++drops; }
  uint8_t Receive(uint16_t) override {
    if (input.empty()) return 0;
    uint8_t b = input.front();
    input.pop_front();
    return b;
  }
  uint16_t Status(uint16_t) override {
    return static_cast<uint16_t>((input.empty() ? 0 : kFossilReceiveReady) |
                                 (carrier ? kFossilCarrier : 0));
  }
  uint16_t Initialize(uint16_t) override {
    ++initialized;
    return answers ? 0x1954 : 0;
  }
  void Deinitialize(uint16_t) override { ++deinitialized; }
  void FlushOutput(uint16_t) override { ++flushed; }
  void WakeNextWait() override { ++wakes; }
  std::string PeerAddress() override { return peer; }
};
