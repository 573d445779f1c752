#!/usr/bin/python3
"""What the sysop learns of a run: each end that used to be silent leaves its
reason in QUORVIN.LOG (beside the program) and on standard error, while the
caller's bytes stay what they were; a log that cannot be written changes
nothing else.

Each case is the real module on a real line: the stdio line a BBS hands over
(a socket pair), a serial device (a socat pseudo-terminal pair), or a local
call. With QV_QUORVIN_BEFORE naming an earlier build of the module, every
case also runs that build and checks that the caller got exactly the same
bytes from both."""

import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import visit  # noqa: E402

BEFORE = os.environ.get("QV_QUORVIN_BEFORE", "")
LINE = re.compile(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) node (-?\d+) player (-|-?\d+)"
                  r"(?: \(([^()]*)\))? ([a-z][a-z ]*: .*)")
# Files the host and module directories start with; a run must leave them.
NODE_LINES = ["BBSTYPE LOCAL", "STATUS ON"]
STDIO_LINES = NODE_LINES + ["FOSSIL"]
# Unprivileged runs when the tests run as root, so that file modes count.
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] if os.getuid() == 0 else []

# The caller's answers to the prompts of a visit, by what the prompt shows.
QUESTION = b"Shall you go before the Quorvin [Y]: "
BAR = b"Hurry, he is staring [B]: "
MORE = b"<MORE>"


class Site:
    """A host directory (node 1, one player) and a module directory with the
    program as QUORVIN.EXE, in a temporary directory that an unprivileged
    run may use."""

    def __init__(self, program, comport=1, node_lines=STDIO_LINES, extra=()):
        self.tmp = tempfile.mkdtemp(prefix="qv-log-")
        os.chmod(self.tmp, 0o755)
        self.host = os.path.join(self.tmp, "host")
        self.moddir = os.path.join(self.tmp, "module")
        os.mkdir(self.moddir)
        self.program = os.path.join(self.moddir, "QUORVIN.EXE")
        if NOBODY:
            # The build tree may lie where nobody cannot enter (a clone in
            # root's 0700 home): the unprivileged run starts a copy.
            copy = os.path.join(self.tmp, "quorvin")
            shutil.copy(program, copy)
            os.chmod(copy, 0o755)
            program = copy
        os.symlink(program, self.program)
        args = ["make", self.host, "--node", "1", "--index", "0", "--records", "3",
                "--comport", str(comport), "--first", "Sample", "--last", "Caller",
                "--player", "0:%s:1:100" % visit.PLAYER_NAME]
        for line in node_lines:
            args += ["--node-line", line]
        visit.hostfix(*args, *extra)
        self.log = os.path.join(self.moddir, "QUORVIN.LOG")
        self.give_away()

    def give_away(self):
        if NOBODY:
            subprocess.run(["chown", "-R", "65534:65534", self.tmp], check=True)

    def path(self, name):
        return os.path.join(self.host, name)

    def log_lines(self):
        try:
            with open(self.log, "rb") as f:
                raw = f.read()
        except OSError:
            return []
        assert raw == b"" or raw.endswith(b"\n"), raw
        return raw.decode("ascii").split("\n")[:-1]

    def events(self):
        """The log's events, each line checked whole."""
        out = []
        for line in self.log_lines():
            m = LINE.fullmatch(line)
            assert m, "not a whole log line: %r" % line
            out.append(m.group(5))
        return out

    def names(self):
        """The caller's names the log's lines give."""
        return {LINE.fullmatch(line).group(4) for line in self.log_lines()} - {None}

    def cleanup(self):
        subprocess.run(["chmod", "-R", "u+rwx", self.tmp])
        shutil.rmtree(self.tmp, ignore_errors=True)


ANSI = re.compile(rb"\x1b\[[0-9;?]*[@-~]")
DEPARTER = re.compile(rb"you see .*? depart")


def answer(prompts):
    """A caller who answers prompts (a list of (shown, keys)) in turn: the
    next answer goes when its prompt has shown once more than before."""
    def respond(seen, sent):
        if sent >= len(prompts):
            return None
        shown, keys = prompts[sent]
        earlier = sum(1 for p, _ in prompts[:sent] if p == shown)
        return keys if ANSI.sub(b"", seen).count(shown) > earlier else None
    return respond


def converse(fd, read, write, respond, timeout):
    """The caller's side of a line: reads everything from fd with read()
    until the line ends (b"" or an error), answering with
    respond(bytes seen, answers sent) through write(). Answers the bytes."""
    got, sent = b"", 0
    end = time.time() + timeout
    while time.time() < end:
        r, _, _ = select.select([fd], [], [], 0.5)
        if not r:
            continue
        try:
            chunk = read()
        except OSError:  # a pseudo-terminal's EIO: every holder of the slave has gone
            chunk = b""
        if not chunk:
            return got
        got += chunk
        keys = respond(got, sent) if respond else None
        if keys is not None:
            write(keys)
            sent += 1
    raise AssertionError("the module did not end: %r" % got[-300:])


