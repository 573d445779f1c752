"""A GlusterFS volume on this machine, mounted by several "machines".

Each machine is a network namespace of its own: one for the server (glusterd
and its bricks), one per client, joined by veth pairs to a bridge inside the
server's namespace, so nothing reaches the root namespace's network. Each
client's FUSE daemon is started with `nsenter --net`, so its mount is in the
host's mount namespace and every process here can use it, while its traffic
goes over that client's own link (which a test can drop to cut the machine
off).

Everything the cluster makes is written down in a manifest in its state
directory as it is made; `teardown` undoes exactly what the manifest lists
(its own process ids, mounts, namespaces and links). The server's daemons
run in a mount namespace of their own in which /var/run/gluster and
/var/log/glusterfs are directories of the state directory, so the files they
put there go with it; anything else that appears there while the cluster
runs is noted and removed too. A guard process started first runs the
same teardown if the test process dies without doing it (kill -9, a CTest
time-out), so nothing is left behind.

  Cluster(layout="single"|"replica3", machines=2)
"""

import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP_CODE = 77
SERVER_ADDR = "10.77.0.1"
VOLUME = "qv"

# Options without which data is lost across machines (see the README's
# "Nodes on several machines").
MOUNT_OPTIONS = ["--direct-io-mode=enable", "--attribute-timeout=0"]
VOLUME_OPTIONS = [
    ("performance.quick-read", "off"), ("performance.stat-prefetch", "off"),
    ("performance.open-behind", "off"), ("performance.write-behind", "off"),
    ("performance.read-ahead", "off"), ("performance.io-cache", "off"),
    ("performance.readdir-ahead", "off"), ("performance.nl-cache", "off"),
    ("client.strict-locks", "on"),
]
REPLICA_OPTIONS = [("cluster.eager-lock", "off")]
GLUSTER_DIRS = ("/var/run/gluster", "/var/log/glusterfs")


def missing_requirement():
    """What this machine lacks for a cluster, or None."""
    if os.geteuid() != 0:
        return "root"
    if not os.path.exists("/dev/fuse"):
        return "/dev/fuse"
    for tool in ("glusterd", "gluster", "glusterfs", "ip", "nsenter"):
        if shutil.which(tool) is None:
            return f"the {tool} program"
    name = f"qvprobe{os.getpid()}"
    probe = subprocess.run(["ip", "netns", "add", name], capture_output=True)
    if probe.returncode != 0:
        return "network namespaces (" + probe.stderr.decode(errors="replace").strip() + ")"
    subprocess.run(["ip", "netns", "delete", name], capture_output=True)
    return None


def skip_unless_possible():
    need = missing_requirement()
    if need:
        print(f"cluster: skipped: this machine lacks {need}")
        sys.exit(SKIP_CODE)


def run(cmd, check=True, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if check and r.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)}: exit {r.returncode}: {r.stderr.strip() or r.stdout.strip()}")
    return r


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def _gluster_files():
    found = set()
    for top in GLUSTER_DIRS:
        for base, dirs, names in os.walk(top):
            for name in names + dirs:
                found.add(os.path.join(base, name))
    return found


class Manifest:
    """What the cluster has made, kept on disk as it is made."""

    def __init__(self, path):
        self.path = path
        self.data = {"netns": [], "veth": [], "mounts": [], "pidfiles": [],
                     "gluster_before": [], "gluster_files": []}
        if os.path.exists(path):
            with open(path) as f:
                self.data.update(json.load(f))

    def add(self, kind, value):
        if value not in self.data[kind]:
            self.data[kind].append(value)
        self.save()

    def save(self):
        tmp = self.path + ".new"
        with open(tmp, "w") as f:
            json.dump(self.data, f)
        os.replace(tmp, self.path)


