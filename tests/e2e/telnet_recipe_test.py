#!/usr/bin/python3
"""The README's recipe for a caller over telnet, run as it is written there:
its commands are taken from the README, with the installed prefix for
/usr/local, a temporary directory for /tmp and a free port for 2323. A
caller connects, is offered telnet's character mode and asked for its
terminal type by the module itself, plays a short visit, and the report
says the module ended normally.

Environment: QV_CMAKE (the cmake program), QV_BUILD_DIR (the build tree)."""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

CMAKE = os.environ.get("QV_CMAKE", "cmake")
BUILD = os.environ.get("QV_BUILD_DIR", "")
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
TIMEOUT = 30


def recipe_blocks():
    """The indented command blocks of the README's telnet section."""
    with open(README) as f:
        text = f.read()
    section = text.split("## A caller over telnet", 1)[1].split("\n## ", 1)[0]
    blocks, current = [], []
    for line in section.split("\n"):
        if line.startswith("    ") or (current and line == ""):
            current.append(line[4:])
        elif current:
            blocks.append("\n".join(current).strip("\n"))
            current = []
    if current:
        blocks.append("\n".join(current).strip("\n"))
    return blocks


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class TelnetRecipe(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qv-telnet-")
        self.prefix = os.path.join(self.tmp, "prefix")
        self.server = None

    def tearDown(self):
        if self.server and self.server.poll() is None:
            os.killpg(self.server.pid, signal.SIGTERM)
            self.server.wait(timeout=TIMEOUT)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_recipe_as_written(self):
        subprocess.run([CMAKE, "--install", BUILD, "--prefix", self.prefix],
                       check=True, stdout=subprocess.DEVNULL)
        port = free_port()

        def local(block):
            block = block.replace("/usr/local", "\0").replace("/tmp/", self.tmp + "/")
            return block.replace("\0", self.prefix).replace("2323", str(port))

        blocks = recipe_blocks()
        setup = [b for b in blocks if "quorcfg install" in b]
        listen = [b for b in blocks if b.startswith("socat ")]
        caller = [b for b in blocks if b.startswith("telnet ")]
        self.assertEqual((len(setup), len(listen), len(caller)), (1, 1, 1), blocks)
        self.assertIn("bind=127.0.0.1", listen[0], "the trial listener is for this machine only")
        env = dict(os.environ, PATH=os.path.join(self.prefix, "bin") + ":" + os.environ["PATH"])
        for block in setup:
            done = subprocess.run(["bash", "-e", "-c", local(block)], env=env, capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, block + "\n" + done.stdout + done.stderr)

        with open(os.path.join(self.tmp, "socat.err"), "wb") as err:
            self.server = subprocess.Popen(["bash", "-c", local(listen[0])], env=env, start_new_session=True,
                                           stdout=subprocess.DEVNULL, stderr=err)
        self.assertEqual(caller[0], "telnet 127.0.0.1 2323")
        sock = None
        end = time.time() + TIMEOUT
        while sock is None:
            try:
                sock = socket.create_connection(("127.0.0.1", port))
            except OSError:
                self.assertLess(time.time(), end, "socat does not listen")
                time.sleep(0.1)
        sock.settimeout(TIMEOUT)
        seen = b""

        def wait_for(text):
            nonlocal seen
            while text not in seen:
                data = sock.recv(65536)
                self.assertTrue(data, "the call ended before %r; seen %r" % (text, seen[-300:]))
                seen += data
            seen = seen[seen.index(text) + len(text):]

        # IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD: telnet's character
        # mode; IAC DO TERMINAL-TYPE, which this client refuses.
        wait_for(b"\xff\xfb\x01\xff\xfb\x03\xff\xfd\x18")
        sock.sendall(b"\xff\xfc\x18")
        for prompt, key in ((b"Shall you go before", b"y"), (b"MORE", b"\r"),
                            (b"Hurry, he is staring", b"t"), (b"MORE", b"\r"),
                            (b"Hurry, he is staring", b"q")):
            wait_for(prompt)
            sock.sendall(key)
        while sock.recv(65536):
            pass
        sock.close()

        report = os.path.join(self.tmp, "trial", "report.txt")
        end = time.time() + TIMEOUT
        while not os.path.exists(report) or "LOGNOW.TXT" not in open(report).read():
            self.assertLess(time.time(), end, "no report")
            time.sleep(0.1)
        with open(report) as f:
            text = f.read()
        self.assertIn("module ended with exit code 0", text)
        self.assertIn("status: 1 -> 0", text)


if __name__ == "__main__":
    unittest.main()
