#!/usr/bin/python3
"""The real quorcfg driven through a pseudo-terminal, its screen rendered by a
terminal emulator: the menu and its marker, the line editor, an install and an
uninstall end to end, and the terminal given back at every end.

Usage: quorcfg_pty_test.py QUORCFG [unittest arguments]"""

import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import pexpect
import pyte

QUORCFG = None
UP, DOWN, LEFT, RIGHT, F1 = "\x1b[A", "\x1b[B", "\x1b[D", "\x1b[C", "\x1bOP"
MARKER = "\u03c3"  # code 229 of the PC character set
TIMEOUT = 10


class Session:
    """One run of a program on an 80x25 pseudo-terminal."""

    def __init__(self, command, args=(), cwd=None):
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = b""
        self.child = pexpect.spawn(command, list(args), cwd=cwd, dimensions=(25, 80))

    def pump(self, seconds):
        end = time.time() + seconds
        while time.time() < end:
            if not self.read_some(0.05):
                return

    def read_some(self, timeout):
        try:
            data = self.child.read_nonblocking(65536, timeout=timeout)
        except pexpect.TIMEOUT:
            return True
        except pexpect.EOF:
            return False
        self.raw += data
        self.stream.feed(data)
        return True

    def wait_for(self, what, condition):
        end = time.time() + TIMEOUT
        while time.time() < end:
            if condition():
                return
            if not self.read_some(0.05) and not condition():
                break
        raise AssertionError("timed out waiting for %s; screen:\n%s" % (what, self.text()))

    def wait_text(self, text):
        self.wait_for(repr(text), lambda: text in self.text())

    def wait_marker(self, row):
        self.wait_for("marker on row %d" % row, lambda: self.marker_rows() == [row])

    def wait_end(self):
        end = time.time() + TIMEOUT
        while time.time() < end and self.read_some(0.1):
            pass
        self.child.close()
        return self.child.exitstatus

    def send(self, keys):
        self.child.send(keys)

    def row(self, n):
        return self.screen.display[n - 1]

    def text(self):
        return "\n".join(self.screen.display)

    def cell(self, column, row):
        return self.screen.buffer[row - 1][column - 1]

    def colour(self, column, row):
        """The PC colour name of a cell: bright colours are drawn bold."""
        c = self.cell(column, row)
        return ("light " if c.bold else "") + c.fg

    def marker_rows(self):
        return [r for r in (5, 6, 7) if self.cell(3, r).data == MARKER]

    def cursor(self):
        return self.screen.cursor.x + 1, self.screen.cursor.y + 1


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class PtyCase(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="quorcfg-pty-")
        self.start = os.path.join(self.root, "start")
        os.makedirs(self.start)
        self.session = None

    def tearDown(self):
        if self.session and self.session.child.isalive():
            self.session.child.terminate(force=True)
        shutil.rmtree(self.root, ignore_errors=True)

    def run_quorcfg(self, cwd=None):
        self.session = Session(QUORCFG, cwd=cwd or self.start)
        self.session.wait_marker(5)
        return self.session


