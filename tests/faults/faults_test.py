#!/usr/bin/python3
"""Faults against the real quorvin program on its FOSSIL line.

  faults_test.py --quorvin BIN --hostfix BIN [--dir DIR [--machine DIR]...] CASE

With --dir a case makes its directories in DIR/quorvin-CASE instead of a
temporary directory (removed when its checks pass). Each --machine names the
same DIR as another machine sees it: kill9 then runs each killed visit and
the visit after it on different machines in turn, and busy makes the second
start (and the starts after the first visit) on another machine than the
first.

CASE is one of:
  kill9      the node killed with SIGKILL at 50 random moments of a visit
             (--moments N for another count):
             every record is as before or as after that visit, QUORVIN.DAT
             keeps its 1322 bytes, TOPDART.DAT its two lines, INFO.<n> its
             14, and the next visit on that node runs whole.
  hangup     the caller hangs up at every prompt of several visits in turn
             (a socket pair closed, a pseudo-terminal's near end closed);
  signals    SIGTERM and SIGHUP at every prompt in turn: the record is
             written with what the visit gave so far, the exit code is 0 and
             no process is left behind.
  lock3      PLAYER.DAT held exclusively by another process for 3 seconds
             while nodes start and while nodes end: every visit waits and
             then completes.
  lock12     the same for 12 seconds: the nodes that start give the "can't
             open" error lines, the nodes that end give the "not found"
             lines, and every one ends cleanly.
  busy       a second start on a node whose visit is still going: it ends
             at once with the message, touching no file, while the first
             visit goes on and its record comes out whole; once the first
             has ended (or been killed with -9), the node starts again.
  leftover   the hidden temporary files a node killed with -9 in the middle
             of a rewrite leaves: the next visit that rewrites the same
             files removes them, but never one a live process holds.
  stuck      files a node cannot use: a directory in a flag file's place, a
             flag file left in a directory the node may not write, a flag
             file it may not create, PLAYER.DAT a FIFO: each visit ends by
             itself with its message, exit code 0, and no file changed.
  sweep      a sample of the file calls of a gold gift's visit, each failed
             in every way (EIO, ENOSPC, EACCES, ENOENT, EINTR, ENOLCK,
             EAGAIN, a disk that stays full, an fsync that keeps failing, a
             close that fails after closing, a short write, a short write on
             a disk that then stays full) through a preloaded library
             (--preload): every file whole, as before or as after the
             visit, no gift without its spent visit, the node log's lines
             whole, and the visit either ended as it does without the
             failure or said why in the log and on standard error. The
             counts are printed.

The hangup and signals cases also check that every node ends within a
second and a half of wall time after its fault.
"""

import argparse
import fcntl
import os
import pwd
import random
import re
import selectors
import shutil
import signal
import socket
import stat
import subprocess
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "load"))
import visits as V  # noqa: E402

FAILURES = []


def case_root(args, case):
    """A fresh directory for the case, and the same directory through each
    machine's path to it (only the first without --machine)."""
    if not args.dir:
        root = tempfile.mkdtemp(prefix=f"quorvin-{case}-")
        return root, [root]
    root = os.path.join(args.dir, f"quorvin-{case}")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    return root, [root] + [os.path.join(m, f"quorvin-{case}") for m in args.machine]


def expect(ok, what):
    if not ok:
        FAILURES.append(what)
    return ok


def drive(nodes, deadline_s, on_tick=None, tick_s=0.005):
    """Runs the callers until every node has ended. A node with a `fault`
    attribute gets it when its caller is about to give answer number
    `fault_at` (see apply_fault)."""
    sel = selectors.DefaultSelector()
    for n in nodes:
        sel.register(n.sock, selectors.EVENT_READ, n)
    live = set(nodes)
    for n in nodes:  # prompts shown before the drive began
        n.advance(getattr(n, "fault_at", None))
    deadline = time.monotonic() + deadline_s
    while live:
        now = time.monotonic()
        if now > deadline:
            for n in live:
                n.kill()
                n.reap()
                FAILURES.append(f"node {n.visit.node} ({n.visit.kind}, {getattr(n, 'label', '')}) "
                                f"did not end: ...{bytes(n.text[-160:])!r}")
            break
        for key, _ in sel.select(timeout=tick_s):
            n = key.data
            n.read_ready()
            if not n.eof:
                if n.advance(getattr(n, "fault_at", None)) and not getattr(n, "faulted", False):
                    apply_fault(n, sel)
        if on_tick:
            on_tick()
        for n in list(live):
            if n.eof:
                try:
                    sel.unregister(n.sock)
                except (KeyError, ValueError):
                    pass
                n.close_line()
            if (n.eof or getattr(n, "line_closed", False)) and n.reap(os.WNOHANG):
                n.ended_at = time.monotonic()
                live.discard(n)
    sel.close()


