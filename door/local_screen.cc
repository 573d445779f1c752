// Local screen and small PC services on the Linux layer: the screen memory
// stands for the colour text screen, the clock for the DOS clock, and the
// blocking poll of the clock for the multitasker's idle call.
#include "door/local_screen.h"

#include <memory>

#include "ansi/emulator.h"
#include "door/door.h"
#include "platform/program_end.h"
#include "platform/signals.h"

namespace {
constexpr int32_t kHundredthsPerDay = 8640000;
// Long waits sleep in steps of at most a minute.
constexpr int64_t kLongestSleepMs = 60000;
}  // namespace

// The screen memory is a colour text screen: EGA/VGA on a colour display.
uint8_t AdapterType(Door&) { return 3; }

uint16_t ScreenSegment(Door& d) {
  const uint8_t adapter = AdapterType(d);
  return (adapter == 0 || adapter == 2) ? 0xB000 : 0xB800;
}

void SaveScreen(Door& d, SaveSlotId slot) {
  if (!d.slots[slot]) d.slots[slot] = std::make_unique<SaveSlot>();
  SaveSlot& s = *d.slots[slot];
  s.bytes = d.screen.Bytes();
  s.column = d.screen.WhereX();
  s.row = d.screen.WhereY();
}

void RestoreScreen(Door& d, SaveSlotId slot) {
  // A slot never saved holds a blank screen of zero bytes.
  static const SaveSlot kNeverSaved{};
  const SaveSlot& s = d.slots[slot] ? *d.slots[slot] : kNeverSaved;
  d.screen.SetBytes(s.bytes);
  d.screen.GotoXY(s.column, s.row);
}

void CursorOff(Door& d) { d.screen.SetCursorVisible(false); }
void CursorOn(Door& d) { d.screen.SetCursorVisible(true); }

void DetectMultitasker(Door& d) {
  // Neither DESQview nor Windows runs here; the DOS version decides whether
  // the time-slice release is available, as it would under DOS 5 and later.
  d.multitasker.desqview = false;
  const DosVersionNumber v = DosVersion();
  d.multitasker.release_available =
      (v.major >= 5 && v.major <= 9) || (v.major >= 10 && v.major <= 29);
}

void GiveTimeSlice(Door& d, int max_ms) {
  const int due = d.keyboard.MsUntilDue();
  if (due >= 0 && (max_ms < 0 || due < max_ms)) max_ms = due;
  d.clock.WaitForInput(max_ms);
}

int MsToNextSecond(Door& d) {
  // The clock reads in hundredths; the margin makes sure the second has
  // changed when the wait ends, so one wake-up does per second.
  constexpr int kMarginMs = 2;
  return (100 - d.clock.Now().hundredths) * 10 + kMarginMs;
}

DosVersionNumber DosVersion() { return {7, 10}; }

int32_t ClockHundredths(Door& d) {
  const TimeOfDay t = d.clock.Now();
  return ((t.hours * 60 + t.minutes) * 60 + t.seconds) * 100 + t.hundredths;
}

void WaitHundredths(Door& d, int32_t n) {
  if (n <= 0) return;
  // Elapsed time is summed reading by reading; a reading below the one before
  // means midnight passed. The remaining time is slept, then checked again.
  int64_t elapsed = 0;
  int32_t previous = ClockHundredths(d);
  for (;;) {
    if (elapsed > n) return;
    const int64_t remaining_ms = (n + 1 - elapsed) * 10;
    d.clock.SleepMs(
        static_cast<int>(remaining_ms < kLongestSleepMs ? remaining_ms : kLongestSleepMs));
    const int32_t now = ClockHundredths(d);
    int32_t step = now - previous;
    if (step < 0) step += kHundredthsPerDay;
    elapsed += step;
    previous = now;
  }
}

void LocalPrint(Door& d, std::string_view text) { LocalEmulatorWrite(d.emulator, d.screen, text); }

void LocalPrintLine(Door& d, std::string_view text) {
  LocalPrint(d, text);
  d.screen.NewLine();
}

void WaitLocalKey(Door& d) {
  for (;;) {
    if (EndSignalPending()) EndProgram(EndKind::kSignal, EndSignalName());
    if (d.keyboard.KeyWaiting()) {
      const uint8_t key = d.keyboard.ReadKey();
      if (key == 0 && d.keyboard.KeyWaiting()) d.keyboard.ReadKey();  // scan code
      return;
    }
    // A terminal that hung up, or a sysop who has gone, gives no more
    // keys: the wait is over.
    if (d.keyboard.HungUp() || !d.keyboard.SysopPresent()) return;
    GiveTimeSlice(d, -1);
  }
}

void LocalMorePrompt(Door& d) {
  d.screen.SetForeground(2);
  LocalPrint(d, "<MORE>");
  WaitLocalKey(d);
  for (int i = 0; i < 6; ++i) LocalPrint(d, "\b");
  for (int i = 0; i < 6; ++i) LocalPrint(d, " ");
  for (int i = 0; i < 6; ++i) LocalPrint(d, "\b");
}
