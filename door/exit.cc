#include "door/exit.h"

#include <utility>

#include "door/door.h"
#include "platform/program_end.h"

int RunWithExitProcedure(Door& door, const std::function<void()>& body) {
  try {
    body();
  } catch (const ProgramEnd& e) {
    door.end = e;
  }
  // Take the procedure out before running it, so an end inside it (the line
  // dropping while the last bytes go out) cannot run it a second time.
  std::function<void()> procedure = std::move(door.exit_procedure);
  door.exit_procedure = nullptr;
  if (procedure) {
    try {
      procedure();
    } catch (const ProgramEnd&) {
    }
  }
  return 0;
}
