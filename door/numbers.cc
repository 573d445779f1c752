// Number and text conversions. TextToInt and TextToLong share one parser of
// the number rules the module's texts and files use.
#include "door/numbers.h"

#include <algorithm>
#include <optional>
#include <string>

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Leading blanks, an optional sign, then decimal digits or "$" and
// hexadecimal digits, and nothing after them. A decimal value must fit the
// signed 32-bit range; a hexadecimal one may be any 32-bit pattern. Anything
// else is no number.
std::optional<int32_t> ParseNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  if (i >= text.size()) return std::nullopt;
  const int base = hex ? 16 : 10;
  // Decimal: magnitude up to 2^31 - 1, or 2^31 with a minus sign.
  // Hexadecimal: any pattern up to 2^32 - 1.
  const int64_t limit = hex ? 0xFFFFFFFFLL : (negative ? 0x80000000LL : 0x7FFFFFFFLL);
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = HexValue(text[i]);
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * base + digit;
    if (value > limit) return std::nullopt;
  }
  uint32_t bits = static_cast<uint32_t>(value);
  if (negative) bits = 0u - bits;
  return static_cast<int32_t>(bits);
}

}  // namespace

std::string LongToText(int32_t n) { return std::to_string(n); }

int32_t TextToLong(std::string_view text) {
  // Each minus sign is removed where it is met; the character that moves into
  // its place is not looked at again, so of "--" one minus stays.
  std::string rest(text);
  bool minus_seen = false;
  const size_t length = rest.size();
  for (size_t pos = 0; pos < length && pos < rest.size(); ++pos) {
    if (rest[pos] == '-') {
      rest.erase(pos, 1);
      minus_seen = true;
    }
  }
  const uint32_t value = static_cast<uint32_t>(ParseNumber(rest).value_or(0));
  return static_cast<int32_t>(minus_seen ? 0u - value : value);
}

std::string WithCommas(int32_t n) {
  std::string s = LongToText(n);
  if (s.size() < 4) return s;
  // The digits are grouped; a minus sign stays in front of the first group.
  const bool negative = s[0] == '-';
  std::string digits = negative ? s.substr(1) : s;
  std::string r;
  int taken = 0;
  for (size_t k = digits.size(); k-- > 0;) {
    r.push_back(digits[k]);
    if (++taken % 3 == 0 && k > 0) r.push_back(',');
  }
  if (negative) r.push_back('-');
  return ReverseText(r);
}

std::string ReverseText(std::string_view text) { return std::string(text.rbegin(), text.rend()); }

std::string BoolText(bool b) { return b ? "TRUE" : "FALSE"; }

std::string UpperText(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string CallerNameText(std::string_view name) { return UpperText(name).substr(0, 30); }

int16_t TextToInt(std::string_view text) {
  const uint32_t value = static_cast<uint32_t>(ParseNumber(text).value_or(0));
  return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF));
}

std::string IntToText(int32_t n) { return std::to_string(n); }
