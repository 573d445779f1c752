// Code page 437, the character set of the PC text screen, and Unicode.
#pragma once

#include <cstdint>
#include <string>

// The UTF-8 form of the glyph a PC screen shows for a CP437 byte (0 shows as
// a blank).
std::string Cp437ToUtf8(uint8_t ch);

// The CP437 byte whose glyph is the Unicode code point, or -1 when the code
// page has none.
int UnicodeToCp437(uint32_t code_point);
