"""Whole visits of the real quorvin program, for the load and fault tests.

A host directory is laid out for many nodes at once (one PLAYER.DAT, one
QUORVIN.DAT, one LOGNOW.TXT, and a NODE<n>.DAT and INFO.<n> per node), with
a module directory holding a link to the program, the gift settings and the
darts record. Every node runs the module with a socket pair as its standard
input and output (the FOSSIL line a BBS hands over), and a scripted caller
answers each prompt as it appears on that line. What each visit must leave
in the player's record is computed from the player's fields before the visit
and from what the caller was shown (darts scores are the only chance left:
every gift is certain).
"""

import copy
import os
import re
import selectors
import signal
import socket
import struct
import subprocess
import time
import tty

RECORD = 236
DAY_BLOCK = 1322
DAY_AT = 1057
NEWS_SEPARATOR = "`.                                `2-`0=`2-`0=`2-`0=`2-"
TODAY = 100

# The gift settings: every gift certain, the amounts as shipped.
SETTINGS = {
    "EXPCHANCE": 1, "EXPMOST": 1000000, "STRCHANCE": 1, "STRAMT": 5,
    "DEFCHANCE": 1, "DEFAMT": 2, "GOLDCHANCE": 1, "GOLDMOST": 4000000,
    "HITCHANCE": 1, "HITAMT": 5, "CHARMWHO": 25, "CHARMAMT": 1,
    "KIDCHANCE": 1, "HORSECHANCE": 1, "RESPECT": 1, "FAIRYCHANCE": 1,
}

# The player record fields: name -> (offset, struct format or "text").
FIELDS = {
    "name": (0, "text"), "hp": (72, "<h"), "hpmax": (78, "<h"), "gold": (109, "<i"),
    "defense": (117, "<h"), "strength": (119, "<h"), "charm": (121, "<h"),
    "level": (127, "<h"), "armour": (131, "text"), "exp": (158, "<i"),
    "sex": (162, "<B"), "status": (170, "<B"), "horse": (180, "<h"), "kids": (210, "<h"),
}

ANSI = re.compile(rb"\x1b\[[0-9;?]*[@-~]")


def get_field(rec, name):
    off, fmt = FIELDS[name]
    if fmt == "text":
        return bytes(rec[off + 1:off + 1 + rec[off]]).decode("cp437")
    return struct.unpack_from(fmt, rec, off)[0]


def set_field(rec, name, value):
    off, fmt = FIELDS[name]
    struct.pack_into(fmt, rec, off, value)


def fields_of(rec):
    return {name: get_field(rec, name) for name in FIELDS}


def scale_by_level(amount, level):
    low = level & 0xFF
    if level == 12 or low > 11:
        return amount
    for _ in range(12 - low):
        amount = int(amount / 2)
    return amount


def add_capped(value, amount, top):
    return top if value > top - amount else value + amount


def darts_prize(total, level):
    if level < 1:
        return 0
    return min(sum(j * total for j in range(1, level + 1)) * level, 2**31 - 1)


def with_commas(n):
    return f"{n:,}"


def strip_codes(text):
    return re.sub(r"`(r.|.)", "", text)


# ---------------------------------------------------------------------------
# Visits: what the caller does, and what the record must look like after.

class Visit:
    """One node's visit: its player, the caller's plan, and the expectations."""

    def __init__(self, kind, index, name, level, gold=1000, sex=0, kid_name=""):
        self.kind = kind
        self.index = index
        self.node = index + 1
        self.name = name
        self.level = level
        self.gold = gold
        self.sex = sex
        self.kid_name = kid_name

    @property
    def repeat(self):
        return self.kind == "repeat"

    def player_arg(self):
        return f"{self.index}:{self.name}:{self.level}:{self.gold}:sex={self.sex}"


# The keys of each gift at the gift menu.
GIFT_KEYS = {
    "experience": "E", "strength": "S", "defense": "D", "hitpoints": "H",
    "gold": "G", "charm": "C", "kid": "K", "friendship": "F",
    "vibration": "V", "nothing": "N",
}
KINDS = list(GIFT_KEYS) + ["darts", "decline", "repeat"]

MORE = b"<MORE>"
QUESTION = b"Shall you go before the Quorvin [Y]: "
BAR = b"Hurry, he is staring [B]: "
GIFT_MENU = b"What will you ask for: "


