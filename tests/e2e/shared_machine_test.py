#!/usr/bin/python3
"""A host directory that another local user may write: world-writable (0777,
1777) or group-writable (2775, that user in the group). That user (daemon,
uid 1) plants a symbolic link to a file of the nodes' user (nobody) at a
host data file or at one of the module's own names; the node, run as
nobody, never writes through it: the file behind the link stays as it was,
and the visit ends with the link, its owner and the reason in QUORVIN.LOG
and on standard error. The sysop's own links keep working, a host directory
shared by the right group runs nodes without a word, and a directory others
may write gets its warning line at every start.

Needs root (to be both users); skipped otherwise."""

import grp
import os
import re
import shutil
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node_log_test as L  # noqa: E402
import visit  # noqa: E402

QUORCFG = os.environ.get("QV_QUORCFG", "")
NODES, OTHER = 65534, 1  # nobody runs the nodes; daemon is the other user
VICTIM = b"v" * 8192

# A visit that begs for gold (its news lines go to LOGNOW.TXT), and one that
# turns back at the door.
GOLD = L.answer([(L.QUESTION, b"Y"), (L.MORE, b" "), (L.BAR, b"B"), (L.MORE, b" "),
                 (b"What will you ask for: ", b"G"), (L.MORE, b" "), (L.MORE, b" "),
                 (L.MORE, b" ")])
DECLINE = L.answer([(L.QUESTION, b"N"), (L.MORE, b" ")])

LINK_RULE = ("refused, a symbolic link of daemon (uid 1): a link is followed only when its owner is "
             "the node's user nobody (uid 65534), root or the owner of its directory")
OWN_RULE = "refused, a symbolic link of daemon (uid 1): the module's own files are never reached through a link"


def as_user(uid, gid, groups, command, **kw):
    return subprocess.run(["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid,
                           "--groups=%s" % ",".join(map(str, groups)) if groups else "--clear-groups"]
                          + command, check=True, **kw)


