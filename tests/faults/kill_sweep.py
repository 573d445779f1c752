#!/usr/bin/python3
"""The kill sweep: the real quorvin program killed with SIGKILL just before
each of its file-system calls in turn, in scripted visits.

  kill_sweep.py --quorvin BIN --hostfix BIN --preload LIB [--jobs N] [SCENARIO...]

The preloaded fault library (fault_preload.cc) counts every file-system call
the node makes on the files of its host and module directories, of any kind
(open, read, write, lseek, fstat, lstat, fcntl, flock, fsync, rename, link,
unlink, mkostemp, ftruncate, directory reads, close...), and with QV_KILL_AT=n
kills the node just before its n-th. A first run of each scenario counts its
calls (and names each one); then every call from the first to the last, and
a few beyond (a second node beside the killed one can shift them), is a
point: a fresh host directory, the node killed there, then checked:

  - every file whole: PLAYER.DAT its size, the caller's record as before or
    as after the visit and every other record as before (the second node's
    as before or after its own visit); QUORVIN.DAT its 1322 bytes and only
    the caller's flag (and the second node's) changed, or the new day begun;
    TOPDART.DAT its two lines, as before or the new record; INFO.1 as before
    or its 14 lines rewritten; LOGNOW.TXT and QUORVIN.LOG whole lines only,
    the news lines the visit adds, in their order, or a first part of them;
  - no gift, no news and no new darts record without the spent visit;
  - the next run on the node (another player's same kind of visit) starts,
    runs whole, ends normally ("end: normal"), gets what its visit gives, and
    leaves no flag file, no node lock file and no temporary file of the files
    it rewrote.

The scenarios: gold (a gold gift and its news), kid (a kid named, three news
lines), darts (a game that beats the record, TOPDART.DAT rewritten), newday
(the first visit of a new game day: QUORVIN.DAT re-armed and replaced whole),
hangup (the caller hangs up after a gold gift: the hang-up's end) and beside
(a gold visit killed while a second node makes a kid visit on the same host
directory at the same time; that visit must come out whole). The counts are
printed per scenario.

Nothing here depends on timing: each point waits for the node's prompts and
its end, however slow the machine, and a second node that shifts the killed
node's calls only moves the point, whose checks hold wherever it falls.
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import struct
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "load"))
import visits as V  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faults_test as F  # noqa: E402

LOG_LINE = re.compile(rb"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node \d+ player \S+ .*\r?\n")
TEMPORARY = re.compile(r"^\.(QUORVIN\.DAT|INFO\.1|TOPDART\.DAT)\.[A-Za-z0-9]{6}$", re.I)
DARTS_RECORD = ("Lefty", 0)  # any positive total beats it
BEYOND = 3  # points past the counted calls


class Failures:
    def __init__(self):
        self.lock = threading.Lock()
        self.items = []

    def add(self, what):
        with self.lock:
            self.items.append(what)


FAIL = Failures()


class Scenario:
    def __init__(self, name, kind, hangup=False, new_day=False, beside=False):
        self.name = name
        self.kind = kind          # the killed node's visit
        self.hangup = hangup      # the caller hangs up before the last pause
        self.new_day = new_day    # QUORVIN.DAT holds yesterday's day
        self.beside = beside      # a second node visits at the same time


SCENARIOS = [
    Scenario("gold", "gold"),
    Scenario("kid", "kid"),
    Scenario("darts", "darts"),
    Scenario("newday", "gold", new_day=True),
    Scenario("hangup", "gold", hangup=True),
    Scenario("beside", "gold", beside=True),
]


# Held while the environment carries a node's variables: every process is
# started under it, so no other process inherits them.
_spawn = threading.Lock()


def visit_of(kind, index, name):
    return V.Visit(kind, index, name, 12, 100, 0, "Pim")


def make_site(args, root, sc):
    """Players 0 (the killed node's caller, node 1), 1 (the second node's,
    node 2) and 2 (the next run's, on node 1)."""
    first = visit_of(sc.kind, 0, "`%Brandt")
    second = visit_of("kid", 1, "Orla")
    with _spawn:
        site = V.Site(root, args.quorvin, args.hostfix, [first, second], records=3,
                      darts_record=DARTS_RECORD)
    if sc.new_day:
        # Yesterday's flags: the caller and the next run's player had visited.
        block = bytearray(V.day_block([0, 1, 0] + [1] * 148))
        struct.pack_into("<i", block, V.DAY_AT, V.TODAY - 1)
        with open(site.day_file, "wb") as f:
            f.write(block)
    site.first, site.second = first, second
    return site


def preload_env(args, site, kill_at=None, log=None):
    env = {"QV_FAULT_DIR": f"{os.path.realpath(site.host)}:{os.path.realpath(site.module)}",
           "LD_PRELOAD": args.preload,
           "ASAN_OPTIONS": "verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", "")}
    if kill_at is not None:
        env["QV_KILL_AT"] = str(kill_at)
    if log is not None:
        env["QV_CALL_LOG"] = log
    return env


