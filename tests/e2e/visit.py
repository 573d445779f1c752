"""Shared pieces of the end-to-end tests: a host and module directory laid out
with the real tools, tmux terminals, the caller's screen rendered from the raw
bytes the caller received, and one whole visit played by sending keys.

The programs come from the environment (set by CTest):
  QV_QUORVIN   the module program
  QV_HOSTFIX   quorvin-hostfix
  QV_STANDIN   the stand-in host
"""

import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

import pyte

QUORVIN = os.environ.get("QV_QUORVIN", "")
HOSTFIX = os.environ.get("QV_HOSTFIX", "")
STANDIN = os.environ.get("QV_STANDIN", "")

TIMEOUT = 40  # seconds for any one thing to show; machines are shared
# The module's end after a hang-up may include its wait (at most a minute
# without progress) for output that can no longer leave.
END_TIMEOUT = 100
RECORD = 236

# PC colour numbers of the eight ANSI colours (SGR 30 + i), and of pyte's names.
PC_OF_ANSI = [0, 4, 2, 6, 1, 5, 3, 7]
PC_OF_NAME = {"black": 0, "red": 4, "green": 2, "brown": 6, "blue": 1,
              "magenta": 5, "cyan": 3, "white": 7}
PC_OF_HEX = {h: (PC_OF_ANSI[i % 8] + (8 if i >= 8 else 0))
             for i, h in enumerate(pyte.graphics.FG_BG_256[:16])}

PLAYER_NAME = "Brandt"


def wait_until(what, condition, describe=lambda: "", timeout=TIMEOUT):
    """Polls condition until it gives a true value, which is returned."""
    end = time.time() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.time() > end:
            raise AssertionError("timed out waiting for %s\n%s" % (what, describe()))
        time.sleep(0.05)


# ---------------------------------------------------------------- screens

class Screen:
    """An 80x25 rendering: text and PC colours by 1-based column and row."""

    def __init__(self, pyte_screen):
        self.s = pyte_screen

    def row(self, r):
        return self.s.display[r - 1]

    def text(self):
        return "\n".join("%2d|%s" % (i + 1, line) for i, line in enumerate(self.s.display))

    def has(self, text):
        return any(text in line for line in self.s.display)

    def find(self, text):
        """(column, row) of the first place the text stands, or None."""
        for i, line in enumerate(self.s.display):
            c = line.find(text)
            if c >= 0:
                return c + 1, i + 1
        return None

    def char(self, col, row):
        return self.s.buffer[row - 1][col - 1].data

    def fg(self, col, row):
        c = self.s.buffer[row - 1][col - 1]
        if c.fg.startswith("bright") and c.fg[6:] in PC_OF_NAME:
            return PC_OF_NAME[c.fg[6:]] + 8
        if c.fg in PC_OF_NAME:
            base = PC_OF_NAME[c.fg]
            return base + 8 if c.bold and base < 8 else base
        if c.fg in PC_OF_HEX:
            value = PC_OF_HEX[c.fg]
            return value + 8 if c.bold and value < 8 else value
        return 7 + (8 if c.bold else 0)  # the terminal's default

    def bg(self, col, row):
        c = self.s.buffer[row - 1][col - 1]
        if c.bg.startswith("bright") and c.bg[6:] in PC_OF_NAME:
            return PC_OF_NAME[c.bg[6:]]
        if c.bg in PC_OF_NAME:
            return PC_OF_NAME[c.bg]
        if c.bg in PC_OF_HEX:
            return PC_OF_HEX[c.bg] % 8
        return 0

    def colours_of(self, col, row, length):
        return [self.fg(c, row) for c in range(col, col + length)]


def render_capture(data):
    """A tmux capture-pane -p -e -N output as a Screen."""
    screen = PcScreen()
    stream = pyte.Stream(screen)
    lines = data.rstrip("\n").split("\n")[:25]
    stream.feed("\r\n".join(lines))
    return Screen(screen)


ANSI_NAMES = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]


