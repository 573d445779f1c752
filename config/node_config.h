// The command line and the node configuration file NODE<n>.DAT: which node
// this is, how its line is set up, the BBS software and the local display.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct Door;

// Indexed by CallRecord::BbsType (0..14). In a drop file name a lower-case
// "x" stands for the node number.
extern const std::array<std::string_view, 15> BbsTypeName;
extern const std::array<std::string_view, 15> DropFileName;

// One pass over d.args. Returns true when "/L" (local play) was given.
bool ParseCommandLine(Door& d);

// Fills d.call from the command line (twice) and NODE<n>.DAT in the current
// directory; ends the program through ConfigFatal on a missing file or a
// bad value. A line whose key the reader does not know is logged as ignored.
void ReadNodeConfig(Door& d);

// Reports a start-up error on the local screen and ends the program as a
// configuration error; reason is what the node log and the sysop's standard
// error show (the file's full path and why).
[[noreturn]] void ConfigFatal(Door& d, std::string_view message, std::string reason);

// The line-splitting functions of NODE<n>.DAT: only the space separates
// words (a tab belongs to its word).
std::string ConfigWord(std::string_view line, int n);  // n = 1..3, upper case
std::string ConfigRest(std::string_view line);         // after word 1, case kept
int ConfigWordCount(std::string_view line);            // 0 for comments

// The number rule of the configuration: leading blanks, an optional sign,
// decimal digits or "$" and hexadecimal digits, nothing else; anything that
// is not a number from start to end (or does not fit 32 bits) gives 0.
int32_t ConfigNumber(std::string_view text);
