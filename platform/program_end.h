// One way for the program to end from anywhere: EndProgram() unwinds the
// stack to main, which then runs the exit procedure exactly once and returns
// exit code 0. Nothing catches ProgramEnd except main and the exit procedure
// runner.
#pragma once

struct ProgramEnd {};

[[noreturn]] inline void EndProgram() { throw ProgramEnd{}; }