def run_stdio(site, respond=None, timeout=60):
    """Runs the module with a socket pair as its standard input and output
    (the line a BBS hands over) and a pipe on standard error. The caller
    reads everything and answers with respond(bytes seen, answers sent).
    Answers (caller's bytes, standard error, exit code)."""
    caller, line = socket.socketpair()
    proc = subprocess.Popen(NOBODY + [site.program, "1"], cwd=site.host, stdin=line,
                            stdout=line, stderr=subprocess.PIPE)
    line.close()
    try:
        got = converse(caller, lambda: caller.recv(65536), caller.sendall, respond, timeout)
    finally:
        caller.close()
    err = proc.communicate(timeout=30)[1].decode("utf-8", "replace")
    return got, err, proc.returncode


def run_pty(site, respond=None, timeout=60):
    """Runs the module on a pseudo-terminal as a BBS runs its doors: the
    terminal's slave on standard input, output and error. The caller reads
    the master and answers as in run_stdio. Answers (caller's bytes, "",
    exit code)."""
    master, slave = os.openpty()
    tty.setraw(master)
    proc = subprocess.Popen(NOBODY + [site.program, "1"], cwd=site.host, stdin=slave, stdout=slave,
                            stderr=slave, start_new_session=True)
    os.close(slave)
    try:
        got = converse(master, lambda: os.read(master, 65536), lambda keys: os.write(master, keys),
                       respond, timeout)
    finally:
        os.close(master)
    return got, "", proc.wait(timeout=30)


