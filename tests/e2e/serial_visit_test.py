#!/usr/bin/python3
"""A call on a serial line: socat's pseudo-terminal pair is the null-modem
cable. The module's own driver opens end A, named by the node file's PORT1
line, with the hand-off file's com port 1; the caller runs picocom on end B
in a tmux pane and types there. The module's own tmux pane is the sysop's
terminal, with the status line on row 25. The caller's screen is rendered
from the bytes picocom received (its log). Killing picocom is the caller
hanging up, and the pair going away with it the carrier dropping."""

import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import visit  # noqa: E402


class SerialLine:
    def __init__(self, setup):
        self.setup = setup
        self.a = os.path.join(setup.tmp, "line-a")
        self.b = os.path.join(setup.tmp, "line-b")
        self.socat_log = open(os.path.join(setup.tmp, "socat.log"), "wb")
        self.socat = subprocess.Popen(
            ["socat", "-d", "-d", "pty,raw,echo=0,link=" + self.a, "pty,raw,echo=0,link=" + self.b],
            stdout=self.socat_log, stderr=subprocess.STDOUT)
        visit.wait_until("the pseudo-terminal pair",
                         lambda: os.path.exists(self.a) and os.path.exists(self.b))
        self.log = os.path.join(setup.tmp, "caller.log")
        self.view = visit.RawView(self.log)
        self.tmux = visit.Tmux(setup.tmp)
        self.tmux.start("caller", "picocom -b 38400 --noreset --nolock --logfile %s %s"
                        % (self.log, self.b))
        visit.wait_until("picocom", lambda: self.tmux.screen("caller").has("Terminal ready"),
                         lambda: self.tmux.screen("caller").text())
        # The node file names the device of COM1 (its COMPORT 0 line does
        # not count); the hand-off file's com port 1 selects it.
        setup.add_node_line("PORT1 " + self.a)
        self.tmux.start("sysop", " ".join(setup.standin_command(comport=1)))

    def send(self, *keys):
        self.tmux.send("caller", *keys)

    def caller(self):
        return self.view.update()

    def terminal(self):
        return self.tmux.screen("caller")

    def sysop(self):
        return self.tmux.screen("sysop")

    def hang_up(self):
        # The caller's terminal program quits and the line drops: socat keeps
        # both ends of its pair open on its own, so end A only sees the
        # hang-up when socat lets go of it, as a modem drops carrier.
        os.kill(self.tmux.pane_pid("caller"), signal.SIGTERM)
        self.socat.terminate()

    def wait_end(self, timeout):
        return visit.reported_exit_code(self.setup, timeout,
                                        lambda: visit.end_state(self.tmux, "sysop", self.setup))

    def close(self):
        try:
            self.tmux.close()
        finally:
            visit.stop(self.socat)
            self.socat_log.close()


class SerialVisit(visit.VisitCases, unittest.TestCase):
    def open_line(self, setup):
        return SerialLine(setup)

    def test_after_a_chat_from_the_local_keyboard_the_caller_sees_the_question(self):
        question = "Shall you go before the Quorvin [Y]: "
        v = self.start()
        v.wait_text(question)
        self.line.tmux.run("send-keys", "-t", "sysop", "M-c")
        v.wait_text("You Are In The Presence Of A Higher Being.")
        self.line.send("hi")
        v.wait("the caller's words on the sysop's screen", lambda s: s.has("  hi"), self.line.sysop)
        self.line.tmux.send("sysop", "Escape")
        v.wait_text("The Light Leaves You As Quickly As It Came.", "<More>")
        self.line.send(" ")

        def question_at_cursor(s):
            line = s.row(s.s.cursor.y + 1)
            at = line.find(question)
            return at >= 0 and at + len(question) == s.s.cursor.x and not s.has("<More>")
        v.wait("the question again where the caller's cursor stands", question_at_cursor)
        v.wait("the sysop's screen as before the chat",
               lambda s: s.has(question.rstrip()) and not s.has("Higher Being"), self.line.sysop)
        self.line.send("Y")
        v.wait_text("Suddenly it all makes sense.")


if __name__ == "__main__":
    unittest.main()
