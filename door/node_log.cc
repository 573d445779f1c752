#include "door/node_log.h"

#include <string>

#include "door/door.h"

void LogEvent(Door& d, std::string_view event) {
  if (d.log == nullptr) return;
  std::string line = "node " + std::to_string(d.call.NodeNumber) + " " + std::string(event);
  d.log->Append(line);
}
