// The node log: one line per event of a run (the start and the line in use,
// each gift and darts game, every end with its reason), appended to
// QUORVIN.LOG in the module directory. The door holds a sink; without one
// (most tests) events go nowhere. A log that cannot be written never stops
// a visit.
#pragma once

#include <string_view>

struct Door;

class NodeLog {
 public:
  virtual ~NodeLog() = default;
  // Appends one whole line (the text holds no line end).
  virtual void Append(std::string_view line) = 0;
};

// Logs one event of this run: the line gets the time, the node and the
// player in front of the text.
void LogEvent(Door& d, std::string_view event);
