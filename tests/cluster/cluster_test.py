#!/usr/bin/python3
"""Nodes on several machines sharing one host directory on a GlusterFS volume.

  cluster_test.py --layout single|replica3 --quorvin BIN --hostfix BIN CASE

Each run sets up its own volume (cluster.py), runs the case with its nodes
on two client machines, and tears everything down again, checking that
nothing of it is left. CASE is one of:
  load    the load test's 151 nodes dealt out over the two machines, with
          every check it makes, and every file read back identical through
          both mounts
  kill9   the kill -9 fault test, each killed visit and the visit after it
          on different machines
  busy    one run per node across machines: a second start on the other
          machine refused while the first runs, taken once it has ended or
          was killed
  flags   a flag file held by a live node on one machine waits the other
          machine's node (never removed as stale); one left by a node that
          went away is removed; darts games ending at once on both machines
          leave the best total in TOPDART.DAT
  cut     a machine cut off from the network in the middle of a visit while
          one of its nodes holds QUORVIN.DAT's flag: the visits on the other
          machine go on once its lock is given up and lose nothing; the cut
          node ends with a file error naming the file

Skipped (exit code 77) where the machine lacks root, /dev/fuse, network
namespaces or the Gluster programs.
"""

import argparse
import fcntl
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "load"))
import cluster as C  # noqa: E402
import visits as V  # noqa: E402

FAILURES = []
WHOLE_FILE_WRITE_LOCK = struct.pack("hh4xqqi4x", fcntl.F_WRLCK, 0, 0, 0, 0)


def expect(ok, what):
    if not ok:
        FAILURES.append(what)
    return ok


def run_script(cmd):
    print("+", " ".join(cmd), flush=True)
    return subprocess.run(cmd).returncode


def case_load(c, args):
    return run_script([sys.executable, os.path.join(HERE, "..", "load", "load_test.py"),
                       "--quorvin", args.quorvin, "--hostfix", args.hostfix,
                       "--dir", c.mounts[0], "--machine", c.mounts[1], "--deadline", "400"])


def case_faults(c, args, case, *extra):
    return run_script([sys.executable, os.path.join(HERE, "..", "faults", "faults_test.py"),
                       "--quorvin", args.quorvin, "--hostfix", args.hostfix,
                       "--dir", c.mounts[0], "--machine", c.mounts[1], *extra, case])


def make_site(c, name, visits, **kw):
    """A site on the volume, and its view from each machine."""
    site = V.Site(os.path.join(c.mounts[0], name), ARGS.quorvin, ARGS.hostfix, visits, **kw)
    return [site.seen_from(os.path.join(m, name)) for m in c.mounts]


def hold_flag(path):
    """A process standing for a node inside its flag-guarded section: it
    creates the flag file and holds its lock as a live node does, until it
    is told to let go; it then removes the flag (only while the name still
    leads to its file) and says whether it did. Returns (pid, to, frm)."""
    to_r, to_w = os.pipe()
    frm_r, frm_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(to_w)
            os.close(frm_r)
            fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o666)
            fcntl.fcntl(fd, fcntl.F_OFD_SETLK, WHOLE_FILE_WRITE_LOCK)
            os.write(frm_w, b"h")
            if os.read(to_r, 1):
                mine = os.stat(path).st_ino == os.fstat(fd).st_ino
                if mine:
                    os.unlink(path)
                os.write(frm_w, b"y" if mine else b"n")
        finally:
            os._exit(0)
    os.close(to_r)
    os.close(frm_w)
    expect(os.read(frm_r, 1) == b"h", f"{path}: the holder did not take the flag")
    return pid, to_w, frm_r


def let_go(holder):
    pid, to_w, frm_r = holder
    os.write(to_w, b"x")
    answer = os.read(frm_r, 1)
    os.waitpid(pid, 0)
    os.close(to_w)
    os.close(frm_r)
    return answer == b"y"


def visit_checks(label, n, view, before, day_index=None):
    v = n.visit
    expect(n.exit_code == 0 and n.done_script, f"{label}: the visit did not run whole "
                                               f"(exit {n.exit_code}, step {n.step})")
    got = view.record(view.read(view.players), v.index)
    want = V.expected_record(v, view.record(before, v.index), bytes(n.text))
    expect(got == want, f"{label}: record {v.index} is not as the visit left it")


