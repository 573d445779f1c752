/*
 * Writes text with inline backtick codes to the console and erases what was just written. A code
 * sets the foreground colour or breaks the line, and an unknown one is swallowed along with its
 * backtick.
 */
#include "setup/setup_io.h"

namespace {

// Foreground colour of a colour code character; -1 when it is none.
int CodeColour(char code) {
  if (code >= '1' && code <= '9') return code - '0';
  switch (code) {
    case '0': return 10;
    case '!': return 11;
    case '@': return 12;
    case '#': return 13;
    case '$': return 14;
    case '%': return 15;
    default: return -1;
  }
}

}  // namespace

void SetupPrint(Console& con, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '`') {
      con.Write(static_cast<uint8_t>(text[i]));
      continue;
    }
    if (i + 1 == text.size()) break;  // a trailing backtick has no effect
    char code = text[++i];
    if (code == '\\') {
      con.Write(13);
      con.Write(10);
    } else if (int colour = CodeColour(code); colour >= 0) {
      con.SetForeground(colour);
    }
  }
}

void EraseBack(Console& con, int n) {
  if (n <= 0) return;
  for (int i = 0; i < n; ++i) con.Write(8);
  // Taken after the backspaces, because the blanks move the cursor right again: erasing 3 from
  // column 10 blanks 7 to 9 and returns to 7.
  int column = con.WhereX();
  for (int i = 0; i < n; ++i) con.Write(' ');
  con.GotoXY(column, con.WhereY());
}
