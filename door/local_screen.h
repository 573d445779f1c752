// Local screen and small PC services: screen save slots, cursor, the clock in
// hundredths and waits, the local-only printer, the multitasker stand-ins.
#pragma once

#include <cstdint>
#include <string_view>

#include "door/door.h"

uint8_t AdapterType(Door& d);
uint16_t ScreenSegment(Door& d);
void SaveScreen(Door& d, SaveSlotId slot);
void RestoreScreen(Door& d, SaveSlotId slot);
void CursorOff(Door& d);
void CursorOn(Door& d);
void DetectMultitasker(Door& d);
// Giving the processor away is one blocking wait for input on the caller's
// line or the local keyboard, for a hang-up or an end signal, of at most
// max_ms (negative: until one of those comes). A key the local keyboard will
// settle by itself (an ESC waiting to be told from ALT) shortens the wait.
void GiveTimeSlice(Door& d, int max_ms);
// Milliseconds from now until just after the clock's next change of second.
int MsToNextSecond(Door& d);
struct DosVersionNumber {
  uint8_t major;
  uint8_t minor;
};
DosVersionNumber DosVersion();
int32_t ClockHundredths(Door& d);
void WaitHundredths(Door& d, int32_t n);
void LocalPrint(Door& d, std::string_view text);
void LocalPrintLine(Door& d, std::string_view text);
void LocalMorePrompt(Door& d);
// Waits without spinning for one key on the local keyboard and drops it (an
// extended key whole, both its codes); a sysop who has gone (or a terminal
// that hung up) ends it as a key would. An end signal ends the program.
void WaitLocalKey(Door& d);
