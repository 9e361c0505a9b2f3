#!/usr/bin/env python3
"""Memory benchmark: total PSS of quorvel desktop against one bare webview, in the same run.

After a visible start (splash gone, main window shown, the auxiliary windows that exist by
then), it sums Pss from /proc/<pid>/smaps_rollup over the UI process and all its descendants
(WebKitNetworkProcess, WebKitWebProcess), the way smem counts; the same for the floor program
(bench/startup/floor.cpp, one plain webview showing the same page). Beside it, the floors of the
start-up benchmark: the fair one (WebKit's sandbox on, cookies and website data on disk) and the
one holding the same pages as the application's other windows ("floor5"), which show what of the
difference is the safety the application must pay and what is its pages. Prints medians in MiB
and the ratios. Run through the sandbox, as root:

    /usr/bin/python3 tests/e2e/sandbox.py -- /usr/bin/python3 bench/memory/bench.py \
        --build-dir build/dev [--runs 3]
"""

import argparse
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "startup"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import bench as startup  # noqa: E402
import harness  # noqa: E402


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def tree_pss(pid):
    """(total PSS in MiB, {process name: MiB})."""
    parts = {}
    for p in harness.process_tree(pid):
        try:
            with open(f"/proc/{p}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        parts[f"{name}[{p}]"] = pss_kib(p) / 1024
    return sum(parts.values()), parts


def main():
    ap = argparse.ArgumentParser(description="memory against one bare webview")
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build", "dev"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--settle", type=float, default=5.0, help="seconds after the start")
    ap.add_argument("--wm", default="metacity")
    ap.add_argument("--json", help="also write every run's total PSS (MiB) to this file")
    args = ap.parse_args()
    t = startup.tools(args.build_dir)
    standin = harness.StandIn()
    kinds = ("floor", "floor_safe", "floor5", "app")
    totals = {k: [] for k in kinds}
    for i in range(args.runs):
        for kind in (kinds if i % 2 == 0 else tuple(reversed(kinds))):
            desktop = harness.Desktop(wm=args.wm)
            seen = {}

            def settle(pid, desktop=desktop, kind=kind, seen=seen):
                if kind == "app":  # the splash is gone and the main window is shown
                    harness.wait_until(
                        lambda: desktop.labelled("main"), 30,
                        what="the main window")
                time.sleep(args.settle)
                seen["pss"] = tree_pss(pid)
                seen["windows"] = [w["title"] for w in desktop.windows()]

            try:
                startup.measure(kind, t, standin, desktop, settle=settle)
            finally:
                desktop.close()
            total, parts = seen["pss"]
            totals[kind].append(total)
            detail = ", ".join(f"{k} {v:.1f}" for k, v in sorted(parts.items()))
            print(f"run {i + 1} {kind:10s} {total:7.1f} MiB  ({detail}); windows "
                  f"{seen['windows']}", flush=True)
    med = {k: statistics.median(v) for k, v in totals.items()}
    print()
    print(f"median PSS over {args.runs} runs: floor {med['floor']:.1f} MiB, app "
          f"{med['app']:.1f} MiB, ratio {med['app'] / med['floor']:.2f}")
    for kind in ("floor_safe", "floor5"):
        print(f"  {kind}: {med[kind]:.1f} MiB, app / {kind} {med['app'] / med[kind]:.2f}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(totals, f)


if __name__ == "__main__":
    main()