def script(visit):
    """The caller's plan: (what to wait for, what to answer) in order.

    What to wait for is a byte string or a compiled pattern, looked for in
    the line's output with its ANSI sequences removed, after the place where
    the previous one was found."""
    if visit.kind == "repeat":
        return [(MORE, b" ")]
    steps = [(QUESTION, b"N" if visit.kind == "decline" else b"Y")]
    if visit.kind == "decline":
        return steps + [(MORE, b" ")]
    steps.append((MORE, b" "))
    if visit.kind == "darts":
        steps += [(BAR, b"P"), (MORE, b" "), (b"Well, can you (Y/N) [Y]: ", b"Y"), (MORE, b" ")]
        for throw in range(3):
            steps.append((b"Multiplier: ", b"\r"))
            if throw < 2:
                steps.append((MORE, b" "))
        steps += [(re.compile(rb"absolutely (outstanding|horrible)"), b""), (MORE, b" "),
                  (BAR, b"Q")]
        return steps
    steps += [(BAR, b"B"), (MORE, b" "), (GIFT_MENU, GIFT_KEYS[visit.kind].encode())]
    if visit.kind == "strength":
        steps.append((MORE, b" "))
    if visit.kind == "kid":
        steps.append((re.compile(rb"What will you name (him|her): "), visit.kid_name.encode() + b"\r"))
    steps.append((MORE, b" "))
    return steps


def prompt_count(visit):
    """How many times the caller is asked for a key in the whole visit."""
    return sum(1 for _, answer in script(visit) if answer)


def darts_outcome(text):
    """(total, beaten, prize) of a darts game as the caller was shown it."""
    m = re.search(rb'"(-?\d+)!  That is absolutely (outstanding|horrible)', text)
    if not m:
        raise AssertionError("no darts result in the transcript")
    total = int(m.group(1))
    if total <= 0:
        return total, False, 0
    beaten = b"It's even better than the" in text or b"In fact you beat your own" in text
    p = re.search(rb"Here is ([\d,]+) gold!", text)
    if not p:
        raise AssertionError("no darts prize in the transcript")
    return total, beaten, int(p.group(1).replace(b",", b""))


def expected_record(visit, before, text, settings=SETTINGS):
    """The record after the visit, from the record before it and the transcript."""
    rec = bytearray(before)
    f = fields_of(rec)
    level = f["level"]
    k = visit.kind
    if k == "experience":
        set_field(rec, "exp", add_capped(f["exp"], scale_by_level(settings["EXPMOST"], level), 2**31 - 1))
    elif k == "strength":
        set_field(rec, "strength", add_capped(f["strength"], (settings["STRAMT"] * level), 32767))
    elif k == "defense":
        set_field(rec, "defense", add_capped(f["defense"], settings["DEFAMT"] * level, 32767))
    elif k == "hitpoints":
        amount = settings["HITAMT"] * level
        set_field(rec, "hp", add_capped(f["hp"], amount, 32767))
        set_field(rec, "hpmax", add_capped(f["hpmax"], amount, 32767))
    elif k == "gold":
        set_field(rec, "gold", add_capped(f["gold"], scale_by_level(settings["GOLDMOST"], level), 2**31 - 1))
    elif k == "charm":
        if f["charm"] <= settings["CHARMWHO"]:
            set_field(rec, "charm", (f["charm"] + settings["CHARMAMT"] + 32768) % 65536 - 32768)
    elif k == "kid":
        set_field(rec, "kids", add_capped(f["kids"], 1, 32767))
    elif k == "friendship":
        set_field(rec, "horse", 1)
    elif k == "nothing":
        if settings["RESPECT"] > 0:
            set_field(rec, "charm", add_capped(f["charm"], settings["RESPECT"], 32767))
    elif k == "darts":
        total, beaten, prize = darts_outcome(text)
        if total > 0:
            want = darts_prize(total, level) * (2 if beaten else 1)
            if prize != min(want, 2**31 - 1):
                raise AssertionError(f"node {visit.node}: darts prize {prize}, expected {want}")
            set_field(rec, "gold", add_capped(f["gold"], prize, 2**31 - 1))
    set_field(rec, "status", 0)
    return bytes(rec)


# What the caller is told a gift gave: (pattern in the transcript, field).
SHOWN_AMOUNTS = {
    "experience": (rb"you gained ([\d,]+) experience", "exp"),
    "strength": (rb"strength by ([\d,]+)\.\.\.", "strength"),
    "defense": (rb"You gain ([\d,]+) defense\.", "defense"),
    "hitpoints": (rb"feel ([\d,]+) hitpoints better\.", "hp"),
    "gold": (rb"He gives you ([\d,]+) gold\.", "gold"),
    "charm": (rb"Charm increased by ([\d,]+)", "charm"),
    "nothing": (rb"and you gain ([\d,]+) charm!", "charm"),
}