def run_plain(site, stdin=subprocess.DEVNULL, timeout=60):
    """Runs the module without a line of its own to the caller (a serial or a
    local node started without a terminal)."""
    done = subprocess.run(NOBODY + [site.program, "1"], cwd=site.host, stdin=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return done.stdout, done.stderr.decode("utf-8", "replace"), done.returncode


def real(path):
    return os.path.realpath(path)


class NodeLog(unittest.TestCase):
    def site(self, program=visit.QUORVIN, **kw):
        s = Site(program, **kw)
        self.addCleanup(s.cleanup)
        return s

    def same_for_the_caller(self, spoil, run, compare=True, **site_args):
        """Runs the case on this build, and on the earlier one when given;
        answers this build's site and results."""
        site = self.site(**site_args)
        spoil(site)
        got = run(site)
        if BEFORE and compare:
            old = self.site(program=BEFORE, **site_args)
            spoil(old)
            was = run(old)
            # Who departs through the back door is the run's random draw.
            self.assertEqual(DEPARTER.sub(b"", got[0]), DEPARTER.sub(b"", was[0]),
                             "the caller's bytes changed")
        self.assertEqual(got[2], 0)
        return site, got

    def assert_told(self, site, err, end):
        """The end stands last in the log and on standard error."""
        events = site.events()
        self.assertTrue(events, "nothing logged")
        self.assertEqual(events[-1], "end: " + end, events)
        self.assertIn("quorvin: node 1: " + end, err.splitlines())

    def test_a_serial_device_that_does_not_exist(self):
        def spoil(s):
            with open(s.path("NODE1.DAT"), "ab") as f:
                f.write(b"PORT1 /dev/ttyNOPE\r\n")
        started = time.time()
        site, (out, err, _) = self.same_for_the_caller(spoil, run_plain, node_lines=NODE_LINES)
        self.assertLess(time.time() - started, 30)
        self.assertEqual(out, b"", "no bytes went anywhere")
        self.assert_told(site, err, "device error: /dev/ttyNOPE: No such file or directory")
        self.assertEqual(site.events(), ["end: device error: /dev/ttyNOPE: No such file or directory"])
        # An end in the start-up names the caller as every later line would.
        self.assertEqual(site.names(), {"SAMPLE CALLER"})

    def test_an_unknown_node_line_is_logged_as_ignored(self):
        # A tab is part of the word: this is no FOSSIL line, so the node uses
        # COM1's device, here one that does not exist.
        def spoil(s):
            with open(s.path("NODE1.DAT"), "ab") as f:
                f.write(b"FOSSIL\t; BBS line\r\nPORT1 /dev/ttyNOPE\r\n")
        site, (out, err, _) = self.same_for_the_caller(spoil, run_stdio, node_lines=NODE_LINES)
        self.assertEqual(out, b"")
        node = real(site.path("NODE1.DAT"))
        self.assertEqual(site.events(), [
            'ignored: %s line 3: "FOSSIL\\t; BBS line"' % node,
            "end: device error: /dev/ttyNOPE: No such file or directory"])
        self.assertIn("quorvin: node 1: device error: /dev/ttyNOPE: No such file or directory",
                      err.splitlines())

    def test_a_bad_setting_names_its_file_line_and_text(self):
        def spoil(s):
            with open(s.path("NODE1.DAT"), "ab") as f:
                f.write(b"STATUS MAYBE\r\n")
        site, (out, err, _) = self.same_for_the_caller(spoil, run_stdio)
        self.assertEqual(out, b"")
        self.assertIn("ERROR: Invalid parameter :MAYBE", err)  # the screen's text, as before
        self.assert_told(site, err, 'configuration error: %s line 4: "STATUS MAYBE"'
                         % real(site.path("NODE1.DAT")))
        self.assertEqual(site.log_lines()[-1].split(" ")[5], "-", "no player known yet")

    def test_player_file_missing_or_unreadable(self):
        cases = [("missing", lambda s: os.remove(s.path("PLAYER.DAT")),
                  "No such file or directory while opening"),
                 ("unreadable", lambda s: os.chmod(s.path("PLAYER.DAT"), 0),
                  "Permission denied while opening"),
                 ("a directory", lambda s: (os.remove(s.path("PLAYER.DAT")),
                                            os.mkdir(s.path("PLAYER.DAT"))), None)]
        for what, spoil, why in cases:
            with self.subTest(what):
                site, (out, err, _) = self.same_for_the_caller(spoil, run_stdio)
                self.assertIn(b"ERROR!  Can't open player.dat file, man.", ANSI.sub(b"", out))
                player = real(site.path("PLAYER.DAT"))
                end = site.events()[-1]
                self.assertTrue(end.startswith("end: file error: %s: " % player), end)
                if why:
                    self.assertEqual(end, "end: file error: %s: %s" % (player, why))
                self.assert_told(site, err, end[len("end: "):])
                self.assertEqual(site.events()[0], "start: stdio line")

    def test_a_read_only_host_directory(self):
        site, (out, err, _) = self.same_for_the_caller(
            lambda s: os.chmod(s.host, 0o555), lambda s: run_stdio(s, answer([(QUESTION, b"N"),
                                                                             (MORE, b" ")])))
        end = site.events()[-1]
        self.assertTrue(end.startswith("end: file error: %s/" % real(site.host)), end)
        self.assertTrue(end.endswith(": Permission denied while opening"), end)
        self.assert_told(site, err, end[len("end: "):])

    def test_empty_short_or_wrong_typed_data_files(self):
        def write(name, data):
            def spoil(s):
                with open(s.path(name), "wb") as f:
                    f.write(data)
            return spoil

        def topdart_dir(s):
            os.mkdir(os.path.join(s.moddir, "TOPDART.DAT"))
        talk = answer([(QUESTION, b"Y"), (MORE, b" "), (BAR, b"T"), (MORE, b" ")])
        cases = [
            ("empty QUORVIN.DAT", write("QUORVIN.DAT", b""), None, "QUORVIN.DAT: shorter than 1322 bytes"),
            ("short QUORVIN.DAT", write("QUORVIN.DAT", b"\x01" * 600), None,
             "QUORVIN.DAT: shorter than 1322 bytes"),
            ("empty TIME.DAT", write("TIME.DAT", b""), None, "TIME.DAT: holds no day number"),
            ("TIME.DAT of words", write("TIME.DAT", b"tomorrow\r\n"), None, "TIME.DAT: holds no day number"),
            ("no TIME.DAT", lambda s: os.remove(s.path("TIME.DAT")), None, "TIME.DAT: does not exist"),
            ("TOPDART.DAT a directory", topdart_dir, talk, None),
        ]
        for what, spoil, respond, reason in cases:
            with self.subTest(what):
                site, (out, err, _) = self.same_for_the_caller(
                    spoil, lambda s: run_stdio(s, respond))
                end = site.events()[-1]
                if reason:
                    self.assertEqual(end, "end: file error: %s/%s" % (real(site.host), reason))
                else:
                    self.assertTrue(end.startswith("end: file error: %s/TOPDART.DAT"
                                                   % real(site.moddir)), end)
                self.assert_told(site, err, end[len("end: "):])

    def test_a_file_error_on_a_pseudo_terminal_keeps_paths_off_the_callers_screen(self):
        # The BBS's pseudo-terminal is also the module's standard error: the
        # sysop's copy of the end, with the server's paths, goes to the log
        # only.
        def topdart_dir(s):
            os.mkdir(os.path.join(s.moddir, "TOPDART.DAT"))
        talk = answer([(QUESTION, b"Y"), (MORE, b" "), (BAR, b"T"), (MORE, b" ")])
        site, (out, _, _) = self.same_for_the_caller(topdart_dir, lambda s: run_pty(s, talk))
        end = site.events()[-1]
        self.assertEqual(end, "end: file error: %s/TOPDART.DAT: Is a directory while opening"
                         % real(site.moddir))
        self.assertIn(BAR, ANSI.sub(b"", out), "the visit went as far as the bar")
        for secret in (b"quorvin: node", b"TOPDART.DAT", site.tmp.encode(), real(site.tmp).encode()):
            self.assertNotIn(secret, out)

    def test_a_repeat_visit_is_logged_as_one(self):
        def visited_today(s):
            day = bytearray(b"\x01" * 151 + b"\x01" * 453 + b"\x00" * 718)
            day[0] = 0  # the caller's flag: today's visit is spent
            day[1057:1061] = (100).to_bytes(4, "little")  # the hand-off fixture's day
            with open(s.path("QUORVIN.DAT"), "wb") as f:
                f.write(bytes(day))
        site, (out, err, _) = self.same_for_the_caller(
            visited_today, lambda s: run_stdio(s, answer([(MORE, b" ")])))
        self.assertIn(b"You are about walk back into the bar", ANSI.sub(b"", out))
        self.assertEqual(site.events(), ["start: stdio line", "end: repeat visit"])
        self.assertEqual(err, "", "a normal end is not repeated on standard error")

    def test_a_local_call_without_a_terminal_ends_at_once(self):
        # (The earlier build waited here for keys that could never come.)
        started = time.time()
        site, (out, err, _) = self.same_for_the_caller(
            lambda s: None, run_plain, compare=False, comport=0, node_lines=NODE_LINES)
        self.assertLess(time.time() - started, 30, "it did not wait for keys")
        self.assert_told(site, err, "refused: local call without a terminal: "
                         "standard input and output are not a terminal")
        self.assertEqual(site.events()[0], "start: local")
        with open(site.path("PLAYER.DAT"), "rb") as f:
            self.assertEqual(f.read()[170], 1, "the record was never loaded")

    def test_a_caller_hanging_up_on_a_serial_node(self):
        site = self.site(node_lines=NODE_LINES)
        a, b = os.path.join(site.tmp, "line-a"), os.path.join(site.tmp, "line-b")
        socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b],
                                 stderr=subprocess.DEVNULL)
        self.addCleanup(visit.stop, socat)
        visit.wait_until("the pseudo-terminal pair", lambda: os.path.exists(a) and os.path.exists(b))
        if NOBODY:
            os.chmod(os.path.realpath(a), 0o666)
        with open(site.path("NODE1.DAT"), "ab") as f:
            f.write(b"PORT1 %s\r\n" % a.encode())
        fd = os.open(b, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd)
        proc = subprocess.Popen(NOBODY + [site.program, "1"], cwd=site.host, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        got = b""
        end = time.time() + visit.TIMEOUT
        while QUESTION not in ANSI.sub(b"", got) and time.time() < end:
            if select.select([fd], [], [], 0.5)[0]:
                got += os.read(fd, 4096)
        self.assertIn(QUESTION, ANSI.sub(b"", got))
        os.close(fd)
        socat.terminate()
        err = proc.communicate(timeout=visit.END_TIMEOUT)[1].decode()
        self.assertEqual(proc.returncode, 0)
        events = site.events()
        self.assertEqual(events[0], "start: serial %s at 38400 bps" % a)
        self.assert_told(site, err, "hang-up")
        with open(site.path("PLAYER.DAT"), "rb") as f:
            self.assertEqual(f.read()[170], 0, "the record was written back")

    def test_a_log_that_cannot_be_written_changes_nothing_else(self):
        visit_keys = answer([(QUESTION, b"N"), (MORE, b" ")])
        results = []
        for blocked in (False, True):
            site = self.site()
            if blocked:
                os.mkdir(site.log)  # a directory where the log should be
            out, err, rc = run_stdio(site, visit_keys)
            files = {}
            for name in sorted(os.listdir(site.host)):
                with open(site.path(name), "rb") as f:
                    files[name] = f.read()
            results.append((out, rc, files, sorted(os.listdir(site.moddir))))
            # The sysop hears of it, once, on standard error.
            self.assertEqual(err, "" if not blocked else
                             "quorvin: node 1: node log not written: %s: Is a directory\n"
                             % real(site.log))
        self.assertEqual(results[0][0], results[1][0], "the caller's bytes")
        self.assertEqual(results[0][1:3], results[1][1:3], "exit code and host files")
        self.assertEqual(results[1][3], ["QUORVIN.EXE", "QUORVIN.LOG"])


if __name__ == "__main__":
    unittest.main()
