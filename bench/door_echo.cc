// The door layer alone on a line, as the module sets it up, doing what
// floor_echo does: it sends one byte once the line is open, then
//   door_echo menu [DEVICE]    answers each key of WaitKey with DoorWrite of
//                              a block of 80 bytes, the key last
//   door_echo line [DEVICE]    echoes each key through InputLine
//   door_echo send BYTES       sends BYTES through DoorWrite in texts of
//                              4096, then closes the line
// The line is the stdio line (standard input and output, with telnet and
// the character set over it, "TELNET OFF"), or the internal driver with
// DEVICE as COM1's serial device. It ends when the line does.
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_util.h"
#include "comm/caller_line.h"
#include "comm/fossil_stdio_posix.h"
#include "comm/port_ops.h"
#include "comm/uart_posix.h"
#include "door/door.h"
#include "door/input.h"
#include "door/output.h"
#include "module/prompts.h"
#include "platform/clock_posix.h"
#include "platform/keyboard.h"
#include "platform/program_end.h"
#include "platform/screen.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  const bool send = mode == "send";
  const char* device = !send && argc > 2 ? argv[2] : nullptr;
  SystemClock clock;
  ScreenMemory screen;
  NoKeyboard keyboard;
  StdioFossil stdio(0, 1);
  Uart uart;
  PosixUartDevices devices(uart);
  uart.SetHardware(&devices);
  Door d(screen, clock, keyboard);
  CallerLine line(stdio, clock, d.comm.line);
  bench::WireDoor(d, clock, stdio, line, uart);
  d.comm.line.telnet = LineOptions::Telnet::kOff;
  try {
    bench::OpenLine(d, clock, devices, device ? device : "");
    DoorWrite(d, "\f");
    if (send) {
      long long left = argc > 2 ? std::atoll(argv[2]) : 0;
      std::string text(4096, 'x');
      for (size_t i = 78; i + 1 < text.size(); i += 80) text[i] = '\r', text[i + 1] = '\n';
      while (left > 0) {
        const size_t n = left < 4096 ? static_cast<size_t>(left) : text.size();
        DoorWrite(d, std::string_view(text).substr(0, n));
        left -= static_cast<long long>(n);
      }
    } else if (mode == "menu") {
      std::string answer(80, '-');
      for (;;) {
        answer.back() = static_cast<char>(WaitKey(d));
        if (!ComCarrier(d.comm)) break;
        DoorWrite(d, answer);
      }
    } else {
      for (;;) {
        InputLine(d, "", 255, true);
        if (!ComCarrier(d.comm)) break;
      }
    }
  } catch (const ProgramEnd&) {
  }
  ComClose(d.comm, 1);
  return 0;
}
