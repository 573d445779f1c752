// Colour-coded output to the caller and the local screen at once.
#pragma once

#include <cstdint>
#include <string_view>

struct Door;

void SendToCaller(Door& d, std::string_view text);
void DoorWrite(Door& d, std::string_view text);
void DoorWriteLine(Door& d, std::string_view text);
void DoorPrint(Door& d, std::string_view text);
void DoorPrintLine(Door& d, std::string_view text);
// Colours run from 0 to 31: 8 adds bright, 16 adds blinking. A larger value, or the one already in
// CurrentColour, returns at once and touches neither the line nor the local screen.
void SetColour(Door& d, uint8_t colour);
void SetBackground(Door& d, uint8_t colour);
void ClearScreen(Door& d);
void ClearToEndOfLine(Door& d);
void MoveCursor(Door& d, int16_t x, int16_t y);
void ApplyLocalColour(Door& d, uint8_t colour);
void ApplyLocalBackground(Door& d, uint8_t colour);
