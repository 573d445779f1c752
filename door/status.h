// Status line, watchdogs, door start-up and close.
#pragma once

#include <cstdint>

struct Door;

struct Elapsed {
  int32_t hours;
  int32_t minutes;
  int32_t seconds;
};

void DoorStartup(Door& d);
void DoorClose(Door& d);
void OpenPort(Door& d);
Elapsed ElapsedSinceStart(Door& d);
int16_t MinutesLeft(Door& d);
void UpdateStatusLine(Door& d);
void CheckCarrier(Door& d);
void CheckInactivity(Door& d, int16_t base);
