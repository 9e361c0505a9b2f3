#!/usr/bin/env python3
"""Update benchmark: the application's resident memory while it downloads, verifies and holds a
large update, against the idle application, in the same run; and the verification throughput
of update_verify_bench against `minisign -V` on the same package.

The application is the update test build (tests/e2e/update/prepare.sh), installed into a
temporary prefix and driven through its tray item. The package is random bytes, signed with the
test key by minisign, so it verifies and is held as the pending update; its installation then
fails (it is no archive), which leaves it held. Run through the sandbox, as root:

    /usr/bin/python3 tests/e2e/sandbox.py -- /usr/bin/python3 bench/update/bench.py \\
        --builds build/dev/e2e-update --verify-bench build/dev/bench/update/update_verify_bench
"""

import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "update"))
import harness  # noqa: E402
import test_update as upd  # noqa: E402

KEYS = os.path.join(ROOT, "tests", "data", "update")


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--builds", required=True)
    ap.add_argument("--verify-bench")
    ap.add_argument("--mib", type=int, default=200)
    args = ap.parse_args()
    os.environ["QUORVEL_UPDATE_E2E"] = os.path.abspath(args.builds)

    standin = harness.StandIn()
    s = upd.Session(standin)
    try:
        name = "quorvel-desktop-3.0.0-linux-x86_64.tar"
        path = os.path.join(s.publisher.packages, name)
        with open(path, "wb") as f:
            for _ in range(args.mib):
                f.write(os.urandom(1 << 20))
        subprocess.run(["minisign", "-S", "-s", os.path.join(KEYS, "test-key.sec"), "-m", path,
                        "-x", path + ".minisig", "-t",
                        f"timestamp:{int(time.time())}\tfile:{name}\tversion:3.0.0"],
                       check=True, capture_output=True)

        if args.verify_bench:
            r = subprocess.run([args.verify_bench, path, path + ".minisig",
                                os.path.join(KEYS, "test-key.pub"), "3.0.0", "5"],
                               capture_output=True, text=True, check=True)
            print(r.stdout, end="")

        s.start("--autostart")
        pid = s.app.pid
        idle = []
        for _ in range(30):
            idle.append(status_kib(pid, "VmRSS"))
            time.sleep(0.1)
        idle_kib = max(idle)

        import base64
        with open(path + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        s.publisher.offer("3.0.0", s.publisher.url(name), signature)
        s.check_now()
        started = time.monotonic()
        peak = idle_kib
        while "failed to install update 3.0.0" not in s.app.stderr():
            peak = max(peak, status_kib(pid, "VmRSS"))
            if time.monotonic() - started > 300:
                raise SystemExit("no install attempt within 300 s:\n" + s.app.stderr())
            time.sleep(0.01)
        took = time.monotonic() - started
        held = []
        for _ in range(20):
            held.append(status_kib(pid, "VmRSS"))
            time.sleep(0.1)
        peak = max(peak, *held)
        mib = lambda kib: kib / 1024  # noqa: E731
        print(f"package {args.mib} MiB: check, download and verification took {took:.1f} s")
        print(f"idle application RSS:        {mib(idle_kib):7.1f} MiB")
        print(f"peak RSS (download+verify):  {mib(peak):7.1f} MiB  (+{mib(peak - idle_kib):.1f})")
        print(f"RSS holding the update:      {mib(max(held)):7.1f} MiB  "
              f"(+{mib(max(held) - idle_kib):.1f})")
        print(f"VmHWM of the process:        {mib(status_kib(pid, 'VmHWM')):7.1f} MiB")
    finally:
        s.close()


if __name__ == "__main__":
    main()
