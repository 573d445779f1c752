/*
 * Checks that the exit procedure runs once however the body ends, and that the result stays 0.
 */
#include "door/exit.h"

#include <gtest/gtest.h>

#include "door/door.h"
#include "platform/program_end.h"
#include "door/test_door.h"

namespace {

using Fixture = TestDoor;

TEST(RunWithExitProcedure, RunsExitProcedureOnceOnEveryKindOfEnd) {
  // Case 0 returns normally, 1 ends after installing the procedure, and 2 also ends inside it,
  // which must not start it again.
  for (int how = 0; how < 3; ++how) {
    Fixture f;
    int runs = 0;
    int rc = RunWithExitProcedure(f.door, [&] {
      f.door.exit_procedure = [&] {
        ++runs;
        if (how == 2) EndProgram();  // an end inside the exit procedure
      };
      if (how >= 1) EndProgram();
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(runs, 1) << "case " << how;
    EXPECT_FALSE(f.door.exit_procedure);
  }
}

TEST(RunWithExitProcedure, EndBeforeInstallRunsNothing) {
  Fixture f;
  EXPECT_EQ(RunWithExitProcedure(f.door, [] { EndProgram(); }), 0);
}

}  // namespace
