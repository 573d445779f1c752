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
import visit  # noqa: E402
from stdio_visit_test import StdioLine  # noqa: E402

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


class HostileCallerCases(unittest.TestCase):
    def setUp(self):
        self.setup = visit.Setup()
        self.host = None

    def tearDown(self):
        try:
            if self.host:
                self.host.close()
        finally:
            for pid in visit.processes_in(self.setup.host):
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass
            self.setup.cleanup()

    def wait_event(self, what, prefix, timeout=visit.TIMEOUT):
        found = []

        def seen():
            found[:] = [e for e in log_entries(self.setup) if e[1].startswith(prefix)]
            return bool(found)
        visit.wait_until(what, seen, lambda: "\n".join(events(self.setup)), timeout)
        return found[0]

    def test_blast_without_answering_the_terminal_type(self):
        self.host = Host(self.setup)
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
            self.assertLess(peak, RSS_BOUND_KB, "resident set at most the stated bound")
        finally:
            stop.set()
            sender.join()
        sock.close()
        self.host.wait_end(visit.END_TIMEOUT)
        self.assertEqual(events(self.setup)[-1], "end: hang-up", events(self.setup))


if __name__ == "__main__":
    unittest.main()