def start_node(site, visit, env=None):
    """A node started with these variables added to its environment."""
    with _spawn:
        saved = dict(os.environ)
        os.environ.update(env or {})
        try:
            return V.Node(site, visit)
        finally:
            os.environ.clear()
            os.environ.update(saved)


def drive(nodes, hangup_node=None, deadline_s=120):
    """Answers the callers until every node has ended (the hang-up node's
    caller closes the line instead of giving its last answer); False when
    some node had to be killed at the deadline."""
    if hangup_node is not None:
        hangup_node.fault, hangup_node.fault_at = "hangup", V.prompt_count(hangup_node.visit) - 1
    started = time.monotonic()
    F.drive(nodes, deadline_s, tick_s=0.5)  # past the deadline it kills them
    return time.monotonic() - started < deadline_s


def killed(n):
    return n.exit_status is not None and os.WIFSIGNALED(n.exit_status)


def run_point(args, sc, root, kill_at, log=None):
    """One run of the scenario with the node killed before call kill_at
    (none: the counting run). Answers the site and its nodes."""
    site = make_site(args, root, sc)
    site.before = {p: site.read(p) for p in files_of(site)}
    env = preload_env(args, site, kill_at, log)
    env["QV_FAULT_COUNTS"] = os.path.join(site.root, "counts")
    first = start_node(site, site.first, env)
    nodes = [first]
    second = None
    if sc.beside:
        second = start_node(site, site.second)
        nodes.append(second)
    ended = drive(nodes, hangup_node=first if sc.hangup else None)
    return site, first, second, ended


def files_of(site):
    return [site.players, site.day_file, site.topdart, site.info(1), site.news]


def darts_result(text):
    """The record the game sets (name, total), or None when it sets none or
    the transcript does not show it."""
    m = re.search(rb'"(-?\d+)!  That is absolutely outstanding', text)
    if m and b"It's even better than the" in text:
        return int(m.group(1))
    return None


def news_lines(site):
    return site.read(site.news).decode("cp437").split("\r\n")


