#!/usr/bin/python3
"""A local call: the stand-in host starts the module in a tmux pane, which is
the sysop's terminal and the caller's at once. Keys are typed into that pane
and its screen is read back with colours. Closing the terminal (SIGHUP)
ends the call like a lost carrier."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import visit  # noqa: E402


class LocalLine:
    def __init__(self, setup):
        self.setup = setup
        self.tmux = visit.Tmux(setup.tmp)
        self.tmux.start("sysop", " ".join(setup.standin_command(comport=0)))

    def send(self, *keys):
        self.tmux.send("sysop", *keys)

    def caller(self):
        return self.tmux.screen("sysop")

    sysop = caller

    def hang_up(self):
        # The terminal goes away: its session gets SIGHUP.
        self.tmux.kill_session("sysop")

    def wait_end(self, timeout):
        return visit.reported_exit_code(self.setup, timeout,
                                        lambda: visit.end_state(self.tmux, "sysop", self.setup))

    def close(self):
        self.tmux.close()


class LocalVisit(visit.VisitCases, unittest.TestCase):
    def open_line(self, setup):
        return LocalLine(setup)


if __name__ == "__main__":
    unittest.main()
