// The wait of output that finds no room on the caller's line (a caller who
// stopped reading, or reads a trickle): the call goes on being watched as
// in a key wait, and a line that stays full ends it.
#pragma once

#include <cstdint>

struct Door;

// How long one text's output may wait for room before the call ends as a
// hang-up: the line took nothing, or only a trickle, for that long.
constexpr int64_t kOutputStallMs = 60 * 1000;

// One wait for room (installed as the port operations' output wait): a
// single blocking wait until there is room, input, a console event or the
// next due moment, with the watchdogs of a key wait around it (carrier and
// end signals, the time limit and the status line, the inactivity of the
// last key wait, the sysop's hot keys) and the stall limit. `first` starts
// the text's stall time. A wait inside a wait (the output of a hot key or
// of an end) does not wait: false, and what finds no room is dropped. An
// end raised here drops the output still waiting, so the exit's own output
// and flush do not wait for the line either. May end the program.
bool OutputWait(Door& d, bool first);
