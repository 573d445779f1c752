// Placeholder until the real implementation lands.
#include "door/status.h"

#include <string>

#include "door/door.h"

void DoorStartup(Door&) {}
void DoorClose(Door&) {}
void OpenPort(Door&) {}
Elapsed ElapsedSinceStart(Door&) { return {0, 0, 0}; }
int16_t MinutesLeft(Door&) { return 0; }
void UpdateStatusLine(Door&) {}
void CheckCarrier(Door&) {}
void CheckInactivity(Door&, int16_t) {}
