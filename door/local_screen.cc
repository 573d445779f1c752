// Placeholder until the real implementation lands.
#include "door/local_screen.h"

#include <string>

#include "door/door.h"

uint8_t AdapterType(Door&) { return 3; }
uint16_t ScreenSegment(Door&) { return 0xB800; }
void SaveScreen(Door&, SaveSlotId) {}
void RestoreScreen(Door&, SaveSlotId) {}
void CursorOff(Door&) {}
void CursorOn(Door&) {}
void DetectMultitasker(Door&) {}
void GiveTimeSlice(Door&) {}
DosVersionNumber DosVersion() { return {7, 10}; }
int32_t ClockHundredths(Door&) { return 0; }
void WaitHundredths(Door&, int32_t) {}
void LocalPrint(Door&, std::string_view) {}
void LocalPrintLine(Door&, std::string_view) {}
void LocalMorePrompt(Door&) {}
