#!/usr/bin/python3
"""151 nodes run whole visits at the same time against one host directory.

Each node is the real quorvin on its own FOSSIL line (a socket pair) with a
scripted caller; the visits are a mix of every gift, darts, declining and a
repeat visit. Afterwards every player's record must hold exactly what its own
visit gave, every visit flag must be as the visits left it, TOPDART.DAT must
hold the best darts total played, LOGNOW.TXT must hold every news line
whole, and every hand-off file must be rewritten (or left alone) as its
visit says. Prints the wall time against one visit alone and the peak memory
per node.

  load_test.py --quorvin BIN --hostfix BIN [--nodes N] [--runs N] [--line socket|pty]
               [--keep DIR | --dir DIR [--machine DIR]...] [--deadline S] [--bench]

With --dir the directories are made in DIR/quorvin-load (a shared host
directory's file system, say) instead of a temporary directory, and removed
when every check passed. Each --machine names the same DIR as another
machine sees it (its own mount of it): the nodes are then dealt out to DIR
and the machines in turn, and every file must read back the same through
each of them.

With --bench it prints the two figures with their goals and exits 1 when a
goal is missed; without, figures are only printed and the checks decide.
"""

import argparse
import collections
import concurrent.futures
import os
import re
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import visits as V  # noqa: E402


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, ok, what):
        if not ok:
            self.failures.append(what)
        return ok


LOG_LINE = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node (\d+) player (\d+) \(([^()]*)\) "
                      r"([a-z][a-z ]*: .*)")


def check_node_log(site, nodes, c):
    """Every line of QUORVIN.LOG is whole, and each node's lines tell its visit."""
    with open(os.path.join(site.module, "QUORVIN.LOG"), "rb") as f:
        raw = f.read()
    c.expect(raw.endswith(b"\n"), "QUORVIN.LOG does not end with a whole line")
    events = collections.defaultdict(list)
    for line in raw.decode("ascii", "replace").split("\n")[:-1]:
        m = LOG_LINE.fullmatch(line)
        if not c.expect(m is not None, f"QUORVIN.LOG: a line that is not whole: {line!r}"):
            continue
        events[int(m.group(1))].append(m.group(4))
    for n in nodes:
        v = n.visit
        got = events.get(v.node, [])
        want = ["start: stdio line"]  # both kinds of line are a FOSSIL node's stdio
        if v.kind in V.GIFT_KEYS:
            want.append(f"gift {'kids' if v.kind == 'kid' else v.kind}: ")
        elif v.kind == "darts":
            want.append("darts: total ")
        want.append("end: repeat visit" if v.repeat else "end: normal")
        ok = len(got) == len(want) and all(g.startswith(w) for g, w in zip(got, want))
        c.expect(ok, f"node {v.node} ({v.kind}): logged {got}, expected {want}")