def apply_fault(n, sel):
    n.faulted = True
    n.fault_time = time.monotonic()
    if n.fault == "hangup":
        try:
            sel.unregister(n.sock)
        except (KeyError, ValueError):
            pass
        n.close_line()
        n.line_closed = True
    else:
        n.kill(n.fault)


def group_check(n):
    left = n.group_left()
    expect(not left, f"node {n.visit.node} ({getattr(n, 'label', '')}): processes left behind: {left}")


def gift_given(visit, text, answers):
    """Whether the visit's gift is in the record once `answers` keys were
    given (a fault just before answer number `answers`)."""
    k = visit.kind
    if k in ("decline", "repeat", "vibration"):
        return False
    if k == "darts":
        return b"That is absolutely" in text
    # The gift comes with the gift key (answer 4); strength's after the
    # pause that follows it.
    return answers > (5 if k == "strength" else 4)


# ---------------------------------------------------------------------------

def case_prompts(args, faults, lines=("socket",)):
    """Every prompt of several visits in turn, for each fault and each kind
    of line, all at once."""
    kinds = ["gold", "kid", "strength", "friendship", "darts", "decline", "repeat"]
    root, _ = case_root(args, "faults")
    nodes = []
    for line in lines:
        for fault in faults:
            for kind in kinds:
                base = V.mix(len(V.KINDS))[V.KINDS.index(kind)]
                for p in range(V.prompt_count(base)):
                    v = V.Visit(kind, 0, base.name, base.level, base.gold, base.sex, base.kid_name)
                    how = fault if isinstance(fault, str) else signal.Signals(fault).name
                    label = f"{kind}-{how}-{line}-{p}"
                    site = V.Site(os.path.join(root, label), args.quorvin, args.hostfix, [v],
                                  records=3)
                    n = V.Node(site, v, line=line)
                    n.site, n.label, n.fault, n.fault_at = site, label, fault, p
                    n.players_before = site.read(site.players)
                    n.day_before = site.read(site.day_file)
                    n.info_before = site.read(site.info(v.node))
                    nodes.append(n)
    drive(nodes, deadline_s=60)
    for n in nodes:
        v = n.visit
        expect(getattr(n, "faulted", False), f"{n.label}: the prompt was never reached")
        expect(n.exit_code == 0, f"{n.label}: exit {n.exit_code}")
        # Every prompt watches the line and the signals: the node ends at
        # once (a second and a half allows for a busy machine).
        if getattr(n, "faulted", False):
            took = (n.ended_at or time.monotonic()) - n.fault_time
            expect(took < 1.5, f"{n.label}: ended {took:.2f} s after the fault")
        group_check(n)
        players = n.site.read(n.site.players)
        before = n.site.record(n.players_before, 0)
        if gift_given(v, bytes(n.text), n.fault_at):
            want = V.expected_record(v, before, bytes(n.text))
        else:
            want = bytearray(before)
            V.set_field(want, "status", 0)
            want = bytes(want)
        got = n.site.record(players, 0)
        if got != want:
            diff = {k: (V.fields_of(got)[k], V.fields_of(want)[k]) for k in V.FIELDS
                    if V.fields_of(got)[k] != V.fields_of(want)[k]}
            FAILURES.append(f"{n.label}: record is not as the visit left it so far: {diff}")
        expect(players[V.RECORD:] == n.players_before[V.RECORD:], f"{n.label}: other records changed")
        # An early end never records the hand-off; it records the spent
        # visit once the gift key was chosen (or the darts game completed),
        # so a gift in the record always has its visit spent with it.
        day = n.site.read(n.site.day_file)
        spent = bytearray(n.day_before)
        spent[0] = 0
        if gift_given(v, bytes(n.text), n.fault_at):
            expect(day == bytes(spent), f"{n.label}: the gift is in the record, the visit not spent")
        else:
            expect(day in (n.day_before, bytes(spent)), f"{n.label}: QUORVIN.DAT changed")
        expect(n.site.read(n.site.info(v.node)) == n.info_before, f"{n.label}: INFO.1 changed")
    print(f"{len(nodes)} early ends checked ({', '.join(map(str, faults))}; "
          f"{' and '.join(lines)} lines)")
    if not FAILURES:
        shutil.rmtree(root, ignore_errors=True)
    else:
        print(f"directories kept in {root}")


# ---------------------------------------------------------------------------

