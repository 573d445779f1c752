// Code page 437, the PC's character set, as Unicode: every byte the screen
// memory holds is shown on the sysop's terminal as the glyph the PC drew for
// it, the control range 1-31 and 127 included (smileys, card suits, arrows).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The code point the PC shows for the byte. Byte 0 shows as a blank.
char32_t Cp437ToUnicode(uint8_t byte);

// The UTF-8 form of the byte's glyph (one to three bytes).
std::string Cp437ToUtf8(uint8_t byte);

// A whole CP437 text as UTF-8.
std::string Cp437TextToUtf8(std::string_view text);

// The CP437 byte whose glyph is the code point, or -1 when the code page has
// none. Code points below 128 give themselves (the ASCII controls stay
// controls, as typed keys do).
int Cp437FromUnicode(char32_t cp);