def check_site(site, nodes, players_before, day_before, news_before, infos_before, host_files, c):
    by_index = {n.visit.index: n for n in nodes}
    for n in nodes:
        v = n.visit
        c.expect(n.exit_code == 0, f"node {v.node} ({v.kind}): exit {n.exit_code}")
        c.expect(n.done_script, f"node {v.node} ({v.kind}): the caller's script stopped at step "
                                f"{n.step} of {len(n.steps)}")

    players = site.read(site.players)
    c.expect(len(players) == len(players_before),
             f"PLAYER.DAT is {len(players)} bytes, was {len(players_before)}")
    for i in range(len(players_before) // V.RECORD):
        before = site.record(players_before, i)
        after = site.record(players, i)
        n = by_index.get(i)
        want = before if n is None else V.expected_record(n.visit, before, bytes(n.text))
        got_f, want_f = V.fields_of(after), V.fields_of(want)
        for field in V.FIELDS:
            c.expect(got_f[field] == want_f[field],
                     f"record {i} ({n.visit.kind if n else 'no visit'}): {field} is "
                     f"{got_f[field]!r}, expected {want_f[field]!r}")
        c.expect(after == want or got_f != want_f,
                 f"record {i}: a byte outside the record's fields changed")
        if n is not None:
            told = V.shown_matches_record(n.visit, before, after, bytes(n.text))
            c.expect(told is None, f"record {i} ({n.visit.kind}): {told}")

    day = site.read(site.day_file)
    if c.expect(len(day) == V.DAY_BLOCK, f"QUORVIN.DAT is {len(day)} bytes"):
        for i in range(151):
            n = by_index.get(i)
            want = day_before[i] if n is None else V.expected_flag(n.visit, day_before[i])
            c.expect(day[i] == want, f"visit flag {i} ({n.visit.kind if n else '-'}) is {day[i]}, "
                                     f"expected {want}")
        c.expect(day[151:] == day_before[151:], "QUORVIN.DAT changed beyond the visit flags")

    # The darts record: the best total played, when one beat the old record.
    totals = [(V.darts_outcome(bytes(n.text))[0], n.visit) for n in nodes if n.visit.kind == "darts"]
    top = V.read_lines(site.topdart)
    c.expect(len(top) == 3 and top[2] == "", f"TOPDART.DAT is not two whole lines: {top!r}")
    if totals:
        best = max(t for t, _ in totals)
        if best > 50:
            holders = {v.name for t, v in totals if t == best}
            c.expect(top[:2] in [[h, str(best)] for h in holders],
                     f"TOPDART.DAT holds {top[:2]!r}, the best total played was {best} by "
                     f"{sorted(holders)} (totals: {sorted(t for t, _ in totals)})")
        else:
            c.expect(top[:2] == ["Lefty", "50"], f"TOPDART.DAT changed to {top[:2]!r}")

    # The news: the old lines first, then every visit's lines, each whole,
    # each node's own lines in their order.
    with open(site.news, "rb") as f:
        raw = f.read()
    c.expect(raw.endswith(b"\r\n"), "LOGNOW.TXT does not end with a line end")
    c.expect(b"\r\n" not in raw.replace(b"\r\n", b"") and b"\n" not in raw.replace(b"\r\n", b""),
             "LOGNOW.TXT holds a torn line end")
    lines = raw.decode("cp437").split("\r\n")[:-1]
    c.expect(lines[:len(news_before)] == news_before, "LOGNOW.TXT lost its old lines")
    added = lines[len(news_before):]
    want_all = collections.Counter()
    for n in nodes:
        want_all.update(V.expected_news(n.visit))
    got_all = collections.Counter(added)
    c.expect(got_all == want_all,
             f"news lines differ: missing {list((want_all - got_all).elements())[:4]}, "
             f"unexpected {list((got_all - want_all).elements())[:4]}")
    for n in nodes:
        own = [line for line in V.expected_news(n.visit) if line != V.NEWS_SEPARATOR]
        seen = [line for line in added if line in own]
        c.expect(seen == own, f"node {n.visit.node}: news lines out of order: {seen}")

    check_node_log(site, nodes, c)

    # Nothing left behind: no flag file, no temporary file of a rewrite.
    want_module = {"quorvin", "QUORVIN.RAT", "TOPDART.DAT", "QUORVIN.LOG"}
    for d, want in ((site.host, host_files), (site.module, want_module)):
        extra = sorted(set(os.listdir(d)) - set(want))
        c.expect(not extra, f"left behind in {os.path.basename(d)}: {extra[:6]}")

    for n in nodes:
        v = n.visit
        info = site.read(site.info(v.node))
        if v.repeat:
            c.expect(info == infos_before[v.node], f"INFO.{v.node} changed on a repeat visit")
            continue
        lines = info.decode("cp437").split("\r\n")
        was = infos_before[v.node].decode("cp437").split("\r\n")
        if not c.expect(len(lines) == 15 and lines[14] == "", f"INFO.{v.node}: not 14 lines"):
            continue
        fairy = "FAIRY YES" if v.kind == "vibration" else "FAIRY NO"
        c.expect(lines[3] == fairy, f"INFO.{v.node} line 4 is {lines[3]!r}, expected {fairy!r}")
        c.expect(lines[4] in ("60", "59"), f"INFO.{v.node} line 5 is {lines[4]!r}")
        same = [i for i in range(14) if i not in (3, 4)]
        c.expect([lines[i] for i in same] == [was[i] for i in same],
                 f"INFO.{v.node}: lines other than 4 and 5 changed")


def check_same_everywhere(views, c):
    """Every directory lists the same and every file reads back the same
    bytes through each machine's path to the site."""
    first = views[0].root
    for base, dirs, names in os.walk(first):
        rel = os.path.relpath(base, first)
        here = {}
        for name in names:
            path = os.path.join(base, name)
            here[name] = os.readlink(path) if os.path.islink(path) else views[0].read(path)
        for view in views[1:]:
            there_dir = os.path.join(view.root, rel)
            listed = sorted(os.listdir(there_dir))
            c.expect(listed == sorted(dirs + names),
                     f"{there_dir} lists {listed[:6]}..., through {base}: {sorted(dirs + names)[:6]}...")
            for name, data in here.items():
                path = os.path.join(there_dir, name)
                try:
                    got = os.readlink(path) if os.path.islink(path) else view.read(path)
                except OSError as e:
                    got = e
                c.expect(got == data, f"{path} differs from {os.path.join(base, name)}")


def single_visit_times(root, args):
    """Wall time of one visit of each kind, each alone on a fresh site."""
    times = {}
    for i, kind in enumerate(V.KINDS):
        v = V.mix(len(V.KINDS))[i]
        site = V.Site(os.path.join(root, f"alone-{kind}"), args.quorvin, args.hostfix, [v])
        n = V.visit_alone(site, v, line=args.line, gated=True)
        times[kind] = n.ended - n.started
        if n.exit_code != 0 or not n.done_script:
            raise AssertionError(f"the {kind} visit alone did not complete")
    return times


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--quorvin", required=True)
    p.add_argument("--hostfix", required=True)
    p.add_argument("--nodes", type=int, default=151)
    p.add_argument("--keep", help="leave the directories here")
    p.add_argument("--dir", help="make the directories under DIR/quorvin-load")
    p.add_argument("--machine", action="append", default=[],
                   help="the --dir directory as another machine sees it (repeatable)")
    p.add_argument("--deadline", type=float, default=120,
                   help="seconds the visits have before they are killed")
    p.add_argument("--bench", action="store_true")
    p.add_argument("--line", choices=["socket", "pty"], default="socket",
                   help="each caller's line: a socket pair or a pseudo-terminal")
    p.add_argument("--runs", type=int, default=1, help="times the 151 visits are run (the median counts)")
    args = p.parse_args()
    if not 1 <= args.nodes <= 151:
        p.error("--nodes must be 1 to 151")
    if args.machine and not args.dir:
        p.error("--machine needs --dir")
    if args.keep and args.dir:
        p.error("--keep and --dir exclude each other")

    if args.dir:
        root = os.path.join(args.dir, "quorvin-load")
    else:
        root = args.keep or tempfile.mkdtemp(prefix="quorvin-load-")
    if args.keep or args.dir:
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(root)
    machine_roots = [root] + [os.path.join(m, "quorvin-load") for m in args.machine]
    try:
        alone = single_visit_times(root, args)
        longest_kind = max(alone, key=alone.get)
        one = alone[longest_kind]
        walls, rss, c = [], [], Checks()
        for run in range(args.runs):
            visits = V.mix(args.nodes)
            site = V.Site(os.path.join(root, f"all-{run}"), args.quorvin, args.hostfix, visits)
            players_before = site.read(site.players)
            day_before = site.read(site.day_file)
            news_before = V.read_lines(site.news)[:-1]
            infos_before = {v.node: site.read(site.info(v.node)) for v in visits}
            host_files = set(os.listdir(site.host))

            views = [site.seen_from(os.path.join(r, f"all-{run}")) for r in machine_roots]
            # Every node is forked first and held just before its exec; then
            # all start at the same moment, as the nodes of a busy BBS each
            # start on their own, and the run's time counts from there.
            gate = V.StartGate()
            with concurrent.futures.ThreadPoolExecutor(max_workers=16) as pool:
                nodes = list(pool.map(lambda iv: V.Node(views[iv[0] % len(views)], iv[1], line=args.line,
                                                        gate=gate),
                                      enumerate(visits)))
            start = gate.open(nodes)
            V.run_nodes(nodes, deadline_s=args.deadline)
            # Counted to the moment the last caller's line closed, as the
            # visit alone is: not to the end of the harness's reaping of
            # the 151 programs after it (about 0.5 ms each here).
            walls.append(max(n.ended for n in nodes) - start)
            check_site(site, nodes, players_before, day_before, news_before, infos_before,
                       host_files, c)
            if len(views) > 1:
                check_same_everywhere(views, c)
            rss += [n.peak_kb / 1024 for n in nodes]

        wall = statistics.median(walls)
        ratio = wall / one
        rss.sort()
        ratio_ok, rss_ok = ratio <= 1.5, rss[-1] < 8
        verdict = (lambda ok: " met" if ok else " MISSED") if args.bench else (lambda ok: "")
        spread = (f", median of {args.runs} runs from {min(walls):.2f} to {max(walls):.2f} s"
                  if args.runs > 1 else "")
        where = (f" over {len(machine_roots)} machines" if args.machine else "")
        # With --bench the figure is also held against the lighter goal of
        # bench/RESULTS.md (151 nodes at most 1.05 times one visit alone).
        close = (f"; at most 1.05 times:{verdict(ratio <= 1.05)}"
                 if args.bench and args.nodes == 151 and not args.machine else "")
        print(f"{args.nodes} nodes visiting at once ({args.line} lines{where}): wall {wall:.2f} s{spread}, against {one:.2f} s "
              f"for one visit alone (the longest kind, {longest_kind}): {ratio:.2f} times "
              f"(goal: at most 1.5 times){verdict(ratio_ok)}{close}")
        print(f"Peak memory per node (VmHWM), {args.nodes} nodes: max {rss[-1]:.1f} MB, median "
              f"{statistics.median(rss):.1f} MB (goal: under 8 MB){verdict(rss_ok)}")
        for f in c.failures[:40]:
            print("FAIL:", f)
        if c.failures:
            print(f"load: {len(c.failures)} check(s) failed; directories kept in {root}")
            return 1
        print(f"load: all checks passed for {args.nodes} visits")
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)
        if args.machine:
            print(f"load: every file read back the same through {len(machine_roots)} machines")
        return 1 if args.bench and not (ratio_ok and rss_ok) else 0
    except BaseException:
        print(f"directories kept in {root}")
        raise


if __name__ == "__main__":
    sys.exit(main())