def check_whole_files(site, visit, before_rec, after_rec, label):
    players = site.read(site.players)
    rec = site.record(players, visit.index)
    expect(rec in (before_rec, after_rec),
           f"{label}: record {visit.index} is neither as before nor as after the visit: "
           f"{V.fields_of(rec)}")
    day = site.read(site.day_file)
    expect(len(day) == V.DAY_BLOCK, f"{label}: QUORVIN.DAT is {len(day)} bytes")
    top = V.read_lines(site.topdart)
    expect(len(top) == 3 and top[2] == "" and top[1].lstrip("-").isdigit(),
           f"{label}: TOPDART.DAT is {top!r}")
    info = V.read_lines(site.info(visit.node))
    expect(len(info) == 15 and info[14] == "", f"{label}: INFO.{visit.node} is {info!r}")
    news = site.read(site.news)
    expect(news.endswith(b"\r\n"), f"{label}: LOGNOW.TXT ends in a torn line")
    return players


def case_kill9(args):
    rng = random.Random(args.seed)
    root, roots = case_root(args, "kill9")
    kinds = ["gold", "kid", "experience", "nothing", "hitpoints", "vibration", "gold", "kid",
             "friendship", "darts"]
    mixes = V.mix(len(V.KINDS))
    # Player 0 on node 1 is the one killed; players 1 and 2 only watch
    # that nobody else's record moves.
    visits = {k: V.Visit(k, 0, "`%Kell", 7, 5000, 0, "Pim") for k in set(kinds)}
    site = V.Site(root, args.quorvin, args.hostfix, [visits["gold"]], records=3)
    machines = [site.seen_from(r) for r in roots]
    # How long each kind of visit takes alone, and how long its end takes
    # after the caller's last key (where the files are written).
    lengths = {}
    for k in set(kinds):
        reset_flag(site, 0)
        n = V.visit_alone(site, visits[k])
        lengths[k] = (n.ended - n.started, max(0.005, n.ended - n.last_answer))
    kills = 0
    outcomes = {False: 0, True: 0}
    for i in range(args.moments):
        kind = kinds[i % len(kinds)]
        v = visits[kind]
        reset_flag(site, 0)
        players_before = site.read(site.players)
        before = site.record(players_before, 0)
        whole, tail = lengths[kind]
        # The killed visit and the next one on different machines in turn.
        here, there = machines[i % len(machines)], machines[(i + 1) % len(machines)]
        n = V.Node(here, v)
        # Half the moments anywhere in the visit, half in its end, where
        # the record, the flags and the hand-off file are written.
        if i % 2 == 0:
            n.kill_after = rng.uniform(0, whole)
            n.kill_from = "start"
        else:
            n.kill_after = rng.uniform(0, tail)
            n.kill_from = "last key"
        run_until_killed(n)
        kills += n.killed
        label = f"kill {i} ({kind}, {n.kill_after * 1000:.0f} ms after {n.kill_from})"
        try:
            after = V.expected_record(v, before, bytes(n.text))
        except AssertionError:
            after = None  # a darts game killed before its result
        players = check_whole_files(site, v, before, after, label)
        outcomes[site.record(players, 0) == after] += 1
        expect(players[V.RECORD:] == players_before[V.RECORD:], f"{label}: other records changed")
        # The next visit on the node runs whole.
        flag = site.read(site.day_file)[0]
        nxt = visits["gold"] if flag else V.Visit("repeat", 0, v.name, v.level)
        rec_now = site.record(players, 0)
        m = V.visit_alone(there, nxt, deadline_s=30)
        expect(m.exit_code == 0 and m.done_script, f"{label}: the next visit did not run whole")
        want = V.expected_record(nxt, rec_now, bytes(m.text))
        expect(site.record(site.read(site.players), 0) == want, f"{label}: the next visit's record is wrong")
        flags = [f for f in os.listdir(site.host) + os.listdir(site.module) if f.upper().endswith(".DAX")]
        expect(not flags, f"{label}: flag files left after the next visit: {flags}")
        # A visit rewrites QUORVIN.DAT and INFO.1 (a repeat visit neither):
        # the killed node's temporaries of them are gone with it.
        if not nxt.repeat:
            temps = [f for f in os.listdir(site.host) if f.startswith((".QUORVIN.DAT.", ".INFO.1."))]
            expect(not temps, f"{label}: temporary files left after the next visit: {temps}")
        locks = [f for f in os.listdir(site.host) if f.upper().endswith(".LCK")]
        expect(not locks, f"{label}: the node's lock file left after the next visit: {locks}")
    where = f" over {len(machines)} machines" if len(machines) > 1 else ""
    print(f"{args.moments} moments{where}, {kills} of them before the visit ended by itself; the record was left "
          f"as before {outcomes[False]} times, as after {outcomes[True]} times")
    if not FAILURES:
        shutil.rmtree(root, ignore_errors=True)
    else:
        print(f"directory kept in {root}")


