#!/usr/bin/python3
"""Hostile and stuck callers on a TCP line (socat runs the stand-in host on
the connection, as the README's recipe does): a client that sends at full
speed and never answers the terminal-type request, and callers who stop
reading or read only a trickle. Each must leave the node with bounded
memory, and its call must end with its reason in the node log at the moment
it ends."""

import os
import select
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "console"))
import visit  # noqa: E402
import console_harness  # noqa: E402
from stdio_visit_test import StdioLine  # noqa: E402

STALL_LIMIT = 60  # seconds, as the module has it
# Keys that keep the module talking: "Talk about darts" and its pause, again
# and again (about a kilobyte of output each).
TALK = b"T " * 20000

# The node's memory bound the README states (resident set, kilobytes).
RSS_BOUND_KB = 16 * 1024


def log_entries(setup):
    """(seconds since the epoch, event) of each node log line."""
    data = setup.read("QUORVIN.LOG", setup.moddir) or b""
    out = []
    for line in data.decode("latin-1").splitlines():
        parts = line.split(" ", 3)
        if len(parts) < 4:
            continue
        try:
            stamp = time.mktime(time.strptime(parts[0] + " " + parts[1], "%Y-%m-%d %H:%M:%S"))
        except ValueError:
            stamp = 0
        # "<node> player <n> (<name>) <event>"
        rest = parts[3]
        out.append((stamp, rest[rest.index(") ") + 2:] if ") " in rest else rest))
    return out


def events(setup):
    return [e for _, e in log_entries(setup)]


def module_pid(setup):
    real = os.path.realpath(visit.QUORVIN)
    for pid in visit.processes_in(setup.host):
        try:
            if os.path.realpath("/proc/%d/exe" % pid) == real:
                return pid
        except OSError:
            pass
    return None


def sanitized(pid):
    """Whether the program runs under AddressSanitizer, whose shadow memory
    and quarantine are no part of the node's own."""
    try:
        with open("/proc/%d/maps" % pid) as f:
            return "asan" in f.read()
    except OSError:
        return False


def rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Host(StdioLine):
    """The node on "FOSSIL" behind socat; the test's own socket is the caller."""

    def __init__(self, setup, node_lines=()):
        self.start_host(setup, node_lines)
        self.sock = socket.create_connection(("127.0.0.1", self.port))

    def close(self):
        try:
            self.sock.close()
        finally:
            self.stop_host()


class Case(unittest.TestCase):
    """A test with its host directory; what it opens (its line, a console)
    joins `parts` and is closed at the end, and any module left running in
    the directory is ended."""

    def setUp(self):
        self.setup = visit.Setup()
        self.parts = []

    def tearDown(self):
        try:
            for part in reversed(self.parts):
                part.close()
        finally:
            for pid in visit.processes_in(self.setup.host):
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass
            self.setup.cleanup()


class HostileCallerCases(Case):
    def test_blast_without_answering_the_terminal_type(self):
        self.host = Host(self.setup)
        self.parts.append(self.host)
        sock = self.host.sock
        sock.setblocking(False)
        stop = threading.Event()
        sent = [0]

        def blast():
            chunk = b"x" * 65536
            while not stop.is_set():
                _, writable, _ = select.select([], [sock], [], 0.1)
                if writable:
                    try:
                        sent[0] += sock.send(chunk)
                    except BlockingIOError:
                        pass
                    except OSError:
                        return
        sender = threading.Thread(target=blast, daemon=True)
        sender.start()
        peak = 0
        pid = None
        deadline = time.time() + 8
        try:
            while time.time() < deadline:
                pid = pid or module_pid(self.setup)
                if pid:
                    peak = max(peak, rss_kb(pid))
                time.sleep(0.05)
            # The call started at the negotiation's deadline, without the
            # terminal type, and said what it dropped of the flood.
            start = [e for e in events(self.setup) if e.startswith("start: ")]
            self.assertEqual(len(start), 1, events(self.setup))
            self.assertIn(", terminal none, CP437", start[0])
            dropped = [e for e in events(self.setup) if e.startswith("type-ahead: ")]
            self.assertEqual(len(dropped), 1, events(self.setup))
            self.assertGreater(int(dropped[0].split()[1]), 0)
            self.assertGreater(sent[0], 4 * 1024 * 1024, "the client sent megabytes")
            self.assertTrue(pid, "the module ran")
            print("peak resident set %d kB after %d bytes sent" % (peak, sent[0]), file=sys.stderr)
            bound = RSS_BOUND_KB * (4 if sanitized(pid) else 1)
            self.assertLess(peak, bound, "resident set at most the stated bound")
        finally:
            stop.set()
            sender.join()
        sock.close()
        self.host.wait_end(visit.END_TIMEOUT)
        self.assertEqual(events(self.setup)[-1], "end: hang-up", events(self.setup))



