#include "door/status.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "comm/port_ops.h"
#include "door/door.h"
#include "door/local_screen.h"
#include "door/output.h"
#include "platform/program_end.h"
#include "platform/signals.h"

namespace {

constexpr int kStatusRow = 25;

// Writes text on the status row from the cursor on. The last column is
// written in place, never passed: with the window on the whole screen a
// character written there would scroll the status line away.
void PutStatusText(ScreenMemory& s, std::string_view text) {
  for (char c : text) {
    if (s.WhereX() >= kScreenCols) {
      s.At(kScreenCols, kStatusRow) = Cell{static_cast<uint8_t>(c), s.attribute()};
      s.GotoXY(kScreenCols, kStatusRow);  // marks the screen changed
      return;
    }
    s.Put(static_cast<uint8_t>(c));
  }
}

int32_t SecondsOfDay(int hours, int minutes, int seconds) {
  return static_cast<int32_t>(hours) * 3600 + minutes * 60 + seconds;
}

[[noreturn]] void EndForCarrier(Door& d, EndKind kind, std::string reason = {}) {
  d.screen.NewLine();
  d.screen.Write("Carrier Dropped, returning to BBS.");
  d.screen.NewLine();
  EndProgram(kind, std::move(reason));
}

}  // namespace

Elapsed ElapsedSinceStart(Door& d) {
  TimeOfDay now = d.clock.Now();
  const TimeOfDay& start = d.status.CallStart;
  int hours = now.hours;
  if (hours < start.hours) hours += 24;  // the call has passed midnight
  int32_t e = SecondsOfDay(hours, now.minutes, now.seconds) -
              SecondsOfDay(start.hours, start.minutes, start.seconds);
  Elapsed out{};
  out.hours = e >= 3600 ? e / 3600 : 0;
  int32_t r = e - (e / 3600) * 3600;
  out.minutes = r >= 60 ? r / 60 : 0;
  out.seconds = r - (r / 60) * 60;
  return out;
}

int16_t MinutesLeft(Door& d) {
  Elapsed e = ElapsedSinceStart(d);
  return static_cast<int16_t>(d.call.TimeLeft - (e.hours * 60 + e.minutes));
}

void UpdateStatusLine(Door& d) {
  ScreenMemory& s = d.screen;
  const int col = s.WhereX();
  const int row = s.cursor_row();
  const int top = s.window_top();
  const int bottom = s.window_bottom();
  CursorOff(d);
  s.SetWindow(1, kScreenRows);
  const uint8_t colour = d.out.last_local_colour;
  const uint8_t background = d.out.last_local_background;
  ApplyLocalColour(d, d.call.StatusColour);
  ApplyLocalBackground(d, 1);

  if (d.status.status_redraw) {
    s.GotoXY(1, kStatusRow);
    s.ClearToEol();
    ApplyLocalColour(d, 14);
    PutStatusText(s, d.call.FirstName + " " + d.call.LastName);
    ApplyLocalColour(d, 10);
    const std::string t = d.status.DoorName + " - Node " + std::to_string(d.call.NodeNumber);
    s.GotoXY(std::max(1, 40 - static_cast<int>(t.size()) / 2), kStatusRow);
    PutStatusText(s, t);
    d.status.status_redraw = false;
  }

  Elapsed e = ElapsedSinceStart(d);
  d.status.ShownMinutes = static_cast<int16_t>(d.call.TimeLeft - 1 - (e.hours * 60 + e.minutes));
  s.GotoXY(70, kStatusRow);
  ApplyLocalColour(d, 15);
  PutStatusText(
      s, std::to_string(d.status.ShownMinutes) + ":" + std::to_string(60 - e.seconds) + "   ");

  if (MinutesLeft(d) < 1) {
    // The window and colours of the status line are still in effect, so the
    // lines appear at the bottom of the full screen.
    CursorOn(d);
    DoorWriteLine(d, "(*** GOD STRIKES YOU UNCONSCIOUS ***)");
    DoorWriteLine(d, "");
    EndProgram(EndKind::kTimeUp);
  }

  ApplyLocalColour(d, colour);
  ApplyLocalBackground(d, background);
  s.SetWindow(top, bottom);
  s.GotoXY(col, row - top + 1);
  CursorOn(d);
}

void CheckEndSignal(Door& d) {
  if (EndSignalPending()) EndForCarrier(d, EndKind::kSignal, EndSignalName());
  // In a local call the sysop's terminal is the caller: its hang-up ends
  // the call like a lost carrier, also when no SIGHUP came with it.
  if (d.call.LocalMode && d.keyboard.HungUp()) EndForCarrier(d, EndKind::kHangUp, "the local terminal hung up");
}

void CheckCarrier(Door& d) {
  CheckEndSignal(d);
  if (!d.call.LocalMode && !ComCarrier(d.comm)) EndForCarrier(d, EndKind::kHangUp);
}

void CheckInactivity(Door& d, int16_t base) {
  if (d.status.ShownMinutes + 3 >= base) return;
  if (d.call.GraphicsMode == 5) {
    DoorWriteLine(d, "");
    DoorWriteLine(d, "!|1K|*|a050W");  // RIP: drop the mouse fields, reset the windows
  }
  DoorWriteLine(d, "");
  DoorWriteLine(d, "");
  DoorWriteLine(d, "  Ack!  Apperently you didn't find this door very exciting, because");
  DoorWriteLine(d, "  you have obviously fallen asleep.  Please come back sometime when");
  DoorWriteLine(d, "  you feel like actually playing.");
  DoorWriteLine(d, "");
  EndProgram(EndKind::kInactivity);
}