@unittest.skipUnless(os.getuid() == 0, "needs root to run the nodes and the other user")
class SharedMachine(unittest.TestCase):
    def setUp(self):
        # A group for the shared directory, daemon in it (for 2775), and a
        # group of the nodes' user alone (the right group).
        self.shared = "qvshare%d" % os.getpid()
        self.right = "qvright%d" % os.getpid()
        for name, member in ((self.shared, "daemon"), (self.right, "nobody")):
            subprocess.run(["groupadd", name], check=True)
            self.addCleanup(subprocess.run, ["groupdel", name])
            subprocess.run(["gpasswd", "-a", member, name], check=True, stdout=subprocess.DEVNULL)

    def site(self, mode, group=None):
        s = L.Site(visit.QUORVIN)
        self.addCleanup(s.cleanup)
        # A world-writable directory's group is the nodes' own, so that its
        # warning is about every user alone.
        gid = grp.getgrnam(group or self.right).gr_gid
        os.chown(s.host, NODES, gid)
        with open(os.path.join(s.moddir, "QUORVIN.RAT"), "wb") as f:
            f.write(b"GOLDCHANCE=1\r\n")
        os.chmod(s.host, mode)
        s.gid = gid
        s.victim = os.path.join(s.tmp, "victim")
        with open(s.victim, "wb") as f:
            f.write(VICTIM)
        os.chown(s.victim, NODES, NODES)
        return s

    def run_node(self, site, respond, groups=()):
        """The node as nobody (with the groups given) on a BBS's stdio line."""
        caller, line = socket.socketpair()
        cmd = ["setpriv", "--reuid=%d" % NODES, "--regid=%d" % NODES,
               "--groups=%s" % ",".join(map(str, groups)) if groups else "--clear-groups",
               site.program, "1"]
        proc = subprocess.Popen(cmd, cwd=site.host, stdin=line, stdout=line, stderr=subprocess.PIPE)
        line.close()
        try:
            L.converse(caller, lambda: caller.recv(65536), caller.sendall, respond, 60)
        finally:
            caller.close()
        err = proc.communicate(timeout=30)[1].decode("utf-8", "replace")
        self.assertEqual(proc.returncode, 0)
        return err

    def plant(self, site, name, groups=()):
        """The other user puts a link to the victim at the name (replacing
        what is there, where the directory lets him)."""
        as_user(OTHER, OTHER, groups, ["ln", "-sfn", site.victim, os.path.join(site.host, name)])
        self.assertEqual(os.lstat(os.path.join(site.host, name)).st_uid, OTHER)

    def test_planted_links_are_refused_and_the_victim_stays(self):
        plants = [
            # (name, the visit that meets it, the rule, removed first so that
            # a sticky directory lets the other user plant it)
            ("QUORVIN.DAT", DECLINE, LINK_RULE),
            ("LOGNOW.TXT", GOLD, LINK_RULE),
            ("TIME.DAX", DECLINE, OWN_RULE),
            (".QUORVIN.DAT.AbC123", DECLINE, OWN_RULE),
        ]
        dirs = [("0777", 0o777, None), ("1777", 0o1777, None), ("2775", 0o2775, "shared")]
        for label, mode, group in dirs:
            for name, keys, rule in plants:
                with self.subTest(directory=label, planted=name):
                    site = self.site(mode, getattr(self, group) if group else None)
                    groups = [site.gid] if group else []
                    path = os.path.join(site.host, name)
                    if os.path.lexists(path):
                        os.remove(path)
                    self.plant(site, name, groups)
                    err = self.run_node(site, keys, groups)
                    with open(site.victim, "rb") as f:
                        self.assertEqual(f.read(), VICTIM, "written through the link")
                    self.assertTrue(os.path.islink(path), "the planted link was removed")
                    why = "file error: %s: %s" % (os.path.join(L.real(site.host), name), rule)
                    events = site.events()
                    self.assertEqual(events[-1], "end: " + why, events)
                    self.assertIn("quorvin: node 1: " + why + "\n", err)
                    # The start said who else may write the directory.
                    who = ("group %s (daemon)" % getattr(self, group) if group
                           else "every user (mode %s)" % label)
                    mend = "chmod %s-w %s/" % ("g" if group else "o", L.real(site.host))
                    self.assertIn("warning: %s/ may be written by %s besides the nodes' user nobody and root, who "
                                  "could plant links and files there that the nodes would use; mend it with: %s"
                                  % (L.real(site.host), who, mend), events)

    def test_quorcfg_gives_the_nodes_warning(self):
        """quorcfg install and status warn of the group-shared directory in
        the words the node logs at its start."""
        site = self.site(0o2775, self.shared)
        self.run_node(site, DECLINE, [site.gid])
        logged = [e for e in site.events() if e.startswith("warning: ")]
        self.assertEqual(len(logged), 1, site.events())
        self.assertIn("group %s (daemon)" % self.shared, logged[0])
        for args in (["install", site.host, site.moddir], ["status", site.host]):
            done = subprocess.run([QUORCFG] + args, capture_output=True, text=True,
                                  stdin=subprocess.DEVNULL, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn("quorcfg: " + logged[0] + "\n", done.stderr)

    def test_the_sysops_links_work_and_the_right_group_runs_nodes(self):
        # The host directory root's, shared with the nodes through a group
        # of theirs alone; PLAYER.DAT a link of root's and LOGNOW.TXT one of
        # the nodes' user to files kept elsewhere.
        site = self.site(0o2775, self.right)
        os.chown(site.host, 0, site.gid)
        data = os.path.join(site.tmp, "data")
        os.mkdir(data)
        os.chown(data, NODES, NODES)
        for name, owner in (("PLAYER.DAT", 0), ("LOGNOW.TXT", NODES)):
            shutil.move(site.path(name), os.path.join(data, name))
            os.symlink(os.path.join(data, name), site.path(name))
            os.lchown(site.path(name), owner, owner)
        with open(os.path.join(data, "LOGNOW.TXT"), "rb") as f:
            news = f.read()
        err = self.run_node(site, GOLD, [site.gid])
        events = site.events()
        self.assertEqual(events[-1], "end: normal", events)
        self.assertEqual(err, "")
        self.assertFalse([e for e in events if e.startswith("warning:")], events)
        for name in ("PLAYER.DAT", "LOGNOW.TXT"):
            self.assertTrue(os.path.islink(site.path(name)))
        with open(os.path.join(data, "LOGNOW.TXT"), "rb") as f:
            self.assertGreater(len(f.read()), len(news), "no news written through the sysop's link")

    def test_a_foreign_lock_on_the_log_delays_the_flags_only_briefly(self):
        """The other user opens QUORVIN.LOG (a log of 0644, as one made before
        0640 was) read-only and holds a shared
        lock over every queue place and the readers' turn: the nodes give
        the queue up at its limit, take their flags by the flag rule, the
        visit saves, and the log tells of it once."""
        site = self.site(0o755)
        with open(site.log, "ab"):
            pass
        os.chown(site.log, NODES, NODES)
        os.chmod(site.log, 0o644)
        holder = subprocess.Popen(
            [sys.executable, "-c", FOREIGN_LOCK, site.log, str(OTHER)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.stdin.close)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline(), b"locked\n")
        with open(site.path("PLAYER.DAT"), "rb") as f:
            before = f.read()
        err = self.run_node(site, GOLD)
        self.assertIsNone(holder.poll(), "the lock holder went away")
        events = site.events()
        self.assertEqual(events[-1], "end: normal", events)
        self.assertEqual(err, "")
        told = [e for e in events if e.startswith("flag queue: ")]
        self.assertEqual(len(told), 1, events)
        self.assertRegex(told[0], r"^flag queue: no turn within 2 s on %s for [A-Z]+\.DAX \(a lock another "
                         r"process holds\); the flag is waited for without the queue$"
                         % re.escape(L.real(site.log)))
        with open(site.path("PLAYER.DAT"), "rb") as f:
            self.assertNotEqual(f.read(), before, "the visit was not saved")
        # A reader that could not have the readers' turn left its flag to
        # the stale rule: the next visit takes it so, and tells once again.
        self.run_node(site, L.answer([(L.MORE, b" ")]))  # today's visit made, the scene turns it back
        events = site.events()
        self.assertEqual(events[-1], "end: repeat visit", events)
        self.assertEqual(len([e for e in events if e.startswith("flag queue: ")]), 2, events)


# Opens the log read-only, becomes the other user, and holds a shared OFD
# lock from the queue's first byte on until its standard input closes.
FOREIGN_LOCK = r"""
import fcntl, os, struct, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
uid = int(sys.argv[2])
os.setgroups([]); os.setresgid(uid, uid, uid); os.setresuid(uid, uid, uid)
fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi4x", fcntl.F_RDLCK, os.SEEK_SET, 1 << 62, 0, 0))
print("locked", flush=True)
sys.stdin.read()
"""


if __name__ == "__main__":
    unittest.main()
