"""Pieces of the console tests: a node run by the stand-in host with no
terminal of its own, its caller on a stdio line (a socket pair) or a serial
line (a pseudo-terminal pair), and `quorvin --console` in a real
pseudo-terminal rendered by a terminal emulator library."""

import fcntl
import os
import re
import struct
import subprocess
import sys
import termios
import threading
import time
import tty

import pyte

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import visit  # noqa: E402

QUORVIN = visit.QUORVIN
ALT = {letter: b"\x1b" + letter.encode() for letter in "chit"}
DETACH = b"\x1d"


class Reader(threading.Thread):
    """Reads a descriptor until it ends, keeping every byte. A test may set
    `rate`: 0 stops the reading, n reads n bytes a second, None (the
    default) reads all."""

    def __init__(self, fd, feed=None):
        super().__init__(daemon=True)
        self.fd, self.feed, self.rate = fd, feed, None
        self.data = bytearray()
        self.lock = threading.Lock()
        self.start()

    def run(self):
        while True:
            rate = self.rate
            if rate == 0:
                time.sleep(0.1)
                continue
            try:
                chunk = os.read(self.fd, rate or 65536)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.data += chunk
                if self.feed:
                    self.feed(chunk)
            if rate:
                time.sleep(1)

    def bytes(self):
        with self.lock:
            return bytes(self.data)


def plain(data):
    """The caller's bytes as text: escape sequences left out."""
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", data.decode("cp437"))