def teardown(state):
    """Undoes what the manifest in `state` lists; returns what is still left."""
    path = os.path.join(state, "manifest.json")
    if not os.path.exists(path):
        return []
    m = Manifest(path).data
    keep = os.environ.get("QV_CLUSTER_LOGS")
    if keep:  # the daemons' logs, for a look after the run
        os.makedirs(keep, exist_ok=True)
        for f in [os.path.join(state, "log"), os.path.join(state, "server-var-log-glusterfs")]:
            if os.path.isdir(f):
                shutil.copytree(f, os.path.join(keep, os.path.basename(f)), dirs_exist_ok=True)
            elif os.path.isfile(f):
                shutil.copy(f, keep)
    # The mounts first: a lazy unmount takes them out of the tree at once,
    # and killing their daemons fails whatever still waits on them.
    for mnt in reversed(m["mounts"]):
        run(["umount", "-l", mnt], check=False)
    pids = set()
    for pf in m["pidfiles"] + _pidfiles_under(state):
        try:
            with open(pf) as f:
                pids.add(int(f.read().split()[0]))
        except (OSError, ValueError, IndexError):
            pass
    pids = [p for p in pids if p > 1 and _owned(p, state)]
    for p in pids:
        try:
            os.kill(p, signal.SIGKILL)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + 10
    for p in pids:
        _wait_gone(p, deadline)
    for veth in m["veth"]:
        run(["ip", "link", "delete", veth], check=False)
    for ns in m["netns"]:
        run(["ip", "netns", "delete", ns], check=False)
    for f in sorted(m["gluster_files"], key=len, reverse=True):
        if os.path.isdir(f) and not os.path.islink(f):
            shutil.rmtree(f, ignore_errors=True)
        elif os.path.lexists(f):
            os.remove(f)
    left = leftovers(m, pids)
    if not left:
        shutil.rmtree(state, ignore_errors=True)
    return left


def _pidfiles_under(state):
    found = []
    for base, _, names in os.walk(state):
        if os.path.join(state, "bricks") in base:
            continue
        found += [os.path.join(base, n) for n in names if n.endswith(".pid")]
    return found


def _wait_gone(pid, deadline):
    """Waits (without polling: on a process descriptor) until the process
    has ended, or the deadline."""
    try:
        fd = os.pidfd_open(pid)
    except ProcessLookupError:
        return
    try:
        select.select([fd], [], [], max(0, deadline - time.monotonic()))
    finally:
        os.close(fd)
    try:
        os.waitpid(pid, os.WNOHANG)  # our own child (glusterd's starter) is reaped
    except ChildProcessError:
        pass