def reset_flag(site, index):
    with open(site.day_file, "r+b") as f:
        f.seek(index)
        f.write(b"\x01")


def run_until_killed(n):
    sel = selectors.DefaultSelector()
    sel.register(n.sock, selectors.EVENT_READ, n)
    n.killed = False
    deadline = time.monotonic() + 30
    while not n.eof and time.monotonic() < deadline:
        ref = n.started if n.kill_from == "start" else getattr(n, "last_answer", None)
        if not n.killed and ref is not None and time.monotonic() >= ref + n.kill_after:
            n.kill()
            n.killed = True
        for _ in sel.select(timeout=0.001):
            n.read_ready()
            n.advance()
    sel.close()
    n.close_line()
    n.kill()  # a visit that ended on its own is gone already
    n.reap()
    n.killed = n.killed and os.WIFSIGNALED(n.exit_status)


# ---------------------------------------------------------------------------

def hold_lock(path):
    """Another process's exclusive hold on the whole file; returns its pid."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        fd = os.open(path, os.O_RDWR)
        fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hh4xqqi4x", fcntl.F_WRLCK, 0, 0, 0, 0))
        os.write(w, b"x")
        time.sleep(3600)
        os._exit(0)
    os.close(w)
    os.read(r, 1)
    os.close(r)
    return pid


def release_lock(pid):
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)


def case_lock(args, hold_s):
    """Nodes 1 to 5 are at their last key when the hold begins; nodes 6 to
    10 start during it."""
    root, _ = case_root(args, "lock")
    kinds = ["gold", "kid", "experience", "strength", "charm"]
    vs = [V.Visit(kinds[i % 5], i, f"Lock{i}", 3 + i, 100 + i, 0, f"Kid{i}") for i in range(10)]
    site = V.Site(root, args.quorvin, args.hostfix, vs, records=10)
    players_before = site.read(site.players)
    day_before = site.read(site.day_file)
    ending = [V.Node(site, v) for v in vs[:5]]
    for n in ending:
        n.fault_at = V.prompt_count(n.visit) - 1
    # Bring the first five to their last prompt.
    sel = selectors.DefaultSelector()
    for n in ending:
        sel.register(n.sock, selectors.EVENT_READ, n)
    waiting = set(ending)
    deadline = time.monotonic() + 30
    while waiting and time.monotonic() < deadline:
        for key, _ in sel.select(timeout=0.05):
            n = key.data
            n.read_ready()
            if n.advance(n.fault_at):
                waiting.discard(n)
    sel.close()
    expect(not waiting, "nodes did not reach their last prompt")
    holder = hold_lock(site.players)
    held_at = time.monotonic()
    starting = [V.Node(site, v) for v in vs[5:]]
    for n in ending:
        n.fault_at = None  # answer the last prompt now, while the file is held
    released = []

    def tick():
        if not released and time.monotonic() >= held_at + hold_s:
            release_lock(holder)
            released.append(time.monotonic())

    drive(ending + starting, deadline_s=hold_s + 40, on_tick=tick)
    if not released:
        release_lock(holder)
    players = site.read(site.players)
    day = site.read(site.day_file)
    for n in ending + starting:
        v = n.visit
        label = f"{hold_s} s hold, node {v.node} ({v.kind}, {'ending' if n in ending else 'starting'})"
        expect(n.exit_code == 0, f"{label}: exit {n.exit_code}")
        group_check(n)
        text = bytes(n.text)
        before = site.record(players_before, v.index)
        got = site.record(players, v.index)
        took = (n.ended or time.monotonic()) - held_at
        if hold_s < 10:
            expect(got == V.expected_record(v, before, text), f"{label}: record is not as the visit left it")
            expect(day[v.index] == 0, f"{label}: the visit was not recorded")
            # It waited for the file, and went on soon after it was free.
            expect(took >= hold_s - 0.5, f"{label}: ended {took:.2f} s into the hold")
        elif n in ending:
            expect(b"PLAYER.DAT not found!\r\nHalting!" in text, f"{label}: no error lines: "
                                                                f"...{text[-200:]!r}")
            expect(got == before, f"{label}: the record changed")
            expect(day[v.index] == 0, f"{label}: the visit was not recorded")
        else:
            expect(b"** ERROR!  Can't open player.dat file, man. **" in text,
                   f"{label}: no error line: ...{text[-200:]!r}")
            expect(got == before, f"{label}: the record changed")
            expect(day[v.index] == day_before[v.index], f"{label}: the visit flag changed")
            expect(b"Shall you go before" not in text, f"{label}: the visit went on")
    print(f"PLAYER.DAT held {hold_s} s: 5 nodes ending and 5 starting checked")
    if not FAILURES:
        shutil.rmtree(root, ignore_errors=True)
    else:
        print(f"directory kept in {root}")

# ---------------------------------------------------------------------------

def snapshot(*dirs):
    """Every file under the directories with its bytes (a FIFO by its type),
    the node log aside."""
    files = {}
    for top in dirs:
        for base, _, names in os.walk(top):
            for name in names:
                if name.upper() == "QUORVIN.LOG":
                    continue  # the node log is meant to grow
                path = os.path.join(base, name)
                st = os.lstat(path)
                if stat.S_ISREG(st.st_mode):
                    with open(path, "rb") as f:
                        files[path] = f.read()
                else:
                    files[path] = ("type", stat.S_IFMT(st.st_mode))
    return files


def run_unanswered(site, visit, user=None, deadline_s=20):
    """Runs a node whose caller answers nothing until it ends by itself;
    returns (exit code or None, seconds, the caller's text)."""
    ours, theirs = socket.socketpair()
    kwargs = {"user": user} if user is not None else {}
    started = time.monotonic()
    proc = subprocess.Popen([site.quorvin, str(visit.node)], cwd=site.host, stdin=theirs,
                            stdout=theirs, stderr=subprocess.DEVNULL, start_new_session=True,
                            **kwargs)
    theirs.close()
    got = bytearray()
    ours.settimeout(0.2)
    while time.monotonic() - started < deadline_s:
        try:
            data = ours.recv(65536)
        except socket.timeout:
            continue
        if not data:
            break
        got += data
    try:
        code = proc.wait(timeout=max(0.1, deadline_s - (time.monotonic() - started)))
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        code = None
    ours.close()
    return code, time.monotonic() - started, V.ANSI.sub(b"", bytes(got)).decode("cp437")


def user_text(uid):
    """A user as the node's messages name one: "nobody (uid 65534)"."""
    try:
        return "%s (uid %d)" % (pwd.getpwuid(uid).pw_name, uid)
    except KeyError:
        return "uid %d" % uid


def case_stuck(args):
    root, _ = case_root(args, "stuck")
    os.chmod(root, 0o755)
    as_root = os.geteuid() == 0
    nobody = 65534
    cases = []

    def flag_dir(site):
        os.mkdir(os.path.join(site.host, "TIME.DAX"))
        me = user_text(os.geteuid())
        return None, (os.path.join(site.host, "TIME.DAX") + ": refused, a directory of " + me +
                      ": the module's own files must be plain files of the node's user " + me)

    def flag_left_unwritable(site):
        open(os.path.join(site.host, "TIME.DAX"), "wb").close()
        return locked_host(site), (os.path.join(site.host, "TIME.DAX") +
                                   ": Permission denied while deleting")

    def flag_not_creatable(site):
        return locked_host(site), (os.path.join(site.host, "TIME.DAX") +
                                   ": Permission denied while opening")

    def locked_host(site):
        # The host directory this node may not write; its files it may.
        for base, dirs, names in os.walk(site.root):
            for name in dirs:
                os.chmod(os.path.join(base, name), 0o755)
            for name in names:
                path = os.path.join(base, name)
                if not os.path.islink(path):
                    os.chmod(path, 0o666)
        if as_root:
            for base, dirs, names in os.walk(site.root):
                for name in dirs + names:
                    os.lchown(os.path.join(base, name), nobody, nobody)
        os.chmod(site.host, 0o555)
        return nobody if as_root else None

    def player_fifo(site):
        os.remove(site.players)
        os.mkfifo(site.players)
        return None, None

    # The node that runs as nobody must reach the program: the build tree
    # may lie where only its owner can enter (a clone in root's 0700 home),
    # so the sites use a copy in this test's own world-readable directory.
    program = args.quorvin
    if as_root:
        program = os.path.join(root, "quorvin")
        shutil.copy(args.quorvin, program)
        os.chmod(program, 0o755)

    cases = [("flag file a directory", flag_dir), ("flag file not removable", flag_left_unwritable),
             ("flag file not creatable", flag_not_creatable), ("PLAYER.DAT a FIFO", player_fifo)]
    for label, setup in cases:
        v = V.Visit("gold", 0, "Stuck", 5, 100, 0, "Kid")
        site = V.Site(os.path.join(root, label.replace(" ", "-")), program, args.hostfix, [v],
                      records=3)
        user, why = setup(site)
        before = snapshot(site.host, site.module)
        code, took, text = run_unanswered(site, v, user=user)
        expect(code == 0, f"{label}: exit {code}")
        expect(took < 10, f"{label}: took {took:.1f} s")
        if why is not None:
            expect(f"** ERROR!  Can't use the flag file {why} **" in text,
                   f"{label}: no message naming the file and the reason: {text[-300:]!r}")
        else:
            expect("** ERROR!  Can't open player.dat file, man. **" in text,
                   f"{label}: no error line: {text[-300:]!r}")
        expect("Shall you go before" not in text, f"{label}: the visit went on")
        after = snapshot(site.host, site.module)
        expect(after == before, f"{label}: files changed: "
               f"{sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))}")
        os.chmod(site.host, 0o755)
    print(f"{len(cases)} stuck files checked")
    if not FAILURES:
        shutil.rmtree(root, ignore_errors=True)
    else:
        print(f"directories kept in {root}")



def host_files(site):
    """Every file of the host and module directories with its bytes, the
    node log aside (each start and end is meant to add to it)."""
    files = {}
    for d in (site.host, site.module):
        for name in os.listdir(d):
            path = os.path.join(d, name)
            if name.upper() == "QUORVIN.LOG":
                continue
            if os.path.isfile(path) and not os.path.islink(path):
                files[path] = site.read(path)
    return files


def read_until_end(n, deadline_s):
    sel = selectors.DefaultSelector()
    sel.register(n.sock, selectors.EVENT_READ, n)
    deadline = time.monotonic() + deadline_s
    while not n.eof and time.monotonic() < deadline:
        for _ in sel.select(timeout=0.05):
            n.read_ready()
    sel.close()
    n.close_line()
    if not n.eof:
        n.kill()
    n.reap()


def case_busy(args):
    root, roots = case_root(args, "busy")
    v = V.Visit("gold", 0, "`%Kell", 7, 5000)
    site = V.Site(root, args.quorvin, args.hostfix, [v], records=2)
    # The first visit on the first machine; the others on the last.
    other = site.seen_from(roots[-1])
    before = site.record(site.read(site.players), 0)
    first = V.Node(site, v)
    # The first visit waits at the gift menu, its answer not given yet.
    at_menu = V.run_to_answer(first, V.prompt_count(v) - 2)
    expect(at_menu, f"the first visit did not reach the gift menu: ...{bytes(first.text[-200:])!r}")
    files = host_files(site)
    second = V.Node(other, v)
    started = time.monotonic()
    read_until_end(second, 10)
    took = time.monotonic() - started
    text = bytes(second.text)
    expect(second.exit_code == 0, f"the second start's exit code is {second.exit_code}")
    expect(took < 5, f"the second start took {took:.1f} s to end")
    expect(b"ERROR: Node 1 is in use: the Quorvin is already seeing a caller there." in text,
           f"the second start did not say why: {text[-300:]!r}")
    expect(b"process" not in text, "the second caller was shown the node's process")
    expect(b"Shall you go before" not in text, "the second start went on with a visit")
    expect(host_files(site) == files, "the second start changed a file")
    log = site.read(os.path.join(site.module, "QUORVIN.LOG")).decode("cp437", "replace")
    expect(f"end: node busy: " in log and f"in use by process {first.proc.pid}" in log,
           f"the node log does not say the node was busy: {log[-300:]!r}")
    # The first visit goes on undisturbed and comes out whole.
    first.fault_at = None
    drive([first], deadline_s=30)
    expect(first.exit_code == 0 and first.done_script, "the first visit did not run whole")
    want = V.expected_record(v, before, bytes(first.text))
    players = check_whole_files(site, v, want, want, "first visit")
    expect(site.read(site.day_file)[0] == 0, "the first visit was not recorded")
    # The node is free again once the first has ended; and after a kill -9
    # the kernel frees it.
    again = V.visit_alone(other, V.Visit("repeat", 0, v.name, v.level), deadline_s=30)
    expect(again.exit_code == 0 and again.done_script, "the node did not start again after the visit")
    held = V.Node(site, V.Visit("repeat", 0, v.name, v.level))
    time.sleep(0.5)
    held.kill()
    held.close_line()
    held.reap()
    again = V.visit_alone(other, V.Visit("repeat", 0, v.name, v.level), deadline_s=30)
    expect(again.exit_code == 0 and again.done_script, "the node did not start again after a kill -9")
    left = [f for f in os.listdir(site.host) if f.upper().endswith(".LCK")]
    expect(not left, f"a visit that ended left its node's lock file: {left}")
    print("a second start on a busy node refused; the first visit whole; the node free again")
    if not FAILURES:
        shutil.rmtree(root, ignore_errors=True)
    else:
        print(f"directory kept in {root}")


def hold_temporary(path):
    """A process that made a temporary file and holds it as a live writer
    does; returns its pid."""
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, b"half")
        fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hh4xqqi4x", fcntl.F_RDLCK, 0, 0, 0, 0))
        os.write(w, b"x")
        time.sleep(3600)
        os._exit(0)
    os.close(w)
    os.read(r, 1)
    os.close(r)
    return pid


