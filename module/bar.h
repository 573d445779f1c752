// The bar scene: the visit's question and the bar menu.
#pragma once

#include <string>

struct Game;

// Names the one who leaves through the back door as the caller comes in.
std::string RandomDeparter(Game& g);
// The bar menu: darts and talk come back to it; begging, Enter and "Q" end
// it, so a visit holds at most one gift request.
void BarMenu(Game& g);
