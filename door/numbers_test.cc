/*
 * Checks the conversions, mostly with tables of input and expected result; a mismatch is reported
 * with its input and the loop goes on.
 */
#include "door/numbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// The result is the low 16 bits of the parsed value: 70000 - 65536 gives 4464 and 40000 - 65536
// gives -25536. 2147483648 gives 0 because it is over the decimal limit and so no number.
TEST(Numbers, TextToInt) {
  struct {
    const char* text;
    int16_t value;
  } cases[] = {
      {"12", 12},         {"  12", 12},     {"12 ", 0},       {"$1F", 31},     {"$1f", 31},
      {"", 0},            {"   ", 0},       {"70000", 4464},  {"40000", -25536}, {"-7", -7},
      {"+7", 7},          {" -$10", -16},   {"$", 0},         {"-", 0},        {"abc", 0},
      {"1 2", 0},         {"0012", 12},     {"$FFFF", -1},    {"$FFFFFFFF", -1}, {"$100000000", 0},
      {"2147483647", -1}, {"2147483648", 0}, {"-2147483647", 1}, {"-2147483649", 0}, {"1e3", 0},    {"- 5", 0},
      {"99999999999999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToInt(c.text), c.value) << "'" << c.text << "'";
}

// Minus signs are taken out before parsing, so "1-2" is read as 12 and negated. Of "--5" one minus
// stays: -5 is parsed, then negated to 5.
TEST(Numbers, TextToLong) {
  struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"12", 12},     {"-12", -12},          {"1-2", -12},           {"--5", 5},  {"abc", 0},
      {"", 0},        {"57600", 57600},      {"  115200", 115200},   {"$10", 16}, {"12-", -12},
      {"2147483647", 2147483647}, {"-2147483647", -2147483647}, {"2147483648", 0}, {"---5", 5},
      {"$FFFFFFFF", -1}, {"-$80000000", INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToLong(c.text), c.value) << "'" << c.text << "'";
}

// -999 has four characters and so passes the short-text return, yet its three digits get no comma.
TEST(Numbers, WithCommas) {
  struct {
    int32_t n;
    const char* text;
  } cases[] = {
      {0, "0"},           {999, "999"},       {1000, "1,000"},           {123456, "123,456"},
      {1234, "1,234"},    {1234567, "1,234,567"}, {2147483647, "2,147,483,647"},
      {-999, "-999"},     {-1000, "-1,000"},  {-123456, "-123,456"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithCommas(c.n), c.text) << c.n;
}

TEST(Numbers, SmallConversions) {
  // The lowest value is written as a subtraction because 2147483648 does not fit a 32-bit int.
  EXPECT_EQ(LongToText(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(LongToText(0), "0");
  EXPECT_EQ(IntToText(-25536), "-25536");
  EXPECT_EQ(ReverseText("abc"), "cba");
  EXPECT_EQ(ReverseText(""), "");
  EXPECT_EQ(BoolText(true), "TRUE");
  EXPECT_EQ(BoolText(false), "FALSE");
  EXPECT_EQ(UpperText("Joe q. Public-9 \x84z"), "JOE Q. PUBLIC-9 \x84Z");
}

}  // namespace
