// The internal UART driver: per-port receive and transmit rings kept in our
// own memory, filled and emptied in the background by the stand-in for the
// interrupt handler. (Placeholder interface; the driver itself lives here.)
#pragma once

#include <cstdint>

struct PortTable;

class Uart {
 public:
  virtual ~Uart() = default;
  virtual void SetPortTable(const PortTable& table) = 0;
  virtual bool Open(uint8_t port, uint16_t in_size, uint16_t out_size) = 0;
  virtual void Close(uint8_t port) = 0;
  virtual void CloseAll() = 0;
  virtual void SetLine(uint8_t port, int32_t rate, char parity, int data_bits, int stop_bits) = 0;
  virtual bool InputWaiting(uint8_t port) = 0;
  virtual uint8_t Read(uint8_t port) = 0;
  virtual void Write(uint8_t port, uint8_t b) = 0;
  virtual void Drain(uint8_t port) = 0;
  virtual bool Carrier(uint8_t port) = 0;
  virtual bool CtsLow(uint8_t port) = 0;
  virtual bool TransmitterBusy(uint8_t port) = 0;
  // Blocks briefly (never spins) until the transmitter may have room.
  virtual void WaitForTransmitter(uint8_t port) = 0;
};
