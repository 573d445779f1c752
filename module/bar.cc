/*
 * Picks a random name for a departing figure and runs the menu loop of the bar scene. Each pass
 * redraws the screen, reads one key into the shared Game and hands over to begging, darts or talk.
 * The visit flag decides whether darts are played or refused.
 */
#include "module/bar.h"

#include "door/door.h"
#include "door/output.h"
#include "module/beg.h"
#include "module/darts.h"
#include "module/game.h"
#include "module/high_score.h"
#include "module/prompts.h"
#include "module/random.h"

std::string RandomDeparter(Game& g) {
  static constexpr const char* kNames[] = {"Pellard", "`%Tobrenn", "Vornek", "Ostrel",
                                           "`#Marisel"};
  // The bound must match the number of names: a sixth name would never come up while this stays 5.
  return kNames[g.random.Draw(5)];
}

void BarMenu(Game& g) {
  Door& d = g.door;
  do {
    ClearScreen(d);
    DoorPrintLine(d, "");
    DoorPrintLine(d, "");
    DoorPrintLine(d, "  `2The bar is empty except for `0Lefty `2behind the bar, and");
    DoorPrintLine(d, "  `2the `0Q`2uorvin `2seated in one of the many tables who motions");
    DoorPrintLine(d, "  `2for you to sit down.  You do.");
    DoorPrintLine(d, "");
    DoorPrintLine(d, "  `2(`0P`2)lay Darts              (`0T`2)alk about Darts");
    DoorPrintLine(d, "  `2(`0B`2)eg for a gift          (`0Q`2)uit");
    DoorPrintLine(d, "");
    DoorPrint(d, "`2  Hurry, he is staring [`0B`2]: ");
    g.last_menu_key = static_cast<char>(ChooseKey(d, "PTBQ\r"));
    switch (g.last_menu_key) {
      case 'B':
      case '\r':
        BegMenu(g);
        break;
      case 'P':
        DoorPrintLine(d, "");
        DoorPrintLine(d, "");
        if (VisitFlag(g) != 0) {
          PlayDarts(g);
        } else {
          // A finished game clears the flag, so a second game is refused.
          PrintCentered(d,
                        "`0\"`2I grow weary of darts.  Hurry up and beg me for a gift!`0\" "
                        "`2demands `0Q`2uorvin.");
          // Holds the refusal on the screen, which the next pass of the loop clears.
          MorePrompt(d);
        }
        break;
      case 'T':
        TalkDarts(g);
        break;
      default:
        break;
    }
  } while (g.last_menu_key == 'P' || g.last_menu_key == 'T');
}
