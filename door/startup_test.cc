/*
 * Runs OpenPort, DoorClose and DoorStartup on a FakeCall and checks what they leave in the door,
 * on the fake line and on the fake screen. The start-up tests share StartupCall: a test edits
 * `layout` and the door, then Start writes the host directory, enters it and runs DoorStartup
 * there. Edits to `layout` must come before Start, which turns them into files. Start gives true
 * when the run ended early, so a start that must go through is asserted false.
 */
#include "door/startup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "comm/port_ops.h"
#include "comm/uart.h"
#include "door/fake_call.h"
#include "tools/hostfix/host_fixture.h"

namespace {

constexpr auto npos = std::string::npos;

// ---- Port, start-up and close ----

TEST(OpenPort, UsesTheLockedRateWhenThereIsOne) {
  // A locked rate of 0 means none: the first case puts 19200 over the caller's 2400, the second
  // falls back to 2400.
  struct Case {
    int32_t locked, rate, used;
  } cases[] = {{19200, 2400, 19200}, {0, 2400, 2400}};
  for (const Case& c : cases) {
    FakeCall f;
    f.door.call.ComPort = 2;
    f.door.call.LockedBaud = c.locked;
    f.door.call.BaudRate = c.rate;
    OpenPort(f.door);
    EXPECT_TRUE(f.door.status.PortOpen);
    EXPECT_EQ(f.door.comm.current_port, 2);
    ASSERT_EQ(f.line.rate_codes.size(), 1u);
    EXPECT_EQ(f.line.rate_codes.front(), FossilRateCode(c.used));
  }
}

TEST(DoorClose, DrainsOnlyAnOpenPortAndCloses) {
  // ComClose runs in both cases, so the line is deinitialized once even when nothing was drained.
  for (bool open : {true, false}) {
    FakeCall f;
    f.door.status.PortOpen = open;
    DoorClose(f.door);
    EXPECT_EQ(f.line.flushed, open ? 1 : 0);
    EXPECT_EQ(f.line.deinitialized, 1);
    EXPECT_FALSE(f.door.status.PortOpen);
  }
}

// A host directory for node 12 with the given extra NODE12.DAT lines and
// INFO.12 settings; the test runs in it.
struct StartupCall : FakeCall {
  // Declared before `cwd` and so destroyed after it: the directory outlasts the stay in it.
  hostfix::TempDir dir;
  std::optional<hostfix::ScopedCwd> cwd;
  hostfix::HostLayout layout;
  StartupCall() {
    layout.node = 12;
    layout.node_lines = hostfix::DefaultNodeLines();
    // 36 characters, so the cut at 30 shows: the 26 letters and "0123" remain.
    layout.first_name = "abcdefghijklmnopqrstuvwxyz0123456789";
    layout.last_name = "smith";
    door.args = {"12"};
  }
  bool Start() {
    EXPECT_EQ(hostfix::WriteHostDir(dir.path(), layout), "");
    cwd.emplace(dir.path());
    return Ends([&] { DoorStartup(door); });
  }
  bool ScreenShows(const std::string& text) const {
    for (int r = 1; r <= 25; ++r)
      if (screen.RowText(r).find(text) != npos) return true;
    return false;
  }
};

TEST(DoorStartup, FossilCallOpensThePortAndSettlesTheCall) {
  StartupCall f;
  f.layout.node_lines.push_back("FOSSIL");
  f.layout.node_lines.push_back("PORT2 2E0 5");
  f.layout.com_port = 1;
  f.layout.baud = 38400;
  // The door begins with values that start-up has to replace, so the checks below cannot pass on
  // leftovers.
  f.door.in.HotKeyTable = {};
  f.door.in.PendingKey = 'x';
  f.door.call.PortAddress[1] = 0x111;  // replaced by the built-in table
  f.door.out.CurrentBackground = 0;
  f.screen.Write("old text");
  f.clock.Set(13, 14, 15, 67);
  ASSERT_FALSE(f.Start());
  const CallRecord& c = f.door.call;
  EXPECT_EQ(c.NodeNumber, 12);
  EXPECT_EQ(c.FirstName, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
  EXPECT_EQ(c.LastName, "SMITH");
  EXPECT_EQ(c.PortAddress[1], 0x3F8);
  EXPECT_EQ(c.PortAddress[2], 0x2E0);
  EXPECT_EQ(c.PortIrq[2], 5);
  const TimeOfDay& t = f.door.status.CallStart;
  EXPECT_EQ((std::vector<int>{t.hours, t.minutes, t.seconds, t.hundredths}),
            (std::vector<int>{13, 14, 15, 0}));
  EXPECT_TRUE(f.door.in.HotKeyTable['C' - 'A'].handler);
  EXPECT_EQ(f.door.in.PendingKey, 0);
  EXPECT_TRUE(f.door.status.status_redraw);
  EXPECT_TRUE(f.door.status.PortOpen);
  EXPECT_TRUE(f.door.comm.use_fossil);
  EXPECT_EQ(f.line.initialized, 1);
  ASSERT_EQ(f.line.rate_codes.size(), 1u);
  EXPECT_EQ(f.line.rate_codes.front(), FossilRateCode(38400));
  EXPECT_EQ(f.door.out.CurrentColour, 7);
  EXPECT_EQ(f.door.out.CurrentBackground, 1);
  EXPECT_EQ(f.door.out.last_local_background, 1);
  EXPECT_EQ(f.door.status.normal_colour, 7);
  EXPECT_FALSE(f.ScreenShows("old text"));
  EXPECT_FALSE(f.ScreenShows("Fossil"));
  EXPECT_EQ(f.screen.window_bottom(), 24);
  EXPECT_TRUE(f.line.sent.empty());
}

TEST(DoorStartup, StatusColourIsPutIntoEffectOnlyInGraphicsMode3) {
  // Colour 14 is bright (14 / 8 = 1) and 14 % 8 = 6 gives SGR 33; coming from the plain 7 that
  // makes "1;33". The default 7 is already the current colour, as 1 is the background, so
  // SetColour and SetBackground return early. In mode 2 start-up does not call them.
  struct Case {
    int graphics;
    const char* statfore;  // nullptr: the default 7
    std::string sent;
  } cases[] = {{3, "STATFORE 14", "\x1b[1;33m"}, {3, nullptr, ""}, {2, "STATFORE 14", ""}};
  for (const Case& c : cases) {
    StartupCall f;
    f.layout.node_lines.push_back("FOSSIL");
    if (c.statfore) f.layout.node_lines.push_back(c.statfore);
    f.layout.com_port = 1;
    f.layout.graphics = c.graphics;
    ASSERT_FALSE(f.Start());
    EXPECT_EQ(f.line.sent, c.sent) << c.graphics;
  }
}

TEST(DoorStartup, SilentFossilGetsTheTwoLinesAndTheCallGoesOn) {
  StartupCall f;
  f.layout.node_lines.push_back("FOSSIL");
  f.layout.com_port = 1;
  f.line.answers = false;
  const int64_t before = f.waited();
  ASSERT_FALSE(f.Start());
  EXPECT_TRUE(f.ScreenShows("Fossil was not initialized properly! You should change to INTERNAL"));
  EXPECT_TRUE(f.ScreenShows("communications routines, pal."));
  // The pause is 200 hundredths, 2000 ms; the two lines are written to the local screen alone, so
  // nothing is sent.
  EXPECT_GE(f.waited() - before, 2000);
  EXPECT_TRUE(f.line.sent.empty());
}

TEST(DoorStartup, LocalCallOpensNoPort) {
  StartupCall f;
  f.layout.node_lines.push_back("FOSSIL");
  f.layout.com_port = 0;
  ASSERT_FALSE(f.Start());
  EXPECT_TRUE(f.door.call.LocalMode);
  EXPECT_EQ(f.line.initialized, 0);
  EXPECT_FALSE(f.door.status.PortOpen);
  EXPECT_FALSE(f.ScreenShows("Fossil"));
}

TEST(DoorStartup, PortTableWithItsDevicesGoesToTheInternalDriverUnlessNoReset) {
  for (bool no_reset : {false, true}) {
    StartupCall f;
    Uart uart;
    f.door.comm.uart = &uart;
    f.layout.node_lines.push_back("PORT1 /dev/ttyQV0");
    f.layout.node_lines.push_back("PORT2 2E0 5");
    if (no_reset) f.layout.node_lines.push_back("NORESET");
    // A local call is enough: the table is handed over before start-up looks at LocalMode.
    f.layout.com_port = 0;
    ASSERT_FALSE(f.Start());
    EXPECT_EQ(uart.ports[1].device, no_reset ? "" : "/dev/ttyQV0");
    EXPECT_EQ(uart.ports[2].base_address, no_reset ? 0 : 0x2E0);
    EXPECT_EQ(uart.ports[2].irq, no_reset ? 0 : 5);
    // No configuration line here names port 3, so 0x3E8 comes from the built-in table.
    EXPECT_EQ(uart.ports[3].base_address, no_reset ? 0 : 0x3E8);
  }
}

TEST(DoorStartup, MissingHandOffFileEndsBeforeAnyPortIsOpened) {
  StartupCall f;
  f.layout.node_lines.push_back("FOSSIL");
  f.layout.com_port = 1;
  // The call record is loaded before the driver is chosen, so an end raised there leaves the line
  // uninitialized.
  f.layout.write_info = false;
  EXPECT_TRUE(f.Start());
  EXPECT_EQ(f.exit_runs, 1);
  EXPECT_EQ(f.line.initialized, 0);
  EXPECT_TRUE(f.line.sent.empty());
}

}  // namespace