def case_leftover(args):
    root, _ = case_root(args, "leftover")
    v = V.Visit("darts", 0, "`%Kell", 7, 5000)
    # Without a darts record the visit writes the starting one.
    site = V.Site(root, args.quorvin, args.hostfix, [v], records=1, darts_record=None)
    dead = [os.path.join(site.host, ".QUORVIN.DAT.k9Ab3Z"), os.path.join(site.host, ".INFO.1.x0Y1z2"),
            os.path.join(site.module, ".TOPDART.DAT.Qq7Rr8")]
    for path in dead:
        release_lock(hold_temporary(path))  # its writer killed with -9
    live = os.path.join(site.host, ".QUORVIN.DAT.L1v3Ww")
    holder = hold_temporary(live)
    n = V.visit_alone(site, v, deadline_s=60)
    expect(n.exit_code == 0 and n.done_script, "the visit did not run whole")
    for path in dead:
        expect(not os.path.exists(path), f"{os.path.basename(path)} was left behind")
    expect(os.path.exists(live), "a live writer's temporary was removed")
    release_lock(holder)
    others = [f for f in os.listdir(site.host) + os.listdir(site.module)
              if f.startswith(".") and os.path.join(site.host, f) != live]
    expect(not others, f"the visit left {others}")
    print("dead writers' temporaries removed by the next visit, a live one kept")
    if not FAILURES:
        shutil.rmtree(root, ignore_errors=True)
    else:
        print(f"directory kept in {root}")


