#!/usr/bin/python3
"""The real program waiting at a prompt: what it costs while nothing happens.

  idle_bench.py --quorvin BIN --hostfix BIN [--seconds 20] [--nodes 151]

Every node but a local call offers its console socket; the idle figures are
taken with the socket in place and nobody watching. Then, for one node on
the stdio line: the time from starting `quorvin --console` in an 80x25
pseudo-terminal to the whole screen (the status line, drawn last) on it
(goal: under 50 ms), and the bytes a second a watching console gets at the
idle prompt (the status line's tick; goal: a few hundred at most), with the
watched node's wake-ups and CPU. Last, a console of the nodes' user that
sends keys without pause (Ctrl-A, which the prompt passes over) at the idle
prompt: the node's wake-ups (its waits that ended) and CPU (goals: at most
20 wake-ups a second and 2 % of one core; a node that took every key as it
came spun a whole core).

For one node on the BBS's stdio line (a socket pair), one node on a serial
line (the internal driver on a pseudo-terminal) and then 151 nodes at once
on socket pairs, each left at its first question: wake-ups per second (the
context switches of every thread of the process, from /proc) and the CPU
share (every thread's time on the processor, from /proc's schedstat). Goals:
at most 2 wake-ups a second and 0.05 % of one core per idle node; the 151
nodes together under 5 % of one core. Exit status 1 when a goal is missed.
"""

import argparse
import fcntl
import os
import select
import selectors
import shutil
import socket
import subprocess
import sys
import struct
import tempfile
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "load"))
import visits as V  # noqa: E402

GOAL_WAKEUPS = 2.0
GOAL_CPU_PERCENT = 0.05
GOAL_ALL_PERCENT = 5.0
GOAL_ATTACH_MS = 50.0
GOAL_WATCHED_BYTES = 300.0
GOAL_FLOOD_WAKEUPS = 20.0
GOAL_FLOOD_CPU_PERCENT = 2.0


def threads_of(pid):
    try:
        return os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return []


