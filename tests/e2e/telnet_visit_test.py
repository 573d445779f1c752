#!/usr/bin/python3
"""A caller straight over telnet: socat accepts a TCP connection on
127.0.0.1 and runs the stand-in host on the connection itself, so the
module's standard input and output are a TCP socket and it speaks telnet.
The caller is a scripted telnet client: it answers the negotiation with a
terminal type, takes the telnet commands out of what it receives and draws
the rest on a terminal screen of that kind (UTF-8, or code page 437 for a
BBS terminal), and sends each Enter in turn as CR LF, CR NUL and a lone LF."""

import os
import re
import socket
import sys
import threading
import time
import unittest

import pyte

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import visit  # noqa: E402
from stdio_visit_test import StdioLine  # noqa: E402

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
ECHO, SGA, TTYPE, NAWS = 1, 3, 24, 31
OFFER = bytes([IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, TTYPE])
SEND = bytes([IAC, SB, TTYPE, 1, IAC, SE])
ENTERS = [b"\r\n", b"\r\0", b"\n"]


class TelnetClient:
    """The caller's telnet: `terminal` is the type it names (None: it will
    not name one), `utf8` how its screen reads the bytes."""

    def __init__(self, port, terminal, utf8):
        self.terminal, self.utf8 = terminal, utf8
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.local_port = self.sock.getsockname()[1]
        self.raw = bytearray()      # everything received
        self.data = bytearray()     # without the telnet commands
        self.commands = []          # (verb, option) and ("SB", bytes) received
        self.lock = threading.Lock()
        self.screen = visit.PcScreen(home_on_clear=not utf8)
        self.stream = pyte.Stream(self.screen)
        self.decoder = None
        if utf8:
            import codecs
            self.decoder = codecs.getincrementaldecoder("utf-8")("replace")
        self.enters = 0
        self.closed = False
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        state, verb, sub = "data", 0, bytearray()
        while True:
            try:
                chunk = self.sock.recv(4096)
            except OSError:
                chunk = b""
            if not chunk:
                self.closed = True
                return
            out = bytearray()
            for b in chunk:
                if state == "data":
                    if b == IAC:
                        state = "iac"
                    else:
                        out.append(b)
                elif state == "iac":
                    if b == IAC:
                        out.append(b)
                        state = "data"
                    elif b in (WILL, WONT, DO, DONT):
                        verb, state = b, "option"
                    elif b == SB:
                        sub, state = bytearray(), "sub"
                    else:
                        state = "data"
                elif state == "option":
                    self.answer(verb, b)
                    state = "data"
                elif state == "sub":
                    if b == IAC:
                        state = "subiac"
                    else:
                        sub.append(b)
                elif state == "subiac":
                    if b == SE:
                        self.subnegotiation(bytes(sub))
                        state = "data"
                    else:
                        sub.append(b)
                        state = "sub"
            with self.lock:
                self.raw += chunk
                self.data += out
                if self.utf8:
                    self.stream.feed(self.decoder.decode(bytes(out)))
                else:
                    self.stream.feed(bytes(out).decode("cp437").replace("\x18", "\u2191"))

    def answer(self, verb, option):
        with self.lock:
            self.commands.append((verb, option))
        if verb == DO and option == TTYPE:
            self.put(bytes([IAC, WILL if self.terminal else WONT, TTYPE]))
        elif verb == WILL and option in (ECHO, SGA):
            self.put(bytes([IAC, DO, option]))

    def subnegotiation(self, sub):
        with self.lock:
            self.commands.append(("SB", sub))
        if sub == bytes([TTYPE, 1]) and self.terminal:
            self.put(bytes([IAC, SB, TTYPE, 0]) + self.terminal.encode() + bytes([IAC, SE]))

    def put(self, data, one_byte_at_a_time=False):
        if not one_byte_at_a_time:
            self.sock.sendall(data)
            return
        for i in range(len(data)):
            self.sock.sendall(data[i:i + 1])
            time.sleep(0.005)  # each byte a read of its own on the far side

    def send(self, *keys):
        for key in keys:
            if key == "Enter":
                self.put(ENTERS[self.enters % len(ENTERS)])
                self.enters += 1
            else:
                self.put(key.encode() if isinstance(key, str) else key)

    def view(self):
        with self.lock:
            return visit.Screen(self.screen)

    def close(self):
        # shutdown first: a close alone leaves the connection up while the
        # reader thread still waits in recv on it.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class TelnetLine(StdioLine):
    """The line for the shared visits: a node on "FOSSIL", the caller's
    connection handed over as the module's standard input and output, and
    the scripted client as the caller."""

    def __init__(self, setup, terminal="XTERM-256COLOR", utf8=True, node_lines=()):
        self.start_host(setup, node_lines)
        self.client = TelnetClient(self.port, terminal, utf8)

    def send(self, *keys):
        self.client.send(*keys)

    def caller(self):
        return self.client.view()

    terminal = None

    def hang_up(self):
        self.client.close()

    def close(self):
        try:
            self.client.close()
        finally:
            self.stop_host()


