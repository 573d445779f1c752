// Placeholder until the real implementation lands.
#include "door/output.h"

#include <string>

#include "door/door.h"

void SendToCaller(Door&, std::string_view) {}
void DoorWrite(Door&, std::string_view) {}
void DoorWriteLine(Door&, std::string_view) {}
void DoorPrint(Door&, std::string_view) {}
void DoorPrintLine(Door&, std::string_view) {}
void SetColour(Door&, uint8_t) {}
void SetBackground(Door&, uint8_t) {}
void ClearScreen(Door&) {}
void ClearToEndOfLine(Door&) {}
void MoveCursor(Door&, int16_t, int16_t) {}
void ApplyLocalColour(Door&, uint8_t) {}
void ApplyLocalBackground(Door&, uint8_t) {}
