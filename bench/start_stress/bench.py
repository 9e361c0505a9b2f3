#!/usr/bin/env python3
"""Visible starts of quorvel desktop under CPU load: how many windows never got their page, and
how many starts needed the load watchdog.

Each start is a fresh desktop session and user home (as at login) with `--load` busy processes
running beside it the whole time (default: two per core, at the same priority as everything
else). A start counts as done once all four service windows (main, capture, preview, notify)
have reported their page, or after `--bound` seconds; a window without a report by then never
showed its page. The application's own log lines tell which starts the watchdog healed (a load
asked for again, or a load given up after its commit limit). Run through the sandbox, as root:

    /usr/bin/python3 tests/e2e/sandbox.py -- /usr/bin/python3 bench/start_stress/bench.py \\
        --build-dir build/dev [--starts 100] [--load N] [--bound 60] [--log-dir DIR]

On a larger machine, `taskset -c 0,1` before it runs the starts and the busy processes on two
cores.

100 starts take about 20 minutes on a 2-core machine. With --log-dir every start's output is
kept, and what the stand-in saw from it (requests and connections that sent none, on the same
clock as the start's time); set WEBKIT_DEBUG to have WebKit's own log there too.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402

WINDOWS = ("main", "capture", "preview", "notify")
ASKED_AGAIN = "did not start loading; asking again"
TIMED_OUT = "no answer within"


def cores():
    """The cores this run may use (fewer than the machine's under taskset)."""
    return len(os.sched_getaffinity(0))


def start_once(standin, binary, bound, extra_env):
    """One visible start: (seconds to the last page or None, windows without a page, stderr,
    what the stand-in saw from the start on, with the start's own time)."""
    desktop = harness.Desktop()
    try:
        mark = standin.mark()
        app = harness.App(desktop, binary=binary, env=extra_env)
        deadline = time.monotonic() + bound
        loaded = {}
        while time.monotonic() < deadline and len(loaded) < len(WINDOWS):
            for report in standin.reports(mark, kind="load", frame="top"):
                if report.get("window") in WINDOWS:
                    loaded.setdefault(report["window"], report["t"])
            time.sleep(0.2)
        missing = [w for w in WINDOWS if w not in loaded]
        took = max(loaded.values()) - app.started if not missing else None
        app.stop()
        seen = {"started": app.started, "requests": standin.log(mark)}
        return took, missing, app.stderr(), seen
    finally:
        desktop.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build", "dev"))
    ap.add_argument("--starts", type=int, default=100)
    ap.add_argument("--load", type=int, default=2 * cores(),
                    help="busy processes beside the starts (default: two per core)")
    ap.add_argument("--bound", type=float, default=60.0,
                    help="seconds a start may take before its missing windows count as blank")
    ap.add_argument("--log-dir", help="keep each start's output here")
    args = ap.parse_args()
    binary = os.path.join(os.path.abspath(args.build_dir), "src", "app", "quorvel-desktop")
    standin = harness.StandIn()
    extra_env = {k: os.environ[k] for k in ("WEBKIT_DEBUG",) if k in os.environ}
    if args.log_dir:
        os.makedirs(args.log_dir, exist_ok=True)

    # Each in a session of its own, as separate programs are: where the kernel groups the
    # scheduling by session (autogroup), busy processes of one session would share one slice.
    burners = [subprocess.Popen([sys.executable, "-c", "while True: pass"],
                                start_new_session=True)
               for _ in range(args.load)]
    times, blank_windows, blank_starts, healed_starts, asked_again, timed_out = [], 0, 0, 0, 0, 0
    try:
        for i in range(args.starts):
            took, missing, stderr, seen = start_once(standin, binary, args.bound, extra_env)
            again = stderr.count(ASKED_AGAIN)
            outs = stderr.count(TIMED_OUT)
            asked_again += again
            timed_out += outs
            healed_starts += 1 if again or outs else 0
            blank_windows += len(missing)
            blank_starts += 1 if missing else 0
            if took is not None:
                times.append(took)
            note = f"blank {','.join(missing)}" if missing else f"{took:.1f} s"
            if again or outs:
                note += f", watchdog: {again} asked again, {outs} timed out"
            print(f"start {i + 1}/{args.starts}: {note}", flush=True)
            if args.log_dir:
                with open(os.path.join(args.log_dir, f"start-{i + 1:03d}.log"), "w") as f:
                    f.write(stderr)
                with open(os.path.join(args.log_dir, f"start-{i + 1:03d}.json"), "w") as f:
                    json.dump(seen, f)
    finally:
        for burner in burners:
            burner.kill()
            burner.wait()

    print(f"\n{args.starts} visible starts, {args.load} busy processes on {cores()} cores")
    print(f"windows whose page never loaded (within {args.bound:.0f} s): {blank_windows} "
          f"(in {blank_starts} starts)")
    print(f"starts that needed the watchdog: {healed_starts} "
          f"({asked_again} loads asked again, {timed_out} timed out)")
    if times:
        times.sort()
        p95 = times[min(len(times) - 1, int(0.95 * len(times)))]
        print(f"start to the last window's page: median {statistics.median(times):.1f} s, "
              f"p95 {p95:.1f} s, worst {times[-1]:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
