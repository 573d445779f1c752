// Placeholder until the real implementation lands.
#include "config/handoff.h"

#include <string>

#include "door/door.h"

void LoadCallRecord(Door&) {}
void ShowBbsInfo(Door&) {}