class PcScreen(pyte.Screen):
    """A pyte screen that keeps bright colours (SGR 90-97, 100-107) apart
    from bold, and, for a BBS caller's ANSI terminal, puts the cursor home
    when the whole screen is cleared, as the PC's ANSI driver does."""

    def __init__(self, home_on_clear=False):
        super().__init__(80, 25)
        self.home_on_clear = home_on_clear

    def erase_in_display(self, how=0, *args, **kwargs):
        super().erase_in_display(how, *args, **kwargs)
        if how == 2 and self.home_on_clear:
            self.cursor_position()

    def select_graphic_rendition(self, *attrs, **kwargs):
        rest = []
        for a in attrs:
            if 90 <= a <= 97:
                self.cursor.attrs = self.cursor.attrs._replace(fg="bright" + ANSI_NAMES[a - 90])
            elif 100 <= a <= 107:
                self.cursor.attrs = self.cursor.attrs._replace(bg="bright" + ANSI_NAMES[a - 100])
            else:
                rest.append(a)
        if rest or not attrs:
            super().select_graphic_rendition(*rest, **kwargs)


class RawView:
    """What a PC ANSI terminal shows for the bytes in a log file, code page
    437 glyphs and all; fed incrementally as the log grows."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.data = b""
        self.screen = PcScreen(home_on_clear=True)
        self.stream = pyte.Stream(self.screen)

    def update(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                new = f.read()
        except OSError:
            return Screen(self.screen)
        if new:
            self.offset += len(new)
            self.data += new
            # 0x18 is the dart's arrow glyph; no escape sequence holds it.
            self.stream.feed(new.decode("cp437").replace("\x18", "\u2191"))
        return Screen(self.screen)


# ---------------------------------------------------------------- tmux

class Tmux:
    """A private tmux server; each session is an 80x25 terminal whose pane
    stays after its program ends, so its last screen and exit status can be
    read."""

    count = 0

    def __init__(self, workdir):
        Tmux.count += 1
        self.name = "qv-e2e-%d-%d" % (os.getpid(), Tmux.count)
        conf = os.path.join(workdir, "tmux-%d.conf" % Tmux.count)
        with open(conf, "w") as f:
            f.write("set -g default-terminal tmux-256color\n"
                    "set -g status off\n"
                    "set -g remain-on-exit on\n"
                    "set -g history-limit 0\n")
        self.base = ["tmux", "-L", self.name, "-f", conf]
        self.env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.env.pop("TMUX", None)
        self.workdir = workdir

    def start(self, session, command):
        subprocess.run(self.base + ["new-session", "-d", "-s", session, "-x", "80", "-y", "25",
                                    command], check=True, env=self.env, cwd=self.workdir)

    def run(self, *args, check=True):
        return subprocess.run(self.base + list(args), check=check, capture_output=True,
                              text=True, env=self.env).stdout

    def screen(self, session):
        return render_capture(self.run("capture-pane", "-p", "-e", "-N", "-t", session))

    def send(self, session, *keys):
        """Keys as tmux names them (Enter, Escape) or literal text."""
        for k in keys:
            if k in ("Enter", "Escape", "BSpace"):
                self.run("send-keys", "-t", session, k)
            else:
                self.run("send-keys", "-t", session, "-l", k)

    def pane(self, session, fmt):
        return self.run("display-message", "-p", "-t", session, fmt, check=False).strip()

    def pane_pid(self, session):
        return int(self.pane(session, "#{pane_pid}") or "0")

    def kill_session(self, session):
        self.run("kill-session", "-t", session, check=False)

    def close(self):
        subprocess.run(self.base + ["kill-server"], capture_output=True, env=self.env)
        # The server leaves its socket file behind.
        socket_dir = os.path.join(os.environ.get("TMUX_TMPDIR", "/tmp"), "tmux-%d" % os.getuid())
        try:
            os.unlink(os.path.join(socket_dir, self.name))
        except OSError:
            pass


def reported_exit_code(setup, timeout, describe):
    """The module's exit code as the stand-in host reports it once the
    module has ended. (A tmux pane's own exit status can lag behind or stay
    empty, so it is not used.)"""
    def code():
        m = re.search(r"module ended (with exit code|by signal) (\d+)", setup.report_text())
        return m and (int(m.group(2)) if m.group(1).startswith("with") else -int(m.group(2)))
    wait_until("the module's end", lambda: code() is not None, describe, timeout)
    return code()


def end_state(tmux, session, setup):
    """What a test that waited in vain for the end shows."""
    procs = processes_in(setup.host)
    try:
        screen = tmux.screen(session).text()
    except subprocess.CalledProcessError:
        screen = "(the terminal is gone)"
    return "pane dead=%r; processes in the host directory: %s\nreport:\n%s\nscreen:\n%s" % (
        tmux.pane(session, "#{pane_dead}"), ["%d %s" % (p, stat_of(p)) for p in procs],
        setup.report_text(), screen)


def stat_of(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().split(")")[-1].split()[0]
        with open("/proc/%d/wchan" % pid) as f:
            return state + " " + f.read()
    except OSError:
        return "?"


# ---------------------------------------------------------------- host files

def hostfix(*args):
    subprocess.run([HOSTFIX] + list(args), check=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def processes_in(directory):
    """Pids of the processes whose current directory is this one."""
    found = []
    real = os.path.realpath(directory)
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/cwd" % pid) == real:
                found.append(int(pid))
        except OSError:
            pass
    return found


def stop(proc):
    """Ends a helper process: asked first, then for good."""
    if proc.poll() is None:
        proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Setup:
    """A host directory with one player at record 0 (level 1, 100 gold) and a
    module directory holding the program (as QUORVIN.EXE, a link to the
    build), a QUORVIN.RAT that makes the gold gift certain and no
    TOPDART.DAT. The add-on list names the module."""

    def __init__(self, level=1, gold=100):
        self.tmp = tempfile.mkdtemp(prefix="qv-e2e-")
        self.host = os.path.join(self.tmp, "host")
        self.moddir = os.path.join(self.tmp, "module")
        os.mkdir(self.moddir)
        self.program = os.path.join(self.moddir, "QUORVIN.EXE")
        os.symlink(QUORVIN, self.program)
        with open(os.path.join(self.moddir, "QUORVIN.RAT"), "wb") as f:
            f.write(b"; every gift with odds is certain\r\nGOLDCHANCE=1\r\n")
        self.level, self.gold = level, gold
        hostfix("make", self.host, "--node", "1", "--index", "0", "--records", "3",
                "--player", "0:%s:%d:%d" % (PLAYER_NAME, level, gold))
        with open(os.path.join(self.host, "3RDPARTY.DAT"), "wb") as f:
            f.write(("%s *\r\n`0Q`2uorvin\r\n" % self.program).encode())
        self.report = os.path.join(self.tmp, "report.txt")
        self.players_before = self.read("PLAYER.DAT")

    def add_node_line(self, line):
        with open(self.path("NODE1.DAT"), "ab") as f:
            f.write(line.encode() + b"\r\n")

    def path(self, name):
        return os.path.join(self.host, name)

    def read(self, name, directory=None):
        try:
            with open(os.path.join(directory or self.host, name), "rb") as f:
                return f.read()
        except OSError:
            return None

    def standin_command(self, comport=0, extra=()):
        return [STANDIN, self.host, "--node", "1", "--player", "0", "--comport", str(comport),
                "--first", "Sample", "--last", "Caller", "--report", self.report] + list(extra)

    def record(self):
        data = self.read("PLAYER.DAT")
        return data[0:RECORD]

    def gold_now(self):
        return struct.unpack_from("<i", self.record(), 109)[0]

    def changed_fields(self):
        """quorvin-hostfix diff of PLAYER.DAT before and after, as lines."""
        before = os.path.join(self.tmp, "PLAYER.before")
        with open(before, "wb") as f:
            f.write(self.players_before)
        done = subprocess.run([HOSTFIX, "diff", before, self.path("PLAYER.DAT")],
                              capture_output=True, text=True)
        return [l for l in done.stdout.splitlines() if l.strip()]

    def report_text(self):
        data = self.read("report.txt", self.tmp)
        return data.decode() if data else ""

    def cleanup(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


# ---------------------------------------------------------------- the visit

# Columns of the darts board's nine bands and their points.
BANDS = [(19, 26, 10), (27, 32, 25), (33, 36, 50), (37, 38, 75), (39, 39, 100),
         (40, 41, 75), (42, 45, 50), (46, 51, 25), (52, 60, 10)]
BOARD_COLOURS = [10] * 8 + [2] * 6 + [10] * 4 + [2] * 2 + [10] + [2] * 2 + [10] * 4 + [2] * 6 + [10] * 8
MULTIPLIERS = {"Single": 1, "Double": 2, "Triple": 3, "Negative": -1}


def band_points(col):
    for first, last, points in BANDS:
        if first <= col <= last:
            return points
    return 0


class Visit:
    """One caller's visit driven through a line: `line` gives send(*keys),
    caller() -> Screen, sysop() -> Screen or None, and the test case for
    its assertions."""

    def __init__(self, test, line, setup):
        self.t, self.line, self.setup = test, line, setup

    def wait(self, what, condition, screen=None):
        """Waits until condition holds for the screen; returns that screen."""
        screen = screen or self.line.caller

        def check():
            s = screen()
            return s if condition(s) else None
        return wait_until(what, check, lambda: screen().text())

    def wait_text(self, *texts):
        return self.wait(" and ".join(map(repr, texts)), lambda s: all(s.has(t) for t in texts))

    def more(self, after):
        """Waits for the pause that follows the text `after`, then answers it."""
        self.wait_text(after, "<MORE>")
        self.line.send("Enter")

    def enter_bar(self):
        s = self.wait_text("Shall you go before the Quorvin [Y]: ")
        terminal = getattr(self.line, "terminal", None)
        if terminal:
            # The caller's real terminal program shows it too.
            self.wait("the question on the caller's terminal",
                      lambda s: s.has("Shall you go before the Quorvin [Y]:"), terminal)
        col, row = s.find("Quorvin [Y]")
        self.t.assertEqual(s.colours_of(col, row, 7), [10] * 7, "Quorvin in light green")
        self.line.send("Y")
        self.more("Suddenly it all makes sense.")
        return self.check_bar_menu()

    def check_bar_menu(self):
        s = self.wait_text("Hurry, he is staring [B]: ")
        expected = [
            "  The bar is empty except for Lefty behind the bar, and",
            "  the Quorvin seated in one of the many tables who motions",
            "  for you to sit down.  You do.",
            "",
            "  (P)lay Darts              (T)alk about Darts",
            "  (B)eg for a gift          (Q)uit",
        ]
        top = s.find("The bar is empty")[1]
        for i, text in enumerate(expected):
            self.t.assertEqual(s.row(top + i).rstrip(), text, s.text())
        # Colours: green text, the highlighted letters and names light green.
        menu = top + 4
        self.t.assertEqual(s.colours_of(3, menu, 4), [2, 10, 2, 2], "(P)l")
        col = s.find("(T)alk")[0]
        self.t.assertEqual(s.colours_of(col, menu, 3), [2, 10, 2], "(T)")
        self.t.assertEqual(s.colours_of(3, menu + 1, 3), [2, 10, 2], "(B)")
        col = s.find("(Q)uit")[0]
        self.t.assertEqual(s.colours_of(col, menu + 1, 3), [2, 10, 2], "(Q)")
        col = s.find("Lefty")[0]
        self.t.assertEqual(s.colours_of(col, top, 5), [10] * 5, "Lefty")
        self.t.assertEqual(s.fg(3, top), 2, "The")
        self.t.assertEqual(s.bg(3, top), 0, "black background")
        prompt = s.find("Hurry, he is staring [B]: ")
        self.t.assertEqual(s.fg(prompt[0] + 22, prompt[1]), 10, "[B]")
        return s

    def check_status_line(self):
        """The sysop's row 25: names in yellow, 'Quorvin - Node 1' centred in
        light green, the time left in white, all on blue."""
        s = self.wait("the status line",
                      lambda s: s.row(25).startswith("SAMPLE CALLER")
                      and re.match(r"^\d+:\d+ *$", s.row(25)[69:]) is not None,
                      self.line.sysop)
        row = s.row(25)
        self.t.assertEqual(row[31:47], "Quorvin - Node 1", row)
        self.t.assertRegex(row[69:], r"^\d+:\d+ *$")
        self.t.assertEqual(s.colours_of(1, 25, 13), [14] * 13)
        self.t.assertEqual(s.colours_of(32, 25, 16), [10] * 16)
        self.t.assertEqual(s.fg(70, 25), 15)
        self.t.assertEqual({s.bg(c, 25) for c in range(1, 81)}, {1}, "blue status line")
        minutes = int(row[69:].split(":")[0])
        self.t.assertIn(minutes, (58, 59), "60 minutes left at the start")

    def beg_for_gold(self):
        self.enter_bar()
        if self.line.sysop:
            self.check_status_line()
        self.line.send("B")
        self.more("Ok.  I'll listen,")
        self.wait_text("What will you ask for: ")
        self.line.send("G")
        # 4,000,000 at level 12, halved for each level below.
        amount = 4000000 >> (12 - self.setup.level)
        self.more("He gives you %s gold." % "{:,}".format(amount))
        return amount

    def check_board(self, s):
        """The board on row 12, columns 19 to 59, in its nine bands."""
        row = s.row(12)
        self.t.assertEqual(row[18:59], "\u2593" * 41, s.text())
        self.t.assertEqual(row[:18].strip() + row[59:].strip(), "", "nothing else on row 12")
        self.t.assertEqual(s.colours_of(19, 12, 41), BOARD_COLOURS)
        self.t.assertEqual(s.row(11)[21:23] + s.row(11)[28:30] + s.row(11)[33:35], "102550")
        self.t.assertEqual(s.row(9)[38], "1")
        self.t.assertEqual(s.row(5)[17:29], "Multiplier: ")

    def play_darts(self):
        """A whole darts game; returns (total, gold won)."""
        self.line.send("P")
        self.more('"WAIT!!" screams the softspoken Lefty')
        self.wait_text("can you see them now?", "Well, can you (Y/N) [Y]: ")
        self.line.send("Y")
        self.more("to quit early.")
        total = 0
        for throw in range(1, 4):
            # The board is drawn row 12 first, then rows 11, 9 and 5: the
            # wait is for the last of them.
            s = self.wait("the board of throw %d" % throw,
                          lambda s: s.row(12)[18:59] == "\u2593" * 41 and "!!" not in s.row(14)
                          and s.row(5)[17:29] == "Multiplier: ")
            self.check_board(s)
            if throw == 1 and self.line.sysop and self.line.sysop != self.line.caller:
                # The sysop's screen shows the board as the caller's does.
                self.check_board(self.wait("the board on the sysop's screen",
                                           lambda s: "Multiplier: " in s.row(5), self.line.sysop))
            self.line.send("Enter")
            s = self.wait("the score of throw %d" % throw,
                          lambda s: re.search(r"-?\d+!!", s.row(14)) and "\u2191" in s.row(13)
                          and (throw == 3 or s.has("<MORE>")))
            # The dart stands in row 13; its column's band times the
            # multiplier shown is the score printed two columns left of it.
            col = s.row(13).index("\u2191") + 1
            score_match = re.search(r"(-?\d+)!!", s.row(14))
            self.t.assertEqual(score_match.start() + 1, col - 2, s.text())
            name = s.row(5)[29:40].strip()
            self.t.assertIn(name, MULTIPLIERS, s.text())
            score = int(score_match.group(1))
            self.t.assertEqual(score, band_points(col) * MULTIPLIERS[name], s.text())
            total += score
            if throw < 3:
                direction = "down" if total < 0 or score < 0 else "up"
                self.t.assertIn('"You\'re %s to %d now," says Quorvin.' % (direction, total),
                                s.row(18), s.text())
                self.line.send("Enter")
        if total > 0:
            s = self.wait_text('"%d!  That is absolutely outstanding,"' % total, "<MORE>")
            level = self.setup.level
            prize = sum(j * total for j in range(1, level + 1)) * level
            if total > 50:  # beats Lefty's starting record
                prize *= 2
                self.t.assertTrue(s.has("It's even better than the 50 by Lefty!"), s.text())
            self.t.assertTrue(s.has("Here is %s gold!" % "{:,}".format(prize)), s.text())
        else:
            self.wait_text('"%d!  That is absolutely horrible,"' % total, "<MORE>")
            prize = 0
        self.line.send("Enter")
        s = self.check_bar_menu()
        return total, prize

    def check_written_back(self, gold_added, fields):
        """The record has the gold added, byte 170 cleared, and no other
        field changed; `fields` names the fields expected to change."""
        record = self.setup.record()
        self.t.assertEqual(record[170], 0, "status byte cleared")
        self.t.assertEqual(self.setup.gold_now(), self.setup.gold + gold_added)
        changed = self.setup.changed_fields()
        names = sorted(l.split(":")[1].split()[0] for l in changed)
        self.t.assertEqual(names, sorted(fields), changed)


# ---------------------------------------------------------------- the cases

class VisitCases:
    """The visits every kind of line must carry. A subclass of this and
    unittest.TestCase provides open_line(setup) -> line, where a line has
    send(*keys), caller() and sysop() (Screen or None), hang_up(),
    wait_end() -> exit code, and close()."""

    def setUp(self):
        self.setup = Setup(**self.setup_args())
        self.line = None

    def tearDown(self):
        try:
            if self.line:
                self.line.close()
        finally:
            # A module still running in this test's own host directory is
            # this test's: end it before the directory goes.
            for pid in processes_in(self.setup.host):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            self.setup.cleanup()

    def setup_args(self):
        return {}

    def start(self):
        self.line = self.open_line(self.setup)
        return Visit(self, self.line, self.setup)

    def finish(self):
        """Waits for the module's end: exit code 0, reported by the stand-in
        host, and no process left in the host directory."""
        rc = self.line.wait_end(END_TIMEOUT)
        self.assertEqual(rc, 0, self.setup.report_text())
        wait_until("the stand-in host's report",
                   lambda: "module ended with exit code 0" in self.setup.report_text(),
                   self.setup.report_text)
        wait_until("no process left in the host directory",
                   lambda: not processes_in(self.setup.host), lambda: str(processes_in(self.setup.host)))

    def test_beg_for_gold(self):
        visit = self.start()
        visit.wait_text("Shall you go before the Quorvin [Y]: ")
        info_before = self.setup.read("INFO.1")  # as the stand-in host wrote it
        amount = visit.beg_for_gold()
        self.finish()
        visit.check_written_back(amount, ["gold", "status"])
        news = self.setup.read("LOGNOW.TXT").decode("cp437").split("\r\n")
        self.assertIn("  `2The `0Quorvin `2gives `0%s `2some gold!" % PLAYER_NAME, news)
        flags = self.setup.read("QUORVIN.DAT")
        self.assertEqual(len(flags), 1322)
        self.assertEqual(flags[0], 0, "the visit is used up")
        info = self.setup.read("INFO.1").split(b"\r\n")
        self.assertEqual(len(info), 15, info)  # 14 lines, each ended
        self.assertEqual(info[3], b"FAIRY NO")
        self.assertIn(int(info[4]), (59, 60), "minutes left written back")
        self.assertEqual(info[:3] + info[5:], info_before.split(b"\r\n")[:3] + info_before.split(b"\r\n")[5:])

    def test_darts_game(self):
        visit = self.start()
        visit.enter_bar()
        total, prize = visit.play_darts()
        self.line.send("Q")
        self.finish()
        visit.check_written_back(prize, ["gold", "status"] if prize else ["status"])
        top = self.setup.read("TOPDART.DAT", self.setup.moddir)
        if total > 50:
            self.assertEqual(top, b"%s\r\n%d\r\n" % (PLAYER_NAME.encode(), total))
        else:
            self.assertEqual(top, b"Lefty\r\n50\r\n")
        self.assertEqual(self.setup.read("QUORVIN.DAT")[0], 0, "a completed game uses the visit")

    def test_hang_up_at_a_prompt(self):
        visit = self.start()
        visit.wait_text("Shall you go before the Quorvin [Y]: ")
        info_before = self.setup.read("INFO.1")
        self.line.hang_up()
        # The record is written back first, then the line is let go.
        wait_until("the record written back", lambda: self.setup.record()[170] == 0,
                   self.setup.report_text)
        self.finish()
        visit.check_written_back(0, ["status"])
        self.assertEqual(self.setup.read("INFO.1"), info_before, "an early end leaves INFO.1")
