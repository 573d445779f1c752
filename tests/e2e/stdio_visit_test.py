#!/usr/bin/python3
"""A call on a BBS's stdio line: socat accepts a TCP connection on 127.0.0.1
and runs the stand-in host on it, so the module's standard input and output
are the caller's connection ("FOSSIL" in the node file, com port 1 in the
hand-off file). The caller is a plain TCP client (socat) in a tmux pane; the
caller's screen is rendered from the bytes that client received. Killing the
client is the caller hanging up."""

import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import visit  # noqa: E402


def listening(port):
    """True once something listens on the TCP port (without connecting)."""
    try:
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[1].endswith(":%04X" % port) and fields[3] == "0A":
                    return True
    except OSError:
        pass
    return False


class StdioLine:
    def __init__(self, setup):
        self.start_host(setup)
        self.log = os.path.join(setup.tmp, "caller.log")
        self.view = visit.RawView(self.log)
        self.tmux = visit.Tmux(setup.tmp)
        self.tmux.start("caller", self.caller_command())

    def caller_command(self):
        return "socat -R %s -,raw,echo=0 TCP:127.0.0.1:%d" % (self.log, self.port)

    def start_host(self, setup, node_lines=()):
        """The node on "FOSSIL" and socat listening, which runs the stand-in
        host on the first connection with that connection as its standard
        input and output."""
        self.setup = setup
        setup.add_node_line("FOSSIL")
        for line in node_lines:
            setup.add_node_line(line)
        self.port = visit.free_port()
        run = os.path.join(setup.tmp, "host.sh")
        with open(run, "w") as f:
            f.write("#!/bin/sh\nexec %s\n" % " ".join(setup.standin_command(comport=1)))
        os.chmod(run, 0o755)
        self.server_log = open(os.path.join(setup.tmp, "server.log"), "wb")
        self.server = subprocess.Popen(
            ["socat", "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr" % self.port, "EXEC:%s,nofork" % run],
            stdout=self.server_log, stderr=subprocess.STDOUT)
        visit.wait_until("the listening socket", lambda: listening(self.port))

    def send(self, *keys):
        self.tmux.send("caller", *keys)

    def caller(self):
        return self.view.update()

    def terminal(self):
        return self.tmux.screen("caller")

    sysop = None  # the module has no terminal of its own on this line

    def hang_up(self):
        os.kill(self.tmux.pane_pid("caller"), signal.SIGTERM)

    def wait_end(self, timeout):
        try:
            return self.server.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the module did not end; caller's screen:\n" + self.caller().text())

    def stop_host(self):
        visit.stop(self.server)
        self.server_log.close()

    def close(self):
        try:
            self.tmux.close()
        finally:
            self.stop_host()


class StdioVisit(visit.VisitCases, unittest.TestCase):
    def open_line(self, setup):
        return StdioLine(setup)


if __name__ == "__main__":
    unittest.main()
