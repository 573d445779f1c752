#include "module/node_hold.h"

#include "door/door.h"
#include "door/node_log.h"
#include "door/numbers.h"
#include "door/output.h"
#include "module/game.h"
#include "platform/program_end.h"

std::string NodeLockFileName(int node) { return "QUORVIN" + LongToText(node) + ".LCK"; }

void HoldNode(Game& g) {
  Door& d = g.door;
  const std::string node = LongToText(g.node_number);
  long holder = 0;
  std::string why;
  switch (g.node_lock.Take(d.handoff.DataDir + NodeLockFileName(g.node_number), &holder, &why)) {
    case RunLockResult::kTaken: {
      // A run that was killed cannot say so itself: the next one does.
      const RunLock::LeftRun& left = g.node_lock.left();
      if (left.pid > 0)
        LogEvent(d, "node lock taken over: process " + LongToText(left.pid) +
                        (left.since.empty() ? std::string() : ", running since " + left.since) +
                        ", ended without letting go; its last event: " +
                        (left.event.empty() ? std::string("none noted") : left.event));
      if (g.after_node_held) g.after_node_held();
      return;
    }
    case RunLockResult::kNoRoom:
      // A directory the node may not write: every flag file and rewrite of
      // the visit would need a new file there too, so the visit cannot
      // change anything behind another run's back; it goes on and ends,
      // with its reason, at the first file it cannot make.
      LogEvent(d, "no node lock: " + why);
      if (g.after_node_held) g.after_node_held();
      return;
    case RunLockResult::kBusy:
      DoorPrintLine(d, "");
      // The holder's process is the sysop's business: it goes to the log
      // and standard error with the end, not to the caller.
      DoorPrintLine(d, "  `4ERROR: `%Node " + node + " is in use: the Quorvin is already seeing a caller there.");
      DoorPrintLine(d, "  `2Nothing was changed.  Try again when that visit is over.");
      EndProgram(EndKind::kNodeBusy, g.node_lock.path() + ": node " + node + " is in use by " +
                                         (holder > 0 ? "process " + LongToText(holder)
                                                     : std::string("another process")));
    case RunLockResult::kFailed:
      DoorPrintLine(d, "");
      DoorPrintLine(d, "  `4ERROR: `%Node " + node + " cannot be locked; nothing was changed.");
      EndProgram(EndKind::kFileError, why);
  }
  EndProgram(EndKind::kFileError, why);
}
