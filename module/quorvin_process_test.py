#!/usr/bin/python3
"""The real quorvin program as a process: a local visit on a pseudo-terminal
of 80x25 (rendered with pyte), ended by SIGHUP or SIGTERM at a prompt, must
write the caller's record back and exit with code 0; started without
arguments it prints its notice and touches nothing.

usage: quorvin_process_test.py QUORVIN HOSTFIX
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pexpect
import pyte

QUORVIN, HOSTFIX = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
failures = []


class Terminal:
    """quorvin on a pseudo-terminal of 80x25, its output rendered by pyte."""

    def __init__(self, cwd):
        env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8")
        self.child = pexpect.spawn(os.path.join(cwd, "..", "module", "quorvin"), ["1"], cwd=cwd,
                                   env=env, dimensions=(25, 80))
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)

    def pump(self, seconds):
        end = time.time() + seconds
        while time.time() < end:
            try:
                self.stream.feed(self.child.read_nonblocking(65536, timeout=0.05))
            except pexpect.TIMEOUT:
                pass
            except pexpect.EOF:
                return

    def text(self):
        return "\n".join(self.screen.display)

    def wait_for(self, text, timeout=30):
        end = time.time() + timeout
        while time.time() < end:
            self.pump(0.1)
            if text in self.text():
                return
        raise AssertionError("never shown: %r\n%s" % (text, self.text()))

    def send(self, keys):
        self.child.send(keys)

    def exit_status(self, timeout=20):
        end = time.time() + timeout
        while self.child.isalive() and time.time() < end:
            self.pump(0.1)
        if self.child.isalive():
            raise AssertionError("quorvin did not end")
        self.child.close()
        if self.child.signalstatus is not None:
            raise AssertionError("quorvin was killed by signal %d" % self.child.signalstatus)
        return self.child.exitstatus


def layout(top, link=False, extra=()):
    host, module = os.path.join(top, "host"), os.path.join(top, "module")
    os.makedirs(module)
    if link:
        os.symlink(QUORVIN, os.path.join(module, "quorvin"))
    else:
        shutil.copy(QUORVIN, os.path.join(module, "quorvin"))
    subprocess.run([HOSTFIX, "make", host, "--player", "0:Brannoc:12:100", *extra], check=True,
                   capture_output=True)
    return host, module


def read(path):
    with open(path, "rb") as f:
        return f.read()


def changes(before, after):
    out = subprocess.run([HOSTFIX, "diff", before, after], capture_output=True, text=True).stdout
    return [l.strip() for l in out.splitlines() if l.strip()]


def visit_ended_by(sig, keys_before, expected_changes):
    top = tempfile.mkdtemp(prefix="quorvin-proc-")
    label = signal.Signals(sig).name
    try:
        host, module = layout(top)
        shutil.copy(os.path.join(host, "PLAYER.DAT"), os.path.join(top, "PLAYER.before"))
        info = read(os.path.join(host, "INFO.1"))
        term = Terminal(host)
        term.wait_for("Shall you go before the Quorvin")
        for k, wait_text in keys_before:
            term.send(k)
            if wait_text:
                term.wait_for(wait_text)
        os.kill(term.child.pid, sig)
        status = term.exit_status()
        if status != 0:
            failures.append("%s: exit status %d" % (label, status))
        got = changes(os.path.join(top, "PLAYER.before"), os.path.join(host, "PLAYER.DAT"))
        if got != expected_changes:
            failures.append("%s: record changes %s, expected %s" % (label, got, expected_changes))
        if read(os.path.join(host, "INFO.1")) != info:
            failures.append("%s: the hand-off file was rewritten by an early end" % label)
        # A gift in the record comes with its spent visit; without one the
        # visit stays free.
        day = read(os.path.join(host, "QUORVIN.DAT"))
        gift = len(expected_changes) > 1
        if gift and day[0] != 0:
            failures.append("%s: the gift was given, the visit not recorded" % label)
        if not gift and day[0] != 1:
            failures.append("%s: the visit was recorded" % label)
    except AssertionError as e:
        failures.append("%s: %s" % (label, e))
    finally:
        shutil.rmtree(top, ignore_errors=True)


def module_directory_of_a_link():
    """A link placed in a module directory keeps the module's files there."""
    top = tempfile.mkdtemp(prefix="quorvin-link-")
    try:
        host, module = layout(top, link=True)
        term = Terminal(host)
        term.wait_for("Shall you go before the Quorvin")
        term.send("y")
        term.send(" ")
        term.wait_for("Hurry, he is staring")
        term.send("T")
        term.wait_for("It's a beautiful thing.")
        os.kill(term.child.pid, signal.SIGHUP)
        term.exit_status()
        if not os.path.exists(os.path.join(module, "TOPDART.DAT")):
            failures.append("link: no TOPDART.DAT beside the link: %s" % os.listdir(module))
        beside_binary = os.path.join(os.path.dirname(QUORVIN), "TOPDART.DAT")
        if os.path.exists(beside_binary):
            failures.append("link: TOPDART.DAT written beside the linked file")
    except AssertionError as e:
        failures.append("link: %s" % e)
    finally:
        shutil.rmtree(top, ignore_errors=True)