def case_flags(c, args):
    # A live flag on machine 1 holds up a visit on machine 2 past the stale
    # rule's 1.4 s, and is never taken for stale.
    v = V.Visit("gold", 0, "Flag0", 5, 100)
    m1, m2 = make_site(c, "flag-live", [v], records=2)
    before = m1.read(m1.players)
    holder = hold_flag(os.path.join(m1.host, "QUORVIN.DAX"))
    n = V.Node(m2, v)
    held_for = 3.0
    let_go_at = time.monotonic() + held_for
    released = []

    def tick():
        if not released and time.monotonic() >= let_go_at:
            released.append(let_go(holder))
    V.run_nodes([n], deadline_s=120, on_tick=tick)
    if not released:
        released.append(let_go(holder))
    expect(released[0], "a live node's flag file on the other machine was removed as stale")
    expect(n.ended - n.started >= held_for - 0.5,
           f"the visit ended {n.ended - n.started:.2f} s after it began, within the flag's hold")
    visit_checks("live flag", n, m2, before)
    expect(m2.read(m2.day_file)[0] == 0, "live flag: the visit was not recorded")

    # A flag left by a node that went away on machine 1 is removed by the
    # node on machine 2, which goes on.
    v = V.Visit("kid", 0, "Flag1", 4, 100, 0, "Kiddo")
    m1, m2 = make_site(c, "flag-stale", [v], records=2)
    before = m1.read(m1.players)
    pid = os.fork()
    if pid == 0:  # made and held, then the holder is gone
        try:
            fd = os.open(os.path.join(m1.host, "QUORVIN.DAX"), os.O_RDWR | os.O_CREAT | os.O_EXCL)
            fcntl.fcntl(fd, fcntl.F_OFD_SETLK, WHOLE_FILE_WRITE_LOCK)
        finally:
            os._exit(0)
    os.waitpid(pid, 0)
    n = V.visit_alone(m2, v, deadline_s=120)
    visit_checks("stale flag", n, m2, before)
    left = [f for f in os.listdir(m1.host) if f.upper().endswith(".DAX")]
    expect(not left, f"stale flag: flag files left: {left}")

    # Darts games ending at once on both machines: TOPDART.DAT holds the
    # best total played, whole; each game's prize is in its record.
    visits = [V.Visit("darts", i, f"Dart{i}", 1 + i % 12, 1000 + i) for i in range(12)]
    views = make_site(c, "darts", visits, records=12, darts_record=("Lefty", 0))
    before = views[0].read(views[0].players)
    nodes = [V.Node(views[i % 2], v) for i, v in enumerate(visits)]
    V.run_nodes(nodes, deadline_s=300)
    for n in nodes:
        visit_checks(f"darts node {n.visit.node}", n, views[0], before)
    totals = [(V.darts_outcome(bytes(n.text))[0], n.visit.name) for n in nodes]
    best = max(t for t, _ in totals)
    for view in views:
        top = V.read_lines(view.topdart)
        want = [[name, str(best)] for t, name in totals if t == best] if best > 0 else [["Lefty", "0"]]
        expect(len(top) == 3 and top[2] == "" and top[:2] in want,
               f"TOPDART.DAT through {view.root} holds {top!r}, the best total was {best} "
               f"(totals {sorted(totals)})")
    left = [f for f in os.listdir(views[0].host) + os.listdir(views[0].module)
            if f.upper().endswith(".DAX") or f.startswith(".")]
    expect(not left, f"darts: files left behind: {left}")
    print(f"flag files across machines checked; 12 darts games over 2 machines, best {best}")
    return 1 if FAILURES else 0


def case_cut(c, args):
    outside = tempfile.mkdtemp(prefix="quorvin-cut-")  # the cut node's standard error
    try:
        return cut_mid_visit(c, outside)
    finally:
        shutil.rmtree(outside, ignore_errors=True)


