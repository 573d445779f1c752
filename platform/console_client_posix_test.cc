// The table of `quorvin --nodes`.
#include "platform/console_client_posix.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/node_list_posix.h"
#include "platform/screen.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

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

// A node that refuses a console sends the refusal and lets go of the socket
// at once, maybe before the console's hello went: the refusal is what the
// sysop is told, not the broken send. A node that lets go without a word
// leaves the send's failure.
TEST(GreetNode, ARefusalSentBeforeTheHelloIsStillRead) {
  for (bool refused : {true, false}) {
    SCOPED_TRACE(refused);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    if (refused) {
      std::string frame;
      AppendConsoleFrame(console_frame::kRefused, "the console of node 1 is already attached by process 7",
                         &frame);
      ASSERT_EQ(send(sv[1], frame.data(), frame.size(), 0), static_cast<ssize_t>(frame.size()));
    }
    close(sv[1]);
    ScreenMemory screen;
    ScreenDecoder decoder(screen);
    int send_error = 0;
    const ScreenDecoder::Event e = GreetNode(sv[0], decoder, &send_error);
    EXPECT_EQ(send_error, EPIPE);
    if (refused) {
      EXPECT_EQ(e, ScreenDecoder::Event::kRefused);
      EXPECT_EQ(decoder.message(), "the console of node 1 is already attached by process 7");
    } else {
      EXPECT_NE(e, ScreenDecoder::Event::kRefused);
    }
    close(sv[0]);
  }
}

}  // namespace