class Menu(PtyCase):
    def test_layout_and_marker(self):
        s = self.run_quorcfg()
        self.assertEqual(s.row(3).rstrip(), "       Quorvin Setup")
        self.assertEqual(s.row(4).rstrip(), "-=" * 18 + "-")
        self.assertEqual(s.row(5).rstrip(), "  " + MARKER + " [I]nstall Quorvin")
        self.assertEqual(s.row(6).rstrip(), "    [U]ninstall Quorvin")
        self.assertEqual(s.row(7).rstrip(), "    [Q]uit Quorvin Configuration")
        self.assertEqual(s.colour(3, 5), "light green")
        self.assertEqual(s.colour(6, 5), "light green")  # the item letter
        self.assertEqual(s.colour(7, 5), "green")
        self.assertEqual(s.cursor(), (4, 5))

    def test_up_on_first_wraps_to_last_and_down_on_last_to_first(self):
        s = self.run_quorcfg()
        s.send(UP)
        s.wait_marker(7)
        s.send(DOWN)
        s.wait_marker(5)
        s.send(DOWN)
        s.wait_marker(6)

    def test_other_keys_leave_the_marker(self):
        s = self.run_quorcfg()
        s.send(DOWN)
        s.wait_marker(6)
        # None of these moves it: the Down after them lands one further.
        s.send("x")
        s.send("5")
        s.send(LEFT)
        s.send(RIGHT)
        s.send(F1)
        s.send("\x1b")
        time.sleep(0.1)
        s.send(DOWN)
        s.wait_marker(7)

    def test_enter_picks_the_marked_item(self):
        s = self.run_quorcfg()
        s.send(DOWN)
        s.wait_marker(6)
        s.send("\r")
        # The uninstall prompt stands three rows below the marker.
        s.wait_text("What directory is VARN in: /opt/varn")
        self.assertEqual(s.row(9).rstrip(), "  What directory is VARN in: /opt/varn")
        self.assertEqual(s.colour(3, 6), "green")

    def test_letters_pick_at_once_in_either_case(self):
        s = self.run_quorcfg()
        s.send("i")
        s.wait_text("What directory is VARN in:")
        self.assertEqual(s.row(10).rstrip(), "  What directory is VARN in: /opt/varn")
        self.assertEqual(s.cursor(), (39, 10))
        s.child.terminate()
        s.wait_end()

        s = self.run_quorcfg()
        s.send("U")
        s.wait_text("What directory is VARN in:")
        self.assertEqual(s.marker_rows(), [6])
        s.child.terminate()
        s.wait_end()

    def test_quit_ends_with_code_0(self):
        for key in ("q", "Q", UP + "\r"):
            s = self.run_quorcfg()
            s.send(key)
            self.assertEqual(s.wait_end(), 0, repr(key))

    def test_selection_comes_back_on_the_item_chosen_last(self):
        s = self.run_quorcfg()
        s.send("U")
        s.wait_text("What directory is VARN in:")
        s.send(os.path.join(self.root, "nowhere") + "\r")
        s.wait_text("That directory doesn't exist!  Sheesh!")
        s.wait_text("<MORE>")
        s.send(" ")
        s.wait_for("menu again", lambda: "What directory" not in s.text())
        s.wait_marker(6)


class LineEditor(PtyCase):
    def prompt(self):
        s = self.run_quorcfg()
        s.send("i")
        s.wait_text("What directory is VARN in: /opt/varn")
        return s

    def test_first_key_clears_the_default(self):
        s = self.prompt()
        s.send("x")
        s.wait_for("default cleared", lambda: s.row(10).rstrip() == "  What directory is VARN in: x")
        self.assertEqual(s.cursor(), (31, 10))

    def test_backspace_as_first_key_clears_the_default(self):
        s = self.prompt()
        s.send("\x7f")
        s.wait_for("default cleared", lambda: s.row(10).rstrip() == "  What directory is VARN in:")
        s.send("ab\x7fc")
        s.wait_for("edited", lambda: s.row(10).rstrip() == "  What directory is VARN in: ac")

    def test_typing_at_the_limit_replaces_the_last_character(self):
        s = self.prompt()
        s.send("a" * 50)
        s.wait_for("50 typed", lambda: s.row(10).rstrip().endswith("a" * 50))
        s.send("Z")
        s.send("Y")
        s.wait_for("last replaced", lambda: s.row(10).rstrip() == "  What directory is VARN in: " + "a" * 49 + "Y")
        self.assertEqual(s.cursor(), (30 + 50, 10))

    def test_enter_keeps_the_default(self):
        # The module directory is offered as the host's QUORVIN directory.
        host = os.path.join(self.root, "host")
        write(os.path.join(host, "VARN.EXE"), b"x")
        write(os.path.join(host, "QUORVIN", "QUORVIN.EXE"), b"#!/bin/sh\n", 0o755)
        s = self.prompt()
        s.send(host + "\r")
        s.wait_text("(Y/N): ")
        s.send("n")
        s.wait_text("Quorvin directory: " + host + "/QUORVIN/")
        s.send("\r")
        s.wait_text("Quorvin has successfully been installed!")
        s.send(" ")
        self.assertEqual(s.wait_end(), 0)
        self.assertEqual(read(os.path.join(host, "3RDPARTY.DAT")),
                         (host + "/QUORVIN/QUORVIN.EXE *\r\n`0Q`2uorvin\r\n").encode())


