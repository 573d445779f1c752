/*
 * Reads and sets the caller's visit flag, indexed by the door's hand-off player index.
 */
#include "module/game.h"

#include "door/door.h"

uint8_t VisitFlag(const Game& g) { return g.day.VisitFlag(g.door.handoff.PlayerIndex); }

void SetVisitFlag(Game& g, uint8_t value) { g.day.SetVisitFlag(g.door.handoff.PlayerIndex, value); }
