#include "console/console_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool SameScreen(const ScreenMemory& a, const ScreenMemory& b) {
  return a.Bytes() == b.Bytes() && a.WhereX() == b.WhereX() && a.cursor_row() == b.cursor_row() &&
         a.cursor_visible() == b.cursor_visible();
}

// A node screen and the console's copy, kept in step through the frames.
struct Pair {
  ScreenMemory node;
  ScreenMemory console;
  ScreenEncoder encoder;
  ScreenDecoder decoder{console};

  // Sends what changed; answers the bytes it took.
  size_t Step(bool whole = false) {
    std::string out;
    encoder.Encode(node, whole, &out);
    EXPECT_NE(decoder.Feed(out), ScreenDecoder::Event::kBroken);
    return out.size();
  }
};

TEST(ConsoleFrames, TheConsoleCopyFollowsEveryChangeOfTheScreen) {
  Pair p;
  p.node.SetForeground(14);
  p.node.Write("The bar is empty");
  p.Step();
  EXPECT_TRUE(p.decoder.have_screen());
  EXPECT_TRUE(SameScreen(p.node, p.console));

  // Scrolling, a cleared window, the status row, the cursor hidden.
  for (int i = 0; i < 30; ++i) p.node.Write("line " + std::to_string(i) + "\r\n");
  p.node.SetWindow(1, 25);
  p.node.GotoXY(70, 25);
  p.node.SetBackground(1);
  p.node.Write("59:58");
  p.node.SetCursorVisible(false);
  p.Step();
  EXPECT_TRUE(SameScreen(p.node, p.console));
  EXPECT_EQ(p.console.RowText(25, 70, 5), "59:58");
  EXPECT_EQ(p.console.At(70, 25).attr, p.node.At(70, 25).attr);

  // Nothing changed: nothing sent.
  EXPECT_EQ(p.Step(), 0u);
}

// Writes on the status row as the status line does, the cursor back at the
// prompt afterwards.
void StatusText(ScreenMemory& s, int col, const std::string& text) {
  s.SetWindow(1, 25);
  s.GotoXY(col, 25);
  s.Write(text);
  s.SetWindow(1, 24);
  s.GotoXY(27, 1);
}

TEST(ConsoleFrames, TheStatusLinesTickCostsAFewBytes) {
  Pair p;
  p.node.Write("Hurry, he is staring [B]: ");
  p.Step();
  StatusText(p.node, 70, "59:58");
  p.Step();
  StatusText(p.node, 73, "7");
  EXPECT_LE(p.Step(), 3u + 3u + 3u + 2u);
  EXPECT_TRUE(SameScreen(p.node, p.console));
}

TEST(ConsoleFrames, BellsRingOnTheConsoleAsOften) {
  Pair p;
  p.Step();
  p.node.Put(7);
  p.node.Put(7);
  p.Step();
  EXPECT_EQ(p.console.bells(), 2);
}

TEST(ConsoleFrames, FramesSplitAnywhereAreTakenWhole) {
  ScreenMemory node;
  node.Write("split");
  ScreenEncoder encoder;
  std::string out;
  encoder.Encode(node, true, &out);
  AppendConsoleFrame(console_frame::kRefused, "taken", &out);
  ScreenMemory console;
  ScreenDecoder decoder(console);
  ScreenDecoder::Event last = ScreenDecoder::Event::kNone;
  for (char c : out) {
    const ScreenDecoder::Event e = decoder.Feed(std::string(1, c));
    if (e != ScreenDecoder::Event::kNone) last = e;
  }
  EXPECT_EQ(last, ScreenDecoder::Event::kRefused);
  EXPECT_EQ(decoder.message(), "taken");
  EXPECT_EQ(console.RowText(1, 1, 5), "split");
}

TEST(ConsoleFrames, WhatNoNodeSendsIsBroken) {
  const std::string whole_short = std::string("F\x02\x00", 3) + "ab";
  const std::string update_first = std::string("U\x03\x00", 3) + "\x01\x01\x01";
  const std::string unknown = std::string("Q\x00\x00", 3);
  std::string past_the_row = "U";
  {
    std::string p = std::string("\x01\x01\x01", 3) + std::string("\x01\x50\x02", 3) + "a\x07" "b\x07";
    past_the_row.push_back(static_cast<char>(p.size()));
    past_the_row.push_back('\0');
    past_the_row += p;
  }
  for (const std::string& bytes : {whole_short, update_first, unknown}) {
    ScreenMemory console;
    ScreenDecoder decoder(console);
    EXPECT_EQ(decoder.Feed(bytes), ScreenDecoder::Event::kBroken) << bytes;
  }
  ScreenMemory node, console;
  ScreenEncoder encoder;
  std::string out;
  encoder.Encode(node, true, &out);
  ScreenDecoder decoder(console);
  decoder.Feed(out);
  EXPECT_EQ(decoder.Feed(past_the_row), ScreenDecoder::Event::kBroken);
  EXPECT_EQ(decoder.Feed(out), ScreenDecoder::Event::kBroken);  // and stays so
}

}  // namespace