class InstallAndUninstall(PtyCase):
    def make_host(self, list_bytes=None):
        host = os.path.join(self.root, "host")
        write(os.path.join(host, "VARN.EXE"), b"x")
        if list_bytes is not None:
            write(os.path.join(host, "3RDPARTY.DAT"), list_bytes)
        return host

    def install(self, host, answers):
        s = self.run_quorcfg()
        s.send("i")
        s.wait_text("What directory is VARN in: /opt/varn")
        s.send(host + "\r")
        for wait, keys in answers:
            s.wait_text(wait)
            s.send(keys)
        return s

    def test_install_names_a_program_the_host_can_start(self):
        # The module program as it is built: "quorvin", not yet under its
        # shipped name.
        host = self.make_host(b"/opt/other/OTHER.EXE *\r\n`0Other\r\n")
        module = os.path.join(self.root, "mod")
        write(os.path.join(module, "quorvin"), b"#!/bin/sh\necho started \"$@\"\n", 0o755)
        s = self.install(host, [("(Y/N): ", "N"), ("Quorvin directory: ", module + "\r"),
                                ("successfully been installed!", " ")])
        self.assertEqual(s.wait_end(), 0)
        data = read(os.path.join(host, "3RDPARTY.DAT"))
        self.assertEqual(data, b"/opt/other/OTHER.EXE *\r\n`0Other\r\n" +
                         (module + "/QUORVIN.EXE *\r\n`0Q`2uorvin\r\n").encode())
        program = data.split(b"\r\n")[2][:-2].decode()
        out = subprocess.run([program, "1"], capture_output=True, check=True)
        self.assertEqual(out.stdout, b"started 1\n")

    def test_install_from_the_start_directory(self):
        host = self.make_host()
        write(os.path.join(self.start, "QUORVIN.EXE"), b"#!/bin/sh\n", 0o755)
        s = self.install(host, [("Install Quorvin in \"" + self.start + "/\" (Y/N): ", "y"),
                                ("successfully been installed!", " ")])
        self.assertEqual(s.wait_end(), 0)
        self.assertEqual(read(os.path.join(host, "3RDPARTY.DAT")),
                         (self.start + "/QUORVIN.EXE *\r\n`0Q`2uorvin\r\n").encode())

    def test_module_directory_asked_until_it_exists(self):
        host = self.make_host()
        module = os.path.join(host, "QUORVIN")
        write(os.path.join(module, "QUORVIN.EXE"), b"x", 0o755)
        wrong = os.path.join(self.root, "no-such-directory-at-all")
        s = self.install(host, [("(Y/N): ", "N"), ("Quorvin directory: ", wrong + "\r")])
        # Asked again at the same place, on a cleared field: the offer
        # stands alone, nothing of the longer wrong answer after it.
        again = "  Quorvin directory: " + module + "/"
        s.wait_for("asked again", lambda: any(r.rstrip() == again for r in s.screen.display))
        s.send(os.path.join(self.root, "none") + "\r")
        s.send(module + "\r")
        s.wait_text("successfully been installed!")
        s.send(" ")
        self.assertEqual(s.wait_end(), 0)
        self.assertEqual(read(os.path.join(host, "3RDPARTY.DAT")),
                         (module + "/QUORVIN.EXE *\r\n`0Q`2uorvin\r\n").encode())

    def test_already_installed_changes_nothing(self):
        before = b"a\r\n/x/QUORVIN.EXE *\r\n`0Q`2uorvin\r\n"
        host = self.make_host(before)
        s = self.install(host, [("Quorvin is already installed.  If you have a new version, uninstall", " ")])
        s.wait_marker(5)
        s.send("q")
        self.assertEqual(s.wait_end(), 0)
        self.assertEqual(read(os.path.join(host, "3RDPARTY.DAT")), before)

    def test_missing_varn_and_missing_host(self):
        empty = os.path.join(self.root, "empty")
        os.makedirs(empty)
        s = self.install(empty, [("Oops!  VARN isn't even IN directory \"" + empty + "/\"!", " ")])
        s.wait_marker(5)
        s.send("i")
        s.wait_text("What directory is VARN in: /opt/varn")
        s.send(os.path.join(self.root, "nowhere") + "\r")
        s.wait_text("It works better if you have a correct directory.")
        self.assertIn(b"\a", s.raw)
        s.send(" ")
        s.wait_marker(5)
        s.send("q")
        self.assertEqual(s.wait_end(), 0)
        self.assertEqual(os.listdir(empty), [])

    def test_uninstall(self):
        before = b"a\r\n/m/QUORVIN.EXE *\r\n`0Q`2uorvin\r\nb\r\n"
        host = self.make_host(before)
        write(os.path.join(host, "3RDPARTY.MAX"), b"stale\r\n")
        s = self.run_quorcfg()
        s.send("u")
        s.wait_text("What directory is VARN in: /opt/varn")
        s.send(host + "\r")
        s.wait_text("Quorvin has been successfully uninstalled.")
        s.send(" ")
        s.wait_marker(6)
        s.send("u")
        s.wait_text("What directory is VARN in: /opt/varn")
        s.send(host + "/\r")
        s.wait_text("Quorvin is not installed in this VARN directory.")
        s.send(" ")
        s.wait_marker(6)
        s.send("q")
        self.assertEqual(s.wait_end(), 0)
        self.assertEqual(read(os.path.join(host, "3RDPARTY.DAT")), b"a\r\nb\r\n")
        self.assertEqual(sorted(os.listdir(host)), ["3RDPARTY.DAT", "VARN.EXE"])


