// Number and text conversions shared by every subsystem.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

std::string LongToText(int32_t n);
int32_t TextToLong(std::string_view text);
std::string WithCommas(int32_t n);
std::string ReverseText(std::string_view text);
std::string BoolText(bool b);
std::string UpperText(std::string_view text);
// A caller's name as the door keeps it from its start-up on: upper-cased,
// at most 30 characters.
std::string CallerNameText(std::string_view name);
// The number rules of the module's prompts: leading blanks skipped, an
// optional sign, decimal digits or "$" and hexadecimal digits, nothing after
// them; a text that is no number gives 0; the value is kept in 16 bits.
int16_t TextToInt(std::string_view text);
std::string IntToText(int32_t n);