def _owned(pid, state):
    """Whether the process is one of ours: a Gluster daemon whose command
    line names this cluster's state directory."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            cmd = f.read().decode(errors="replace")
    except OSError:
        return False
    return state in cmd


def leftovers(m, pids):
    left = []
    with open("/proc/mounts") as f:
        mounted = {line.split()[1] for line in f}
    left += [f"mount {p}" for p in m["mounts"] if p in mounted]
    left += [f"process {p}" for p in pids if _alive(p)]
    left += [f"link {v}" for v in m["veth"]
             if run(["ip", "link", "show", "dev", v], check=False).returncode == 0]
    netns = run(["ip", "netns", "list"], check=False).stdout.split()
    left += [f"namespace {n}" for n in m["netns"] if n in netns]
    left += [f"file {f}" for f in m["gluster_files"] if os.path.lexists(f)]
    return left


class Cluster:
    """The volume, its server and its client machines.

    `mounts[i]` is machine i's mount point; `cut(i)` drops machine i's link
    and `heal(i)` brings it back."""

    def __init__(self, layout="single", machines=2, tag="qv"):
        if layout not in ("single", "replica3"):
            raise ValueError(layout)
        self.layout = layout
        self.id = f"{tag}{os.getpid()}"
        self.state = tempfile.mkdtemp(prefix=f"quorvin-cluster-{self.id}-")
        os.chmod(self.state, 0o755)
        self.manifest = Manifest(os.path.join(self.state, "manifest.json"))
        self.manifest.data["gluster_before"] = sorted(_gluster_files())
        self.manifest.save()
        self.server_ns = f"{self.id}-srv"
        self.machines = [f"{self.id}-m{i + 1}" for i in range(machines)]
        self.mounts = []
        self.guard = None

    # -- set-up ------------------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        left = self.stop()
        if left and exc[0] is None:
            raise AssertionError("the cluster left behind: " + ", ".join(left))
        return False

    def start(self):
        self._start_guard()
        self._network()
        self._server()
        self._volume()
        for i in range(len(self.machines)):
            self._mount(i)

    def _start_guard(self):
        """A process of its own session that tears the cluster down once
        this one is gone, however it went."""
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(w)
            os.setsid()
            if os.fork():
                os._exit(0)
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                signal.signal(sig, signal.SIG_IGN)
            devnull = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(devnull, fd)
            while os.read(r, 1):
                pass
            try:
                teardown(self.state)
            finally:
                os._exit(0)
        os.close(r)
        os.waitpid(pid, 0)
        os.set_inheritable(w, False)
        self.guard = w

    def _ns(self, ns, *cmd, **kw):
        return run(["nsenter", f"--net=/run/netns/{ns}", *cmd], **kw)

    def _network(self):
        m = self.manifest
        m.add("netns", self.server_ns)
        run(["ip", "netns", "add", self.server_ns])
        self._ns(self.server_ns, "ip", "link", "set", "lo", "up")
        self._ns(self.server_ns, "ip", "link", "add", "br0", "type", "bridge")
        self._ns(self.server_ns, "ip", "addr", "add", f"{SERVER_ADDR}/24", "dev", "br0")
        self._ns(self.server_ns, "ip", "link", "set", "br0", "up")
        for i, ns in enumerate(self.machines):
            m.add("netns", ns)
            run(["ip", "netns", "add", ns])
            near, far = f"{self.id}c{i + 1}", f"{self.id}s{i + 1}"
            m.add("veth", near)
            run(["ip", "link", "add", near, "type", "veth", "peer", "name", far])
            run(["ip", "link", "set", near, "netns", ns])
            run(["ip", "link", "set", far, "netns", self.server_ns])
            self._ns(ns, "ip", "link", "set", "lo", "up")
            self._ns(ns, "ip", "addr", "add", f"10.77.0.{10 + i}/24", "dev", near)
            self._ns(ns, "ip", "link", "set", near, "up")
            self._ns(self.server_ns, "ip", "link", "set", far, "master", "br0")
            self._ns(self.server_ns, "ip", "link", "set", far, "up")

    def _link(self, i):
        return f"{self.id}c{i + 1}"

    def _server(self):
        s = self.state
        for d in ("glusterd", "run", "log", "bricks"):
            os.makedirs(os.path.join(s, d), exist_ok=True)
        self.sock = os.path.join(s, "glusterd.socket")
        vol = os.path.join(s, "glusterd.vol")
        with open(vol, "w") as f:
            f.write("volume management\n"
                    "    type mgmt/glusterd\n"
                    f"    option working-directory {s}/glusterd\n"
                    f"    option run-directory {s}/run\n"
                    f"    option glusterd-sockfile {self.sock}\n"
                    "    option transport-type socket\n"
                    "    option transport.socket.listen-port 24007\n"
                    "    option ping-timeout 0\n"
                    "    option event-threads 1\n"
                    "    option base-port 49152\n"
                    "    option max-port 49300\n"
                    "end-volume\n")
        pidfile = os.path.join(s, "run", "glusterd.pid")
        self.manifest.add("pidfiles", pidfile)
        # The server's daemons write a few files outside any directory they
        # are given (the bricks' sockets under /var/run/gluster, their logs
        # under /var/log/glusterfs): they run in a mount namespace of their
        # own where both are this cluster's directories.
        binds = []
        for d in GLUSTER_DIRS:
            mine = os.path.join(s, "server" + d.replace("/", "-"))
            os.makedirs(mine, exist_ok=True)
            os.makedirs(d, exist_ok=True)
            binds.append(f"mount --bind {mine} {d}")
        script = " && ".join(binds + [f"exec glusterd -f {vol} -p {pidfile} -l {s}/log/glusterd.log"])
        self._ns(self.server_ns, "unshare", "--mount", "--propagation", "private", "sh", "-c", script)
        deadline = time.monotonic() + 30
        while self.gluster("volume", "list", check=False).returncode != 0:
            if time.monotonic() > deadline:
                raise RuntimeError("glusterd did not answer: see " + os.path.join(s, "log"))
            time.sleep(0.1)

    def gluster(self, *args, check=True):
        return self._ns(self.server_ns, "gluster", "--mode=script", f"--glusterd-sock={self.sock}",
                        f"--log-file={os.path.join(self.state, 'log', 'cli.log')}", *args,
                        check=check)

    def _volume(self):
        count = 3 if self.layout == "replica3" else 1
        bricks = [os.path.join(self.state, "bricks", f"b{i}") for i in range(count)]
        args = ["volume", "create", VOLUME]
        if count > 1:
            args += ["replica", str(count)]
        args += [f"{SERVER_ADDR}:{b}" for b in bricks] + ["force"]
        self.gluster(*args)
        for key, value in VOLUME_OPTIONS + (REPLICA_OPTIONS if count > 1 else []):
            self.gluster("volume", "set", VOLUME, key, value)
        self.gluster("volume", "start", VOLUME)
        self._note_gluster_files()

    def _note_gluster_files(self):
        """The files Gluster wrote outside the state directory for us: those
        that name our bricks or mounts, or that appeared since we began."""
        before = set(self.manifest.data["gluster_before"])
        for f in sorted(_gluster_files() - before):
            self.manifest.add("gluster_files", f)

    def _mount(self, i):
        mnt = os.path.join(self.state, f"mnt{i + 1}")
        os.makedirs(mnt, exist_ok=True)
        self.manifest.add("mounts", mnt)
        log = os.path.join(self.state, "log", f"mnt{i + 1}.log")
        pidfile = os.path.join(self.state, "run", f"mnt{i + 1}.pid")
        self.manifest.add("pidfiles", pidfile)
        run(["nsenter", f"--net=/run/netns/{self.machines[i]}", "glusterfs",
             f"--volfile-server={SERVER_ADDR}", f"--volfile-id={VOLUME}", *MOUNT_OPTIONS,
             f"--log-file={log}", f"--pid-file={pidfile}", mnt])
        deadline = time.monotonic() + 30
        while True:
            r = run(["stat", "-c", "%i", mnt], check=False)
            if r.stdout.strip() == "1":
                break
            if time.monotonic() > deadline:
                raise RuntimeError(f"the mount {mnt} did not answer: see {log}")
            time.sleep(0.1)
        self.mounts.append(mnt)
        self._note_gluster_files()

    # -- faults --------------------------------------------------------------

    def cut(self, i):
        """Machine i loses its network: its link goes down in its namespace."""
        self._ns(self.machines[i], "ip", "link", "set", self._link(i), "down")

    def heal(self, i):
        self._ns(self.machines[i], "ip", "link", "set", self._link(i), "up")

    # -- tear-down -----------------------------------------------------------

    def stop(self):
        """Tears everything down; returns what could not be removed."""
        self._note_gluster_files()
        left = teardown(self.state)
        if self.guard is not None:
            os.close(self.guard)  # the guard finds nothing left to do
            self.guard = None
        return left


if __name__ == "__main__":
    # A quick look by hand: cluster.py [single|replica3]
    skip_unless_possible()
    with Cluster(sys.argv[1] if len(sys.argv) > 1 else "single") as c:
        print("mounts:", c.mounts)
        for i, mnt in enumerate(c.mounts):
            with open(os.path.join(mnt, f"from{i}"), "w") as f:
                f.write(f"machine {i}\n")
        for mnt in c.mounts:
            print(mnt, sorted(os.listdir(mnt)))
