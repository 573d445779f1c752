#!/usr/bin/python3
"""Standard output a regular file: the call is recorded there (a FOSSIL
node, run as `quorvin 1 > capture.ans` would be), the keys come from
standard input, and the end of that input is the caller hanging up."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import visit  # noqa: E402


class Recording(unittest.TestCase):
    def setUp(self):
        self.setup = visit.Setup()
        self.setup.add_node_line("FOSSIL")

    def tearDown(self):
        self.setup.cleanup()

    def run_with(self, keys):
        capture = os.path.join(self.setup.tmp, "capture.ans")
        with open(capture, "wb") as out:
            done = subprocess.run(self.setup.standin_command(comport=1), input=keys, stdout=out,
                                  stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(capture, "rb") as f:
            data = f.read()
        log = (self.setup.read("QUORVIN.LOG", self.setup.moddir) or b"").decode("latin-1")
        return capture, data, log

    def test_the_call_is_written_to_the_file(self):
        capture, data, log = self.run_with(b"N\r\r")
        self.assertIn(b"Shall you go before the \x1b[1;32mQuorvin", data)
        self.assertIn(b"He was probably busy with someone else anyway.", data)
        self.assertNotIn(b"\xff\xfb", data)  # a file is no telnet line
        self.assertIn("start: recording to %s" % capture, log)
        self.assertIn("end: normal", log)

    def test_the_end_of_the_input_is_a_hang_up(self):
        capture, data, log = self.run_with(b"")
        self.assertIn(b"Shall you go before the \x1b[1;32mQuorvin", data)
        self.assertNotIn(b"Fossil was not initialized", data)
        self.assertIn("end: hang-up", log)
        self.assertEqual(self.setup.record()[170], 0, "the record written back")


if __name__ == "__main__":
    unittest.main()
