// The darts game of the bar menu: three throws at an animated board for gold
// and a place in the darts record.
#pragma once

#include <cstdint>

struct Game;

// Points of the board band in which a dart stops (0 off the board).
int16_t BandPoints(int column);
// The gold a positive total earns at a level: the sum of j * total for j
// from 1 to level, times the level; held to the 32-bit range.
int32_t DartsPrize(int16_t total, int16_t level);
void PlayDarts(Game& g);
