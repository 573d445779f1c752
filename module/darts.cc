#include "module/darts.h"

#include <cstdint>
#include <string>

#include "door/door.h"
#include "door/input.h"
#include "door/node_log.h"
#include "door/numbers.h"
#include "door/output.h"
#include "door/status.h"
#include "module/beg.h"
#include "module/game.h"
#include "module/high_score.h"
#include "module/host_text.h"
#include "module/prompts.h"

namespace {

constexpr int kDartRow = 18;
constexpr const char* kDart = "`0\x18";

enum class Direction { kLeft, kRight };

struct Multiplier {
  int16_t value = 1;
  std::string name = "`%Single";
};

// One draw of the flickering multiplier: negative 1 in 11, triple 2 in 11,
// double 3 in 11, single 4 in 11, unchanged 1 in 11.
void FlickerMultiplier(Game& g, Multiplier& m) {
  int32_t r = g.random.Draw(11) + 1;
  if (r == 1) {
    m = {-1, "`4Negative"};
  } else if (r <= 3) {
    m = {3, "`2Triple"};
  } else if (r <= 6) {
    m = {2, "`2Double"};
  } else if (r >= 8) {
    m = {1, "`%Single"};
  }
}

void PrintAt(Door& d, int x, int y, std::string_view text) {
  MoveCursor(d, static_cast<int16_t>(x), static_cast<int16_t>(y));
  DoorPrint(d, text);
}

void DrawBoard(Door& d) {
  PrintAt(d, 19, 12,
          "`0\xB2\xB2\xB2\xB2\xB2\xB2\xB2\xB2`2\xB2\xB2\xB2\xB2\xB2\xB2`0\xB2\xB2\xB2\xB2`2\xB2\xB2"
          "`0\xB2`2\xB2\xB2`0\xB2\xB2\xB2\xB2`2\xB2\xB2\xB2\xB2\xB2\xB2`0\xB2\xB2\xB2\xB2\xB2\xB2\xB2"
          "\xB2");
  PrintAt(d, 19, 11, "   `210     `025   `250 `05 `20 `05 `250   `025     `210");
  PrintAt(d, 37, 10, "`07 `20 `07");
  PrintAt(d, 39, 9, "`21");
  PrintAt(d, 18, 5, "`0Multiplier: ");
}

// One throw; false when the caller quit the game with Esc.
bool Throw(Game& g, int throw_number, int16_t& total, Direction& direction) {
  Door& d = g.door;
  ClearScreen(d);
  DrawBoard(d);
  Multiplier m;
  int row = kDartRow;
  int column = 19 + g.random.Draw(41);

  for (;;) {
    FlickerMultiplier(g, m);
    PrintAt(d, 30, 5, m.name);
    PrintAt(d, column, row, kDart);
    d.clock.SleepMs(50);
    PrintAt(d, column, row, " ");
    column += direction == Direction::kRight ? 1 : -1;
    if (column > 58) direction = Direction::kLeft;
    if (column < 20) direction = Direction::kRight;
    PrintAt(d, 30, 5, "           ");
    // The aiming loop waits for no key, so the watchdogs would never run
    // here: a caller who hung up or ran out of time must not leave the dart
    // sliding for ever.
    CheckCarrier(d);
    UpdateStatusLine(d);
    if (KeyWaiting(d)) {
      uint8_t key = ChooseKey(d, "\r\x1b");
      if (key == 27) {
        MoveCursor(d, 1, kDartRow);
        ClearToEndOfLine(d);
        PrintCentered(d,
                      "`0\"`2You are always no fun when it comes to darts!`0\" `2whines the "
                      "`0Q`2uorvin.");
        MorePrompt(d);
        return false;
      }
      break;
    }
  }

  PrintAt(d, 30, 5, m.name);
  for (int step = 1; step <= 5; ++step) {
    --row;
    column += g.random.Draw(2) == 0 ? 1 : -1;
    PrintAt(d, column, row, kDart);
    d.clock.SleepMs(100);
    if (step < 5) PrintAt(d, column, row, " ");
  }

  int16_t score = static_cast<int16_t>(BandPoints(column) * m.value);
  PrintAt(d, column - 2, 14, IntToText(score) + "!!");
  total = static_cast<int16_t>(total + score);

  MoveCursor(d, 19, kDartRow);
  if (throw_number < 3) {
    DoorPrint(d, "`0\"`2You're ");
    DoorPrint(d, total < 0 || score < 0 ? "down" : "up");
    DoorPrintLine(d, " to `%" + IntToText(total) + " `2now,`0\" `2says `0Q`2uorvin. ");
    MorePrompt(d);
  }
  return true;
}

void Settle(Game& g, int16_t total, const HighScore& record) {
  Door& d = g.door;
  MoveCursor(d, 1, static_cast<int16_t>(d.screen.WhereY()));
  // The name as the record file keeps it: one line, no control bytes.
  std::string name = HostTextForFile(g.player.Name());
  const std::string holder = HostTextForCaller(record.name);
  if (total > 0) {
    PrintCentered(d, "`0\"`%" + IntToText(total) +
                         "`2!  That is absolutely `%outstanding`2,`0\" `2says the `0Q`2uorvin.");
    int32_t prize = DartsPrize(total, g.player.Level());
    bool own = StripCodes(HostTextForFile(record.name)) == StripCodes(name);
    std::string score = IntToText(record.score);
    int32_t gold = g.player.Gold();
    if (total > record.score) {
      if (own) {
        PrintCentered(d, "`0\"`2In fact you beat your own high score of `%" + score + "`2!");
      } else {
        PrintCentered(d, "`0\"`2It's even better than the `%" + score + " `2by `0" + holder + "`2!");
      }
      int32_t doubled = prize > INT32_MAX / 2 ? INT32_MAX : prize * 2;
      PrintCentered(d, "Here is `%" + WithCommas(doubled) + "`2 gold!`0\"");
      // Capped like every gift, so a rich player never wraps round to a
      // negative amount in the host's player file.
      AddCapped32(gold, doubled);
      g.player.SetGold(gold);
      // The spent visit on disk before the new record: a record that
      // reached TOPDART.DAT always has its visit spent.
      SaveSpentVisit(g);
      RaiseHighScore(d, g.ModuleDirectory, HighScore{name, total});
    } else {
      if (own) {
        PrintCentered(d, "`0\"`2Not quite as good as your high score of `%" + score + "`2, though.");
      } else {
        PrintCentered(d, "`0\"`2Not quite as good as the `%" + score + "`2 of " + holder + "`2, though.");
      }
      PrintCentered(d, "Here is `%" + WithCommas(prize) + "`2 gold!`0\"");
      AddCapped32(gold, prize);
      g.player.SetGold(gold);
    }
  } else {
    PrintCentered(d, "`0\"`4" + IntToText(total) +
                         "`2!  That is absolutely `4horrible`2,`0\" `2says the `0Q`2uorvin.");
  }
  MorePrompt(d);
}

}  // namespace

