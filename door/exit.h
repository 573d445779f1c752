// Runs the module's body so that every end -- a normal return or an
// EndProgram from anywhere -- is followed by the installed exit procedure,
// exactly once. The exit code is always 0.
#pragma once

#include <functional>

struct Door;

int RunWithExitProcedure(Door& door, const std::function<void()>& body);