class Node:
    """One node on the given line ("stdio" or "serial"), started through the
    stand-in host with no terminal: standard error goes to a file."""

    def __init__(self, setup, line, host=None, env=None):
        self.setup, self.line = setup, line
        self.host = host or setup.host
        self.socat = None
        cmd = setup.standin_command(comport=1)
        if host:
            cmd[1] = host
        self.err = open(os.path.join(setup.tmp, "node-%s.err" % line), "ab")
        if line == "stdio":
            node_file = "FOSSIL"
            import socket
            self.caller_sock, module_end = socket.socketpair()
            self.caller_fd = self.caller_sock.fileno()
            self._add_node_line(node_file)
            self.proc = subprocess.Popen(cmd, stdin=module_end, stdout=module_end, stderr=self.err,
                                         start_new_session=True, cwd=self.host, env=env)
            module_end.close()
        else:
            a = os.path.join(setup.tmp, "line-a")
            b = os.path.join(setup.tmp, "line-b")
            self.socat = subprocess.Popen(
                ["socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            visit.wait_until("the pseudo-terminal pair", lambda: os.path.exists(a) and os.path.exists(b))
            self.caller_fd = os.open(b, os.O_RDWR | os.O_NOCTTY)
            tty.setraw(self.caller_fd)
            self._add_node_line("PORT1 " + a)
            self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self.err, stderr=self.err,
                                         start_new_session=True, cwd=self.host, env=env)
        self.reader = Reader(self.caller_fd)

    def _add_node_line(self, text):
        with open(os.path.join(self.host, "NODE1.DAT"), "ab") as f:
            f.write(text.encode() + b"\r\n")

    def send(self, keys):
        os.write(self.caller_fd, keys)

    def caller_bytes(self):
        return self.reader.bytes()

    def caller_text(self):
        return plain(self.caller_bytes())

    def wait_caller(self, *texts, after=0):
        """Waits for the texts in what the caller received after `after`
        bytes; answers the byte count at that moment."""
        def seen():
            data = self.caller_bytes()
            shown = plain(data[after:])
            return len(data) if all(t in shown for t in texts) else None
        return visit.wait_until(" and ".join(map(repr, texts)) + " for the caller", seen,
                                lambda: self.caller_text()[-2000:])

    def module_pid(self):
        """The module's process (the stand-in host's child)."""
        def child():
            try:
                with open("/proc/%d/task/%d/children" % (self.proc.pid, self.proc.pid)) as f:
                    kids = f.read().split()
                return int(kids[0]) if kids else None
            except OSError:
                return None
        return visit.wait_until("the module's process", child)

    def wait_end(self, timeout=visit.END_TIMEOUT):
        return self.proc.wait(timeout)

    def close(self):
        visit.stop(self.proc)
        if self.line == "stdio":
            self.caller_sock.close()
        else:
            os.close(self.caller_fd)
            visit.stop(self.socat)
        self.err.close()


class Console:
    """`quorvin --console 1 HOST` in a pseudo-terminal of 80x25 (or the
    given size); its screen is rendered from the bytes it writes. As a
    sysop's shell starts it, the terminal is its controlling terminal (the
    kernel signals it a window change); `controlling=False` starts it as
    `su USER -c` does, in a session with no controlling terminal."""

    def __init__(self, host, node="1", cols=80, rows=25, extra_env=None, user=None, controlling=True):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.modes_before = termios.tcgetattr(self.slave)
        self.screen = visit.PcScreen()
        self.screen.resize(rows, cols)
        self.stream = pyte.ByteStream(self.screen)
        env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8")
        env.update(extra_env or {})
        env = {k: v for k, v in env.items() if v is not None}  # None: left out
        cmd = [QUORVIN, "--console", node, host]
        if user is not None:
            cmd = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + cmd
        if controlling:
            # setsid execs in place (the child leads no group yet), so the
            # process is the console itself.
            cmd = ["setsid", "--ctty"] + cmd
        self.proc = subprocess.Popen(cmd, stdin=self.slave, stdout=self.slave, stderr=self.slave,
                                     env=env, start_new_session=not controlling)
        self.reader = Reader(self.master, self.stream.feed)

    def send(self, keys):
        os.write(self.master, keys)

    def view(self):
        with self.reader.lock:
            return visit.Screen(self.screen)

    def text(self):
        return self.reader.bytes().decode("utf-8", "replace")

    def wait_screen(self, what, condition):
        def check():
            s = self.view()
            return s if condition(s) else None
        return visit.wait_until(what, check, lambda: self.view().text())

    def wait_text(self, text):
        return self.wait_screen(repr(text), lambda s: s.has(text))

    def wait_output(self, text):
        """Waits until the console has written the text (its last words
        may still be on their way when it has ended)."""
        visit.wait_until(repr(text), lambda: text in self.text(), self.text)

    def wait_exit(self, timeout=visit.TIMEOUT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the console did not end:\n" + self.view().text())

    def modes_now(self):
        return termios.tcgetattr(self.slave)

    def resize(self, cols, rows):
        """Changes the window's size as a terminal emulator does: the kernel
        signals the change only to a terminal's foreground process group."""
        with self.reader.lock:
            self.screen.resize(rows, cols)
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


def run_quorvin(*args, user=None, cwd=None):
    cmd = [QUORVIN] + list(args)
    if user is not None:
        cmd = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + cmd
    return subprocess.run(cmd, capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60,
                          cwd=cwd)


def log_text(setup):
    data = setup.read("QUORVIN.LOG", setup.moddir)
    return data.decode("cp437") if data else ""


def wait_log(setup, text):
    return visit.wait_until("%r in QUORVIN.LOG" % text, lambda: text in log_text(setup),
                            lambda: log_text(setup))


def socket_path(setup, host=None):
    return os.path.join(host or setup.host, "QUORVIN1.SCK")


def lock_text(setup, node=1, host=None):
    try:
        with open(os.path.join(host or setup.host, "QUORVIN%d.LCK" % node), "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


def wait_socket(setup, host=None):
    """Waits for the console socket and for the lock file to name it (a
    console tries only the socket the lock file names)."""
    path = socket_path(setup, host)
    visit.wait_until("the console socket", lambda: os.path.exists(path) and "\nsocket=" in lock_text(setup, host=host))
    return path


NOBODY = 65534
INTRUDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "intruder.py")


def as_nobody(*cmd):
    """The command as another local user, with no groups but its own."""
    return ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] + list(cmd)


class Intruder:
    """Another user's fake node on a socket (intruder.py), run as nobody."""

    def __init__(self, path, report, lock=None, text=None):
        cmd = ["/usr/bin/python3", INTRUDER, path, report] + (["--lock", lock, text] if lock else [])
        self.report = report
        self.proc = subprocess.Popen(as_nobody(*cmd), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline()
        if line.strip() != b"READY":
            raise AssertionError("the intruder did not start")

    def seen(self):
        try:
            with open(self.report) as f:
                return f.read()
        except OSError:
            return ""

    def close(self):
        visit.stop(self.proc)
