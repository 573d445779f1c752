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


PATH_ARG = re.compile(r'^\d+\s+[a-z0-9_]+\((?:AT_FDCWD, )?"([^"]*)"')
FD_ARG = re.compile(r"^\d+\s+[a-z0-9_]+\((\d+)[,)]")
RESULT = re.compile(r"= (\d+)(?: |$)")


def count(trace, real, site_root):
    """The calls from the real program's start on, by name; the same for the
    calls on the site's directories only (a path in them, or a descriptor
    opened there): those that go to the file server on a shared mount; and
    the file calls in order."""
    calls, shared, listing, started = collections.Counter(), collections.Counter(), [], False
    fds = {}      # descriptor -> opened in the site
    pending = {}  # pid -> (call name, on the site) of an unfinished open
    with open(trace) as f:
        for line in f:
            if not started:
                started = "execve(\"" + real in line and "= 0" in line
                continue
            pid = line.split(None, 1)[0]
            if "<... " in line and "resumed>" in line:
                # The second half of a call already counted: only an open's
                # descriptor is wanted from it.
                name, ours = pending.pop(pid, (None, False))
                r = RESULT.search(line)
                if name in ("open", "openat") and r:
                    fds[int(r.group(1))] = ours
                continue
            m = LINE.match(line)
            if not m:
                continue
            name = m.group(2)
            path, fd = PATH_ARG.match(line), FD_ARG.match(line)
            if path:
                ours = not path.group(1).startswith("/") or path.group(1).startswith(site_root)
            elif fd:
                ours = fds.get(int(fd.group(1)), False)
            else:
                ours = False
            calls[name] += 1
            if ours:
                shared[name] += 1
            if "<unfinished" in line:
                pending[pid] = (name, ours)
            elif name in ("open", "openat", "fcntl"):
                r = RESULT.search(line)
                if r and (name != "fcntl" or "F_DUPFD" in line):
                    fds[int(r.group(1))] = ours
            if name == "close" and fd:
                fds.pop(int(fd.group(1)), None)
            if name in FILE_CALLS:
                listing.append(line.split(None, 1)[1].rstrip())
    return calls, shared, listing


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
        print("Every call of the program, and (after the slash) those on the host and")
        print("module directories, which a shared mount sends to its server:")
        print()
        print("| Visit | " + " | ".join(c for c, _ in COLUMNS) + " | all of these |")
        print("|---" * (len(COLUMNS) + 2) + "|")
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
            calls, shared, listings[kind] = count(trace, real, os.path.realpath(site.root))
            both = [(sum(calls[x] for x in names), sum(shared[x] for x in names))
                    for _, names in COLUMNS]
            print(f"| {kind} | " + " | ".join(f"{a} / {b}" for a, b in both) +
                  f" | {sum(a for a, _ in both)} / {sum(b for _, b in both)} |")
        if args.list:
            print()
            print("\n".join(listings[args.list]))
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
