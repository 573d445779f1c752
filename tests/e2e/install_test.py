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

    def words(self):
        """The screen's text, blanks and row ends left out."""
        return squeezed("".join(self.screen.display))

    def wait_words(self, text):
        """Waits for a text that may wrap from one row to the next."""
        def seen():
            self.pump()
            return squeezed(text) in self.words()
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


def slurp(path):
    with open(path, "rb") as f:
        return f.read()


def squeezed(text):
    """The text without blanks and line ends: a message the screen wraps at
    a blank reads the same."""
    return "".join(text.split())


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

    def menu_install(self, bin_dir, cwd, host):
        """quorcfg's menu started in cwd, Install chosen and the Varn
        directory given."""
        setup = self.run_on_terminal(os.path.join(bin_dir, "quorcfg"), [], cwd)
        setup.wait_text("[I]nstall Quorvin")
        setup.send("i")
        setup.wait_text("What directory is VARN in: /opt/varn")
        setup.send(host + "\r")
        return setup

    def play_darts_and_leave(self, call):
        """The caller asks about darts (Lefty holds the record with 50) and
        leaves; the call ends with exit code 0."""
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

    def test_install_register_and_visit(self):
        bin_dir = self.install_prefix()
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

        # The module directory: a link to the installed program, and the
        # sample odds file.
        moddir = os.path.join(self.tmp, "quorvin")
        os.mkdir(moddir)
        os.symlink(os.path.join(bin_dir, "quorvin"), os.path.join(moddir, "quorvin"))
        shutil.copy(sample, moddir)

        host = os.path.join(self.tmp, "varn")
        subprocess.run([os.path.join(bin_dir, "quorvin-hostfix"), "make", host,
                        "--player", "0:Brandt:1:100"], check=True)
        with open(os.path.join(host, "PLAYER.DAT"), "rb") as f:
            players_before = f.read()

        # quorcfg, started in the module directory, installs from there.
        setup = self.menu_install(bin_dir, moddir, host)
        setup.wait_text('Install Quorvin in "%s/" (Y/N): ' % moddir)
        setup.send("y")
        setup.wait_text("Quorvin has successfully been installed!")
        setup.send(" ")
        self.assertEqual(setup.wait_end(), 0)
        with open(os.path.join(host, "3RDPARTY.DAT"), "rb") as f:
            self.assertIn(("%s/QUORVIN.EXE *\r\n`0Q`2uorvin\r\n" % moddir).encode(), f.read())

        # The stand-in host starts the entry for a local call; the caller
        # asks about darts and leaves.
        report = os.path.join(self.tmp, "report.txt")
        call = self.run_on_terminal(os.path.join(bin_dir, "quorvin-standin-host"),
                                    [host, "--report", report], self.tmp)
        self.play_darts_and_leave(call)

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

    def test_commands_agree_with_the_standin_host(self):
        """The stand-in's --register writes the entry quorcfg writes: quorcfg's
        commands see it, refuse a second one, remove it, and write it back
        byte for byte; the stand-in starts what quorcfg registered."""
        bin_dir = self.install_prefix()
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


    def install_prefix(self):
        """The programs installed into a prefix every user may reach (unless
        they are installed already); answers its bin directory."""
        os.chmod(self.tmp, 0o755)
        if not INSTALLED:
            subprocess.run([CMAKE, "--install", BUILD, "--prefix", self.prefix],
                           check=True, stdout=subprocess.DEVNULL)
        return os.path.join(self.prefix, "bin")

    def installed_site(self):
        """The programs installed, a Varn directory made by the installed
        fixture tool, and a module directory holding a link to the installed
        program; answers their paths."""
        bin_dir = self.install_prefix()
        host = os.path.join(self.tmp, "varn")
        subprocess.run([os.path.join(bin_dir, "quorvin-hostfix"), "make", host], check=True)
        moddir = os.path.join(self.tmp, "quorvin")
        os.mkdir(moddir)
        os.symlink(os.path.join(bin_dir, "quorvin"), os.path.join(moddir, "quorvin"))
        return bin_dir, host, moddir

    def cfg(self, bin_dir, *args):
        return subprocess.run([os.path.join(bin_dir, "quorcfg")] + list(args), capture_output=True,
                              text=True, stdin=subprocess.DEVNULL, timeout=60)

    def test_one_command_makes_the_module_directory(self):
        """quorcfg install into a module directory that does not exist yet
        makes it for the owner of the Varn directory, with the installed
        program and the sample settings, and registers it; a visit then
        writes its darts record and log there."""
        bin_dir = self.install_prefix()
        host = os.path.join(self.tmp, "varn")
        subprocess.run([os.path.join(bin_dir, "quorvin-hostfix"), "make", host,
                        "--player", "0:Brandt:1:100"], check=True)
        as_root = os.getuid() == 0
        if as_root:
            os.chown(host, 65534, 65534)
        moddir = os.path.join(host, "quorvin")
        done = self.cfg(bin_dir, "install", host, moddir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("quorcfg: made the module directory %s/ for user " % moddir, done.stderr)
        self.assertNotIn("warning", done.stderr)
        st = os.stat(moddir)
        self.assertEqual((st.st_uid, st.st_mode & 0o7777), (os.stat(host).st_uid, 0o755))
        self.assertEqual(os.readlink(os.path.join(moddir, "quorvin")), os.path.join(bin_dir, "quorvin"))
        self.assertEqual(os.readlink(os.path.join(moddir, "QUORVIN.EXE")), "quorvin")
        with open(os.path.join(self.prefix, "share", "quorvin", "QUORVIN.RAT"), "rb") as f:
            sample = f.read()
        with open(os.path.join(moddir, "QUORVIN.RAT"), "rb") as f:
            self.assertEqual(f.read(), sample)
        with open(os.path.join(host, "3RDPARTY.DAT"), "rb") as f:
            self.assertEqual(f.read(), ("%s/QUORVIN.EXE *\r\n`0Q`2uorvin\r\n" % moddir).encode())

        # The nodes' user runs the visit the stand-in host starts from that
        # entry; what it writes lands in the module directory.
        if as_root:
            subprocess.run(["chown", "-R", "65534:65534", host], check=True)
        command = [os.path.join(bin_dir, "quorvin-standin-host"), host, "--report", os.path.join(host, "report")]
        if as_root:
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
        call = self.run_on_terminal(command[0], command[1:], self.tmp)
        self.play_darts_and_leave(call)
        with open(os.path.join(moddir, "TOPDART.DAT"), "rb") as f:
            self.assertEqual(f.read(), b"Lefty\r\n50\r\n")
        with open(os.path.join(moddir, "QUORVIN.LOG")) as f:
            self.assertIn(" node 1 player 0 (SAMPLE CALLER) end: normal\n", f.read())

    def test_a_module_directory_the_nodes_cannot_write_is_refused(self):
        """A module directory made by root for nodes that run as another
        user: the command and the menu refuse it with the same words, the
        reason and the command that mends it, and change nothing."""
        if os.getuid() != 0:
            self.skipTest("needs root to hand the Varn directory to another user")
        bin_dir, host, moddir = self.installed_site()
        listfile = os.path.join(host, "3RDPARTY.DAT")
        # A root-owned Varn directory: the checks take root, and warn.
        warned = self.cfg(bin_dir, "install", host, moddir)
        self.assertEqual(warned.returncode, 0, warned.stderr)
        self.assertIn("quorcfg: warning: %s/ is owned by root" % host, warned.stderr)
        self.assertEqual(self.cfg(bin_dir, "uninstall", host).returncode, 0)

        words = ("the nodes cannot write the module directory %s/ (TOPDART.DAT and QUORVIN.LOG are "
                 "written there): %s: no write right for user nobody (the owner of %s/, who runs the "
                 "nodes); mend it with: chown nobody %s" % (moddir, moddir, host, moddir))
        os.chown(host, 65534, 65534)
        refused = self.cfg(bin_dir, "install", host, moddir)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("quorcfg: " + words + "\n", refused.stderr)
        self.assertEqual(slurp(listfile), b"")

        setup = self.menu_install(bin_dir, moddir, host)
        setup.wait_text('Install Quorvin in "%s/" (Y/N): ' % moddir)
        setup.send("y")
        setup.wait_text("<MORE>")
        self.assertIn(squeezed(words), setup.words())
        setup.send(" ")
        setup.wait_text("[Q]uit Quorvin Configuration")
        setup.send("q")
        self.assertEqual(setup.wait_end(), 0)
        self.assertEqual(slurp(listfile), b"")

        # The mend it names is the whole mend.
        subprocess.run(["chown", "nobody", moddir], check=True)
        done = self.cfg(bin_dir, "install", host, moddir)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_the_menu_names_a_wrong_directory_and_escape_goes_back(self):
        bin_dir = self.install_prefix()
        host = os.path.join(self.tmp, "varn")
        subprocess.run([os.path.join(bin_dir, "quorvin-hostfix"), "make", host], check=True)
        setup = self.menu_install(bin_dir, self.tmp, os.path.join(self.tmp, "nowhere"))
        setup.wait_text("It works better if you have a correct directory.")
        setup.wait_text("  %s/nowhere/: No such file or directory" % self.tmp)
        setup.send(" ")
        # Escape at the module directory's question: back to the menu.
        setup.wait_gone("It works better")
        setup.send("i")
        setup.wait_text("What directory is VARN in: /opt/varn")
        setup.send(host + "\r")
        setup.wait_text("(Y/N): ")
        setup.send("n")
        setup.wait_text("Quorvin directory: %s/QUORVIN/" % host)
        setup.send(os.path.join(self.tmp, "nope") + "\r")
        setup.wait_text("  %s/nope: No such file or directory" % self.tmp)
        setup.wait_words("To make it for the nodes: quorcfg install %s/ %s/nope" % (host, self.tmp))
        setup.send("\x1b")
        setup.wait_gone("Quorvin directory:")
        setup.wait_text("[Q]uit Quorvin Configuration")
        setup.send("q")
        self.assertEqual(setup.wait_end(), 0)
        self.assertEqual(slurp(os.path.join(host, "3RDPARTY.DAT")), b"")

    def test_a_read_only_list_is_refused_by_install_and_uninstall(self):
        bin_dir, host, moddir = self.installed_site()
        listfile = os.path.join(host, "3RDPARTY.DAT")
        for before, args in ((b"", ["install", host, moddir]),
                             (("%s/QUORVIN.EXE *\r\n`0Q`2uorvin\r\n" % moddir).encode(), ["uninstall", host])):
            with open(listfile, "wb") as f:
                f.write(before)
            os.chmod(listfile, 0o444)
            refused = self.cfg(bin_dir, *args)
            self.assertEqual(refused.returncode, 1, args)
            self.assertIn("quorcfg: cannot change %s/3RDPARTY.DAT: it is read-only\n" % host, refused.stderr)
            self.assertEqual(slurp(listfile), before, args)
            os.chmod(listfile, 0o644)

    def test_run_through_path_writes_nothing_beside_the_program(self):
        """`quorvin 1` typed in a Varn directory finds the program through
        PATH: it says how to make a module directory and writes no log and no
        darts record where the program lies."""
        bin_dir = self.install_prefix()
        host = os.path.join(self.tmp, "varn")
        subprocess.run([os.path.join(bin_dir, "quorvin-hostfix"), "make", host], check=True)
        before = sorted(os.listdir(host))
        run = subprocess.run(["quorvin", "1"], cwd=host, capture_output=True, text=True,
                             stdin=subprocess.DEVNULL, timeout=60,
                             env=dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"]))
        self.assertEqual(run.returncode, 0)
        self.assertIn("a system program directory: nothing was read or written.", run.stdout)
        self.assertIn("    quorcfg install VARN_DIR MODULE_DIR\n", run.stdout)
        for name in ("QUORVIN.LOG", "TOPDART.DAT"):
            self.assertFalse(os.path.exists(os.path.join(bin_dir, name)), name)
        self.assertEqual(sorted(os.listdir(host)), before)

if __name__ == "__main__":
    unittest.main()
