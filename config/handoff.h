// The host's hand-off file INFO.<n> and the sysop's line information screen.
#pragma once

struct Door;

void LoadCallRecord(Door& d);
void ShowBbsInfo(Door& d);