def sample(pid):
    """(context switches, nanoseconds on the processor) summed over threads."""
    switches = 0
    ns = 0
    for tid in threads_of(pid):
        base = f"/proc/{pid}/task/{tid}"
        try:
            with open(base + "/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
            with open(base + "/schedstat") as f:
                ns += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return switches, ns


def sleeps_ended(pid):
    """Voluntary context switches summed over threads: the waits that ended
    (a flood's bytes also get the node preempted, which says nothing of its
    waits)."""
    total = 0
    for tid in threads_of(pid):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches"):
                        total += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def wait_for_question(procs, lines, deadline_s=60):
    """Reads every line until it shows the first question."""
    sel = selectors.DefaultSelector()
    seen = {}
    for line in lines:
        line.setblocking(False)
        sel.register(line, selectors.EVENT_READ)
        seen[line] = b""
    waiting = set(lines)
    end = time.monotonic() + deadline_s
    while waiting and time.monotonic() < end:
        for key, _ in sel.select(timeout=0.1):
            try:
                data = key.fileobj.recv(65536)
            except BlockingIOError:
                continue
            seen[key.fileobj] += data
            if V.QUESTION in V.ANSI.sub(b"", seen[key.fileobj]):
                waiting.discard(key.fileobj)
                sel.unregister(key.fileobj)
    sel.close()
    return not waiting


def measure(pids, seconds):
    before = {p: sample(p) for p in pids}
    t0 = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - t0
    after = {p: sample(p) for p in pids}
    wakeups = [(after[p][0] - before[p][0]) / wall for p in pids]
    cpu = [(after[p][1] - before[p][1]) / 1e9 / wall * 100 for p in pids]
    return wakeups, cpu


def stop(procs, lines):
    for p in procs:
        p.terminate()
    for line in lines:
        try:
            line.close()
        except OSError:
            pass
    for p in procs:
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def start_nodes(root, args, count, serial=False):
    visits = [V.Visit("gold", i, f"Idle{i}", 5, 100) for i in range(count)]
    site = V.Site(root, args.quorvin, args.hostfix, visits, records=max(count, 3))
    procs, lines = [], []
    for v in visits:
        if serial:
            line = V.PtyLine()
            device = os.ttyname(line.slave)
            # The internal driver on COM1, the pseudo-terminal as its device.
            V.write_lines(os.path.join(site.host, f"NODE{v.node}.DAT"),
                          [l for l in V.node_lines() if l != "FOSSIL"] + [f"PORT1 {device}"])
            null = open(os.devnull, "r+b")
            procs.append(subprocess.Popen([site.quorvin, str(v.node)], cwd=site.host, stdin=null,
                                          stdout=null, stderr=subprocess.DEVNULL,
                                          start_new_session=True))
            null.close()
            os.close(line.slave)
            lines.append(line)
        else:
            ours, theirs = socket.socketpair()
            procs.append(subprocess.Popen([site.quorvin, str(v.node)], cwd=site.host, stdin=theirs,
                                          stdout=theirs, stderr=subprocess.DEVNULL,
                                          start_new_session=True))
            theirs.close()
            lines.append(ours)
    return procs, lines, site.host


def sockets_in_place(host, count):
    """True when every node has made its console socket."""
    end = time.monotonic() + 10
    while time.monotonic() < end:
        if all(os.path.exists(os.path.join(host, f"QUORVIN{n}.SCK")) for n in range(1, count + 1)):
            return True
        time.sleep(0.05)
    return False


def attach_ms(quorvin, host):
    """Milliseconds from starting `quorvin --console 1` in an 80x25
    pseudo-terminal until its status line (row 25, drawn last) shows."""
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    t0 = time.monotonic()
    proc = subprocess.Popen([quorvin, "--console", "1", host], stdin=slave, stdout=slave,
                            stderr=slave, env=env, start_new_session=True)
    seen = b""
    shown = None
    end = t0 + 10
    while time.monotonic() < end:
        ready, _, _ = select.select([master], [], [], 0.5)
        if ready:
            seen += os.read(master, 65536)
            if b"Node 1" in seen:
                shown = (time.monotonic() - t0) * 1000
                break
    os.write(master, b"\x1d")
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    os.close(master)
    os.close(slave)
    return shown


def watched(args, root):
    """The attach time and what a watching console costs at the idle prompt."""
    procs, lines, host = start_nodes(os.path.join(root, "watched"), args, 1)
    ok = True
    try:
        if not wait_for_question(procs, lines) or not sockets_in_place(host, 1):
            print("watched node: the question or the socket never came: FAIL")
            return False
        times = [attach_ms(args.quorvin, host) for _ in range(20)]
        if None in times:
            print("attach to the first whole screen: the screen never came: FAIL")
            ok = False
        else:
            times.sort()
            median, p90 = times[len(times) // 2], times[int(len(times) * 0.9)]
            met = p90 < GOAL_ATTACH_MS
            ok = ok and met
            print(f"attach to the first whole screen (quorvin --console in a pseudo-terminal, 20 times): "
                  f"median {median:.1f} ms, p90 {p90:.1f} ms (goal: under {GOAL_ATTACH_MS:.0f} ms) "
                  f"{'met' if met else 'MISSED'}")
        console = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        console.connect(os.path.join(host, "QUORVIN1.SCK"))
        console.sendall(b"QUORVIN CONSOLE 1\n")  # a console says so before anything is sent to it
        whole = 3 + 4000 + 3
        got = b""
        console.settimeout(5)
        try:
            while len(got) < whole:
                more = console.recv(65536)
                if not more:
                    break
                got += more
        except socket.timeout:
            pass
        if len(got) < whole:
            print(f"a watching console: {len(got)} bytes of the first whole screen ({whole}) came: FAIL")
            return False
        console.setblocking(False)
        counted = [len(got) - whole]
        sel = selectors.DefaultSelector()
        sel.register(console, selectors.EVENT_READ)
        pid = procs[0].pid
        before = sample(pid)
        t0 = time.monotonic()
        while time.monotonic() - t0 < args.seconds:
            for _ in sel.select(timeout=0.5):
                counted[0] += len(console.recv(65536))
        wall = time.monotonic() - t0
        after = sample(pid)
        sel.close()
        console.close()
        rate = counted[0] / wall
        wakeups = (after[0] - before[0]) / wall
        cpu = (after[1] - before[1]) / 1e9 / wall * 100
        met = rate <= GOAL_WATCHED_BYTES
        ok = ok and met
        print(f"a watching console at the idle prompt, {args.seconds:.0f} s: {rate:.0f} bytes/s "
              f"(goal: at most {GOAL_WATCHED_BYTES:.0f}); the node {wakeups:.2f} wake-ups/s, "
              f"{cpu:.4f} % of a core {'met' if met else 'MISSED'}")
    finally:
        stop(procs, lines)
    return ok


def flooded(args, root):
    """What a console sending keys without pause costs the node at the
    idle prompt."""
    procs, lines, host = start_nodes(os.path.join(root, "flooded"), args, 1)
    try:
        if not wait_for_question(procs, lines) or not sockets_in_place(host, 1):
            print("flooded node: the question or the socket never came: FAIL")
            return False
        console = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        console.connect(os.path.join(host, "QUORVIN1.SCK"))
        console.sendall(b"QUORVIN CONSOLE 1\n")
        console.settimeout(0.2)
        keys = b"\x01" * 4096
        sent = 0
        pid = procs[0].pid
        t0 = time.monotonic()
        while time.monotonic() - t0 < 1:  # the flood under way before it is measured
            try:
                sent += console.send(keys)
            except socket.timeout:
                pass
        before, slept = sample(pid), sleeps_ended(pid)
        t0 = time.monotonic()
        while time.monotonic() - t0 < args.seconds:
            try:
                sent += console.send(keys)
            except socket.timeout:
                pass
        wall = time.monotonic() - t0
        after = sample(pid)
        wakeups = (sleeps_ended(pid) - slept) / wall
        console.close()
        cpu = (after[1] - before[1]) / 1e9 / wall * 100
        met = wakeups <= GOAL_FLOOD_WAKEUPS and cpu <= GOAL_FLOOD_CPU_PERCENT
        print(f"a console sending keys without pause at the idle prompt, {args.seconds:.0f} s "
              f"({sent / 1e6 / (wall + 1):.1f} MB/s sent): the node {wakeups:.2f} wake-ups/s "
              f"(goal: at most {GOAL_FLOOD_WAKEUPS:.0f}), {cpu:.3f} % of a core (goal: at most "
              f"{GOAL_FLOOD_CPU_PERCENT:.0f} %) {'met' if met else 'MISSED'}")
        return met
    finally:
        stop(procs, lines)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--quorvin", required=True)
    p.add_argument("--hostfix", required=True)
    p.add_argument("--seconds", type=float, default=20)
    p.add_argument("--nodes", type=int, default=151)
    p.add_argument("--only-flood", action="store_true", help="measure only the flooding console")
    args = p.parse_args()
    root = tempfile.mkdtemp(prefix="quorvin-idle-")
    ok = True
    if args.only_flood:
        try:
            return 0 if flooded(args, root) else 1
        finally:
            shutil.rmtree(root, ignore_errors=True)
    try:
        for label, serial in (("stdio line", False), ("serial line (internal driver, pty)", True)):
            procs, lines, host = start_nodes(os.path.join(root, label.split()[0]), args, 1, serial)
            if not wait_for_question(procs, lines) or not sockets_in_place(host, 1):
                print(f"idle node on the {label}: the question never came: FAIL")
                ok = False
            else:
                wakeups, cpu = measure([pr.pid for pr in procs], args.seconds)
                met = wakeups[0] <= GOAL_WAKEUPS and cpu[0] <= GOAL_CPU_PERCENT
                ok = ok and met
                print(f"idle node at a prompt, {label}, console socket in place, unwatched, "
                      f"{args.seconds:.0f} s: {wakeups[0]:.2f} wake-ups/s "
                      f"(goal: at most {GOAL_WAKEUPS:.0f}), {cpu[0]:.4f} % of a core (goal: at most "
                      f"{GOAL_CPU_PERCENT} %) {'met' if met else 'MISSED'}")
            stop(procs, lines)
        procs, lines, host = start_nodes(os.path.join(root, "many"), args, args.nodes)
        if not wait_for_question(procs, lines, deadline_s=120) or not sockets_in_place(host, args.nodes):
            print(f"{args.nodes} idle nodes: not all reached the question: FAIL")
            ok = False
        else:
            wakeups, cpu = measure([pr.pid for pr in procs], args.seconds)
            total = sum(cpu)
            met = total < GOAL_ALL_PERCENT and max(wakeups) <= GOAL_WAKEUPS
            ok = ok and met
            print(f"{args.nodes} nodes idle at a prompt (console sockets in place) for {args.seconds:.0f} s: "
                  f"{total:.3f} % of one core "
                  f"together (goal: under {GOAL_ALL_PERCENT:.0f} %); per node {max(wakeups):.2f} wake-ups/s "
                  f"at most, median {sorted(wakeups)[len(wakeups) // 2]:.2f} "
                  f"(goal: at most {GOAL_WAKEUPS:.0f}) {'met' if met else 'MISSED'}")
        stop(procs, lines)
        ok = watched(args, root) and ok
        ok = flooded(args, root) and ok
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
