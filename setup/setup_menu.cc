/*
 * Redraws the menu and acts on the chosen letter until Q is picked or InstallModule returns true;
 * the selection survives each redraw.
 */
#include "setup/install.h"

#include "setup/setup_io.h"

void SetupMenu(Console& con, SetupFiles& files) {
  int selection = 1;
  uint8_t key = 0;
  do {
    con.ClearScreen();
    SetupPrint(con, "`\\`\\       `0Q`2uorvin `0S`2etup`\\");
    SetupPrint(con, "`2-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-`\\");
    SetupPrint(con, "    `2[`0I`2]nstall `0Q`2uorvin`\\");
    SetupPrint(con, "    [`0U`2]ninstall `0Q`2uorvin`\\");
    SetupPrint(con, "    [`0Q`2]uit `0Q`2uorvin Configuration`\\");
    // Row 5 must match the Install line, which follows two line breaks, the title and the rule.
    key = MenuChoose(con, 3, 5, "IUQ", "\xE5", selection);
    if (key == 'I') {
      if (InstallModule(con, files)) return;
    } else if (key == 'U') {
      UninstallModule(con, files);
    }
  } while (key != 'Q');
}