class StuckNode(console_harness.Node):
    """The console tests' node (no terminal of its own); its caller reads
    as the test sets `reader.rate`."""

    def seen(self):
        return console_harness.plain(self.reader.bytes())

    def wait_caller(self, text):
        visit.wait_until(repr(text), lambda: text in self.seen(), lambda: self.seen()[-2000:])


class StuckCallers(Case):
    """Callers who stop reading (or read a trickle) while the module has
    much to send: a stdio line on a socket pair, and a serial line on a
    pseudo-terminal through the module's own driver. Each call ends with
    its reason logged when it ends, and the record written."""

    def start(self, line="stdio", time_left=60, rate=0, pause=0):
        """The call up to the door's question; then, after a pause of so
        many seconds at the question, the caller stops reading (rate 0) or
        reads a trickle, and sends keys that make the module talk on."""
        if time_left != 60:
            standin = self.setup.standin_command
            self.setup.standin_command = lambda comport=0, extra=(): standin(
                comport, list(extra) + ["--time-left", str(time_left)])
        self.node = StuckNode(self.setup, line)
        self.parts.append(self.node)
        self.node.wait_caller("Shall you go before the Quorvin")
        self.start_stamp = [t for t, e in log_entries(self.setup) if e.startswith("start: ")][0]
        time.sleep(pause)
        self.node.reader.rate = rate
        fd = self.node.caller_fd

        def send():
            data = b"\r" + TALK
            while data:
                try:
                    n = os.write(fd, data[:4096])
                except OSError:
                    return
                data = data[n:]
        threading.Thread(target=send, daemon=True).start()

    def end_entry(self):
        found = []

        def seen():
            found[:] = [e for e in log_entries(self.setup) if e[1].startswith("end: ")]
            return bool(found)
        visit.wait_until("the end in the log", seen, lambda: "\n".join(events(self.setup)),
                         STALL_LIMIT + 90)
        self.assertEqual(self.node.wait_end(30), 0)
        return found[0]

    def assert_record_written(self):
        self.assertIn("status", " ".join(self.setup.changed_fields()), self.setup.changed_fields())

    def assert_stalled(self, line="stdio", rate=0):
        self.start(line, rate=rate)
        stamp, event = self.end_entry()
        self.assertEqual(event, "end: hang-up: the caller's line took no output for 60 seconds")
        # The stall limit from the moment the line filled (seconds after the
        # start), not the end of some longer wait.
        self.assertGreaterEqual(stamp - self.start_stamp, STALL_LIMIT - 1)
        self.assertLess(stamp - self.start_stamp, STALL_LIMIT + 40)
        self.assert_record_written()

    def test_never_reads_ended_by_the_time_limit(self):
        # The pause at the question puts the line's stall limit well beyond
        # the minute, whatever the machine's load: the time limit must end
        # the call while its output waits for room.
        self.start(time_left=1, pause=15)
        stamp, event = self.end_entry()
        self.assertEqual(event, "end: time used up")
        self.assertLess(stamp - self.start_stamp, 62, "logged when the minute ran out")
        self.assert_record_written()

    def test_never_reads_ended_by_the_stall_limit(self):
        self.assert_stalled()

    def test_reads_a_trickle_ended_by_the_stall_limit(self):
        self.assert_stalled(rate=64)

    def test_serial_line_never_read_ended_by_the_stall_limit(self):
        self.assert_stalled("serial")

    def test_console_attaches_and_alt_t_works_while_output_waits(self):
        self.start()
        time.sleep(5)  # the line is full by now; the module waits for room
        self.assertEqual([e for e in events(self.setup) if e.startswith("end: ")], [])
        console = console_harness.Console(self.setup.host)
        self.parts.append(console)
        console.wait_text("SAMPLE CALLER")  # the status line, drawn by the waiting node
        console.send(console_harness.ALT["t"])
        stamp, event = self.end_entry()
        self.assertEqual(event, "end: sysop (ALT-T)")
        self.assertLess(stamp - self.start_stamp, STALL_LIMIT)
        self.assert_record_written()


if __name__ == "__main__":
    unittest.main()