int16_t BandPoints(int column) {
  if (column < 19 || column > 60) return 0;
  if (column <= 26) return 10;
  if (column <= 32) return 25;
  if (column <= 36) return 50;
  if (column <= 38) return 75;
  if (column == 39) return 100;
  if (column <= 41) return 75;
  if (column <= 45) return 50;
  if (column <= 51) return 25;
  return 10;
}

int32_t DartsPrize(int16_t total, int16_t level) {
  // Counted in 64 bits: a high level with a good total passes the 32-bit
  // range, and the prize then stops at its top like every other gift.
  int64_t sum = 0;
  for (int64_t j = 1; j <= level; ++j) sum += j * total;
  int64_t prize = level < 1 ? 0 : sum * level;
  if (prize > INT32_MAX) return INT32_MAX;
  if (prize < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(prize);
}

void PlayDarts(Game& g) {
  Door& d = g.door;
  ClearScreen(d);
  PrintCentered(d,
                "`\\`\\`0\"`2WAIT!!`0\" `2screams the softspoken `0Lefty`2, waving his hands "
                "spasmodically.");
  MorePrompt(d);
  PrintCentered(d, "`0\"`2You must have '`0the ANSI`2' to play darts!`0\"`\\");
  PrintCentered(d, "`0Q`2uorvin nods and turns to you.  `0\"`2Your eyes must be adept");
  PrintCentered(d, "`2at viewing `9c`0o`!l`@o`#r`$s`2, and blinking `bobjects`2.`0\"`\\");
  PrintCentered(d, "`0Lefty `2interjects, `0\"`2can you see them now?`0\"`\\");
  PrintCoded(d, "  `2Well, can you (Y/N) [`0Y`2]: ");
  uint8_t key = ChooseKey(d, "YN\r");
  if (key == 'N') {
    DoorPrint(d, "N");
    PrintCentered(d, "`\\`\\`0\"`2Then you can't play darts!`0\" `2shouts `0Lefty`2.`\\");
    PrintCentered(d, "`2You cry.  Its not such a beautiful thing.");
    MorePrompt(d);
    return;
  }
  DoorPrint(d, "Y");
  PrintCentered(d, "`\\`\\`0\"`2Ok, `0" + HostTextForCaller(g.player.Name()) +
                       "`2, hit `0[ENTER] `2to release the dart and `0[ESC]`2 to quit early.`0\"");
  MorePrompt(d);

  HighScore record = ReadHighScore(d, g.ModuleDirectory);
  int16_t total = 0;
  Direction direction = Direction::kRight;
  for (int n = 1; n <= 3; ++n) {
    if (!Throw(g, n, total, direction)) return;
  }
  LogEvent(d, "darts: total " + IntToText(total));
  // The game is complete: its visit is spent before any prize is given, so
  // that whatever ends the visit from here, the prize never comes without it.
  SetVisitFlag(g, 0);
  Settle(g, total, record);
}