def cut_mid_visit(c, outside):
    kinds = ["gold", "kid", "experience", "strength", "charm", "defense"]
    survivors = [V.Visit(kinds[i], i, f"Stay{i}", 3 + i, 100 + i, 0, f"Kid{i}") for i in range(6)]
    cut = V.Visit("gold", 6, "Gone6", 9, 500)
    views = make_site(c, "cut", survivors + [cut], records=8)
    m1, m2 = views
    players_before = m1.read(m1.players)
    day_before = m1.read(m1.day_file)
    news_before = V.read_lines(m1.news)[:-1]
    # The node on machine 2 reaches its gift menu and waits there (its
    # standard error off the volume, which it is about to lose).
    victim = V.Node(m2, cut, stderr_path=os.path.join(outside, "stderr.7"))
    at_menu = V.run_to_answer(victim, V.prompt_count(cut) - 2, deadline_s=60)
    expect(at_menu, f"the node on machine 2 did not reach its gift menu: ...{bytes(victim.text[-200:])!r}")
    # Machine 2 also has a node inside QUORVIN.DAT's flag-guarded section
    # when its link goes down.
    holder = hold_flag(os.path.join(m2.host, "QUORVIN.DAX"))
    c.cut(1)
    cut_at = time.monotonic()
    victim.fault_at = None  # its gift key: the record is written next
    victim.advance()
    nodes = [V.Node(m1, v) for v in survivors]
    V.run_nodes(nodes + [victim], deadline_s=300)
    took = max(n.ended for n in nodes) - cut_at
    # The survivors: every visit whole and recorded.
    players = m1.read(m1.players)
    day = m1.read(m1.day_file)
    for n in nodes:
        v = n.visit
        visit_checks(f"machine 1 node {v.node}", n, m1, players_before)
        expect(day[v.index] == V.expected_flag(v), f"machine 1 node {v.node}: visit flag {day[v.index]}")
    expect(len(day) == V.DAY_BLOCK and day[151:] == day_before[151:], "QUORVIN.DAT beyond the flags changed")
    news = V.read_lines(m1.news)[:-1]
    want_news = sorted(line for n in nodes for line in V.expected_news(n.visit))
    expect(news[:len(news_before)] == news_before and sorted(news[len(news_before):]) == want_news,
           f"LOGNOW.TXT: {news[len(news_before):]!r}")
    # The cut node: its record untouched (nothing reached the volume), and
    # it ended on a file error that names the file, not a silent write.
    expect(m1.record(players, cut.index) == m1.record(players_before, cut.index),
           f"the cut node's record changed: {V.fields_of(m1.record(players, cut.index))}")
    expect(day[cut.index] == day_before[cut.index], "the cut node's visit flag changed")
    with open(victim.stderr_path, "rb") as f:
        err = f.read().decode("cp437", "replace")
    text = bytes(victim.text).decode("cp437", "replace")
    expect(victim.exit_code == 0, f"the cut node's exit code is {victim.exit_code}")
    expect(f"file error: {m2.host}/" in err and ": Transport endpoint is not connected" in err,
           f"the cut node's end names no file and reason: stderr {err[-300:]!r}, "
           f"line ...{text[-300:]!r}")
    print(f"cut node: stderr {err.strip()[-300:]!r}")
    print(f"cut node: the caller's last text ...{text.strip()[-200:]!r}")
    print(f"machine 2 cut: the visits on machine 1 ended {took:.1f} s after the cut")
    os.kill(holder[0], signal.SIGKILL)  # its flag is on the dead mount
    os.waitpid(holder[0], 0)
    return 1 if FAILURES else 0


ARGS = None


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--layout", choices=["single", "replica3"], default="single")
    p.add_argument("--quorvin", required=True)
    p.add_argument("--hostfix", required=True)
    p.add_argument("case", choices=["load", "kill9", "busy", "flags", "cut"])
    ARGS = args = p.parse_args()
    args.quorvin, args.hostfix = os.path.abspath(args.quorvin), os.path.abspath(args.hostfix)
    C.skip_unless_possible()
    # An interruption tears the cluster down like a failure does.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda s, f: sys.exit(128 + s))
    started = time.monotonic()
    with C.Cluster(args.layout, machines=2) as c:
        print(f"{args.layout} volume up in {time.monotonic() - started:.1f} s: {c.mounts}", flush=True)
        if args.case == "load":
            rc = case_load(c, args)
        elif args.case == "kill9":
            rc = case_faults(c, args, "kill9", "--moments", "12")
        elif args.case == "busy":
            rc = case_faults(c, args, "busy")
        elif args.case == "flags":
            rc = case_flags(c, args)
        else:
            rc = case_cut(c, args)
    for f in FAILURES[:40]:
        print("FAIL:", f)
    print(f"cluster {args.layout} {args.case}: {'passed' if rc == 0 else 'FAILED'}; "
          f"torn down, nothing left ({time.monotonic() - started:.1f} s in all)")
    return rc


if __name__ == "__main__":
    sys.exit(main())