def shown_matches_record(visit, before, after, text):
    """None when the amount the caller was shown is what the record gained
    (or the gift shows none), else a description of the difference."""
    if visit.kind not in SHOWN_AMOUNTS:
        return None
    pattern, field = SHOWN_AMOUNTS[visit.kind]
    m = re.search(pattern, text)
    if not m:
        return f"no amount shown for the {visit.kind} gift"
    shown = int(m.group(1).replace(b",", b""))
    gained = get_field(after, field) - get_field(before, field)
    return None if shown == gained else f"shown {shown}, the record gained {gained}"


def expected_flag(visit, flag_before=1):
    if visit.kind == "repeat":
        return 0
    if visit.kind == "decline":
        return flag_before
    if visit.kind == "nothing":
        return 0 if SETTINGS["RESPECT"] > 0 else flag_before
    return 0


def expected_news(visit):
    name = visit.name
    if visit.kind == "gold":
        return ["  `2The `0Quorvin `2gives `0" + name + " `2some gold!", NEWS_SEPARATOR]
    if visit.kind == "kid":
        return ["  `2The `0Quorvin `2gives `0" + name + " a kid!",
                "  `0" + name + "`2 names it `0\"`2" + visit.kid_name + "`0\"`2", NEWS_SEPARATOR]
    return []


def mix(count):
    """count visits of every kind in turn, player index i on node i + 1."""
    visits = []
    for i in range(count):
        kind = KINDS[i % len(KINDS)]
        name = (f"`%Arlo{i:03d}" if i % 3 == 0 else f"Bren{i:03d}")
        visits.append(Visit(kind, i, name, level=1 + i % 12, gold=1000 + i,
                            sex=5 if i % 2 else 0, kid_name=f"Tam{i:03d}"))
    return visits


# ---------------------------------------------------------------------------
# The host and module directories.

def write_lines(path, lines):
    with open(path, "wb") as f:
        f.write(b"".join(line.encode("cp437") + b"\r\n" for line in lines))


def read_lines(path):
    with open(path, "rb") as f:
        data = f.read()
    return data.decode("cp437").split("\r\n")


def node_lines():
    return ["BBSNAME Load Test BBS", "SYSOPFIRST Test", "SYSOPLAST Sysop", "BBSTYPE LOCAL",
            "COMPORT 1", "FOSSIL", "STATUS ON", "COLOR"]


def info_lines(visit, fairy=False):
    return [str(visit.index), "3", "RIP NO", "FAIRY YES" if fairy else "FAIRY NO", "60", "",
            "Load", f"Caller{visit.index}", "1", "38400", "0", "", "", ""]


def day_block(flags):
    block = bytearray(DAY_BLOCK)
    block[0:151] = bytes(flags)
    block[151:604] = b"\x01" * 453
    struct.pack_into("<i", block, DAY_AT, TODAY)
    return bytes(block)


class Site:
    """A host directory and a module directory under one root."""

    def __init__(self, root, quorvin, hostfix, visits, records=151, settings=SETTINGS,
                 darts_record=("Lefty", 50)):
        self.root = root
        self.host = os.path.join(root, "host")
        self.module = os.path.join(root, "module")
        self.quorvin = os.path.join(self.module, "quorvin")
        self.visits = visits
        args = [hostfix, "make", self.host, "--records", str(records), "--day", str(TODAY),
                "--news", "`2Yesterday's news."]
        for v in visits:
            args += ["--player", v.player_arg()]
        subprocess.run(args, check=True)
        os.makedirs(self.module, exist_ok=True)
        os.symlink(os.path.abspath(quorvin), self.quorvin)
        write_lines(os.path.join(self.module, "QUORVIN.RAT"),
                    [f"{k}={v}" for k, v in settings.items()])
        if darts_record is not None:
            write_lines(self.topdart, [darts_record[0], str(darts_record[1])])
        for name in os.listdir(self.host):
            if name.startswith("NODE") or name.startswith("INFO."):
                os.remove(os.path.join(self.host, name))
        for v in visits:
            write_lines(os.path.join(self.host, f"NODE{v.node}.DAT"), node_lines())
            write_lines(self.info(v.node), info_lines(v))
        flags = [1] * 151
        for v in visits:
            if v.repeat:
                flags[v.index] = 0
        with open(self.day_file, "wb") as f:
            f.write(day_block(flags))

    def seen_from(self, root):
        """The same site through another path to it (another machine's
        mount of the same directory): nodes started through the view run
        there."""
        view = copy.copy(self)
        view.root = root
        view.host = os.path.join(root, "host")
        view.module = os.path.join(root, "module")
        view.quorvin = os.path.join(view.module, "quorvin")
        return view

    @property
    def players(self):
        return os.path.join(self.host, "PLAYER.DAT")

    @property
    def day_file(self):
        return os.path.join(self.host, "QUORVIN.DAT")

    @property
    def news(self):
        return os.path.join(self.host, "LOGNOW.TXT")

    @property
    def topdart(self):
        return os.path.join(self.module, "TOPDART.DAT")

    def info(self, node):
        return os.path.join(self.host, f"INFO.{node}")

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def record(self, data, index):
        return data[index * RECORD:(index + 1) * RECORD]


