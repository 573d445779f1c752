// Placeholder until the real implementation lands.
#include "config/node_config.h"

#include <string>

#include "door/door.h"

void ParseCommandLine(Door&, int) {}
void ReadNodeConfig(Door&) {}