def check_point(site, sc, label, first, second):
    """The files after the killed node: whole, consistent; answers whether
    the caller's visit was left spent."""
    v = site.first
    text = bytes(first.text)
    players = site.read(site.players)
    b_players = site.before[site.players]
    expect(len(players) == len(b_players), f"{label}: PLAYER.DAT is {len(players)} bytes")
    before = site.record(b_players, 0)
    try:
        after = V.expected_record(v, before, text)
    except AssertionError:
        after = None  # a darts game killed before its result
    rec = site.record(players, 0)
    expect(rec in (before, after), f"{label}: the caller's record is neither as before nor as after "
                                   f"the visit: {V.fields_of(rec)}")
    for other in (1, 2) if second is None else (2,):
        expect(site.record(players, other) == site.record(b_players, other),
               f"{label}: record {other} changed")
    day = site.read(site.day_file)
    expect(len(day) == V.DAY_BLOCK, f"{label}: QUORVIN.DAT is {len(day)} bytes")
    b_day = site.before[site.day_file]
    day_number = struct.unpack_from("<i", day, V.DAY_AT)[0] if len(day) == V.DAY_BLOCK else None
    if len(day) == V.DAY_BLOCK:
        if day_number == V.TODAY and sc.new_day:
            # The new day begun: every flag re-armed but this day's visits.
            want = bytearray(V.day_block([1] * 151))
            for i in (0, 1):
                want[i] = day[i]
            expect(day == bytes(want), f"{label}: the new day's QUORVIN.DAT holds other changes")
        else:
            want = bytearray(b_day)
            for i in (0, 1) if sc.beside else (0,):
                want[i] = day[i]
            expect(day == bytes(want), f"{label}: QUORVIN.DAT changed beyond the visits' flags")
    spent = len(day) == V.DAY_BLOCK and day_number == V.TODAY and day[0] == 0
    if sc.new_day and day_number != V.TODAY:
        spent = False
    top = V.read_lines(site.topdart)
    expect(len(top) == 3 and top[2] == "" and top[1].lstrip("-").isdigit(),
           f"{label}: TOPDART.DAT is {top!r}")
    top_changed = site.read(site.topdart) != site.before[site.topdart]
    if top_changed:
        # The caller may not have been sent the result yet (the kill came
        # before the output's flush): then any total of the game's range.
        total = darts_result(text)
        ok = top[0] == v.name and (top[1] == str(total) if total is not None
                                   else top[1].isdigit() and 0 < int(top[1]) <= 900)
        expect(ok, f"{label}: TOPDART.DAT holds {top!r}, not the game's record")
    info = site.read(site.info(1))
    if info != site.before[site.info(1)]:
        lines = V.read_lines(site.info(1))
        expect(len(lines) == 15 and lines[14] == "", f"{label}: INFO.1 is {lines!r}")
    news = site.read(site.news)
    b_news = site.before[site.news]
    expect(news.startswith(b_news) and news.endswith(b"\r\n"), f"{label}: LOGNOW.TXT is torn")
    added = news[len(b_news):].decode("cp437").split("\r\n")[:-1]
    want_news = V.expected_news(v)
    theirs = []
    if sc.beside:
        # The two nodes' lines may meet in any order, and their separators
        # look alike: each node's texts are compared, in their order.
        others = V.expected_news(site.second)
        expect(all(line in want_news + others for line in added),
               f"{label}: news lines of no visit: {added!r}")
        ours = [line for line in added if "Brandt" in line]
        theirs = [line for line in added if "Orla" in line]
        want_news = [line for line in want_news if "Brandt" in line]
    else:
        ours = added
    expect(ours == want_news[:len(ours)], f"{label}: the news lines added are {ours!r}")
    log_path = os.path.join(site.module, "QUORVIN.LOG")
    log = site.read(log_path) if os.path.exists(log_path) else b""
    lines = log.splitlines(keepends=True)
    expect(all(LOG_LINE.fullmatch(line) for line in lines), f"{label}: a torn line in QUORVIN.LOG")
    # No gift, no news, no new darts record without the spent visit.
    if after is not None and after != before and rec == after:
        expect(spent, f"{label}: the gift is in the record, the visit not spent")
    if ours:
        expect(spent, f"{label}: the news tells of the gift, the visit not spent")
    if top_changed:
        expect(spent, f"{label}: the new darts record is written, the visit not spent")
    if second is not None:
        # The visit beside came out whole, as if nothing had happened.
        s = site.second
        expect(second.exit_code == 0 and second.done_script,
               f"{label}: the second node's visit did not run whole (exit {second.exit_code})")
        want = V.expected_record(s, site.record(b_players, 1), bytes(second.text))
        expect(site.record(players, 1) == want, f"{label}: the second node's record is wrong")
        expect(len(day) == V.DAY_BLOCK and day[1] == 0, f"{label}: the second node's visit is not spent")
        expect(theirs == [x for x in V.expected_news(s) if "Orla" in x],
               f"{label}: the second node's news is {theirs!r}")
    return spent


def check_next(args, site, sc, label):
    """The next run on the node: another player's same kind of visit."""
    # A darts game takes seconds: the next run plays one only where the
    # killed one left a temporary of TOPDART.DAT for its rewrite to clear,
    # against a record it can beat.
    kind = sc.kind
    if kind == "darts":
        if any(f.upper() == "TOPDART.DAX" or (TEMPORARY.match(f) and f[1:].upper().startswith("TOPDART"))
               for f in os.listdir(site.module)):
            V.write_lines(site.topdart, [DARTS_RECORD[0], str(DARTS_RECORD[1])])
        else:
            kind = "gold"
    nxt = visit_of(kind, 2, "Nexa")
    nxt.node = 1
    V.write_lines(site.info(1), V.info_lines(nxt))
    players = site.read(site.players)
    day_before = site.read(site.day_file)
    top_before = site.read(site.topdart)
    n = start_node(site, nxt)
    if not drive([n]):
        FAIL.add(f"{label}: the next run did not end: ...{bytes(n.text[-200:])!r}")
        return
    expect(n.exit_code == 0 and n.done_script, f"{label}: the next run did not run whole "
                                               f"(exit {n.exit_code}): ...{bytes(n.text[-200:])!r}")
    log = site.read(os.path.join(site.module, "QUORVIN.LOG"))
    ends = [line for line in log.splitlines() if b" end: " in line]
    expect(ends and ends[-1].endswith(b"end: normal"), f"{label}: the next run's end is "
                                                       f"{ends[-1] if ends else None!r}")
    want = V.expected_record(nxt, site.record(players, 2), bytes(n.text))
    now = site.read(site.players)
    expect(site.record(now, 2) == want, f"{label}: the next run's record is wrong")
    expect(site.record(now, 0) == site.record(players, 0), f"{label}: the next run changed another record")
    day = site.read(site.day_file)
    expect(len(day) == V.DAY_BLOCK and day[2] == 0, f"{label}: the next run's visit is not spent")
    if struct.unpack_from("<i", day_before, V.DAY_AT)[0] == V.TODAY:
        expect(day[0] == day_before[0], f"{label}: the next run changed the killed caller's flag")
    left = []
    for d in (site.host, site.module):
        for name in os.listdir(d):
            if name.upper().endswith(".DAX") or name.upper().endswith(".LCK") or TEMPORARY.match(name):
                # TOPDART.DAT's flag and temporaries go only with a rewrite
                # of it (a next game that set no record makes none).
                if "TOPDART" in name.upper() and site.read(site.topdart) == top_before:
                    continue
                left.append(name)
    expect(not left, f"{label}: left after the next run: {left}")


