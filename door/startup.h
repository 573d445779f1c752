// Door start-up and close: the call settled, its port opened and closed.
#pragma once

struct Door;

// Settles the call: local screen, hot keys, node configuration, hand-off
// file, port table, driver and port. May end the program (configuration
// errors, no hand-off file).
void DoorStartup(Door& d);
// Drains the output (when the port was opened) and closes the port.
void DoorClose(Door& d);
// Opens the call's port at the locked rate, or at the caller's rate.
void OpenPort(Door& d);
