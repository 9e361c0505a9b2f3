#!/usr/bin/env python3
"""Runs a command in a private sandbox with the stand-in service.

    sandbox.py [--keep-network] [--state-dir DIR] -- COMMAND...

As root it enters new mount and network namespaces (`unshare --mount --net`): the loopback is
brought up and nothing leaves the machine; /etc/hosts is replaced by a bind-mounted file that
maps localhost, a.localhost and other.test to 127.0.0.1 (and the authentication project's host
to 127.0.0.2, served there on port 443 when the network is the sandbox's own), and the system
CA bundle by a copy that also holds the stand-in's test CA, so the application takes the same
TLS path as a release build and no TLS check is turned off. /tmp/.X11-unix is a folder of the sandbox's own, so the X
socket files there are those of the sandbox's X servers. Inside, the stand-in service is started
on its port and the command runs with QUORVEL_STANDIN_DIR and QUORVEL_STANDIN_PORT set. When
the command ends, the stand-in is stopped and the namespaces vanish with their last process.

--keep-network keeps the host's network namespace (for a desktop session, whose X server and
D-Bus may be reachable only through abstract sockets); the mount namespace still confines the
CA bundle and hosts file to the sandbox.

--own-processes also gives the sandbox a PID namespace of its own: when the command has ended
(or the sandbox is told to stop and the command has not ended within a grace period) every
process started inside ends with it, whatever it did to leave its process group or session.

SIGINT, SIGTERM and SIGHUP stop the sandbox: the command gets SIGTERM, then the stand-in.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
STAND_IN = os.path.join(ROOT, "tools", "stand-in-service", "stand_in.py")
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
X11_SOCKET_DIR = "/tmp/.X11-unix"
HOST_NAMES = ["localhost", "a.localhost", "b.a.localhost", "other.test", "a.other.test"]
SKIP = 77
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# How long the command may take to end after being told to, before the sandbox ends it.
STOP_GRACE = 15

sys.path.insert(0, os.path.dirname(STAND_IN))
import stand_in  # noqa: E402


def prepare(state_dir):
    """Certificates, the CA bundle with the test CA, and the hosts file (outside the sandbox)."""
    paths = stand_in.ensure_certificates(state_dir)
    bundle = os.path.join(state_dir, "ca-certificates.crt")
    with open(bundle, "wb") as out:
        with open(SYSTEM_BUNDLE, "rb") as f:
            out.write(f.read())
        with open(paths["ca.pem"], "rb") as f:
            out.write(b"\n" + f.read())
    hosts = os.path.join(state_dir, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1\t" + " ".join(HOST_NAMES) + "\n")
        f.write(f"{stand_in.PROJECT_ADDRESS}\t{stand_in.PROJECT_HOST}\n")
        f.write("::1\tip6-localhost ip6-loopback\n")
    return bundle, hosts


def start_stand_in(state_dir, port, extra_args=()):
    ready = os.path.join(state_dir, f"ready-{port}")
    if os.path.exists(ready):
        os.unlink(ready)
    log = open(os.path.join(state_dir, "stand-in.stderr"), "ab")
    proc = subprocess.Popen([sys.executable, STAND_IN, "--state-dir", state_dir, "--port",
                             str(port), "--ready-file", ready, *extra_args], stdout=log,
                            stderr=log)
    deadline = time.monotonic() + 20
    while not os.path.exists(ready):
        if proc.poll() is not None or time.monotonic() > deadline:
            raise SystemExit(f"sandbox: the stand-in service did not start (see {log.name})")
        time.sleep(0.05)
    return proc


def children(pid):
    """The ids of a process's children."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def running(pid):
    """False once the process has ended, also while it waits to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except (OSError, IndexError):
        return False


def wait_gone(pids, grace):
    """Waits until the processes have ended; after `grace` seconds they are killed."""
    deadline = time.monotonic() + grace
    while True:
        alive = [p for p in pids if running(p)]
        if not alive:
            return
        if time.monotonic() > deadline:
            for p in alive:
                try:
                    os.kill(p, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            deadline = float("inf")
        time.sleep(0.05)


def inside(args):
    bundle = os.path.join(args.state_dir, "ca-certificates.crt")
    hosts = os.path.join(args.state_dir, "hosts")
    if not args.keep_network:
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        # The authentication project's own address. With no address beside 127.0.0.1 on the
        # loopback, the resolver WebKit uses answers no name of the hosts file.
        subprocess.run(["ip", "addr", "add", f"{stand_in.PROJECT_ADDRESS}/32", "dev", "lo"],
                       check=True)
        # Xvfb picks its display number by the abstract socket, which is private to this network
        # namespace, and then replaces /tmp/.X11-unix/X<n>, which is not: every sandbox on the
        # machine would take :0 and the socket file would belong to whichever started last. A
        # client in a network namespace of its own (WebKit's sandboxed web process) reaches the
        # X server only through that file, so the sandbox gets its own socket folder, as a
        # desktop session has.
        if not os.path.isdir(X11_SOCKET_DIR):  # a machine that never ran an X server
            os.mkdir(X11_SOCKET_DIR)
            os.chmod(X11_SOCKET_DIR, 0o1777)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777,nosuid,nodev", "quorvel-x11",
                        X11_SOCKET_DIR], check=True)
    subprocess.run(["mount", "--bind", bundle, SYSTEM_BUNDLE], check=True)
    subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
    server = start_stand_in(args.state_dir, args.port,
                            () if args.keep_network
                            else ("--project-address", stand_in.PROJECT_ADDRESS))
    env = dict(os.environ, QUORVEL_STANDIN_DIR=args.state_dir,
               QUORVEL_STANDIN_PORT=str(args.port), QUORVEL_SANDBOX="1")
    child = subprocess.Popen(args.command, env=env)

    def forward(_signum, _frame):
        child.send_signal(signal.SIGTERM)

    for signum in STOP_SIGNALS:
        signal.signal(signum, forward)
    try:
        rc = child.wait()
    finally:
        server.terminate()
        try:
            server.wait(5)
        except subprocess.TimeoutExpired:
            server.kill()
        end_restarted_stand_in(args.state_dir, args.port, server.pid)
    return rc


def end_restarted_stand_in(state_dir, port, first):
    """A test that stopped the stand-in and started it again left a server of its own, which
    no process of the sandbox waits for: it ends with the sandbox too."""
    try:
        with open(os.path.join(state_dir, f"ready-{port}")) as f:
            pid = int(f.read().strip())
    except (OSError, ValueError):
        return
    if pid != first and running(pid):
        os.kill(pid, signal.SIGTERM)
        wait_gone([pid], 5)


def main():
    ap = argparse.ArgumentParser(description="Run a command in the stand-in sandbox.")
    ap.add_argument("--keep-network", action="store_true")
    ap.add_argument("--own-processes", action="store_true")
    ap.add_argument("--state-dir")
    ap.add_argument("--port", type=int, default=stand_in.DEFAULT_PORT)
    ap.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("command", nargs="+")
    args = ap.parse_args()
    if args.inside:
        return inside(args)
    if os.geteuid() != 0:
        print("sandbox: needs root (a private mount namespace to trust the test CA and a private "
              "network namespace); run as root, e.g. with sudo", file=sys.stderr)
        return SKIP
    own_dir = args.state_dir is None
    state_dir = args.state_dir or tempfile.mkdtemp(prefix="quorvel-standin-")
    try:
        prepare(state_dir)
        unshare = ["unshare", "--mount", "--propagation", "private", "--fork",
                   "--kill-child=SIGTERM"]
        if not args.keep_network:
            unshare.append("--net")
        if args.own_processes:
            unshare += ["--pid", "--mount-proc"]
        cmd = unshare + ["--", sys.executable, os.path.abspath(__file__), "--inside",
                         "--state-dir", state_dir, "--port", str(args.port)]
        if args.keep_network:
            cmd.append("--keep-network")
        proc = subprocess.Popen(cmd + ["--"] + args.command)
        stopping = []

        def stop(_signum, _frame):
            # unshare ignores these signals; ended, it hands SIGTERM to the sandbox inside.
            if not stopping:
                stopping.append(children(proc.pid))
                proc.kill()

        for signum in STOP_SIGNALS:
            signal.signal(signum, stop)
        rc = proc.wait()
        if stopping:
            wait_gone(stopping[0], STOP_GRACE)
        return rc
    finally:
        if own_dir and not os.environ.get("QUORVEL_KEEP_STATE"):
            shutil.rmtree(state_dir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
