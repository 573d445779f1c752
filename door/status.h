// The status line and the watchdogs (carrier and end signals, the time
// limit, inactivity).
#pragma once

#include <cstdint>

struct Door;

struct Elapsed {
  int32_t hours;
  int32_t minutes;
  int32_t seconds;
};

// Time since CallStart, counted across midnight.
Elapsed ElapsedSinceStart(Door& d);
// The caller's minutes left: TimeLeft minus the whole minutes of the call.
int16_t MinutesLeft(Door& d);
// Draws row 25 of the local screen (names, door name and node, time left)
// and ends the program when the caller's time is used up.
void UpdateStatusLine(Door& d);
// Ends the program when the caller hung up (not in a local call) or when
// SIGHUP, SIGTERM or SIGINT arrived, with "Carrier Dropped, returning to
// BBS." on the local screen.
void CheckCarrier(Door& d);
// The end-signal half of CheckCarrier alone, for waits that do not watch the
// carrier.
void CheckEndSignal(Door& d);
// Ends the program when ShownMinutes has fallen more than 3 below the base
// taken at the start of the wait.
void CheckInactivity(Door& d, int16_t base);