class TelnetUtf8Visit(visit.VisitCases, unittest.TestCase):
    """An ordinary UTF-8 terminal that does not home on a clear screen."""

    def open_line(self, setup):
        return TelnetLine(setup, "XTERM-256COLOR", utf8=True)


class TelnetCp437Visit(visit.VisitCases, unittest.TestCase):
    """A BBS terminal: code page 437, homes on a clear screen."""

    def open_line(self, setup):
        return TelnetLine(setup, "SYNCTERM", utf8=False)


class RealTelnetLine(StdioLine):
    """The stock telnet client in a tmux pane, an ordinary UTF-8 terminal
    (its terminal type is the pane's, TMUX-256COLOR): what the caller sees
    is the pane's captured screen."""

    def caller_command(self):
        return "telnet 127.0.0.1 %d" % self.port

    def caller(self):
        return self.terminal()


class RealTelnetVisit(visit.VisitCases, unittest.TestCase):
    def open_line(self, setup):
        return RealTelnetLine(setup)

    def test_darts_game(self):
        super().test_darts_game()
        start = [l for l in log_lines(self.setup) if "start: " in l]
        self.assertIn(", terminal TMUX-256COLOR, UTF-8", start[0])


def log_lines(setup):
    data = setup.read("QUORVIN.LOG", setup.moddir) or b""
    return [l.split(" ", 3)[-1] for l in data.decode("latin-1").splitlines()]


