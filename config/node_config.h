// The command line and the node configuration file NODE<n>.DAT.
#pragma once

#include <string>
#include <string_view>

struct Door;

void ParseCommandLine(Door& d, int pass);
void ReadNodeConfig(Door& d);
