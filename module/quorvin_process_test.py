#!/usr/bin/python3
"""The real quorvin program as a process: a local visit in a tmux pane
(80x25, private socket), ended by SIGHUP or SIGTERM at a prompt, must write
the caller's record back and exit with code 0; started without arguments it
prints its notice and touches nothing.

usage: quorvin_process_test.py QUORVIN HOSTFIX
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

QUORVIN, HOSTFIX = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
SOCKET = "quorvin-process-test-%d" % os.getpid()
failures = []


def tmux(*args):
    return subprocess.run(["tmux", "-L", SOCKET, "-f", "/dev/null", *args], check=True,
                          capture_output=True, text=True).stdout


def pane(fmt, target):
    return tmux("display-message", "-p", "-t", target, fmt).strip()


def wait_for(target, text, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        shown = tmux("capture-pane", "-p", "-t", target)
        if text in shown:
            return shown
        time.sleep(0.1)
    raise AssertionError("never shown: %r\n%s" % (text, tmux("capture-pane", "-p", "-t", target)))


def wait_dead(target, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        if pane("#{pane_dead}", target) == "1":
            return int(pane("#{pane_dead_status}", target))
        time.sleep(0.1)
    raise AssertionError("quorvin did not end")


def layout(top):
    host, module = os.path.join(top, "host"), os.path.join(top, "module")
    os.makedirs(module)
    shutil.copy(QUORVIN, os.path.join(module, "quorvin"))
    subprocess.run([HOSTFIX, "make", host, "--player", "0:Brannoc:12:100"], check=True,
                   capture_output=True)
    return host, module


def read(path):
    with open(path, "rb") as f:
        return f.read()


def changes(before, after):
    out = subprocess.run([HOSTFIX, "diff", before, after], capture_output=True, text=True).stdout
    return [l.strip() for l in out.splitlines() if l.strip()]


def visit_ended_by(sig, keys_before, expected_changes, n):
    top = tempfile.mkdtemp(prefix="quorvin-proc-")
    try:
        host, module = layout(top)
        shutil.copy(os.path.join(host, "PLAYER.DAT"), os.path.join(top, "PLAYER.before"))
        info = read(os.path.join(host, "INFO.1"))
        target = "main:v%d" % n
        tmux("new-window", "-t", "main", "-n", "v%d" % n,
             "cd %s && exec %s 1" % (host, os.path.join(module, "quorvin")))
        wait_for(target, "Shall you go before the Quorvin")
        for k, wait_text in keys_before:
            tmux("send-keys", "-t", target, "-l", k)
            if wait_text:
                wait_for(target, wait_text)
        pid = int(pane("#{pane_pid}", target))
        os.kill(pid, sig)
        status = wait_dead(target)
        label = signal.Signals(sig).name
        if status != 0:
            failures.append("%s: exit status %d" % (label, status))
        got = changes(os.path.join(top, "PLAYER.before"), os.path.join(host, "PLAYER.DAT"))
        if got != expected_changes:
            failures.append("%s: record changes %s, expected %s" % (label, got, expected_changes))
        if read(os.path.join(host, "INFO.1")) != info:
            failures.append("%s: the hand-off file was rewritten by an early end" % label)
        day = read(os.path.join(host, "QUORVIN.DAT"))
        if day[0] != 1:
            failures.append("%s: the visit was recorded" % label)
    finally:
        shutil.rmtree(top, ignore_errors=True)


def no_arguments():
    top = tempfile.mkdtemp(prefix="quorvin-noarg-")
    try:
        r = subprocess.run([QUORVIN], cwd=top, capture_output=True, text=True, timeout=10)
        expected = ("\nQuorvin is a VARN IGM and can only be called from inside VARN!\n\n"
                    "Use QUORCFG.EXE to install it, then just run VARN normally and visit the\n"
                    "\"other places\" area to see it!\n\n")
        if r.returncode != 0 or r.stdout != expected:
            failures.append("no arguments: rc %d, output %r" % (r.returncode, r.stdout))
        if os.listdir(top):
            failures.append("no arguments: files appeared: %s" % os.listdir(top))
        for opt in ("--help", "--version"):
            r = subprocess.run([QUORVIN, opt], cwd=top, capture_output=True, text=True, timeout=10)
            if r.returncode != 0 or "quorvin" not in r.stdout:
                failures.append("%s: rc %d, output %r" % (opt, r.returncode, r.stdout))
    finally:
        shutil.rmtree(top, ignore_errors=True)


def main():
    no_arguments()
    tmux("new-session", "-d", "-s", "main", "-x", "80", "-y", "25", "sleep 600")
    tmux("set-option", "-g", "remain-on-exit", "on")
    try:
        # At the first question: nothing changed but the status byte.
        visit_ended_by(signal.SIGHUP, [], ["record 0: status 1 -> 0"], 1)
        # At the last pause after a gift of gold (every gift granted by odds
        # of 1 in 2 draws, so ask for nothing instead: charm for respect).
        visit_ended_by(signal.SIGTERM,
                       [("y", None), (" ", "Hurry, he is staring"), ("B", "I'll listen"),
                        (" ", "What will you ask for"), ("N", "warm and fuzzy")],
                       ["record 0: charm 10 -> 11", "record 0: status 1 -> 0"], 2)
    finally:
        subprocess.run(["tmux", "-L", SOCKET, "kill-server"], capture_output=True)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
