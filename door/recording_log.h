// A node log sink for tests: keeps every line, with a fixed time stamp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "door/node_log.h"

struct RecordingLog : NodeLog {
  static constexpr const char* kStamp = "2026-12-23 18:02:11";
  std::vector<std::string> lines;

  void Append(std::string_view line) override { lines.emplace_back(line); }
  std::string Stamp() override { return kStamp; }

  // The event texts, with the time, node and player fields dropped.
  std::vector<std::string> Events() const {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
      // "<date> <time> node <n> player <p> [(<name>)] <event>"
      size_t at = l.find(" player ");
      at = at == std::string::npos ? at : l.find(' ', at + 8);
      if (at != std::string::npos && l.compare(at + 1, 1, "(") == 0) at = l.find(") ", at) + 1;
      out.push_back(at == std::string::npos ? l : l.substr(at + 1));
    }
    return out;
  }
};
