#!/usr/bin/python3
"""What a shared host directory on a GlusterFS volume costs.

  bench/cluster_bench.py --quorvin BIN --hostfix BIN [--kind gold] [--skip-load]

Sets up a one-brick volume mounted by two machines (tests/cluster/cluster.py;
root, /dev/fuse and network namespaces needed) and prints:
  - the system calls of one scripted visit by kind (strace -c -f), on a
    local disk and on the volume's mount;
  - the 151-node load test's wall time on a local disk and over the volume,
    its nodes dealt out over the two machines, against the goal of at most
    3 times the local time.
Exit status 1 when the goal is missed; the load test's own checks must pass
either way. About two minutes.
"""

import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "cluster"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "load"))
import cluster as C  # noqa: E402
import visits as V  # noqa: E402

# The kinds of call counted apart: what each costs a round trip over the
# network.
KINDS = [
    ("stat", {"stat", "lstat", "fstat", "newfstatat", "statx", "access", "faccessat",
              "faccessat2", "readlink", "readlinkat"}),
    ("open", {"open", "openat", "creat"}),
    ("close", {"close"}),
    ("fcntl", {"fcntl", "flock"}),
    ("directory read", {"getdents", "getdents64"}),
    ("read", {"read", "pread64", "readv"}),
    ("write", {"write", "pwrite64", "writev"}),
    ("fsync", {"fsync", "fdatasync"}),
    ("rename", {"rename", "renameat", "renameat2"}),
    ("unlink", {"unlink", "unlinkat"}),
    ("seek", {"lseek"}),
    ("truncate", {"ftruncate", "truncate"}),
]
FILE_CALLS = set().union(*(names for _, names in KINDS))


def strace_visit(root, args, kind):
    """Calls by name of one visit of `kind` alone on a fresh site in root."""
    v = V.mix(len(V.KINDS))[V.KINDS.index(kind)]
    site = V.Site(os.path.join(root, "strace"), args.quorvin, args.hostfix, [v])
    out = os.path.join(tempfile.mkdtemp(prefix="quorvin-strace-"), "calls")
    n = V.Node(site, v, wrapper=("strace", "-f", "-c", "-w", "-o", out))
    V.run_nodes([n], deadline_s=120)
    if not n.done_script:
        raise SystemExit(f"the {kind} visit did not run whole under strace")
    counts, seconds = collections.Counter(), collections.Counter()
    with open(out) as f:
        for line in f:
            m = re.match(r"\s*[\d.]+\s+([\d.]+)\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)\s*$", line)
            if m and m.group(3) != "total":
                counts[m.group(3)] = int(m.group(2))
                seconds[m.group(3)] = float(m.group(1))
    shutil.rmtree(os.path.dirname(out), ignore_errors=True)
    shutil.rmtree(site.root, ignore_errors=True)
    return counts, seconds


def by_kind(measured):
    """Calls and milliseconds spent in them (wall time), by kind."""
    counts, seconds = measured
    row = {name: (sum(counts[c] for c in calls), 1000 * sum(seconds[c] for c in calls))
           for name, calls in KINDS}
    row["all these"] = (sum(n for n, _ in row.values()), sum(ms for _, ms in row.values()))
    return row


def load_wall(args, extra):
    cmd = [sys.executable, os.path.join(HERE, "..", "tests", "load", "load_test.py"),
           "--quorvin", args.quorvin, "--hostfix", args.hostfix, "--deadline", "400", *extra]
    r = subprocess.run(cmd, capture_output=True, text=True)
    print(r.stdout.strip())
    if r.returncode != 0:
        print(r.stderr.strip())
        raise SystemExit("the load test failed")
    m = re.search(r"wall ([\d.]+) s", r.stdout)
    return float(m.group(1))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--quorvin", required=True)
    p.add_argument("--hostfix", required=True)
    p.add_argument("--kind", default="gold", choices=V.KINDS)
    p.add_argument("--skip-load", action="store_true", help="only the system calls")
    args = p.parse_args()
    args.quorvin, args.hostfix = os.path.abspath(args.quorvin), os.path.abspath(args.hostfix)
    C.skip_unless_possible()
    local = tempfile.mkdtemp(prefix="quorvin-bench-local-")
    try:
        with C.Cluster("single", machines=2) as c:
            rows = {"local disk": by_kind(strace_visit(local, args, args.kind)),
                    "one-brick volume": by_kind(strace_visit(c.mounts[0], args, args.kind))}
            print(f"System calls of one {args.kind} visit alone (strace -c -f -w): calls, and "
                  f"milliseconds inside them (read and write count the caller's line too)")
            names = [name for name, _ in KINDS] + ["all these"]
            print(f"  {'':16}" + "".join(f"{n:>26}" for n in rows))
            for name in names:
                print(f"  {name:16}" + "".join(f"{r[name][0]:>14} {r[name][1]:>8.1f} ms"
                                               for r in rows.values()))
            if args.skip_load:
                return 0
            here = load_wall(args, ["--dir", local])
            there = load_wall(args, ["--dir", c.mounts[0], "--machine", c.mounts[1]])
    finally:
        shutil.rmtree(local, ignore_errors=True)
    ratio = there / here
    ok = ratio <= 3
    print(f"151 nodes over 2 machines of a one-brick volume: wall {there:.2f} s against "
          f"{here:.2f} s on a local disk: {ratio:.1f} times (goal: at most 3 times) "
          f"{'met' if ok else 'MISSED'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
