// The one set of port operations the door uses, over two drivers: the FOSSIL
// driver (on Linux, the line the BBS handed over on standard input and
// output) and the internal UART driver (a serial device driven by us).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "comm/line_options.h"

class FossilDriver;
class Uart;

// The built-in port table: entries 1..4 for COM1..COM4 (entry 0 unused).
// `device` names a port's serial device directly (a "PORTn /dev/..." line of
// the node configuration); empty means the device of the base address.
struct PortTable {
  std::array<uint16_t, 5> address{0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
  std::array<uint8_t, 5> irq{0, 4, 3, 4, 3};
  std::array<std::string, 5> device{};
};

// Module-wide state of the port operations.
struct Comm {
  bool use_fossil = false;   // driver selection; internal at start
  uint8_t current_port = 1;  // the port given to ComOpen
  uint16_t fossil_port = 0;  // current port minus 1
  bool open_result = false;  // outcome of the last ComOpen
  uint16_t input_buffer_size = 2048;
  uint16_t output_buffer_size = 2048;
  FossilDriver* fossil = nullptr;  // the FOSSIL path's driver
  Uart* uart = nullptr;            // the internal path's driver
  LineOptions line;                // how the stdio line is spoken (NODE<n>.DAT)
  // Output that finds no room on the line calls this for one wait (until
  // room, input, a console event or the next due moment, running the
  // watchdogs; it may end the program); `first` for the first wait of a
  // text. False: what is left of the text is dropped. Unset, the drivers
  // wait for room themselves.
  std::function<bool(bool first)> output_wait;
};

void ComUseFossil(Comm& c);
void ComUseInternal(Comm& c);
PortTable ComGetDefaultPorts();
void ComSetPortTable(Comm& c, const PortTable& table);
void ComOpen(Comm& c, uint8_t port);
void ComSetRate(Comm& c, int32_t rate);
// May end the program (internal path, carrier lost while waiting to send).
void ComSend(Comm& c, uint8_t b);
// ComSend of every byte of a text, in order; the FOSSIL path hands them to
// the driver together, the internal path queues together the bytes that go
// while the line stays clear.
void ComSendText(Comm& c, std::string_view bytes);
uint8_t ComReceive(Comm& c);
bool ComCharReady(Comm& c);
bool ComCarrier(Comm& c);
void ComDrainOutput(Comm& c);
// Gives up the output not yet sent: the caller's line takes none.
void ComDropOutput(Comm& c);
void ComClose(Comm& c, uint8_t port);

// The AL value of the FOSSIL set-rate call for a rate (8N1 in the low bits).
uint8_t FossilRateCode(int32_t rate);
