// The frames a node sends its console. Any bytes fed to the console's
// decoder, cut anywhere, never reach outside its screen and, once broken,
// stay broken; and any output the node writes on its screen, sent in
// pieces, leaves the console's copy the same as the node's screen.
#include <string>

#include "console/console_protocol.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"

int FuzzOneConsoleFrames(const uint8_t* data, size_t size) {
  const std::string_view bytes = FuzzText(data, size);

  // Garbage into the decoder, in pieces of the first byte's size.
  {
    ScreenMemory console;
    ScreenDecoder decoder(console);
    const size_t piece = size == 0 ? 1 : 1 + data[0] % 64;
    bool broken = false;
    for (size_t at = 0; at < size; at += piece) {
      const ScreenDecoder::Event e = decoder.Feed(bytes.substr(at, piece));
      FuzzCheck(!broken || e == ScreenDecoder::Event::kBroken, "a broken stream stays broken");
      broken = broken || e == ScreenDecoder::Event::kBroken;
      FuzzCheck(console.WhereX() >= 1 && console.WhereX() <= kScreenCols && console.cursor_row() >= 1 &&
                    console.cursor_row() <= kScreenRows,
                "the console's cursor stays on its screen");
    }
  }

  // The bytes as the node's output, a frame after every few of them.
  ScreenMemory node, console;
  ScreenEncoder encoder;
  ScreenDecoder decoder(console);
  for (size_t at = 0; at < size; at += 7) {
    const std::string_view chunk = bytes.substr(at, 7);
    if (!chunk.empty() && static_cast<uint8_t>(chunk[0]) == 0xFF) {
      // A window change or a cursor move now and then, as the door makes.
      node.SetWindow(1 + chunk.size() % 3, 24 + chunk.size() % 2);
      node.SetCursorVisible(chunk.size() % 2 == 0);
    }
    node.Write(chunk);
    std::string out;
    encoder.Encode(node, false, &out);
    FuzzCheck(decoder.Feed(out) != ScreenDecoder::Event::kBroken, "the node's own frames are never broken");
  }
  std::string out;
  encoder.Encode(node, false, &out);
  decoder.Feed(out);
  FuzzCheck(console.Bytes() == node.Bytes(), "the console shows the node's screen");
  FuzzCheck(console.WhereX() == node.WhereX() && console.cursor_row() == node.cursor_row(),
            "the console's cursor is the node's");
  FuzzCheck(console.bells() == node.bells(), "the console rings as often");
  return 0;
}