def expect(ok, what):
    if not ok:
        FAIL.add(what)
    return ok


def count_calls(args, sc, root):
    """The counting run (repeated for darts until the game beats the
    record; beside a second node, whose turns move the killed node's calls,
    the longest of three): the number of calls and each one's name."""
    if sc.beside:
        runs = [count_once(args, sc, os.path.join(root, f"run{i}")) for i in range(3)]
        return max(runs, key=lambda r: r[0])
    return count_once(args, sc, root)


def count_once(args, sc, root):
    os.makedirs(root, exist_ok=True)
    for attempt in range(20):
        where = os.path.join(root, f"{sc.name}-count-{attempt}")
        log = os.path.join(root, f"{sc.name}-calls-{attempt}")
        site, first, second, ended = run_point(args, sc, where, None, log)
        if not ended:
            raise AssertionError(f"{sc.name}: the counting run did not end")
        if sc.kind == "darts" and darts_result(bytes(first.text)) is None:
            continue
        with open(os.path.join(site.root, "counts")) as f:
            counts = {k: int(n) for k, n in (line.split() for line in f)}
        with open(log) as f:
            names = [line.rstrip("\n").split(" ", 1)[1] for line in f]
        return counts["all"], names
    raise AssertionError(f"{sc.name}: no game beat the record in 20 tries")


def one_point(args, sc, root, at, names):
    """A point: the node killed before call `at`; the outcome checked and
    the next run made. Answers the point's outcome."""
    name = names[at - 1] if at <= len(names) else "beyond the counted calls"
    label = f"{sc.name} point {at} ({name})"
    for attempt in range(20):
        where = os.path.join(root, f"{sc.name}-{at}-{attempt}")
        site, first, second, ended = run_point(args, sc, where, at)
        if not ended:
            FAIL.add(f"{label}: a node did not end: ...{bytes(first.text[-200:])!r}")
            return "stuck"
        # A darts game that set no record went another way than the counted
        # one: the point is made again (the game's score is the clock's draw).
        if sc.kind == "darts" and b"That is absolutely" in first.text and \
                darts_result(bytes(first.text)) is None:
            shutil.rmtree(where, ignore_errors=True)
            continue
        break
    else:
        FAIL.add(f"{label}: no game beat the record in 20 tries")
        return "stuck"
    was_killed = killed(first)
    if not was_killed:
        expect(first.exit_code == 0 and (first.done_script or getattr(first, "faulted", False)),
               f"{label}: the node ended by itself without running whole (exit {first.exit_code})")
    before = len(FAIL.items)
    spent = check_point(site, sc, label, first, second)
    check_next(args, site, sc, label)
    if len(FAIL.items) == before:
        shutil.rmtree(where, ignore_errors=True)
    if not was_killed:
        return "ran whole"
    return "killed, visit spent" if spent else "killed, visit free"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--quorvin", required=True)
    p.add_argument("--hostfix", required=True)
    p.add_argument("--preload", required=True, help="the fault library")
    # A visit mostly sleeps (its pauses and the darts' animation): more
    # points at once than processors.
    p.add_argument("--jobs", type=int, default=16)
    p.add_argument("scenarios", nargs="*", help="only these (default: all)")
    args = p.parse_args()
    chosen = [s for s in SCENARIOS if not args.scenarios or s.name in args.scenarios]
    root = tempfile.mkdtemp(prefix="quorvin-killsweep-")
    started = time.monotonic()
    total = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for sc in chosen:
            calls, names = count_calls(args, sc, root)
            points = list(range(1, calls + 1 + BEYOND))
            outcomes = {}
            for outcome in pool.map(lambda at: one_point(args, sc, root, at, names), points):
                outcomes[outcome] = outcomes.get(outcome, 0) + 1
            total += len(points)
            print(f"kill sweep {sc.name}: {calls} file-system calls, {len(points)} points: " +
                  ", ".join(f"{n} {k}" for k, n in sorted(outcomes.items())), flush=True)
    print(f"kill sweep: {total} points in {time.monotonic() - started:.0f} s")
    FAIL.items += F.FAILURES
    for f in FAIL.items[:40]:
        print("FAIL:", f)
    if FAIL.items:
        print(f"kill sweep: FAILED, {len(FAIL.items)} check(s); directories kept in {root}")
        return 1
    shutil.rmtree(root, ignore_errors=True)
    print("kill sweep: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
