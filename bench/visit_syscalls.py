#!/usr/bin/python3
"""The system calls of one whole visit, by kind, for each kind of visit.

Each visit runs alone on a fresh site (the load test's sites and scripted
callers) with the real program under strace -f; only the calls made after
the program itself starts are counted. On a shared network file system each
file-system call is a round trip to the server, so these counts are what a
visit pays there.

  visit_syscalls.py --quorvin BIN --hostfix BIN [--kinds gold,darts,...] [--list KIND]

--list KIND prints the file calls of that visit, one a line, after the table.
"""

import argparse
import collections
import os
import re
import shutil
import stat
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "load"))
import visits as V  # noqa: E402

# The columns of the table: a kind and the system calls it counts.
COLUMNS = [
    ("stat", ("stat", "lstat", "newfstatat", "statx", "fstat")),
    ("open", ("open", "openat", "creat")),
    ("fcntl", ("fcntl",)),
    ("getdents64", ("getdents64", "getdents")),
    ("fsync", ("fsync", "fdatasync")),
    ("rename", ("rename", "renameat", "renameat2")),
    ("unlink", ("unlink", "unlinkat")),
    ("link", ("link", "linkat")),
    ("read", ("read", "pread64")),
    ("write", ("write", "pwrite64")),
    ("close", ("close",)),
]
FILE_CALLS = {name for _, names in COLUMNS for name in names if name not in ("read", "write", "close")}
LINE = re.compile(r"^(\d+)\s+(?:<\.\.\. )?([a-z0-9_]+)[( ]")


def wrapper(path, real, trace):
    """A program in the module directory that runs the real one under strace
    with the same argv[0], so the module finds its own directory."""
    with open(path, "w") as f:
        f.write("#!/bin/sh\n"
                f"exec strace -f -qq -o '{trace}' /bin/bash -c 'exec -a \"$0\" \"{real}\" \"$@\"' \"$0\" \"$@\"\n")
    os.chmod(path, stat.S_IRWXU)


def count(trace, real):
    """The calls from the real program's start on, by name, and the file calls
    in order."""
    calls, listing, started = collections.Counter(), [], False
    with open(trace) as f:
        for line in f:
            if not started:
                started = "execve(\"" + real in line and "= 0" in line
                continue
            if "resumed>" in line and "<... " in line:
                continue  # the second half of a call already counted
            m = LINE.match(line)
            if not m:
                continue
            calls[m.group(2)] += 1
            if m.group(2) in FILE_CALLS:
                listing.append(line.split(None, 1)[1].rstrip())
    return calls, listing


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--quorvin", required=True)
    p.add_argument("--hostfix", required=True)
    p.add_argument("--kinds", default=",".join(V.KINDS))
    p.add_argument("--list", help="print the file calls of this kind's visit")
    args = p.parse_args()
    if shutil.which("strace") is None:
        print("visit_syscalls: strace is not installed")
        return 1
    real = os.path.abspath(args.quorvin)
    root = tempfile.mkdtemp(prefix="quorvin-syscalls-")
    try:
        mix = V.mix(len(V.KINDS))
        print("| Visit | " + " | ".join(c for c, _ in COLUMNS) + " |")
        print("|---" * (len(COLUMNS) + 1) + "|")
        listings = {}
        for kind in args.kinds.split(","):
            v = mix[V.KINDS.index(kind)]
            site = V.Site(os.path.join(root, kind), real, args.hostfix, [v])
            trace = os.path.join(site.root, "trace")
            os.remove(site.quorvin)
            wrapper(site.quorvin, real, trace)
            n = V.visit_alone(site, v)
            if n.exit_code != 0 or not n.done_script:
                print(f"visit_syscalls: the {kind} visit did not complete")
                return 1
            calls, listings[kind] = count(trace, real)
            print(f"| {kind} | " + " | ".join(str(sum(calls[x] for x in names))
                                              for _, names in COLUMNS) + " |")
        if args.list:
            print()
            print("\n".join(listings[args.list]))
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
