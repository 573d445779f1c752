#!/usr/bin/python3
"""A module started wrongly says why, and the sysop can still read it after
the terminal has been given back: a missing node file, a missing hand-off
file, a bad setting. Each runs in a tmux pane as Varn would start it."""

import os
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import visit  # noqa: E402

CASES = [
    # (what, quorvin-hostfix make options, lines the sysop must see)
    ("no node file", ["--no-node-file"],
     ["ERROR: Configuration file, NODE1.DAT, is missing!",
      "  a node defined, even to play locally.)"]),
    ("no hand-off file", ["--no-info"],
     ["  (CANNOT FIND INFO.1 FOR PLAYER!  YOU MUST RUN THIS FROM VARN!)"]),
    ("a bad setting", ["--node-line", "STATUS MAYBE"],
     ["ERROR: Invalid parameter :MAYBE"]),
]


class StartupErrors(unittest.TestCase):
    def test_the_reason_stays_readable(self):
        for what, options, lines in CASES:
            with self.subTest(what):
                setup = visit.Setup()
                tmux = visit.Tmux(setup.tmp)
                try:
                    subprocess.run([visit.HOSTFIX, "make", setup.host + "-bad", "--player",
                                    "0:%s:1:100" % visit.PLAYER_NAME] + options, check=True)
                    bad = setup.host + "-bad"
                    with open(os.path.join(bad, "PLAYER.DAT"), "rb") as f:
                        players_before = f.read()
                    tmux.start("sysop", "cd %s && %s 1" % (bad, setup.program))
                    s = visit.wait_until(
                        "the reason on the terminal after the end",
                        lambda: tmux.pane("sysop", "#{pane_dead}") == "1"
                        and tmux.screen("sysop"), lambda: tmux.screen("sysop").text())
                    for line in lines:
                        self.assertIn(line, [s.row(r).rstrip() for r in range(1, 26)], s.text())
                    with open(os.path.join(bad, "PLAYER.DAT"), "rb") as f:
                        self.assertEqual(f.read(), players_before, "nothing written")
                finally:
                    tmux.close()
                    setup.cleanup()

    def test_a_bbs_line_on_standard_error_gets_nothing(self):
        # A BBS that hands the caller's socket over on every standard
        # descriptor: the reason stays off the caller's line (start-up text
        # is for the sysop only), while a pipe on standard error gets it.
        setup = visit.Setup()
        try:
            subprocess.run([visit.HOSTFIX, "make", setup.host + "-bad", "--no-info",
                            "--node-line", "FOSSIL", "--player",
                            "0:%s:1:100" % visit.PLAYER_NAME], check=True)
            bad = setup.host + "-bad"
            caller, line = socket.socketpair()
            try:
                rc = subprocess.call([setup.program, "1"], cwd=bad, stdin=line, stdout=line,
                                     stderr=line, timeout=60)
                line.close()
                caller.settimeout(10)
                got = b""
                while True:
                    chunk = caller.recv(4096)
                    if not chunk:
                        break
                    got += chunk
            finally:
                caller.close()
            self.assertEqual(rc, 0)
            self.assertEqual(got, b"")
            done = subprocess.run([setup.program, "1"], cwd=bad, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
            self.assertIn(b"CANNOT FIND INFO.1", done.stderr)
        finally:
            setup.cleanup()


if __name__ == "__main__":
    unittest.main()
