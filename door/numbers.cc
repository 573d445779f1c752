// Placeholder until the real implementation lands.
#include "door/numbers.h"

#include <string>

#include "door/door.h"

std::string LongToText(int32_t n) { return std::to_string(n); }
int32_t TextToLong(std::string_view) { return 0; }
std::string WithCommas(int32_t n) { return std::to_string(n); }
std::string ReverseText(std::string_view t) { return std::string(t.rbegin(), t.rend()); }
std::string BoolText(bool b) { return b ? "TRUE" : "FALSE"; }
std::string UpperText(std::string_view t) { return std::string(t); }
int16_t TextToInt(std::string_view) { return 0; }
std::string IntToText(int32_t n) { return std::to_string(n); }
