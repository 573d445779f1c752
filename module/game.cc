/*
 * Setting the visit flag changes the day block in memory; SaveSpentVisit puts it on disk.
 */
#include "module/game.h"

#include "door/door.h"

uint8_t VisitFlag(const Game& g) { return g.day.VisitFlag(g.door.handoff.PlayerIndex); }

void SetVisitFlag(Game& g, uint8_t value) { g.day.SetVisitFlag(g.door.handoff.PlayerIndex, value); }

void SaveSpentVisit(Game& g) {
  // A day reset is saved even when the bytes equal those loaded.
  if (g.day.bytes != g.day.loaded || g.day.day_reset) {
    SaveDayBlock(g.door, g.day);
    g.spent_visit_saved = true;
  }
}
