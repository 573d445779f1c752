#!/usr/bin/python3
"""The sysop's console on a running node: `quorvin --console` in a real
pseudo-terminal, rendered by a terminal emulator library, attached to a node
whose caller is on a stdio line (a socket pair) or a serial line (a
pseudo-terminal pair), the node started with no terminal of its own."""

import fcntl
import os
import re
import signal
import subprocess
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import console_harness as h  # noqa: E402
from console_harness import visit  # noqa: E402

QUESTION = "Shall you go before the Quorvin [Y]: "


def cpu_seconds(pid):
    """User and system time of a process so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def status_line_shown(s):
    row = s.row(25)
    return row.startswith("SAMPLE CALLER") and "Quorvin - Node 1" in row and re.search(r"\d+:\d+ *$", row)


class ConsoleCase(unittest.TestCase):
    line = "stdio"

    def setUp(self):
        self.setup = visit.Setup()
        self.nodes, self.consoles = [], []

    def tearDown(self):
        for c in self.consoles:
            c.close()
        for n in self.nodes:
            n.close()
        for pid in visit.processes_in(self.setup.host):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self.setup.cleanup()

    def node(self, line=None):
        n = h.Node(self.setup, line or self.line)
        self.nodes.append(n)
        return n

    def console(self, **kwargs):
        c = h.Console(self.setup.host, **kwargs)
        self.consoles.append(c)
        return c

    def attached_console(self, **kwargs):
        """A console that shows the node's whole screen with its status line."""
        c = self.console(**kwargs)
        c.wait_screen("the status line on the console", status_line_shown)
        return c

    def at_question(self, node):
        node.wait_caller(QUESTION)
        h.wait_socket(self.setup)

    def watched_at_question(self):
        """A node at its first question, and a console showing it."""
        n = self.node()
        self.at_question(n)
        return n, self.attached_console()

    def detach(self, c):
        c.send(h.DETACH)
        self.assertEqual(c.wait_exit(), 0, c.text())
        c.wait_output("quorvin: detached from node 1; it goes on")
        self.assertEqual(c.modes_now(), c.modes_before, "the terminal given back as it was")

    def play_beg_visit(self, node, at_each_prompt=lambda step: None):
        """The scripted visit: into the bar, beg for gold, and out. Before each
        key the hook runs (with the step's number)."""
        script = [(QUESTION, b"Y"), ("Suddenly it all makes sense.", b"\r"),
                  ("Hurry, he is staring [B]: ", b"B"), ("Ok.  I'll listen,", b"\r"),
                  ("What will you ask for: ", b"G"), ("He gives you", b"\r")]
        after = 0
        for step, (text, key) in enumerate(script):
            after = node.wait_caller(text, *(["<MORE>"] if key == b"\r" else []), after=after)
            at_each_prompt(step)
            node.send(key)
        self.assertEqual(node.wait_end(), 0)


