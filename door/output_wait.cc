#include "door/output_wait.h"

#include "comm/port_ops.h"
#include "door/door.h"
#include "door/input.h"
#include "door/local_screen.h"
#include "door/status.h"
#include "platform/program_end.h"
#include "platform/signals.h"

namespace {

// Milliseconds until the call's elapsed minutes next change (the time
// limit and the inactivity limit count whole minutes), just after it.
int MsToNextCallMinute(Door& d) {
  const TimeOfDay now = d.clock.Now();
  int seconds = (d.status.CallStart.seconds - now.seconds + 60) % 60;
  if (seconds == 0) seconds = 60;
  return seconds * 1000 - now.hundredths * 10 + 2;
}

// The sysop's keys typed while output waits: a hot key runs here; any
// other key is kept for the next key wait.
void TakeLocalKeys(Door& d) {
  while (d.keyboard.KeyWaiting()) {
    uint8_t key = d.keyboard.ReadKey();
    if (key == 0 && d.keyboard.KeyWaiting()) {
      key = d.keyboard.ReadKey();
      RunHotKey(d, key);
      continue;
    }
    if (key != 0 && d.in.PendingKey == 0) d.in.PendingKey = key;
  }
}

}  // namespace

bool OutputWait(Door& d, bool first) {
  if (d.out.in_output_wait || d.out.output_dropped) return false;
  const int64_t now = d.clock.MonotonicMs();
  if (first) d.out.output_wait_since = now;
  d.out.in_output_wait = true;
  struct Leave {
    Door& d;
    ~Leave() { d.out.in_output_wait = false; }
  } leave{d};
  // The carrier is looked at on every wake; the other watchdogs at the
  // text's first wait, once a second after, at the stall limit and when the
  // sysop typed: a wake for room alone costs no more than a look.
  const bool stalled = now - d.out.output_wait_since >= kOutputStallMs;
  const bool due = first || stalled || now >= d.out.output_check_due || d.keyboard.KeyWaiting();
  try {
    CheckCarrier(d);
    if (!due) {
      // nothing else is due yet
    } else if (stalled) {
      EndProgram(EndKind::kHangUp, "the caller's line took no output for 60 seconds");
    } else {
      d.out.output_check_due = now + 1000;
      UpdateStatusLine(d);  // the time limit
      CheckInactivity(d, d.status.key_wait_base);
      TakeLocalKeys(d);
    }
  } catch (const ProgramEnd&) {
    // The line takes nothing: what waits for it is dropped, and the
    // exit's output and flush go without waiting.
    d.out.output_dropped = true;
    ComDropOutput(d.comm);
    throw;
  }
  int limit = d.call.StatusLine ? MsToNextSecond(d) : MsToNextCallMinute(d);
  const int64_t stall_left = d.out.output_wait_since + kOutputStallMs - now;
  if (stall_left < limit) limit = static_cast<int>(stall_left < 0 ? 0 : stall_left);
  GiveTimeSlice(d, limit);
  return true;
}
