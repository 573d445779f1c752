#!/usr/bin/python3
"""The demo command in a real terminal: tmux on a private socket, 80x25.

A copy of the demo script runs in a temporary directory (so its sample
directories land there), using the build tree under test. A visit begs for
gold, and the summary printed after the visit names the gold gained.

usage: demo_tmux_test.py SOURCE_DIR BUILD_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE, BUILD = sys.argv[1], sys.argv[2]
SOCKET = "quorvin-demo-test-%d" % os.getpid()
# Each run of the demo gets a session of its own: ending the last session
# ends the tmux server, and a new session started while it shuts down fails.
session = "demo"


def tmux(*args):
    return subprocess.run(["tmux", "-L", SOCKET, *args], check=True,
                          capture_output=True, text=True).stdout


def screen():
    return tmux("capture-pane", "-p", "-t", session)


def wait_for(text, timeout=60):
    end = time.time() + timeout
    while time.time() < end:
        shown = screen()
        if text in shown:
            return shown
        time.sleep(0.1)
    raise AssertionError("never shown: %r\n--- screen:\n%s" % (text, screen()))


def keys(*k):
    for key in k:
        tmux("send-keys", "-t", session, "-l", key)
        time.sleep(0.2)


def run_demo(top, args, name):
    global session
    session = name
    env = "QUORVIN_BUILD_DIR=%s" % BUILD
    command = "env %s %s/demo %s; echo DEMO-END $?; sleep 60" % (env, top, args)
    tmux("new-session", "-d", "-s", session, "-x", "80", "-y", "25", command)


def main():
    top = tempfile.mkdtemp(prefix="quorvin-demo-")
    failures = []
    try:
        shutil.copy(os.path.join(SOURCE, "demo"), top)
        os.makedirs(os.path.join(top, "module"))
        shutil.copy(os.path.join(SOURCE, "module", "QUORVIN.RAT"), os.path.join(top, "module"))

        # A visit begging for gold, with every gift granted.
        run_demo(top, "--certain", "certain")
        shown = wait_for("Shall you go before the Quorvin")
        keys("y", " ")
        shown = wait_for("Hurry, he is staring [B]:")
        for line in ("(P)lay Darts              (T)alk about Darts",
                     "(B)eg for a gift          (Q)uit"):
            if line not in shown:
                failures.append("bar menu line missing: " + line)
        if "Quorvin - Node 1" not in shown.splitlines()[-1]:
            failures.append("no status line on row 25:\n" + shown)
        keys("B", " ")
        wait_for("What will you ask for:")
        keys("G")
        wait_for("He gives you 31,250 gold.")
        keys(" ")
        shown = wait_for("DEMO-END")
        for text in ("gold 1200 -> 32450", "gives `0`%Brannoc `2some gold!", "DEMO-END 0"):
            if text not in shown:
                failures.append("summary lacks %r:\n%s" % (text, shown))

        # Without arguments: the bar menu, and "Q" leaves at once.
        run_demo(top, "", "plain")
        wait_for("Shall you go before the Quorvin")
        keys("y", " ")
        wait_for("Hurry, he is staring [B]:")
        keys("Q")
        shown = wait_for("DEMO-END")
        if "status 1 -> 0" not in shown or "none" not in shown:
            failures.append("summary of a quiet visit:\n" + shown)

        # Nothing outside its own sample directories.
        found = sorted(os.listdir(top))
        if found != ["demo", "module", "sample"]:
            failures.append("demo wrote outside sample/: %s" % found)
        if sorted(os.listdir(os.path.join(top, "module"))) != ["QUORVIN.RAT"]:
            failures.append("demo wrote into module/")
        if sorted(os.listdir(os.path.join(top, "sample"))) != ["PLAYER.before", "host", "module"]:
            failures.append("sample/ holds %s" % os.listdir(os.path.join(top, "sample")))
    finally:
        subprocess.run(["tmux", "-L", SOCKET, "kill-server"], capture_output=True)
        try:
            os.remove(os.path.join(os.environ.get("TMUX_TMPDIR", "/tmp"),
                                   "tmux-%d" % os.getuid(), SOCKET))
        except OSError:
            pass
        shutil.rmtree(top, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
