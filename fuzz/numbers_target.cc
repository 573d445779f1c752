// TextToInt and TextToLong over any text, with the rules that tie them to
// each other and to LongToText.
#include <cstring>
#include <string>

#include "door/numbers.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"

int FuzzOneTextToNumber(const uint8_t* data, size_t size) {
  const std::string text(FuzzText(data, size));
  const int16_t as_int = TextToInt(text);
  const int32_t as_long = TextToLong(text);

  // Without a minus sign both read the same number; TextToInt keeps its low
  // 16 bits.
  if (text.find('-') == std::string::npos)
    FuzzCheck(as_int == static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(as_long))),
              "TextToInt is the low 16 bits of TextToLong for a text without a minus");
  // Nothing may follow the digits.
  FuzzCheck(TextToInt(text + "x") == 0, "TextToInt of a text ending in a non-digit is 0");
  FuzzCheck(TextToLong(text + "x") == 0, "TextToLong of a text ending in a non-digit is 0");
  // Blanks before the number are skipped.
  FuzzCheck(TextToInt("  " + text) == as_int, "TextToInt skips leading blanks");

  // The first four bytes as a number: its decimal and hexadecimal texts read
  // back. TextToLong strips the minus before reading, so the one number whose
  // magnitude does not fit 32 signed bits, -2147483648, reads as 0.
  if (size >= 4) {
    int32_t n;
    std::memcpy(&n, data, sizeof n);
    const std::string decimal = LongToText(n);
    FuzzCheck(TextToLong(decimal) == (n == INT32_MIN ? 0 : n), "TextToLong reads LongToText back");
    FuzzCheck(TextToInt(decimal) == static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(n))),
              "TextToInt reads the low 16 bits of LongToText");
    FuzzCheck(TextToInt(IntToText(n)) == TextToInt(decimal), "IntToText and LongToText agree");
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex = "$";
    for (int shift = 28; shift >= 0; shift -= 4) hex += kHex[(static_cast<uint32_t>(n) >> shift) & 15];
    FuzzCheck(TextToLong(hex) == n, "TextToLong reads any 32-bit hexadecimal pattern");
    std::string grouped = WithCommas(n);
    std::string plain;
    for (char c : grouped)
      if (c != ',') plain += c;
    FuzzCheck(plain == decimal, "WithCommas only adds separators");
  }
  return 0;
}
