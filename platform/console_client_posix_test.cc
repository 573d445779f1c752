// The table of `quorvin --nodes`.
#include "platform/console_client_posix.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/node_list_posix.h"

namespace {

NodeLockInfo Node(int number, long pid, std::map<std::string, std::string> notes) {
  NodeLockInfo n;
  n.node = number;
  n.pid = pid;
  n.notes = std::move(notes);
  return n;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The column (in characters) where the text starts in the line.
size_t Column(const std::string& line, const std::string& text, size_t from_column = 0) {
  size_t column = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
    if (column >= from_column && line.compare(i, text.size(), text) == 0) return column;
    ++column;
  }
  return std::string::npos;
}

TEST(NodeListing, ColumnsStayInLineWhateverTheirTextsLength) {
  // A telnet line's description is longer than the column used to be, and
  // a player's name may hold glyphs that take more than one byte.
  const std::string telnet = "telnet 127.0.0.1:51234, terminal XTERM-256COLOR, UTF-8";
  const std::vector<std::string> lines = Lines(NodeListing({
      Node(1, 4242, {{"host", "bbs"}, {"player", "`2Br\x84ndt"}, {"line", telnet},
                     {"since", "2026-12-25 01:00:00"}, {"console", "99"}}),
      Node(12, 7, {{"line", "stdio line"}}),
  }));
  ASSERT_EQ(lines.size(), 3u);
  const size_t line = Column(lines[0], "LINE");
  const size_t since = Column(lines[0], "SINCE");
  const size_t console = Column(lines[0], "CONSOLE");
  EXPECT_GT(since, line + telnet.size());
  EXPECT_EQ(Column(lines[1], telnet), line);
  EXPECT_EQ(Column(lines[1], "2026-12-25"), since);
  EXPECT_EQ(Column(lines[1], "attached (process 99)"), console);
  // The name's glyph is two bytes in UTF-8 but one column.
  EXPECT_NE(lines[1].find("Br\xC3\xA4ndt "), std::string::npos);
  EXPECT_EQ(lines[2].substr(0, 3), "12 ");
  EXPECT_EQ(Column(lines[2], "stdio line"), line);
  EXPECT_EQ(Column(lines[2], "-", since), since);
  EXPECT_EQ(lines[2].back(), '-');
}

}  // namespace
