#!/usr/bin/python3
"""Runs console_demo in tmux and reads back what it drew on the terminal.

Checks, with `tmux capture-pane -p -e`: the code page 437 box as Unicode box
glyphs, the blinking word with SGR 5, the coloured status text on row 25 and
the last cell of the screen; keys typed in the terminal arriving as PC key
codes; a terminal smaller than 80x25 showing what fits, also when it shrinks
and grows under the running program; and, at every kind of end (key, SIGTERM,
Ctrl-C, an uncaught exception), the terminal given back: the main screen back, the tty
modes as before, the shell going on. Without a terminal,
or with the drawing disabled, nothing is drawn and the terminal is untouched.

usage: terminal_tmux_test.py path/to/console_demo
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

DEMO = os.path.abspath(sys.argv[1])
FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what)


class Tmux:
    def __init__(self, name, cols, rows, command, workdir, term="tmux-256color"):
        self.base = ["tmux", "-L", name, "-f", os.path.join(workdir, "tmux.conf")]
        with open(self.base[-1], "w") as f:
            f.write(f"set -g default-terminal {term}\nset -g status off\n")
        env = dict(os.environ, LANG="C.UTF-8")
        env.pop("TMUX", None)
        subprocess.run(self.base + ["new-session", "-d", "-s", "t", "-x", str(cols), "-y", str(rows),
                                    command], check=True, env=env, cwd=workdir)

    def run(self, *args):
        return subprocess.run(self.base + list(args), check=True, capture_output=True,
                              text=True).stdout

    def capture(self, escapes=False):
        args = ["capture-pane", "-p", "-t", "t"] + (["-e"] if escapes else [])
        return self.run(*args).split("\n")

    def wait_for(self, text, seconds=10):
        end = time.time() + seconds
        while time.time() < end:
            if any(text in line for line in self.capture()):
                return True
            time.sleep(0.1)
        return False

    def close(self):
        subprocess.run(self.base + ["kill-server"], capture_output=True)


SGR = re.compile(r"\x1b\[([0-9;]*)m")


def cells(line):
    """The characters of a captured line with the ANSI colours and blink in
    force for each: a list of (char, fg, bg, bold, blink)."""
    fg = bg = None
    bold = blink = False
    out = []
    pos = 0
    while pos < len(line):
        m = SGR.match(line, pos)
        if not m:
            out.append((line[pos], fg, bg, bold, blink))
            pos += 1
            continue
        pos = m.end()
        params = [int(p) if p else 0 for p in m.group(1).split(";")]
        i = 0
        while i < len(params):
            p = params[i]
            if p == 0:
                fg = bg = None
                bold = blink = False
            elif p == 1:
                bold = True
            elif p == 22:
                bold = False
            elif p == 5:
                blink = True
            elif p == 25:
                blink = False
            elif 30 <= p <= 37:
                fg = p - 30
            elif 90 <= p <= 97:
                fg = p - 90 + 8
            elif p == 39:
                fg = None
            elif 40 <= p <= 47:
                bg = p - 40
            elif 100 <= p <= 107:
                bg = p - 100 + 8
            elif p == 49:
                bg = None
            elif p in (38, 48) and i + 2 < len(params) and params[i + 1] == 5:
                if p == 38:
                    fg = params[i + 2]
                else:
                    bg = params[i + 2]
                i += 2
            i += 1
    return out


def word_cells(line, word):
    cs = cells(line)
    text = "".join(c[0] for c in cs)
    at = text.find(word)
    return cs[at:at + len(word)] if at >= 0 else []


def bright(fg, bold, ansi_hue):
    """True when the colour is the bright form of ANSI hue 0-7, whichever way
    the terminal was told (16-colour SGR or bold)."""
    return fg == ansi_hue + 8 or (fg == ansi_hue and bold)


def run_case(name, cols, rows, end, demo_args="", resize=False, term="tmux-256color"):
    print(f"--- {name} ({cols}x{rows}, {term}, end by {end})")
    work = tempfile.mkdtemp(prefix="qvterm")
    inner = f"echo \\$\\$ > PID; exec {DEMO} --seconds 30 {demo_args}"
    # The shell ignores SIGINT, so Ctrl-C reaches only the demo (which sets
    # its own handler).
    command = (f"sh -c 'trap \"\" INT; stty -g > before; echo BEFORE-MARK; sh -c \"{inner}\"; echo $? > rc; "
               f"stty -g > after; echo PROMPT-OK; sleep 60'")
    t = Tmux(f"qvterm{os.getpid()}{name}", cols, rows, command, work, term)
    try:
        check(t.wait_for("Keys:"), f"{name}: the demo drew its screen")
        size = t.run("display", "-p", "-t", "t", "#{pane_width}x#{pane_height}").strip()
        check(size == f"{cols}x{rows}", f"{name}: pane is {cols}x{rows} (got {size})")
        plain = t.capture()
        colour = t.capture(escapes=True)

        if cols >= 80 and rows >= 25:
            check(plain[0].startswith("\u250c\u2500\u2500\u2500\u2510"), f"{name}: box top as glyphs: {plain[0]!r}")
            check(plain[1].startswith("\u2502\u263a\u03c3\u2588\u2502"), f"{name}: box side glyphs: {plain[1]!r}")
            check(plain[2].startswith("\u2514\u2500\u2500\u2500\u2518"), f"{name}: box bottom: {plain[2]!r}")
            blink = word_cells(colour[4], "BLINK")
            check(blink and all(c[4] for c in blink), f"{name}: BLINK has SGR 5: {colour[4]!r}")
            check(blink and all(bright(c[1], c[3], 3) for c in blink), f"{name}: BLINK is yellow")
            calm = word_cells(colour[4], "calm")
            check(calm and not any(c[4] for c in calm), f"{name}: calm does not blink")
            status = word_cells(colour[24], "STATUS")
            check(status and all(bright(c[1], c[3], 6) and c[2] == 4 for c in status),
                  f"{name}: STATUS on row 25 is light cyan on blue: {colour[24]!r}")
            check(plain[24].endswith("RIGHTEND") and len(plain[24]) == 80,
                  f"{name}: row 25 filled to the last cell, nothing scrolled: {plain[24]!r}")
        else:
            # A small terminal shows the top left of the screen and no more.
            check(plain[0].startswith("\u250c\u2500\u2500\u2500\u2510"), f"{name}: box top fits: {plain[0]!r}")
            check(all(len(line) <= cols for line in plain), f"{name}: nothing drawn past the edge")
            check(not any("STATUS" in line for line in plain), f"{name}: row 25 is not pulled up")

        if resize:
            # Shrinking the terminal under the running program, then growing it
            # back: no crash, and the whole screen comes back, row 25 included.
            t.run("resize-window", "-t", "t", "-x", "30", "-y", "8")
            time.sleep(0.5)
            small = t.capture()
            check(small[0].startswith("\u250c\u2500\u2500\u2500\u2510"), f"{name}: box after shrinking")
            t.run("resize-window", "-t", "t", "-x", str(cols), "-y", str(rows))
            end_by = time.time() + 5
            while time.time() < end_by and not t.capture()[rows - 1].endswith("RIGHTEND"):
                time.sleep(0.1)
            back = t.capture()
            check(back[rows - 1].startswith(" STATUS ") and back[rows - 1].endswith("RIGHTEND"),
                  f"{name}: row 25 back after growing: {back[rows - 1]!r}")
            check(back[0].startswith("\u250c\u2500\u2500\u2500\u2510"), f"{name}: box after growing")

        t.run("send-keys", "-t", "t", "Up", "F1", "M-c", "x")
        check(t.wait_for("Keys: 0 72 0 59 0 46 120", 5), f"{name}: keys arrive as PC key codes")

        if end == "signal":
            with open(os.path.join(work, "PID")) as f:
                os.kill(int(f.read().strip()), 15)
        elif end == "ctrl-c":
            t.run("send-keys", "-t", "t", "C-c")  # the terminal still interrupts
        else:
            t.run("send-keys", "-t", "t", "q")
        check(t.wait_for("PROMPT-OK"), f"{name}: the shell went on after the demo")
        with open(os.path.join(work, "rc")) as f:
            rc = int(f.read().strip())
        check(rc == (0 if end != "throw" else 134), f"{name}: exit status {rc}")
        alt = t.run("display", "-p", "-t", "t", "#{alternate_on}").strip()
        check(alt == "0", f"{name}: the main screen is back")
        after = t.capture()
        check(any("BEFORE-MARK" in line for line in after), f"{name}: the old screen content is back")
        check(not any("Keys:" in line for line in after), f"{name}: no demo content left on the main screen")
        cursor = t.run("display", "-p", "-t", "t", "#{cursor_flag}").strip()
        check(cursor == "1", f"{name}: the cursor is visible again")
        with open(os.path.join(work, "before")) as b, open(os.path.join(work, "after")) as a:
            check(b.read() == a.read(), f"{name}: the tty modes are as before")
    finally:
        t.close()
        shutil.rmtree(work, ignore_errors=True)


def run_undrawn(name, redirect, demo_args):
    """The demo without a terminal to draw on (stdin not a tty), or with the
    drawing disabled: it runs to its end and leaves the terminal untouched."""
    print(f"--- {name}")
    work = tempfile.mkdtemp(prefix="qvterm")
    command = (f"sh -c 'stty -g > before; echo STARTED; {DEMO} --seconds 2 {demo_args} {redirect}; echo $? > rc; "
               f"stty -g > after; echo PROMPT-OK; sleep 60'")
    t = Tmux(f"qvterm{os.getpid()}{name}", 80, 25, command, work)
    try:
        check(t.wait_for("STARTED"), f"{name}: the demo started")
        time.sleep(1)  # the demo is running now, waiting for keys
        check(t.run("display", "-p", "-t", "t", "#{alternate_on}").strip() == "0",
              f"{name}: the terminal was not taken over")
        check(not any("Keys:" in line for line in t.capture()), f"{name}: nothing is drawn")
        check(t.wait_for("PROMPT-OK"), f"{name}: the demo ended")
        screen = t.capture()
        check(any("console_demo: done" in line for line in screen), f"{name}: its own output shows")
        with open(os.path.join(work, "rc")) as f:
            check(f.read().strip() == "0", f"{name}: exit status 0")
        with open(os.path.join(work, "before")) as b, open(os.path.join(work, "after")) as a:
            check(b.read() == a.read(), f"{name}: the tty modes are untouched")
    finally:
        t.close()
        shutil.rmtree(work, ignore_errors=True)


def main():
    if shutil.which("tmux") is None:
        print("tmux is not installed")
        return 1
    run_case("full", 80, 25, "key", resize=True)
    run_case("eight-colours", 80, 25, "key", term="screen")  # bright as bold
    run_case("small", 40, 10, "key")
    run_case("sigterm", 80, 25, "signal")
    run_case("ctrl-c", 80, 25, "ctrl-c")
    run_case("exception", 80, 25, "throw", "--end throw")
    run_undrawn("stdin-not-a-tty", "< /dev/null", "")
    run_undrawn("disabled", "", "--no-terminal")
    print("FAILED" if FAILURES else "all terminal checks passed")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