class TerminalGivenBack(PtyCase):
    """The terminal's modes before and after a run, as stty prints them."""

    def run_between_stty(self, end):
        # The shell outlives a Ctrl-C meant for quorcfg, as a sysop's
        # interactive shell does.
        script = 'trap : INT; stty -g; echo; "$0"; echo; stty -g'
        self.session = Session("/bin/sh", ["-c", script, QUORCFG], cwd=self.start)
        s = self.session
        s.wait_marker(5)
        end(s)
        s.wait_end()
        lines = [l for l in s.raw.decode("utf-8", "replace").replace("\r", "").split("\n") if ":" in l]
        modes = [l.strip() for l in lines if all(c in "0123456789abcdef:" for c in l.strip())]
        self.assertEqual(len(modes), 2, s.raw)
        self.assertEqual(modes[0], modes[1])
        self.assertIn(b"\x1b[?1049l", s.raw)

    def quorcfg_pid(self):
        shell = self.session.child.pid
        with open("/proc/%d/task/%d/children" % (shell, shell)) as f:
            return int(f.read().split()[0])

    def test_after_quit(self):
        self.run_between_stty(lambda s: s.send("q"))

    def test_after_ctrl_c(self):
        self.run_between_stty(lambda s: s.send("\x03"))

    def test_after_signals_while_typing(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            def end(s, sig=sig):
                s.send("i")
                s.wait_text("What directory is VARN in:")
                os.kill(self.quorcfg_pid(), sig)
            self.run_between_stty(end)


    def test_after_a_file_error(self):
        host = os.path.join(self.root, "host")
        write(os.path.join(host, "VARN.EXE"), b"x")
        write(os.path.join(host, "3RDPARTY.DAT"), b"/m/QUORVIN.EXE *\r\nn\r\n")
        os.makedirs(os.path.join(host, "3RDPARTY.MAX"))  # cannot be written

        def end(s):
            s.send("u")
            s.wait_text("What directory is VARN in:")
            s.send(host + "\r")
        self.run_between_stty(end)
        self.assertIn(("quorcfg: cannot create " + host + "/3RDPARTY.MAX: Is a directory").encode(),
                      self.session.raw)
        self.assertEqual(read(os.path.join(host, "3RDPARTY.DAT")), b"/m/QUORVIN.EXE *\r\nn\r\n")


class Options(unittest.TestCase):
    def test_help_and_version(self):
        for option, text in (("--help", b"Usage: quorcfg"), ("-h", b"Usage: quorcfg"),
                             ("--version", b"quorcfg "), ("-V", b"quorcfg ")):
            out = subprocess.run([QUORCFG, option], capture_output=True, stdin=subprocess.DEVNULL, timeout=TIMEOUT)
            self.assertEqual(out.returncode, 0)
            self.assertTrue(out.stdout.startswith(text), out.stdout)

    def test_no_terminal_and_no_command_draws_no_menu(self):
        out = subprocess.run([QUORCFG], capture_output=True, stdin=subprocess.DEVNULL, timeout=TIMEOUT)
        self.assertEqual(out.returncode, 2)
        self.assertEqual(out.stdout, b"")
        self.assertIn(b"quorcfg install [--user USER] VARN_DIR [MODULE_DIR]", out.stderr)


if __name__ == "__main__":
    QUORCFG = os.path.abspath(sys.argv.pop(1))
    unittest.main()