class Watching(ConsoleCase):
    """Both lines."""

    def check_shows_and_detaches(self):
        n, c = self.watched_at_question()
        s = c.view()
        self.assertTrue(s.has(QUESTION.rstrip()), s.text())
        self.assertTrue(s.has("You have heard much about Lefty's bar."), s.text())
        # The status line as a local screen has it: names in yellow, the
        # door's name in light green, all on blue.
        self.assertEqual(s.colours_of(1, 25, 13), [14] * 13, s.row(25))
        self.assertEqual({s.bg(col, 25) for col in range(1, 81)}, {1})
        col, row = s.find("Quorvin [Y]")
        self.assertEqual(s.colours_of(col, row, 7), [10] * 7)
        # The caller's keys show on the console: into the bar.
        n.send(b"Y")
        c.wait_text("Suddenly it all makes sense.")
        n.send(b"\r")
        s = c.wait_text("The bar is empty except for Lefty behind the bar, and")
        self.assertTrue(s.has("(P)lay Darts              (T)alk about Darts"), s.text())
        col, row = s.find("Lefty")
        self.assertEqual(s.colours_of(col, row, 5), [10] * 5, "Lefty in light green")
        listing = h.run_quorvin("--nodes", self.setup.host).stdout
        self.assertRegex(listing, r"\n1 +%d +\S+ +0 Brandt +[-0-9: ]{19} %d\n +%s" % (
            n.module_pid(), c.proc.pid, "stdio line" if self.line == "stdio" else "serial "))
        self.detach(c)
        listing = h.run_quorvin("--nodes", self.setup.host).stdout
        self.assertRegex(listing, r"\n1 +%d +\S+ +0 Brandt +[-0-9: ]{19} -\n" % n.module_pid())
        h.wait_log(self.setup, "console detached: process %d" % c.proc.pid)
        self.assertIn("console attached: process %d (user " % c.proc.pid, h.log_text(self.setup))
        # The node goes on.
        after = len(n.caller_bytes())
        n.send(b"T")
        n.wait_caller("Some day I will be that good!", after=after)

    def check_same_bytes_watched_or_not(self):
        n = self.node()
        self.play_beg_visit(n)
        unwatched = n.caller_bytes()
        n.close()
        self.nodes.remove(n)
        self.setup.cleanup()
        self.setup = visit.Setup()

        n = self.node()

        def watch(step):
            if step in (0, 2, 4):
                h.wait_socket(self.setup)
                c = self.attached_console()
                c.wait_text({0: QUESTION, 2: "Hurry, he is staring", 4: "What will you ask for"}[step].rstrip())
                self.detach(c)
        self.play_beg_visit(n, watch)
        watched = n.caller_bytes()
        self.assertEqual(h.log_text(self.setup).count("console detached"), 3)

        def same_departer(data):
            # The one drawn name of the visit.
            return re.sub(rb"you see .*? depart", b"you see <> depart", data, flags=re.S)
        self.assertEqual(same_departer(watched), same_departer(unwatched))


    def check_callers_key_does_not_spin_a_sysops_screen(self):
        """A key the caller types while the sysop's information screen waits
        for the local keyboard wakes the node once; it then sleeps on (it
        used to find the key ready in every wait and spin a whole core)."""
        n, c = self.watched_at_question()
        c.send(h.ALT["i"])
        c.wait_screen("the information screen", lambda s: "<MORE>" in s.text())
        pid = n.module_pid()
        n.send(b"Y")
        time.sleep(0.2)
        before = cpu_seconds(pid)
        time.sleep(2)
        used = cpu_seconds(pid) - before
        # Asleep it uses next to nothing; a spinning wait takes most of the
        # two seconds even on a busy machine.
        self.assertLess(used, 0.5, "the node's CPU in 2 s with the caller's key unread")
        c.send(b" ")
        c.wait_text(QUESTION.rstrip())
        # The key was kept for the question.
        n.wait_caller("Suddenly it all makes sense.")


class StdioWatching(Watching):
    line = "stdio"

    def test_shows_the_bar_and_the_status_line_and_detaches(self):
        self.check_shows_and_detaches()

    def test_the_callers_bytes_are_the_same_watched_or_not(self):
        self.check_same_bytes_watched_or_not()

    def test_a_callers_key_during_a_sysops_screen_does_not_spin(self):
        self.check_callers_key_does_not_spin_a_sysops_screen()


class SerialWatching(Watching):
    line = "serial"

    def setUp(self):
        super().setUp()
        # A host directory far longer than a socket's name may be.
        deep = os.path.join(self.setup.tmp, *(["a-host-directory-with-a-long-name"] * 5))
        os.makedirs(os.path.dirname(deep))
        os.rename(self.setup.host, deep)
        self.setup.host = deep
        with open(self.setup.path("3RDPARTY.DAT"), "wb") as f:
            f.write(("%s *\r\n`0Q`2uorvin\r\n" % self.setup.program).encode())
        self.assertGreater(len(h.socket_path(self.setup)), 108)

    def test_shows_the_bar_and_the_status_line_and_detaches(self):
        self.check_shows_and_detaches()

    def test_the_callers_bytes_are_the_same_watched_or_not(self):
        self.check_same_bytes_watched_or_not()

    def test_a_callers_key_during_a_sysops_screen_does_not_spin(self):
        self.check_callers_key_does_not_spin_a_sysops_screen()


