// The table of `quorvin --nodes`.
#include "console/console_client_posix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "console/node_list_posix.h"
#include "console/visible_text.h"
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

TEST(NodeListing, LinesFit80ColumnsWithTheLockFilesTextsVisible) {
  // A telnet line's description is long, a player's name may hold glyphs
  // of more than one byte, and the notes of a lock file in a directory
  // another user may write can hold anything.
  const std::string telnet = "telnet 127.0.0.1:51234, terminal XTERM-256COLOR, UTF-8";
  const std::vector<std::string> lines = Lines(NodeListing({
      Node(1, 4242, {{"host", "bbs"}, {"player", "0 `2Br\x84ndt"}, {"line", telnet},
                     {"since", "2026-12-25 01:00:00"}, {"console", "99"}}),
      Node(12, 7, {{"line", "stdio line"}}),
      Node(13, 4194304, {{"host", "\x1b]0;owned\x07" + std::string(80, 'h')},
                         {"player", "150 " + std::string(40, 'p')},
                         {"line", "telnet [2001:db8::1234:5678:9abc:def0]:51234, terminal \x1b[2J" +
                                      std::string(60, 'T')},
                         {"since", "2026-12-25\x9b" "01:00:00"}, {"console", "\x1b[H"}}),
  }));
  ASSERT_EQ(lines.size(), 8u);
  for (const std::string& line : lines) {
    EXPECT_LE(VisibleWidth(line), 79u) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x9b'), std::string::npos) << line;
  }
  const size_t player = Column(lines[0], "PLAYER");
  const size_t since = Column(lines[0], "SINCE");
  const size_t console = Column(lines[0], "CONSOLE");
  EXPECT_EQ(lines[1], "     LINE");
  EXPECT_EQ(lines[2].substr(0, 13), "1    4242    ");
  // The name's glyph is two bytes in UTF-8 but one column.
  EXPECT_EQ(Column(lines[2], "0 Br\xC3\xA4ndt "), player);
  EXPECT_EQ(Column(lines[2], "2026-12-25"), since);
  EXPECT_EQ(Column(lines[2], "99"), console);
  EXPECT_EQ(lines[3], "     " + telnet);
  EXPECT_EQ(lines[4].substr(0, 3), "12 ");
  EXPECT_EQ(Column(lines[4], "-", since), since);
  EXPECT_EQ(lines[4].back(), '-');
  EXPECT_EQ(lines[5], "     stdio line");
  // Escapes shown as text, each long text cut to its column and marked.
  EXPECT_EQ(Column(lines[6], "\\x1b]0;owned\xE2\x80\xA6 "), Column(lines[0], "MACHINE"));
  EXPECT_EQ(Column(lines[6], "150 pppp"), player);
  EXPECT_EQ(Column(lines[6], "2026-12-25\\x9b"), since);
  EXPECT_EQ(Column(lines[6], "\\x1b[H"), console);
  EXPECT_EQ(std::count(lines[6].begin(), lines[6].end(), '\xE2'), 3) << "three texts cut";
  EXPECT_NE(lines[7].find("terminal \\x1b[2JTTT"), std::string::npos);
  EXPECT_EQ(lines[7].substr(lines[7].size() - 3), "\xE2\x80\xA6");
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