class TelnetLineCases(visit.VisitCases, unittest.TestCase):
    """What telnet and the character set do on the line, byte for byte."""

    # Not the shared visits here: those run as the classes above.
    test_beg_for_gold = test_darts_game = test_hang_up_at_a_prompt = None

    def open_line(self, setup):
        return TelnetLine(setup, *self.line_args)

    def start_with(self, terminal, utf8, node_lines=()):
        self.line_args = (terminal, utf8, node_lines)
        return self.start()

    def quit_at_the_question(self, v):
        v.wait_text("Shall you go before the Quorvin [Y]: ")
        self.line.send("N")
        v.more("He was probably busy with someone else anyway.")
        self.finish()

    def start_line(self):
        start = [l for l in log_lines(self.setup) if "start: " in l]
        self.assertEqual(len(start), 1, log_lines(self.setup))
        return start[0][start[0].index("start: "):]

    def test_negotiation_utf8_and_homes(self):
        v = self.start_with("XTERM-256COLOR", True)
        self.quit_at_the_question(v)
        c = self.line.client
        self.assertEqual(bytes(c.raw[:len(OFFER)]), OFFER)
        self.assertIn(("SB", bytes([TTYPE, 1])), c.commands)
        self.assertEqual(self.start_line(),
                         "start: telnet 127.0.0.1:%d, terminal XTERM-256COLOR, UTF-8" % c.local_port)
        data = bytes(c.data)
        clears = [m.start() for m in re.finditer(rb"\x1b\[2J", data)]
        self.assertTrue(clears)
        for at in clears:
            self.assertEqual(data[at + 4:at + 7], b"\x1b[H", data[at:at + 20])
        data.decode("utf-8")  # all of it UTF-8

    def test_bbs_terminals_get_code_page_437(self):
        for terminal in ("SYNCTERM", "ANSI"):
            with self.subTest(terminal=terminal):
                self.setUp()
                try:
                    v = self.start_with(terminal, False)
                    self.quit_at_the_question(v)
                    self.assertTrue(self.start_line().endswith(", terminal %s, CP437" % terminal))
                    self.assertNotIn(b"\x1b[2J\x1b[H", bytes(self.line.client.data))
                finally:
                    self.tearDown()
        self.setUp()  # for the test's own tearDown

    def test_telnet_off_sends_no_negotiation(self):
        v = self.start_with("XTERM-256COLOR", True, ["TELNET OFF"])
        self.quit_at_the_question(v)
        self.assertNotIn(IAC, self.line.client.raw)
        self.assertEqual(self.line.client.commands, [])
        # Still a TCP line, named with the caller's address.
        self.assertEqual(self.start_line(), "start: tcp 127.0.0.1:%d" % self.line.client.local_port)

    def test_charset_forced_either_way(self):
        v = self.start_with("SYNCTERM", True, ["CHARSET UTF8"])
        self.quit_at_the_question(v)
        self.assertTrue(self.start_line().endswith(", terminal SYNCTERM, UTF-8"), self.start_line())
        self.assertIn(b"\x1b[2J\x1b[H", bytes(self.line.client.data))
        self.line.close()
        self.line = None
        self.tearDown()
        self.setUp()
        v = self.start_with("XTERM-256COLOR", False, ["CHARSET CP437"])
        self.quit_at_the_question(v)
        self.assertTrue(self.start_line().endswith(", terminal XTERM-256COLOR, CP437"), self.start_line())
        self.assertNotIn(b"\x1b[2J\x1b[H", bytes(self.line.client.data))

    def kid_prompt(self, terminal, utf8):
        with open(os.path.join(self.setup.moddir, "QUORVIN.RAT"), "wb") as f:
            f.write(b"KIDCHANCE=1\r\n")
        v = self.start_with(terminal, utf8)
        v.enter_bar()
        self.line.send("B")
        v.more("Ok.  I'll listen,")
        v.wait_text("What will you ask for: ")
        self.line.send("K")
        v.wait("the kid's name prompt", lambda s: re.search(r"What will you name (him|her): Number", s.text()))
        return v

    def test_commands_in_the_middle_of_a_name_split_at_every_byte(self):
        v = self.kid_prompt("XTERM-256COLOR", True)
        window = bytes([IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE])
        self.line.client.put(b"Ren" + window + bytes([IAC, 241]) + "é".encode() + bytes([IAC, DO, 5]) + b"e",
                             one_byte_at_a_time=True)
        v.wait("the name echoed", lambda s: "Renée" in s.text())
        self.line.client.put(b"\r\n")
        # The line end was one Enter: the next pause still waits.
        v.wait_text("<MORE>")
        time.sleep(0.5)
        self.assertIsNone(self.line.server.poll(), "the pause was answered")
        self.assertTrue(self.line.caller().has("<MORE>"), self.line.caller().text())
        self.assertIn((WONT, 5), self.line.client.commands)  # an option it does not have
        self.line.send("Enter")
        self.finish()
        news = self.setup.read("LOGNOW.TXT")
        self.assertIn(b'names it `0"`2Ren\x82e`0"', news)
        self.assertNotIn(b"\xff", news)

    def test_each_enter_form_answers_one_prompt(self):
        for enter in ENTERS:
            with self.subTest(enter=enter):
                self.setUp()
                try:
                    v = self.kid_prompt("XTERM-256COLOR", True)
                    self.line.client.put(b"Kid" + enter)
                    v.wait_text("<MORE>")
                    time.sleep(0.5)
                    self.assertIsNone(self.line.server.poll(), "the pause was answered too")
                    self.line.client.put(b"\r\0")
                    self.finish()
                    self.assertIn(b'names it `0"`2Kid`0"', self.setup.read("LOGNOW.TXT"))
                finally:
                    self.tearDown()
        self.setUp()  # for the test's own tearDown

    def test_a_0xff_key_is_echoed_doubled(self):
        v = self.kid_prompt("ANSI", False)
        self.line.client.put(b"A" + bytes([IAC, IAC]) + b"B\r\0")
        v.wait_text("<MORE>")
        self.assertIn(b"A\xff\xffB", bytes(self.line.client.raw))
        self.line.send("Enter")
        self.finish()
        self.assertIn(b'names it `0"`2A\xffB`0"', self.setup.read("LOGNOW.TXT"))


if __name__ == "__main__":
    unittest.main()
