#!/usr/bin/python3
"""From the build to a caller's visit the way the README tells a sysop:
`cmake --install` into a fresh prefix; a module directory holding a link to
the installed program and the sample QUORVIN.RAT; a host directory laid out
with the installed fixture tool; quorcfg, run in that module directory on a
pseudo-terminal, registers the module in the host; the installed stand-in
host starts it from that entry for a local call, played on the same kind
of terminal; the record comes back written and the darts record lands in
the module directory.

Environment: QV_CMAKE (the cmake program), QV_BUILD_DIR (the build tree).
With QV_INSTALLED_PREFIX (/usr for the Debian package) the programs already
installed there are tried instead, and nothing is installed."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import pexpect
import pyte

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import visit  # noqa: E402

CMAKE = os.environ.get("QV_CMAKE", "cmake")
BUILD = os.environ.get("QV_BUILD_DIR", "")
INSTALLED = os.environ.get("QV_INSTALLED_PREFIX", "")


class Terminal:
    """A program on an 80x25 pseudo-terminal, its screen kept by pyte."""

    def __init__(self, command, args, cwd):
        self.screen = visit.PcScreen()
        self.stream = pyte.ByteStream(self.screen)
        self.child = pexpect.spawn(command, args, cwd=cwd, dimensions=(25, 80),
                                   env=dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8"))

    def pump(self):
        try:
            self.stream.feed(self.child.read_nonblocking(65536, timeout=0.05))
        except pexpect.TIMEOUT:
            pass
        except pexpect.EOF:
            return False
        return True

    def text(self):
        return visit.Screen(self.screen).text()

    def wait_text(self, text):
        def seen():
            self.pump()
            return any(text in line for line in self.screen.display)
        visit.wait_until(repr(text), seen, self.text)

    def wait_gone(self, text):
        def gone():
            self.pump()
            return not any(text in line for line in self.screen.display)
        visit.wait_until("%r to go" % text, gone, self.text)

    def send(self, keys):
        self.child.send(keys)

    def wait_end(self):
        end = time.time() + visit.END_TIMEOUT
        while time.time() < end and self.pump():
            pass
        self.child.close()
        return self.child.exitstatus

    def close(self):
        if self.child.isalive():
            self.child.terminate(force=True)


class Install(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="qv-install-")
        self.prefix = INSTALLED or os.path.join(self.tmp, "prefix")
        self.terminals = []

    def tearDown(self):
        for t in self.terminals:
            t.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_on_terminal(self, command, args, cwd):
        t = Terminal(command, args, cwd)
        self.terminals.append(t)
        return t

    def install(self):
        """The programs' directory, after installing them unless they are."""
        if not INSTALLED:
            subprocess.run([CMAKE, "--install", BUILD, "--prefix", self.prefix],
                           check=True, stdout=subprocess.DEVNULL)
        return os.path.join(self.prefix, "bin")

    def make_module_dir(self, bin_dir):
        """A module directory as the README makes it by hand: a link to the
        installed program and a copy of the sample QUORVIN.RAT."""
        moddir = os.path.join(self.tmp, "quorvin")
        os.mkdir(moddir)
        os.symlink(os.path.join(bin_dir, "quorvin"), os.path.join(moddir, "quorvin"))
        shutil.copy(os.path.join(self.prefix, "share", "quorvin", "QUORVIN.RAT"), moddir)
        return moddir

    def visit_for_darts(self, bin_dir, host, moddir):
        """A local call through the installed stand-in host: the caller asks
        about darts and leaves; the record comes back written and the darts
        record lands in the module directory."""
        with open(os.path.join(host, "PLAYER.DAT"), "rb") as f:
            players_before = f.read()
        report = os.path.join(self.tmp, "report.txt")
        call = self.run_on_terminal(os.path.join(bin_dir, "quorvin-standin-host"),
                                    [host, "--report", report], self.tmp)
        call.wait_text("Shall you go before the Quorvin [Y]: ")
        call.send("y")
        call.wait_text("<MORE>")
        call.send("\r")
        call.wait_text("Hurry, he is staring [B]: ")
        call.send("t")
        call.wait_text("When Lefty got a 50, I imagine,")
        call.wait_text("<MORE>")
        call.send("\r")
        call.wait_gone("When Lefty got a 50")  # the menu again, on a clear screen
        call.wait_text("Hurry, he is staring [B]: ")
        call.send("q")
        self.assertEqual(call.wait_end(), 0, call.text())

        with open(report) as f:
            self.assertIn("module ended with exit code 0", f.read())
        with open(os.path.join(host, "PLAYER.DAT"), "rb") as f:
            players = f.read()
        self.assertEqual(players[170], 0, "the record is written back")
        self.assertEqual(players[:170] + players[171:], players_before[:170] + players_before[171:])
        # The darts record belongs to the module directory the program was
        # started from (the link's directory, not the installed program's).
        with open(os.path.join(moddir, "TOPDART.DAT"), "rb") as f:
            self.assertEqual(f.read(), b"Lefty\r\n50\r\n")
        self.assertFalse(os.path.exists(os.path.join(bin_dir, "TOPDART.DAT")))

    def test_install_register_and_visit(self):
        bin_dir = self.install()
        for program in ("quorvin", "quorcfg", "quorvin-hostfix", "quorvin-standin-host"):
            path = os.path.join(bin_dir, program)
            self.assertTrue(os.access(path, os.X_OK), path)
        # The manual pages, as man reads them from the prefix.
        for section, page, title in (("1", "quorvin", "QUORVIN(1)"), ("1", "quorcfg", "QUORCFG(1)"),
                                     ("5", "quorvin.rat", "QUORVIN.RAT(5)")):
            path = os.path.join(self.prefix, "share", "man", "man" + section, page + "." + section)
            if not os.path.exists(path):
                path += ".gz"  # as a Debian package installs it
            shown = subprocess.run(["man", "-l", path], capture_output=True, text=True,
                                   env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
            self.assertEqual(shown.returncode, 0, shown.stderr)
            self.assertTrue(shown.stdout.startswith(title), shown.stdout[:200])
        sample = os.path.join(self.prefix, "share", "quorvin", "QUORVIN.RAT")
        with open(sample, "rb") as f:
            text = f.read().decode("cp437")
        for key in ("EXPCHANCE", "EXPMOST", "STRCHANCE", "STRAMT", "DEFCHANCE", "DEFAMT",
                    "GOLDCHANCE", "GOLDMOST", "HITCHANCE", "HITAMT", "CHARMWHO", "CHARMAMT",
                    "KIDCHANCE", "HORSECHANCE", "RESPECT", "FAIRYCHANCE"):
            self.assertIn("\n" + key + "=", "\n" + text.replace("\r\n", "\n"), key)

        moddir = self.make_module_dir(bin_dir)
        host = os.path.join(self.tmp, "varn")
        subprocess.run([os.path.join(bin_dir, "quorvin-hostfix"), "make", host,
                        "--player", "0:Brandt:1:100"], check=True)

        # quorcfg, started in the module directory, installs from there.
        setup = self.run_on_terminal(os.path.join(bin_dir, "quorcfg"), [], moddir)
        setup.wait_text("[I]nstall Quorvin")
        setup.send("i")
        setup.wait_text("What directory is VARN in: /opt/varn")
        setup.send(host + "\r")
        setup.wait_text('Install Quorvin in "%s/" (Y/N): ' % moddir)
        setup.send("y")
        setup.wait_text("Quorvin has successfully been installed!")
        setup.send(" ")
        self.assertEqual(setup.wait_end(), 0)
        with open(os.path.join(host, "3RDPARTY.DAT"), "rb") as f:
            self.assertIn(("%s/QUORVIN.EXE *\r\n`0Q`2uorvin\r\n" % moddir).encode(), f.read())

        # The stand-in host starts the entry for a local call.
        self.visit_for_darts(bin_dir, host, moddir)

    def test_command_install_and_visit(self):
        """The sysop's way on a fresh host: a module directory, quorcfg
        install, then a call through the stand-in host."""
        bin_dir = self.install()
        host = os.path.join(self.tmp, "varn")
        subprocess.run([os.path.join(bin_dir, "quorvin-hostfix"), "make", host,
                        "--player", "0:Brandt:1:100"], check=True)
        moddir = self.make_module_dir(bin_dir)
        done = subprocess.run([os.path.join(bin_dir, "quorcfg"), "install", host, moddir],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(host, "3RDPARTY.DAT"), "rb") as f:
            self.assertEqual(f.read(), ("%s/QUORVIN.EXE *\r\n`0Q`2uorvin\r\n" % moddir).encode())
        self.visit_for_darts(bin_dir, host, moddir)

    def test_commands_agree_with_the_standin_host(self):
        """The stand-in's --register writes the entry quorcfg writes: quorcfg's
        commands see it, refuse a second one, remove it, and write it back
        byte for byte; the stand-in starts what quorcfg registered."""
        bin_dir = self.install()
        quorcfg = os.path.join(bin_dir, "quorcfg")
        standin_host = os.path.join(bin_dir, "quorvin-standin-host")
        host = os.path.join(self.tmp, "varn")
        moddir = os.path.join(self.tmp, "quorvin")
        os.mkdir(moddir)
        # A module program that only notes how it was started.
        program = os.path.join(moddir, "quorvin")
        with open(program, "w") as f:
            f.write('#!/bin/sh\necho "started $* in $(pwd)" >> %s/started\n' % self.tmp)
        os.chmod(program, 0o755)
        listfile = os.path.join(host, "3RDPARTY.DAT")

        def cfg(*args):
            return subprocess.run([quorcfg] + list(args), capture_output=True, text=True,
                                  stdin=subprocess.DEVNULL, timeout=60)

        def standin(*args):
            return subprocess.run([standin_host, host, "--report", os.path.join(self.tmp, "report")] + list(args),
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)

        done = standin("--layout", "--register", program)
        self.assertEqual(done.returncode, 0, done.stderr)
        entry = ("%s/QUORVIN.EXE *\r\n`0Q`2uorvin\r\n" % moddir).encode()
        with open(listfile, "rb") as f:
            self.assertEqual(f.read(), entry)
        self.assertEqual(os.readlink(os.path.join(moddir, "QUORVIN.EXE")), "quorvin")

        status = cfg("status", host)
        self.assertEqual(status.returncode, 0, status.stderr)
        self.assertIn('"%s/QUORVIN.EXE *", module directory %s/' % (moddir, moddir), status.stderr)
        self.assertEqual(status.stdout, "")
        again = cfg("install", host, moddir)
        self.assertEqual(again.returncode, 1)
        self.assertIn("already installed", again.stderr)
        self.assertEqual(standin("--register", program).returncode, 0)
        with open(listfile, "rb") as f:
            self.assertEqual(f.read(), entry, "no second entry")

        gone = cfg("uninstall", host)
        self.assertEqual(gone.returncode, 0, gone.stderr)
        with open(listfile, "rb") as f:
            self.assertEqual(f.read(), b"")
        self.assertEqual(cfg("status", host).returncode, 1)
        self.assertEqual(cfg("uninstall", host).returncode, 1)

        back = cfg("install", host, moddir)
        self.assertEqual(back.returncode, 0, back.stderr)
        with open(listfile, "rb") as f:
            self.assertEqual(f.read(), entry)
        done = standin()
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.tmp, "started")) as f:
            self.assertEqual(f.read(), "started 1 in %s\n" % host * 3)

        # Another module program already listed: --register refuses, as
        # quorcfg's install does.
        other = os.path.join(self.tmp, "other")
        os.mkdir(other)
        shutil.copy(program, os.path.join(other, "quorvin"))
        refused = standin("--register", os.path.join(other, "quorvin"))
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("already lists", refused.stderr)
        with open(listfile, "rb") as f:
            self.assertEqual(f.read(), entry)


if __name__ == "__main__":
    unittest.main()