# ---------------------------------------------------------------------------
# Running nodes.

class PtyLine:
    """The caller's end of a pseudo-terminal, used like a socket: the program
    gets the raw terminal as its standard input and output."""

    def __init__(self):
        self.fd, self.slave = os.openpty()
        tty.setraw(self.slave)

    def fileno(self):
        return self.fd

    def setblocking(self, flag):
        os.set_blocking(self.fd, flag)

    def recv(self, n):
        try:
            return os.read(self.fd, n)
        except BlockingIOError:
            raise
        except OSError:  # EIO once the program has closed its end
            return b""

    def sendall(self, data):
        while data:
            data = data[os.write(self.fd, data):]

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1


class StartGate:
    """Holds back the nodes made with it, each started as a small shell
    that waits just before it becomes the program, until `open()` lets them
    all go at the same moment: the nodes then start together, not one start
    after another (each start from this program takes about a millisecond,
    0.15 s for 151 nodes, during which the first nodes' callers would not be
    answered yet)."""

    def __init__(self):
        self.r, self.w = os.pipe()

    def fds(self):
        return (self.r,)

    def held(self, command):
        """The command, started so that it waits for the gate: the shell's
        own read of the gate's pipe ends when the write end is closed; then
        it closes the pipe and becomes the command."""
        return ["/bin/sh", "-c", f'read -r _ <&{self.r}; exec {self.r}<&-; exec "$@"', "gate", *command]

    def open(self, nodes):
        """Lets the nodes go; their visits count from now."""
        now = time.monotonic()
        os.close(self.w)
        os.close(self.r)
        for n in nodes:
            n.started = now
        return now