class HotKeys(ConsoleCase):
    def test_alt_c_chats_both_ways_and_detaching_ends_the_chat(self):
        n, c = self.watched_at_question()
        c.send(h.ALT["c"])
        after = n.wait_caller("You Are In The Presence Of A Higher Being.")
        c.wait_text("You Are In The Presence Of A Higher Being.")
        n.send(b"hello")
        c.wait_text("hello")
        c.send(b"sysop here")
        after = n.wait_caller("sysop here", after=after)
        self.detach(c)
        # Ended as on Esc: the closing words and the pause, answered by the caller.
        n.wait_caller("<More>", after=after)
        self.assertIn("The Light Leaves You As Quickly As It Came.", n.caller_text())
        n.send(b" ")
        n.send(b"Y")
        n.wait_caller("Suddenly it all makes sense.")

    def test_after_a_chat_the_caller_is_shown_the_question_again(self):
        n, c = self.watched_at_question()
        c.send(h.ALT["c"])
        after = n.wait_caller("You Are In The Presence Of A Higher Being.")
        n.send(b"hello")
        c.wait_text("hello")
        c.send(b"\x1b")
        after = n.wait_caller("The Light Leaves You As Quickly As It Came.", "<More>", after=after)
        n.send(b" ")
        n.wait_caller(QUESTION, after=after)
        c.wait_screen("the sysop's screen as before the chat",
                      lambda s: s.has(QUESTION.rstrip()) and not s.has("Higher Being"))
        # On the caller's screen the question stands below the chat, the
        # cursor right after it, where the answer goes.
        screen = visit.PcScreen(home_on_clear=True)
        visit.pyte.Stream(screen).feed(n.caller_bytes().decode("cp437"))
        line = screen.display[screen.cursor.y]
        self.assertEqual(line.find(QUESTION) + len(QUESTION), screen.cursor.x, line)
        self.assertIn("The Light Leaves You", "".join(screen.display[:screen.cursor.y]))
        n.send(b"Y")
        n.wait_caller("Suddenly it all makes sense.")
        log = h.log_text(self.setup)
        self.assertIn("chat: started by the sysop", log)
        self.assertIn("chat: ended by the sysop", log)

    def test_alt_t_ends_the_call_with_the_record_saved_and_lets_the_console_go(self):
        n, c = self.watched_at_question()
        c.send(h.ALT["t"])
        self.assertEqual(c.wait_exit(), 0, c.text())
        c.wait_output("quorvin: the call on node 1 is over")
        self.assertEqual(c.modes_now(), c.modes_before)
        self.assertEqual(n.wait_end(), 0)
        self.assertEqual(self.setup.record()[170], 0, "the record written back")
        self.assertFalse(os.path.exists(h.socket_path(self.setup)), "the socket removed")
        self.assertIn("end: sysop (ALT-T)", h.log_text(self.setup))
        self.assertIn("console detached: process %d (the call is over)" % c.proc.pid, h.log_text(self.setup))

    def test_alt_i_shows_on_the_console_only_and_detaching_closes_it(self):
        n, c = self.watched_at_question()
        before = len(n.caller_bytes())
        c.send(h.ALT["i"])
        c.wait_screen("the information screen", lambda s: "<MORE>" in s.text() and not s.has(QUESTION.rstrip()))
        time.sleep(0.5)
        self.assertEqual(len(n.caller_bytes()), before, "nothing of it reaches the caller")
        self.detach(c)
        # Closed: the caller's key is taken at the question again.
        n.send(b"Y")
        n.wait_caller("Suddenly it all makes sense.")
        again = self.attached_console()
        again.wait_text("Suddenly it all makes sense.")


