// The record of the current call and of the node's line. Start-up gives it its
// initial values, the node configuration reader and the hand-off reader fill
// it, and afterwards every subsystem only reads it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct CallRecord {
  int16_t NodeNumber = 1;
  bool LocalColour = true;
  int16_t TimeLeft = 0;
  uint8_t ComPort = 0;
  uint8_t BbsType = 1;
  int32_t BaudRate = 0;
  uint8_t StatusColour = 7;
  bool StatusLine = true;
  uint8_t GraphicsMode = 0;
  bool LocalMode = false;
  std::string FirstName;  // at most 30 characters
  std::string LastName;   // at most 30 characters
  bool UseFossil = false;
  uint16_t AccessLevel = 0;
  std::string DropPath;  // at most 255 characters
  int32_t LockedBaud = 0;
  // Entries 1..4 are COM1..COM4; entry 0 is unused.
  std::array<uint16_t, 5> PortAddress{0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
  std::array<uint8_t, 5> PortIrq{0, 4, 3, 4, 3};
  bool NoPortReset = false;
  // Linux: a "PORT1".."PORT4" value beginning with "/" names the serial
  // device of that port directly; empty means the device of the base address.
  std::array<std::string, 5> PortDevice{};
};

// What the hand-off reader sets outside CallRecord.
struct HandOffInfo {
  int16_t PlayerIndex = 0;  // record number of the caller in PLAYER.DAT
  bool RipMode = false;     // hand-off line 3 is exactly "RIP YES"
  std::string DataDir;      // put in front of the module's data file names
  bool Read = false;        // PlayerIndex has been read from the file
};
