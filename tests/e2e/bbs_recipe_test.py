#!/usr/bin/python3
"""The README's start script for a BBS, run the way ENiGMA 1/2 runs a door
with the README's settings: on a pseudo-terminal, with the arguments of the
README's `args` filled in as that BBS fills its placeholders (the node, the
path of the drop file it wrote in its own drop directory, and for
`io: socket` the port it waits on). The script is taken from the README as
it stands, with a temporary host directory for /opt/varn and the stand-in
host as Varn's program. The caller plays a short visit; the drop file must
reach Varn's directory and the log must name the line."""

import os
import re
import select
import socket
import subprocess
import sys
import time
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import visit  # noqa: E402

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
ANSI = re.compile(rb"\x1b\[[0-9;?]*[@-~]")
DROP = b"COM1:\r\n38400\r\n8\r\n1\r\n"  # the start of a DOOR.SYS; Varn's business


def section():
    with open(README) as f:
        text = f.read()
    return text.split("## Starting Varn from a Linux BBS", 1)[1].split("\n## ", 1)[0]


def blocks(text):
    """The indented blocks of a README section, without their indentation."""
    out, current, indent = [], [], None
    for line in text.split("\n"):
        stripped = line.lstrip(" ")
        depth = len(line) - len(stripped)
        if stripped and depth >= 4 and (indent is None or depth >= indent):
            indent = depth if indent is None else indent
            current.append(line[indent:])
        elif current and not stripped:
            current.append("")
        elif current:
            out.append("\n".join(current).strip("\n"))
            current, indent = [], None
    if current:
        out.append("\n".join(current).strip("\n"))
    return out


def args_of(block):
    """The placeholders of an `args: [ ... ]` line, in order."""
    m = re.search(r"args: \[([^\]]*)\]", block)
    assert m, block
    return re.findall(r'"([^"]*)"', m.group(1))


class EnigmaRecipe(unittest.TestCase):
    def setUp(self):
        text = section()
        found = blocks(text)
        scripts = [b for b in found if b.startswith("#!/bin/sh")]
        self.assertEqual(len(scripts), 1, found)
        self.script = scripts[0]
        self.stdio_args = args_of(next(b for b in found if "module: abracadabra" in b))
        self.socket_args = args_of(next(b for b in found if "io: socket" in b))

        self.setup = visit.Setup()
        self.addCleanup(self.setup.cleanup)
        tmp = self.setup.tmp
        # Varn's program: here the stand-in host, which starts the module as
        # Varn would, with the caller's line inherited.
        varn = self.setup.path("VARN")
        with open(varn, "w") as f:
            f.write("#!/bin/sh\nexec %s\n" % " ".join(
                [visit.STANDIN, self.setup.host, "--node", '"$1"', "--player", "0", "--comport", "1",
                 "--report", self.setup.report]))
        os.chmod(varn, 0o755)
        self.start = os.path.join(tmp, "start")
        with open(self.start, "w") as f:
            f.write(self.script.replace("/opt/varn", self.setup.host) + "\n")
        os.chmod(self.start, 0o755)
        # The BBS's drop file, in its own drop directory.
        self.drop = os.path.join(tmp, "bbs", "drop", "node1", "DOOR.SYS")
        os.makedirs(os.path.dirname(self.drop))
        with open(self.drop, "wb") as f:
            f.write(DROP)

    def filled(self, args, port=None):
        values = {"{node}": "1", "{dropFilePath}": self.drop, "{srvPort}": str(port)}
        for a in args:
            self.assertIn(a, values, "a placeholder the test does not know")
        return [values[a] for a in args]

    def play(self, read, write, more=()):
        """Reads the caller's bytes with read() until the call ends,
        answering the door's question with N and the pause with a key.
        Also drains the descriptors in `more`. Answers what the caller got."""
        got = b""
        answers = [(b"Shall you go before the Quorvin", b"N"), (b"<MORE>", b" ")]
        end = time.time() + visit.END_TIMEOUT
        while time.time() < end:
            fds = [read.fileno() if hasattr(read, "fileno") else read] + list(more)
            r, _, _ = select.select(fds, [], [], 0.5)
            for fd in r:
                if fd != fds[0]:
                    try:
                        os.read(fd, 65536)
                    except OSError:
                        more = [m for m in more if m != fd]
            if fds[0] not in r:
                continue
            try:
                chunk = read.recv(65536) if hasattr(read, "recv") else os.read(read, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                return got
            got += chunk
            if answers and answers[0][0] in ANSI.sub(b"", got):
                write(answers.pop(0)[1])
        raise AssertionError("the call did not end: %r" % got[-300:])

    def check_visit(self, got):
        self.assertIn(b"He was probably busy with someone else anyway.", ANSI.sub(b"", got))
        report = self.setup.report_text()
        self.assertIn("module ended with exit code 0", report)
        self.assertEqual(self.setup.read("DOOR.SYS"), DROP, "the drop file reached Varn's directory")

    def log_start(self):
        with open(os.path.join(self.setup.moddir, "QUORVIN.LOG")) as f:
            lines = [l for l in f.read().splitlines() if " start: " in l]
        self.assertEqual(len(lines), 1, lines)
        return lines[0][lines[0].index("start: "):]

    def test_stdio_on_a_pseudo_terminal(self):
        self.assertEqual(self.stdio_args, ["{node}", "{dropFilePath}"])
        self.setup.add_node_line("FOSSIL")
        master, slave = os.openpty()
        tty.setraw(master)
        door = subprocess.Popen([self.start] + self.filled(self.stdio_args), cwd="/", stdin=slave,
                                stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        try:
            got = self.play(master, lambda keys: os.write(master, keys))
        finally:
            os.close(master)
        self.assertEqual(door.wait(timeout=visit.END_TIMEOUT), 0)
        self.check_visit(got)
        self.assertEqual(self.log_start(), "start: stdio line")

    def test_socket_bridged_by_the_start_script(self):
        self.assertEqual(self.socket_args, ["{node}", "{dropFilePath}", "{srvPort}"])
        self.setup.add_node_line("FOSSIL")
        self.setup.add_node_line("TELNET OFF")
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        port = server.getsockname()[1]
        # The door still runs on a pseudo-terminal, which nobody answers on.
        master, slave = os.openpty()
        door = subprocess.Popen([self.start] + self.filled(self.socket_args, port), cwd="/", stdin=slave,
                                stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        try:
            server.settimeout(visit.TIMEOUT)
            conn, _ = server.accept()
            with conn:
                got = self.play(conn, conn.sendall, more=[master])
        finally:
            server.close()
            os.close(master)
        self.assertEqual(door.wait(timeout=visit.END_TIMEOUT), 0)
        self.check_visit(got)
        self.assertNotIn(b"\xff\xfb", got, "no telnet offer reaches the caller")
        self.assertTrue(re.fullmatch(r"start: tcp 127\.0\.0\.1:\d+", self.log_start()), self.log_start())


if __name__ == "__main__":
    unittest.main()