class Refusals(ConsoleCase):
    def test_a_second_console_is_refused_while_the_first_keeps_the_keyboard(self):
        n, first = self.watched_at_question()
        second = self.console()
        self.assertEqual(second.wait_exit(), 1, second.text())
        second.wait_output("the console of node 1 is already attached by process %d" % first.proc.pid)
        self.assertEqual(second.modes_now(), second.modes_before)
        h.wait_log(self.setup, "console refused: process %d" % second.proc.pid)
        first.send(h.ALT["c"])
        n.wait_caller("You Are In The Presence Of A Higher Being.")

    def test_a_console_of_another_user_is_refused(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to act as another user")
        n = self.node()
        self.at_question(n)
        for d in (self.setup.tmp, self.setup.host):
            os.chmod(d, 0o755)
        other = self.console(user=65534)
        self.assertEqual(other.wait_exit(), 1, other.text())
        other.wait_output("only the user the node runs as and root may attach")
        # The node is untouched and still has its console free.
        self.attached_console()

    def test_messages_and_exit_codes(self):
        quiet = os.path.join(self.setup.tmp, "quiet")
        os.mkdir(quiet)
        with open(os.path.join(quiet, "node1.dat"), "w") as f:
            f.write("")
        empty = os.path.join(self.setup.tmp, "empty")
        os.mkdir(empty)
        elsewhere = os.path.join(self.setup.tmp, "shared")
        os.mkdir(elsewhere)
        with open(os.path.join(elsewhere, "NODE2.DAT"), "w") as f:
            f.write("")
        with open(os.path.join(elsewhere, "QUORVIN2.LCK"), "w") as f:
            f.write("4242\nhost=other-machine\nline=stdio line\n")
        cases = [
            (["--console", "1", quiet], 1, "quorvin: node 1 is not running in " + quiet),
            # A directory that is no Varn directory is said to be one, not
            # taken for a quiet board.
            (["--console", "1", empty], 1,
             "quorvin: %s is no Varn directory: it holds no NODE<n>.DAT" % empty),
            (["--nodes", empty], 1, "quorvin: %s is no Varn directory: it holds no NODE<n>.DAT" % empty),
            (["--nodes", empty + "/missing"], 1, empty + "/missing: No such file or directory"),
            (["--console", "2", elsewhere], 1,
             "quorvin: node 2 runs on the machine other-machine: run quorvin --console 2 there"),
            (["--console"], 2, "usage: quorvin --console NODE [HOST_DIR]"),
            (["--console", "0"], 2, "usage: quorvin --console"),
            (["--console", "x1"], 2, "usage: quorvin --console"),
            (["--console", "1", empty, "more"], 2, "usage: quorvin --console"),
            (["--nodes", empty, "more"], 2, "usage: quorvin --nodes [HOST_DIR]"),
        ]
        for args, code, text in cases:
            done = h.run_quorvin(*args)
            self.assertEqual(done.returncode, code, (args, done.stderr))
            self.assertIn(text, done.stderr, args)
        # The directory named by its absolute path, given as "." or not at all.
        for args in (["--nodes", "."], ["--nodes"], ["--nodes", "../quiet"]):
            done = h.run_quorvin(*args, cwd=quiet)
            self.assertEqual((done.returncode, done.stdout), (0, "No node is running in %s.\n" % quiet), args)
        done = h.run_quorvin("--nodes", elsewhere)
        self.assertEqual(done.returncode, 0)
        self.assertRegex(done.stdout, r"\n2 +4242 +other-machine +- +- +-\n +stdio line\n")


class Kills(ConsoleCase):
    def test_a_killed_console_leaves_the_node_playing_and_free_for_the_next(self):
        n, c = self.watched_at_question()
        c.proc.kill()
        c.proc.wait()
        h.wait_log(self.setup, "console detached: process %d" % c.proc.pid)
        n.send(b"Y")
        n.wait_caller("Suddenly it all makes sense.")
        again = self.attached_console()
        again.wait_text("Suddenly it all makes sense.")

    def test_a_killed_node_lets_the_console_go_and_its_socket_is_replaced(self):
        n, c = self.watched_at_question()
        killed = n.module_pid()
        os.kill(killed, signal.SIGKILL)
        self.assertEqual(c.wait_exit(), 1, c.text())
        c.wait_output("quorvin: node 1 has gone; the console is let go")
        self.assertEqual(c.modes_now(), c.modes_before, "the terminal given back as it was")
        n.wait_end()
        self.assertTrue(os.path.exists(h.socket_path(self.setup)), "a killed node leaves its socket")
        done = h.run_quorvin("--console", "1", self.setup.host)
        self.assertIn("node 1 is not running", done.stderr)
        self.assertIn("No node is running", h.run_quorvin("--nodes", self.setup.host).stdout)
        # The next run of the node takes the place of the dead one's socket,
        # and tells in the log which run it found gone and what it did last.
        n.close()
        self.nodes.remove(n)
        n = self.node()
        n.wait_caller(QUESTION)
        line = [l for l in h.log_text(self.setup).splitlines() if "node lock taken over" in l]
        self.assertEqual(len(line), 1, h.log_text(self.setup))
        self.assertRegex(line[0], r"node lock taken over: process %d, running since \d{4}-\d\d-\d\d "
                         r"\d\d:\d\d:\d\d, ended without letting go; its last event: \d{4}-.* node 1 player 0 "
                         r"\(.*\) console attached: process %d \(user .*\)$" % (killed, c.proc.pid))
        again = self.attached_console()
        again.wait_text(QUESTION.rstrip())


class Flood(ConsoleCase):
    def test_a_console_flooding_keys_takes_no_callers_key_and_little_cpu(self):
        """A console of the nodes' user that sends keys without pause while
        the caller plays (Ctrl-A, which every prompt passes over): every
        caller key is answered, the node drops what no person types and
        says so once, and the flood does not keep it busy."""
        n = self.node()
        self.at_question(n)
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.connect(h.socket_path(self.setup))
        sock.sendall(b"QUORVIN CONSOLE 1\n")
        h.wait_log(self.setup, "console attached: process %d" % os.getpid())
        stop = threading.Event()

        def flood():
            while not stop.is_set():
                try:
                    sock.send(b"\x01" * 4096)
                except OSError:
                    return
        sender = threading.Thread(target=flood, daemon=True)
        sender.start()
        try:
            pid = n.module_pid()
            time.sleep(0.5)
            before = cpu_seconds(pid)
            time.sleep(2)
            used = cpu_seconds(pid) - before
            # Woken a few times a second it uses next to nothing; a node that
            # takes every key as it comes spins a whole core.
            self.assertLess(used, 0.5, "the node's CPU in 2 s of a flood")
            self.play_beg_visit(n)
        finally:
            stop.set()
            sock.close()
            sender.join(10)
        log = h.log_text(self.setup)
        self.assertEqual(log.count("console keys dropped: process %d (user root) sends more than 40 keys a second"
                                   % os.getpid()), 1, log)
        self.assertRegex(log, r"console detached: process %d \(the call is over\) \(\d+ keys dropped: too fast\)"
                         % os.getpid())
        self.assertIn("end: normal", log)


class SharedMachine(ConsoleCase):
    """A host directory another local user (nobody) may write: what she
    plants there is never written through, and the console trusts only the
    node."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to act as another user")
        super().setUp()
        os.chmod(self.setup.tmp, 0o755)
        os.chmod(self.setup.host, 0o777)
        self.drop = os.path.join(self.setup.tmp, "drop")
        os.mkdir(self.drop)
        os.chmod(self.drop, 0o777)
        self.intruders = []

    def tearDown(self):
        for i in self.intruders:
            i.close()
        super().tearDown()

    def as_nobody(self, *cmd):
        subprocess.run(h.as_nobody(*cmd), check=True)

    def intruder(self, path, lock=None, text=None):
        i = h.Intruder(path, os.path.join(self.drop, "report-%d" % len(self.intruders)), lock, text)
        self.intruders.append(i)
        return i

    def refused_console(self, node):
        """A console on the node that ends at once: its exit code and words."""
        c = self.console(node=node)
        code = c.wait_exit()
        time.sleep(0.2)
        return code, c.text().replace("\r", "")

    def refused_untouched(self, fake, words):
        """Node 1's console refuses with the words and never connects to
        the fake node."""
        code, text = self.refused_console("1")
        self.assertEqual(code, 1, text)
        self.assertIn(words, text)
        time.sleep(0.5)
        self.assertEqual(fake.seen(), "", "never even connected")

    def node_err(self):
        with open(os.path.join(self.setup.tmp, "node-stdio.err"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def test_a_link_planted_at_the_lock_file_is_never_written_through(self):
        victim = os.path.join(self.setup.tmp, "victim")
        lock = self.setup.path("QUORVIN1.LCK")
        for mode, group in ((0o777, 0), (0o1777, 0), (0o2775, h.NOBODY)):
            with self.subTest(mode=oct(mode)):
                os.chown(self.setup.host, 0, group)
                os.chmod(self.setup.host, mode)
                with open(victim, "w") as f:
                    f.write("the sysop's own file\n")
                self.as_nobody("ln", "-s", victim, lock)
                n = self.node()
                n.wait_end()
                with open(victim) as f:
                    self.assertEqual(f.read(), "the sysop's own file\n")
                why = lock + ": a symbolic link of user nobody: a link is never followed to this node's own file"
                self.assertIn(why, h.log_text(self.setup))
                self.assertIn(why, self.node_err())
                self.assertTrue(os.path.islink(lock), "the link left as it was")
                os.unlink(lock)
                n.close()
                self.nodes.remove(n)
        # A host directory shared by the right group still runs nodes.
        n = self.node()
        n.wait_caller(QUESTION)

    def test_a_forged_lock_file_gets_no_hello(self):
        n = self.node()
        self.at_question(n)
        forged = self.setup.path("QUORVIN2.LCK")
        # Her lock file, held by her, naming the real node's process and her socket.
        fake = self.intruder(self.setup.path("QUORVIN2.SCK"), forged,
                             "%d\\nhost=%s\\nline=stdio line\\nsocket=%s\\n" % (
                                 n.module_pid(), os.uname().nodename, self.setup.path("QUORVIN2.SCK")))
        code, text = self.refused_console("2")
        self.assertEqual(code, 1, text)
        self.assertIn("of user nobody, not by node 2's process %d: nothing sent" % n.module_pid(), text)
        time.sleep(2.5)
        self.assertNotRegex(fake.seen(), r"bytes [1-9]", "not a byte of the hello")
        # As her own user's console, it is not even tried by the sysop's.
        c = self.attached_console()
        self.detach(c)

    def test_a_swapped_socket_gets_nothing(self):
        n = self.node()
        path = h.wait_socket(self.setup)
        self.at_question(n)
        self.as_nobody("mv", path, self.setup.path("moved.sck"))
        fake = self.intruder(path)
        self.refused_untouched(fake, ": a socket of user nobody: not this node's own (it runs as root): not tried")

    def test_a_planted_socket_with_a_squatted_runtime_directory_gets_nothing(self):
        runtime = os.path.join(self.setup.tmp, "xdg")
        os.mkdir(runtime)
        os.chmod(runtime, 0o777)
        self.as_nobody("mkdir", "-m", "700", os.path.join(runtime, "quorvin"))
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        path = h.socket_path(self.setup)
        # Her socket at the name: the node writes nothing there and does not start.
        fake = self.intruder(path)
        n = h.Node(self.setup, "stdio", env=env)
        self.nodes.append(n)
        n.wait_end()
        why = "console socket refused: %s: a socket of user nobody: not this node's own (it runs as root)" % path
        self.assertIn(why, h.log_text(self.setup))
        self.assertIn(why, self.node_err())
        self.assertIn("ERROR: Node 1 cannot offer its console; nothing was changed.", n.caller_text())
        self.assertNotIn("nobody", n.caller_text(), "who planted it is the sysop's business")
        done = h.run_quorvin("--console", "1", self.setup.host)
        self.assertIn("node 1 is not running", done.stderr)
        self.assertEqual(fake.seen(), "")
        fake.close()
        os.unlink(path)
        n.close()
        self.nodes.remove(n)

        # A live socket of the node's own user at the name is left alone and
        # the runtime directory is squatted: no socket, said in the lock file.
        import socket as sockets
        live = sockets.socket(sockets.AF_UNIX, sockets.SOCK_STREAM)
        live.bind(path)
        live.listen(1)
        n = h.Node(self.setup, "stdio", env=env)
        self.nodes.append(n)
        n.wait_caller(QUESTION)
        visit.wait_until("socket=none", lambda: "\nsocket=none\n" in h.lock_text(self.setup))
        self.assertIn("no console socket: %s: a socket of user root that a process answers on: not replaced; "
                      "%s/quorvin: a directory of user nobody, not root's own" % (path, runtime),
                      h.log_text(self.setup))
        live.close()
        self.as_nobody("rm", "-f", path)
        fake = self.intruder(path)
        self.refused_untouched(fake, "node 1 offers no console: it could make no socket")

    def test_a_fifo_and_a_link_to_dev_zero_as_lock_files(self):
        self.as_nobody("mkfifo", self.setup.path("QUORVIN8.LCK"))
        self.as_nobody("ln", "-s", "/dev/zero", self.setup.path("QUORVIN9.LCK"))
        start = time.time()
        done = h.run_quorvin("--nodes", self.setup.host)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertLess(len(done.stdout) + len(done.stderr), 2000)
        self.assertLess(time.time() - start, 50, "it ends at once (well inside its time-out)")
        done = h.run_quorvin("--console", "8", self.setup.host)
        self.assertIn("QUORVIN8.LCK: a FIFO of user nobody: not a node's lock file", done.stderr)
        done = h.run_quorvin("--console", "9", self.setup.host)
        self.assertIn("QUORVIN9.LCK: a symbolic link of user nobody: not a node's lock file", done.stderr)

    def test_a_thousand_refused_connections_leave_a_bounded_log(self):
        import socket as sockets
        n = self.node()
        path = h.wait_socket(self.setup)
        self.at_question(n)
        for i in range(1000):
            s = sockets.socket(sockets.AF_UNIX, sockets.SOCK_STREAM)
            s.connect(path)
            if i % 2 == 0:
                s.sendall(b"GET / HTTP/1.0\r\n\r\n")
            s.close()
        # The node still answers its caller and still takes a console.
        n.send(b"Y")
        n.wait_caller("Suddenly it all makes sense.")
        c = self.attached_console()
        self.detach(c)
        refused = [l for l in h.log_text(self.setup).splitlines() if "console refused" in l]
        self.assertLessEqual(len(refused), 4, "\n".join(refused))


class Terminals(ConsoleCase):
    def test_a_small_terminal_shows_what_fits_and_a_window_change_draws_it_whole(self):
        n = self.node()
        self.at_question(n)
        c = self.console(cols=60, rows=20)
        s = c.wait_screen("the part that fits", lambda s: s.has("Shall you go before the Quorvin"))
        self.assertEqual(s.row(3).rstrip(), "  You have heard much about Lefty's bar.  It is the home of")
        c.resize(80, 25)
        c.wait_screen("the whole screen", status_line_shown)
        self.detach(c)


    def test_without_a_controlling_terminal_a_window_change_is_seen_all_the_same(self):
        """Started as `su USER -c` starts it, the console gets no window
        change signal: it reads the size again, also while the node's screen
        stands still."""
        n = self.node()
        self.at_question(n)
        c = self.console(cols=60, rows=20, controlling=False)
        c.wait_screen("the part that fits", lambda s: s.has("Shall you go before the Quorvin"))
        c.resize(80, 25)
        c.wait_screen("the whole screen", status_line_shown)
        self.detach(c)

    def test_detaching_leaves_a_clean_screen_without_an_alternate_screen(self):
        n = self.node()
        self.at_question(n)
        for term in ("vt100", "linux", "screen"):
            with self.subTest(term=term):
                c = self.console(extra_env={"TERM": term})
                c.wait_text(QUESTION.rstrip())
                self.detach(c)
                s = c.view()
                words = [r for r in range(1, 26) if s.row(r).strip()]
                self.assertEqual(len(words), 1, s.text())
                self.assertEqual(s.row(words[0]).rstrip(), "quorvin: detached from node 1; it goes on", s.text())

    def test_a_terminal_that_cannot_move_its_cursor_is_refused_as_an_unset_term(self):
        n = self.node()
        self.at_question(n)
        for term in ("dumb", None):
            with self.subTest(term=term):
                c = self.console(extra_env={"TERM": term})
                self.assertEqual(c.wait_exit(), 1, c.text())
                c.wait_output("quorvin: this terminal cannot be taken over (is TERM right?)")
                self.assertEqual(c.modes_now(), c.modes_before)
        self.attached_console()


class ShownVisibly(ConsoleCase):
    """Texts from lock files and nodes never reach the sysop's terminal raw."""

    TITLE = "\x1b]0;owned\x07"
    CLEAR = "\x1b[2J\x1b[H"
    CLIPBOARD = "\x1b]52;c;ZWNobw==\x07"

    def fake_node(self, refusal):
        """A node of this user's in the host directory: it holds its lock,
        whose notes carry escape sequences, and refuses every console with
        the given text."""
        lock = open(os.path.join(self.setup.host, "QUORVIN1.LCK"), "w+b")
        self.addCleanup(lock.close)
        path = h.socket_path(self.setup)
        lock.write(("%d\nhost=%s\nsince=%s2027-01-02\nline=telnet %s\nplayer=0 %sBrandt\nsocket=%s\n" % (
            os.getpid(), socket.gethostname(), self.TITLE, self.CLIPBOARD, self.CLEAR, path)).encode())
        lock.flush()
        fcntl.flock(lock, fcntl.LOCK_EX)
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(server.close)
        server.bind(path)
        server.listen(4)

        def serve():
            conn, _ = server.accept()
            with conn:
                conn.settimeout(10)
                conn.recv(64)
                payload = refusal.encode("latin-1")
                conn.sendall(b"X" + struct.pack("<H", len(payload)) + payload)
        t = threading.Thread(target=serve, daemon=True)
        t.start()
        return t

    def test_escape_sequences_in_lock_notes_and_in_a_refusal_are_shown_visibly(self):
        refusal = self.TITLE + self.CLEAR + "no console for you" + "\x9b" + "2J" + "x" * 5000
        served = self.fake_node(refusal)
        done = h.run_quorvin("--nodes", self.setup.host)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn("\x1b", done.stdout)
        self.assertIn(r"\x1b]0;owned", done.stdout)
        self.assertIn(r"telnet \x1b]52;c;ZWNobw==\x07", done.stdout)
        # A player's name is code page 437 text: its control bytes show as
        # the PC's glyphs.
        self.assertIn("0 \u2190[2J\u2190[HBrandt", done.stdout)
        self.assertTrue(all(len(line) < 80 for line in done.stdout.splitlines()), done.stdout)

        c = self.console()
        self.assertEqual(c.wait_exit(), 1, c.text())
        served.join(10)
        c.wait_output("no console for you")
        out = c.text()
        self.assertNotIn(b"\x1b", c.reader.bytes())
        self.assertNotIn(b"\x9b", c.reader.bytes())
        self.assertIn(r"quorvin: \x1b]0;owned\x07\x1b[2J\x1b[Hno console for you\x9b2Jxxx", out)
        self.assertLess(len(out), 300, "the refusal cut short")
        self.assertEqual(c.modes_now(), c.modes_before)


class SlowConsole(ConsoleCase):
    def test_a_console_that_stops_reading_for_30_seconds_never_holds_the_caller(self):
        n, c = self.watched_at_question()
        os.kill(c.proc.pid, signal.SIGSTOP)
        start = time.time()
        try:
            # The caller plays on; the node keeps drawing for the stopped console.
            n.send(b"Y")
            n.wait_caller("Suddenly it all makes sense.")
            n.send(b"\r")
            after = n.wait_caller("Hurry, he is staring [B]: ")
            # Far more screens than the socket holds.
            for _ in range(60):
                n.send(b"T")
                after = n.wait_caller("Some day I will be that good!", "<MORE>", after=after)
                n.send(b"\r")
                after = n.wait_caller("Hurry, he is staring [B]: ", after=after)
            time.sleep(max(0, 30 - (time.time() - start)))
        finally:
            os.kill(c.proc.pid, signal.SIGCONT)
        c.wait_screen("the screen now", lambda s: s.has("Hurry, he is staring [B]:") and status_line_shown(s))
        self.detach(c)


if __name__ == "__main__":
    unittest.main()
