#include "comm/port_ops.h"

#include "comm/fossil.h"
#include "comm/uart.h"
#include "platform/program_end.h"
#include "platform/signals.h"

void ComUseFossil(Comm& c) { c.use_fossil = true; }
void ComUseInternal(Comm& c) { c.use_fossil = false; }

PortTable ComGetDefaultPorts() { return PortTable{}; }

void ComSetPortTable(Comm& c, const PortTable& table) {
  if (c.uart) c.uart->SetPortTable(table);
}

void ComOpen(Comm& c, uint8_t port) {
  c.current_port = port;
  if (c.use_fossil) {
    c.fossil_port = static_cast<uint16_t>(port - 1);
    if (!c.fossil) {
      c.open_result = false;
      return;
    }
    c.fossil->Deinitialize(c.fossil_port);
    // Only 0x1954 counts as open. The other operations do not look at open_result, so checking it
    // is up to the caller.
    c.open_result = c.fossil->Initialize(c.fossil_port) == 0x1954;
    return;
  }
  if (!c.uart) {
    c.open_result = false;
    return;
  }
  c.uart->UartCloseAll();
  c.open_result = c.uart->UartOpen(port, c.input_buffer_size, c.output_buffer_size);
}

// The code sits in the top three bits above a fixed 0x03: 9600 gives 7 << 5 | 3 = 0xE3. Rates from
// 57600 up reuse the codes of 300, 600 and 1200, and an unlisted rate gets that of 19200.
uint8_t FossilRateCode(int32_t rate) {
  uint8_t bits = 0;
  switch (rate) {
    case 300: bits = 2; break;
    case 600: bits = 3; break;
    case 1200: bits = 4; break;
    case 2400: bits = 5; break;
    case 4800: bits = 6; break;
    case 9600: bits = 7; break;
    case 19200: bits = 0; break;
    case 38400: bits = 1; break;
    case 57600: bits = 2; break;
    case 76800: bits = 3; break;
    case 115200: bits = 4; break;
    default: bits = 0; break;
  }
  return static_cast<uint8_t>((bits << 5) | 0x03);
}

void ComSetRate(Comm& c, int32_t rate) {
  if (c.use_fossil) {
    if (c.fossil) c.fossil->SetRate(c.fossil_port, FossilRateCode(rate));
    return;
  }
  if (c.uart) c.uart->UartSetLine(c.current_port, rate, 8, 'N', 1);
}

namespace {

// ComSend's wait on the internal path: until clear-to-send and an empty
// transmitter; a caller who hangs up meanwhile (or an end signal) ends the
// program. The wait blocks until the handler reports a change; with the
// door's output wait installed it waits there (false: the rest is dropped).
bool WaitUntilClearToSend(Comm& c, bool& first) {
  Uart& u = *c.uart;
  const uint8_t port = c.current_port;
  auto clear = [&] { return !u.UartCtsLow(port) && !u.UartTransmitterBusy(port); };
  // Waiting in the door, a full ring is waited for here too (UartWriteBlock
  // would wait for room itself); not inside WaitForLineChange, which checks
  // under the driver's lock.
  auto ready = [&] { return clear() && (!c.output_wait || u.UartTransmitRoom(port) > 0); };
  while (!ready()) {
    if (EndSignalPending()) EndProgram(EndKind::kSignal, EndSignalName());
    if (!ComCarrier(c)) EndProgram(EndKind::kHangUp);
    if (c.output_wait) {
      u.output_waits = true;
      const bool go_on = c.output_wait(first);
      u.output_waits = false;
      first = false;
      if (!go_on) return false;
      continue;
    }
    u.WaitForLineChange([&] { return clear() || !u.UartCarrier(port) || EndSignalPending(); });
  }
  return true;
}

}  // namespace

void ComSend(Comm& c, uint8_t b) {
  if (c.use_fossil && !c.output_wait) {
    if (c.fossil) c.fossil->Transmit(c.fossil_port, b);
    return;
  }
  ComSendText(c, std::string_view(reinterpret_cast<const char*>(&b), 1));
}

void ComSendText(Comm& c, std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  bool first = true;
  if (c.use_fossil) {
    if (!c.fossil) return;
    if (!c.output_wait) {
      c.fossil->TransmitBlock(c.fossil_port, data, bytes.size());
      return;
    }
    // What the line does not take now waits in the door's output wait.
    size_t done = 0;
    while (done < bytes.size()) {
      done += c.fossil->TransmitSome(c.fossil_port, data + done, bytes.size() - done);
      if (done == bytes.size() || !c.output_wait(first)) return;
      first = false;
    }
    return;
  }
  if (!c.uart) return;
  // ComSend of each byte, with the bytes that go while the line stays
  // clear queued together and handed to the device together.
  size_t done = 0;
  while (done < bytes.size()) {
    if (!WaitUntilClearToSend(c, first)) return;
    done += c.uart->UartWriteBlock(c.current_port, data + done, bytes.size() - done);
  }
}

uint8_t ComReceive(Comm& c) {
  if (c.use_fossil) {
    if (!c.fossil) return 0;
    // A received 0 looks the same as no byte; ComCharReady tells them apart.
    if (c.fossil->Status(c.fossil_port) & kFossilReceiveReady) return c.fossil->Receive(c.fossil_port);
    return 0;
  }
  return c.uart ? c.uart->UartRead(c.current_port) : 0;
}

bool ComCharReady(Comm& c) {
  if (c.use_fossil) return c.fossil && (c.fossil->Status(c.fossil_port) & kFossilReceiveReady);
  return c.uart && c.uart->UartInputWaiting(c.current_port);
}

bool ComCarrier(Comm& c) {
  if (c.use_fossil) return c.fossil && (c.fossil->Status(c.fossil_port) & kFossilCarrier);
  return c.uart && c.uart->UartCarrier(c.current_port);
}

void ComDrainOutput(Comm& c) {
  if (c.use_fossil) {
    if (c.fossil) c.fossil->FlushOutput(c.fossil_port);
    return;
  }
  if (c.uart) c.uart->UartDrain(c.current_port);
}

void ComDropOutput(Comm& c) {
  if (c.use_fossil) {
    if (c.fossil) c.fossil->DropOutput(c.fossil_port);
    return;
  }
  if (c.uart) c.uart->UartClearBuffers(c.current_port);
}

void ComClose(Comm& c, uint8_t port) {
  if (c.use_fossil) {
    if (c.fossil) c.fossil->Deinitialize(c.fossil_port);
    return;
  }
  if (c.uart) c.uart->UartClose(port);
}
