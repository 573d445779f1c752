/*
 * Turns console key bytes into menu answers. A zero byte announces a second one, so each reader
 * here takes both; a leftover byte would pass for the next keypress. The plain and upper-case
 * readers drop the second byte, while MenuKey decodes it so that MenuChoose can move its marker.
 */
#include "setup/setup_io.h"

namespace {

uint8_t Upper(uint8_t key) { return key >= 'a' && key <= 'z' ? static_cast<uint8_t>(key - 32) : key; }

}  // namespace

uint8_t ReadKeyPlain(Console& con) {
  uint8_t key = con.ReadKey();
  if (key == 0) con.ReadKey();
  return key;
}

uint8_t ReadKeyUpper(Console& con) {
  uint8_t key = Upper(con.ReadKey());
  if (key == 0) con.ReadKey();
  return key;
}

uint8_t PickKey(Console& con, std::string_view allowed) {
  for (;;) {
    uint8_t key = ReadKeyUpper(con);
    // Letters arrive here in upper case, so a lower-case letter in allowed can never match.
    if (key == 0 || allowed.find(static_cast<char>(key)) == std::string_view::npos) continue;
    if (key > 31) SetupPrint(con, std::string(1, static_cast<char>(key)));
    return key;
  }
}

bool AskYesNo(Console& con) { return PickKey(con, "YN") == 'Y'; }

void MorePause(Console& con) {
  SetupPrint(con, "`2<MORE>");
  ReadKeyUpper(con);
  // The colour code takes no columns, so only the six visible characters are erased.
  EraseBack(con, 6);
}

uint8_t MenuKey(Console& con) {
  uint8_t key = con.ReadKey();
  if (key != 0) return Upper(key);
  switch (con.ReadKey()) {
    case 72: return 1;
    case 80: return 2;
    case 75: return 3;
    case 77: return 4;
    default: return 0;
  }
}

uint8_t MenuChoose(Console& con, int column, int first_row, std::string_view keys,
                   std::string_view marker, int& selection) {
  const int count = static_cast<int>(keys.size());
  const int marker_length = static_cast<int>(marker.size());
  if (selection < 1 || selection > count) selection = 1;
  con.GotoXY(column, first_row + selection - 1);
  SetupPrint(con, "`0" + std::string(marker));
  uint8_t previous = 0;
  uint8_t key = 0;
  for (;;) {
    if (previous != 0) {
      EraseBack(con, marker_length);
      con.GotoXY(column, first_row + selection - 1);
      con.WriteText(marker);
    }
    key = MenuKey(con);
    if (key == 1) --selection;
    if (key == 2) ++selection;
    // Wraps around: with three rows, up from 1 gives 0, then 3.
    if (selection < 1) selection = count;
    if (selection > count) selection = 1;
    // Enter becomes the selected row's letter: row 2 of "IUQ" gives U.
    if (key == 13 && count > 0) key = static_cast<uint8_t>(keys[selection - 1]);
    if (key != 0 && keys.find(static_cast<char>(key)) != std::string_view::npos) break;
    previous = key;
  }
  // A typed letter can name another row, so the selection is recomputed from it. The cursor still
  // stands after the old marker, which must be erased before moving.
  selection = static_cast<int>(keys.find(static_cast<char>(key))) + 1;
  EraseBack(con, marker_length);
  con.GotoXY(column, first_row + selection - 1);
  SetupPrint(con, "`2" + std::string(marker));
  return key;
}