SWEEP_WAYS = [("EIO", None), ("ENOSPC", None), ("EACCES", None), ("ENOENT", None),
              ("EINTR", None), ("ENOLCK", None), ("EAGAIN", None), ("full", "write"),
              ("fsync-keeps-failing", "fsync"), ("close-after", "close"), ("short", "write"),
              ("short-full", "write")]
SWEEP_CALLS = ["open", "read", "write", "fsync", "close"]
SWEEP_FILES = ["PLAYER.DAT", "QUORVIN.DAT", "INFO.1", "LOGNOW.TXT"]
LOG_LINE = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node 1 player \S+ .*\n")


def sweep_node(args, root, label, fault):
    v = V.Visit("gold", 0, "Sweeper", 12, 100, 0, "Kid")
    site = V.Site(os.path.join(root, label), args.quorvin, args.hostfix, [v], records=3)
    site.counts = os.path.join(site.root, "counts")
    site.before = {f: site.read(os.path.join(site.host, f)) for f in SWEEP_FILES}
    site.before["TOPDART.DAT"] = site.read(site.topdart)
    saved = dict(os.environ)
    os.environ.update({"QV_FAULT_DIR": f"{os.path.realpath(site.host)}:{os.path.realpath(site.module)}",
                       "QV_FAULT_COUNTS": site.counts, "LD_PRELOAD": args.preload,
                       "ASAN_OPTIONS": "verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", "")})
    if fault:
        os.environ["QV_FAULT"] = fault
    try:
        n = V.Node(site, v)
    finally:
        os.environ.clear()
        os.environ.update(saved)
    n.site, n.label = site, label
    return n