def stdio_line_on_a_terminal():
    """With "FOSSIL" the terminal on standard input and output is the
    caller's: the module talks to it, but never draws the sysop's screen (the
    status line) on it nor reads the sysop's keys from it."""
    top = tempfile.mkdtemp(prefix="quorvin-fossil-")
    try:
        host, module = layout(top, extra=["--comport", "1", "--node-line", "BBSTYPE LOCAL",
                                          "--node-line", "COMPORT 1", "--node-line", "FOSSIL",
                                          "--node-line", "STATUS ON"])
        term = Terminal(host)
        term.wait_for("Shall you go before the Quorvin")
        term.pump(0.5)
        if "Quorvin - Node 1" in term.text():
            failures.append("stdio line: the local status line was drawn on the caller's terminal")
        term.send("N")
        term.wait_for("He was probably busy with someone else anyway.")
        term.send(" ")
        status = term.exit_status()
        if status != 0:
            failures.append("stdio line: exit status %d" % status)
        with open(os.path.join(host, "INFO.1"), "rb") as f:
            if f.read().split(b"\r\n")[3] != b"FAIRY NO":
                failures.append("stdio line: the visit did not end normally")
    except AssertionError as e:
        failures.append("stdio line: %s" % e)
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
        for opt, short in (("--help", "-h"), ("--version", "-V")):
            r = subprocess.run([QUORVIN, opt], cwd=top, capture_output=True, text=True, timeout=10)
            if r.returncode != 0 or "quorvin" not in r.stdout:
                failures.append("%s: rc %d, output %r" % (opt, r.returncode, r.stdout))
            if opt == "--help":
                # Every option the manual page lists, /N too.
                for option in ("/B<rate>", "/C<port>", "/L", "/N", "/P<path>", "-h, --help",
                               "-V, --version"):
                    if "  %s " % option not in r.stdout:
                        failures.append("--help lacks %s: %r" % (option, r.stdout))
            s = subprocess.run([QUORVIN, short], cwd=top, capture_output=True, text=True, timeout=10)
            if s.returncode != 0 or s.stdout != r.stdout:
                failures.append("%s: rc %d, output %r" % (short, s.returncode, s.stdout))
        if os.listdir(top):
            failures.append("help and version: files appeared: %s" % os.listdir(top))
    finally:
        shutil.rmtree(top, ignore_errors=True)


def main():
    no_arguments()
    module_directory_of_a_link()
    stdio_line_on_a_terminal()
    # At the first question: nothing changed but the status byte.
    visit_ended_by(signal.SIGHUP, [], ["record 0: status 1 -> 0"])
    # At the leaving pause after asking for nothing (charm for respect).
    visit_ended_by(signal.SIGTERM,
                   [("y", None), (" ", "Hurry, he is staring"), ("B", "I'll listen"),
                    (" ", "What will you ask for"), ("N", "warm and fuzzy")],
                   ["record 0: charm 10 -> 11", "record 0: status 1 -> 0"])
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