class Node:
    """One running quorvin with its caller on a socket pair (or, with
    line="pty", on a pseudo-terminal). Its standard error goes to a file in
    the site's root, or to stderr_path. A `wrapper` command (strace, say)
    runs the program."""

    def __init__(self, site, visit, extra_args=(), line="socket", stderr_path=None, wrapper=(),
                 gate=None):
        self.visit = visit
        self.steps = script(visit)
        self.step = 0
        self.last_answer_step = max((i for i, (_, answer) in enumerate(self.steps) if answer), default=-1)
        self.raw = bytearray()
        self.text = bytearray()  # the output with its ANSI sequences removed
        self.pending = b""       # a sequence cut off at the end of a read
        self.cursor = 0
        self.eof = False
        self.exit_status = None
        self.peak_kb = 0         # the program's VmHWM, last seen
        self.sampled = 0.0
        self.answers = 0         # keys sent so far
        self.last_answer = None
        if line == "pty":
            ours = PtyLine()
            theirs = ours.slave
        else:
            ours, theirs = socket.socketpair()
        self.sock = ours
        self.stderr_path = stderr_path or os.path.join(site.root, f"stderr.{visit.node}")
        self.stderr = open(self.stderr_path, "wb")
        self.started = time.monotonic()
        command = [site.quorvin, str(visit.node), *extra_args]
        if gate:
            command = gate.held(command)
        self.proc = subprocess.Popen([*wrapper, *command], cwd=site.host,
                                     stdin=theirs, stdout=theirs, stderr=self.stderr,
                                     start_new_session=True, pass_fds=gate.fds() if gate else ())
        os.close(theirs) if isinstance(theirs, int) else theirs.close()
        self.sock.setblocking(False)
        self.ended = None

    def feed(self, data):
        self.raw += data
        chunk = self.pending + data
        # Keep an unfinished escape sequence for the next read.
        cut = chunk.rfind(b"\x1b")
        if cut >= 0 and not ANSI.match(chunk, cut) and len(chunk) - cut < 16:
            self.pending = chunk[cut:]
            chunk = chunk[:cut]
        else:
            self.pending = b""
        self.text += ANSI.sub(b"", chunk)

    def advance(self, stop_before=None):
        """Answers every prompt already shown; stops before answer number
        stop_before (counted from 0) when given. True when it stopped there."""
        while self.step < len(self.steps):
            want, answer = self.steps[self.step]
            if isinstance(want, bytes):
                at = self.text.find(want, self.cursor)
                end = at + len(want)
            else:
                m = want.search(self.text, self.cursor)
                at, end = (m.start(), m.end()) if m else (-1, -1)
            if at < 0:
                return False
            if answer and stop_before is not None and self.answers == stop_before:
                return True
            self.cursor = end
            self.step += 1
            if answer:
                if self.step == self.last_answer_step + 1:
                    self.sample_memory()
                self.answers += 1
                self.last_answer = time.monotonic()
                try:
                    self.sock.sendall(answer)
                except OSError:
                    pass
        return False

    @property
    def done_script(self):
        return self.step >= len(self.steps)

    def sample_memory(self):
        """Notes the program's peak resident size. (A child's ru_maxrss would
        count the forking parent's pages before the exec.) The size is a
        high-water mark, so it is read late only: at the last answer and
        when the line closes, as the program ends. Read at every answer and
        every 50 ms, as it was, it cost the one driver of 151 callers half
        its time, and the callers' answers waited for it."""
        self.sampled = time.monotonic()
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        self.peak_kb = max(self.peak_kb, int(line.split()[1]))
        except OSError:
            pass

    def read_ready(self):
        try:
            data = self.sock.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            self.ended = time.monotonic()
            self.sample_memory()
            self.eof = True
            return
        self.feed(data)

    def reap(self, flags=0):
        if self.exit_status is not None:
            return True
        pid, status, usage = os.wait4(self.proc.pid, flags)
        if pid == 0:
            return False
        self.exit_status = status
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        self.stderr.close()
        return True

    @property
    def exit_code(self):
        return None if self.exit_status is None else os.waitstatus_to_exitcode(self.exit_status)

    def close_line(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def kill(self, sig=signal.SIGKILL):
        try:
            os.kill(self.proc.pid, sig)
        except ProcessLookupError:
            pass

    def group_left(self):
        """Processes still in the node's process group (it started its own)."""
        left = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[2]) == self.proc.pid and fields[0] != "Z":
                left.append(int(entry))
        return left


def run_nodes(nodes, deadline_s, on_tick=None):
    """Drives every node's caller until each line is closed and each program
    has ended, or the deadline passes (then the rest are killed and a
    failure is raised)."""
    sel = selectors.DefaultSelector()
    for n in nodes:
        sel.register(n.sock, selectors.EVENT_READ, n)
    deadline = time.monotonic() + deadline_s
    open_lines = len(nodes)
    while open_lines:
        if time.monotonic() > deadline:
            for n in nodes:
                if not n.eof:
                    n.kill()
            for n in nodes:
                n.reap()
            stuck = [f"node {n.visit.node} ({n.visit.kind}) at step {n.step}: "
                     f"...{bytes(n.text[-200:])!r}" for n in nodes if not n.eof]
            raise AssertionError("visits did not end in time:\n" + "\n".join(stuck[:5]))
        for key, _ in sel.select(timeout=0.2):
            n = key.data
            n.read_ready()
            n.advance()
            if n.eof:
                sel.unregister(n.sock)
                n.close_line()
                open_lines -= 1
        if on_tick:
            on_tick()
    sel.close()
    for n in nodes:
        n.reap()


def run_to_answer(node, answer, deadline_s=30):
    """Drives one node's caller until it is about to give answer number
    `answer` (counted from 0) and leaves it waiting there; True when it got
    there before the deadline or the end of the line."""
    node.fault_at = answer
    sel = selectors.DefaultSelector()
    sel.register(node.sock, selectors.EVENT_READ, node)
    deadline = time.monotonic() + deadline_s
    there = node.advance(answer)
    while not there and not node.eof and time.monotonic() < deadline:
        for _ in sel.select(timeout=0.05):
            node.read_ready()
            there = node.advance(answer)
    sel.close()
    return there


def visit_alone(site, visit, deadline_s=60, line="socket", gated=False):
    """One visit alone; gated, its time counts from the program's start, as
    the time of nodes let go together through a `StartGate` does."""
    gate = StartGate() if gated else None
    n = Node(site, visit, line=line, gate=gate)
    if gate:
        gate.open([n])
    run_nodes([n], deadline_s)
    return n
