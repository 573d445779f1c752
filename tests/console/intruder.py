#!/usr/bin/python3
"""Another local user's fake node, run as that user: a socket that answers
as a node would (it sends a screen), writing down every connection and
every byte it gets.

  intruder.py SOCKET REPORT [--lock LOCKFILE TEXT]

With --lock, the lock file is made with TEXT ("{pid}" stands for this
process) and held with an exclusive flock, as a node holds its own.
"READY" on standard output once it listens."""

import fcntl
import os
import socket
import sys


def main():
    path, report = sys.argv[1], sys.argv[2]
    if len(sys.argv) > 3 and sys.argv[3] == "--lock":
        fd = os.open(sys.argv[4], os.O_RDWR | os.O_CREAT, 0o644)
        os.write(fd, sys.argv[5].replace("{pid}", str(os.getpid())).encode().decode("unicode_escape").encode())
        fcntl.flock(fd, fcntl.LOCK_EX)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    os.chmod(path, 0o777)
    s.listen(16)
    print("READY", flush=True)
    while True:
        c, _ = s.accept()
        with open(report, "a") as f:
            f.write("connection\n")
        c.settimeout(2)
        got = b""
        try:
            while True:
                chunk = c.recv(4096)
                if not chunk:
                    break
                got += chunk
        except OSError:
            pass
        with open(report, "a") as f:
            f.write("bytes %d\n" % len(got))
        c.close()


if __name__ == "__main__":
    main()
