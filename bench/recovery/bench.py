#!/usr/bin/env python3
"""Recovery times of quorvel desktop, median and worst of N runs each:

- service back: the application starts while the service cannot be reached (every window shows
  the offline page), the service comes back `--hold` seconds after the start (or at a random
  moment of `--hold-range`, which samples every phase of the back-off), and the time runs
  from the service listening again to the last of the four windows (main, capture, preview,
  notify) reporting its page;
- web process killed: with every window loaded, the web content processes get SIGKILL, and the
  time runs from the kill to the last of the four windows reporting its page again. A fresh
  application per run, so that the crash-loop limit never applies.

The page reports carry the stand-in's monotonic time, the same clock as this script's. Run
through the sandbox, as root:

    /usr/bin/python3 tests/e2e/sandbox.py -- /usr/bin/python3 bench/recovery/bench.py \
        --build-dir build/dev [--runs 10] [--hold 10 | --hold-range 5 40] [--skip-kill]
"""

import argparse
import os
import random
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402

WINDOWS = ("main", "capture", "preview", "notify")


def last_report(standin, after, timeout):
    return max(standin.wait_report(timeout, after=after, kind="load", window=w, frame="top")["t"]
               for w in WINDOWS)


def web_processes(app):
    out = subprocess.run(["ps", "-o", "pid=,comm=", "--ppid", str(app.pid)], capture_output=True,
                         text=True).stdout
    return [int(line.split()[0]) for line in out.splitlines()
            if line.split()[1].startswith("WebKitWebProces")]


def service_back(standin, binary, hold):
    desktop = harness.Desktop()
    try:
        mark = standin.mark()
        standin.stop()
        app = harness.App(desktop, binary=binary)
        started = time.monotonic()
        harness.wait_until(lambda: app.stderr().count("failed to load the page of the") >= 4, 60,
                           what="every window to show the offline page")
        time.sleep(max(0.0, hold - (time.monotonic() - started)))
        standin.start()
        back = time.monotonic()
        return last_report(standin, mark, 400) - back
    finally:
        if not standin.reachable():
            standin.start()
        desktop.close()


def web_process_killed(standin, binary):
    desktop = harness.Desktop()
    try:
        mark = standin.mark()
        app = harness.App(desktop, binary=binary)
        last_report(standin, mark, 60)
        mark = standin.mark()
        pids = web_processes(app)
        killed = time.monotonic()
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        return last_report(standin, mark, 60) - killed
    finally:
        desktop.close()


def summary(name, values):
    values = sorted(values)
    print(f"{name}: median {statistics.median(values):.2f} s, worst {values[-1]:.2f} s "
          f"(runs: {', '.join(f'{v:.2f}' for v in values)})", flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build", "dev"))
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--hold", type=float, default=10.0,
                    help="seconds from the start until the service comes back")
    ap.add_argument("--hold-range", type=float, nargs=2, metavar=("MIN", "MAX"),
                    help="a random hold per run, uniform in [MIN, MAX] seconds")
    ap.add_argument("--skip-kill", action="store_true", help="only the service-back runs")
    args = ap.parse_args()
    binary = os.path.join(args.build_dir, "src", "app", "quorvel-desktop")
    standin = harness.StandIn()
    holds = [random.uniform(*args.hold_range) if args.hold_range else args.hold
             for _ in range(args.runs)]
    back = [service_back(standin, binary, hold) for hold in holds]
    when = (f"{args.hold_range[0]:g}-{args.hold_range[1]:g} s" if args.hold_range
            else f"{args.hold:g} s")
    summary(f"service back ({when} after an offline start) -> every window loaded", back)
    if args.skip_kill:
        return
    killed = [web_process_killed(standin, binary) for _ in range(args.runs)]
    summary("web process killed -> every window loaded", killed)


if __name__ == "__main__":
    main()