def sweep_files(site):
    files = {f: site.read(os.path.join(site.host, f)) for f in SWEEP_FILES}
    files["TOPDART.DAT"] = site.read(site.topdart)
    return files


def case_sweep(args):
    root = tempfile.mkdtemp(prefix="quorvin-sweep-")
    clean = sweep_node(args, root, "clean", None)
    V.run_nodes([clean], deadline_s=60)
    expect(clean.exit_code == 0, "clean: exit code")
    done = sweep_files(clean.site)
    with open(clean.site.counts) as f:
        counts = {k: int(n) for k, n in (line.split() for line in f)}
    # A sample of each kind of call: its first, its last and two between.
    points = []
    for way, only in SWEEP_WAYS:
        for call in SWEEP_CALLS:
            if only not in (None, call) or counts.get(call, 0) == 0:
                continue
            last = counts[call]
            for nth in sorted({1, max(1, last // 3), max(1, 2 * last // 3), last}):
                points.append(f"{call}:{nth}:{way}")
    tally = {"points": 0, "ok": 0, "clean errors": 0, "torn": 0, "reset": 0, "silent": 0}
    for start in range(0, len(points), 16):
        nodes = [sweep_node(args, root, p.replace(":", "-"), p) for p in points[start:start + 16]]
        V.run_nodes(nodes, deadline_s=90)
        for n in nodes:
            tally["points"] += 1
            before, after = n.site.before, sweep_files(n.site)
            unloaded = bytearray(before["PLAYER.DAT"])
            unloaded[V.RECORD * 0 + 170] = 0
            kind = None
            expect(n.exit_code == 0, f"{n.label}: exit {n.exit_code}")
            for f in after:
                allowed = {before[f], done[f]} | ({bytes(unloaded)} if f == "PLAYER.DAT" else set())
                if after[f] not in allowed:
                    kind = "torn"
                    FAILURES.append(f"{n.label}: {f} is neither as before nor as after the visit")
            if after["PLAYER.DAT"] == done["PLAYER.DAT"] and after["QUORVIN.DAT"][0] != 0:
                kind = kind or "reset"
                FAILURES.append(f"{n.label}: the gift is in the record, the visit not spent")
            log = n.site.read(os.path.join(n.site.module, "QUORVIN.LOG")).decode("latin-1")
            lines = log.splitlines(keepends=True)
            if not all(LOG_LINE.fullmatch(line) for line in lines):
                kind = kind or "torn"
                FAILURES.append(f"{n.label}: a torn line in QUORVIN.LOG: {log[-300:]!r}")
            with open(os.path.join(n.site.root, "stderr.1"), "rb") as f:
                err = f.read().decode("latin-1")
            ends = [line.split(" end: ", 1)[1].strip() for line in lines if " end: " in line]
            end = ends[-1] if ends else None
            # What standard error says beyond a node log that could not be
            # written (which never stops a visit).
            told_err = "".join(line for line in err.splitlines(keepends=True)
                               if "node log not written" not in line)
            if kind is None:
                if (end == "normal" or (end is None and "node log not written" in err)) and \
                        "quorvin: node 1: " not in told_err:
                    kind = "ok" if after == done else "silent"
                else:
                    told = re.search(r"quorvin: node 1: (file|configuration) error: /\S+: ", err)
                    kind = "clean errors" if told else "silent"
                if kind == "silent":
                    FAILURES.append(f"{n.label}: silent: end {end!r}, stderr {err[-300:]!r}")
            tally[kind] += 1
    print("sweep: " + ", ".join(f"{n} {k}" for k, n in tally.items()))
    # Failures that change nothing would mean the library was never loaded.
    expect(tally["clean errors"] > 0, "no point ended the visit: was the library preloaded?")
    if not FAILURES:
        shutil.rmtree(root, ignore_errors=True)
    else:
        print(f"directories kept in {root}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--quorvin", required=True)
    p.add_argument("--hostfix", required=True)
    p.add_argument("--seed", type=int, default=int(time.time()))
    p.add_argument("--preload", help="the fault library, for the sweep")
    p.add_argument("--moments", type=int, default=50, help="kill9: how many kills")
    p.add_argument("--dir", help="make the case's directories under DIR/quorvin-CASE")
    p.add_argument("--machine", action="append", default=[],
                   help="the --dir directory as another machine sees it (repeatable)")
    p.add_argument("case", choices=["kill9", "hangup", "signals", "lock3", "lock12", "busy",
                                    "leftover", "stuck", "sweep"])
    args = p.parse_args()
    if args.machine and not args.dir:
        p.error("--machine needs --dir")
    if args.case == "kill9":
        print(f"seed {args.seed}")
        case_kill9(args)
    elif args.case == "hangup":
        case_prompts(args, ["hangup"], lines=("socket", "pty"))
    elif args.case == "signals":
        case_prompts(args, [signal.SIGTERM, signal.SIGHUP])
    elif args.case == "stuck":
        case_stuck(args)
    elif args.case == "lock3":
        case_lock(args, 3)
    elif args.case == "busy":
        case_busy(args)
    elif args.case == "leftover":
        case_leftover(args)
    elif args.case == "sweep":
        case_sweep(args)
    else:
        case_lock(args, 12)
    for f in FAILURES[:40]:
        print("FAIL:", f)
    print(f"{args.case}: {'FAILED, ' + str(len(FAILURES)) + ' check(s)' if FAILURES else 'passed'}")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
