#!/usr/bin/env python3
"""Memory soak: total PSS of quorvel desktop after a long session against its figure early on.

One visible start against the stand-in service, then ROUNDS rounds, each of TOGGLES quick
capture toggles (Ctrl+Shift+Space through XTest: the window shown with the focus, then hidden
again; bench/shortcut_latency/key_probe) and NAVIGATIONS navigations of the main window between
service pages (each waited for by its load report). After every round it sums Pss over the UI
process and all its descendants (the WebKit processes), as bench.py does. The figure after the
first round is the baseline; the last round's is compared with it. Every loop is bounded.
Run through the sandbox, as root:

    /usr/bin/python3 tests/e2e/sandbox.py -- /usr/bin/python3 bench/memory/soak.py \\
        --build-dir build/bench [--rounds 10 --toggles 100 --navigations 30]
"""

import argparse
import importlib.util
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402


def memory_bench():
    found = importlib.util.spec_from_file_location("memory_bench", os.path.join(HERE, "bench.py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def toggle(desktop, probe, window, count):
    out = subprocess.run([probe, str(window), str(count)], env=desktop.env(), capture_output=True,
                         text=True, timeout=60 + count)
    if out.returncode != 0:
        raise RuntimeError(f"key probe failed: {out.stderr.strip()}")


def navigate(standin, round_index, count):
    for n in range(count):
        mark = standin.mark()
        search = f"?soak={round_index}-{n}"
        standin.navigate("main", standin.url("/me" + search))
        standin.wait_report(60, after=mark, kind="load", page="/me", search=search,
                            window="main", frame="top")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build", "dev"))
    ap.add_argument("--rounds", type=int, default=10)
    ap.add_argument("--toggles", type=int, default=100, help="capture toggles per round")
    ap.add_argument("--navigations", type=int, default=30, help="main-window navigations per round")
    ap.add_argument("--json", help="also write the PSS after each round (MiB) to this file")
    args = ap.parse_args()
    if args.rounds < 2:
        ap.error("at least 2 rounds: the first is the baseline")
    build = os.path.abspath(args.build_dir)
    binary = os.path.join(build, "src", "app", "quorvel-desktop")
    probe = os.path.join(build, "bench", "shortcut_latency", "quorvel_key_probe")
    memory = memory_bench()
    standin = harness.StandIn()
    desktop = harness.Desktop(wm="metacity")
    figures = []
    try:
        mark = standin.mark()
        app = harness.App(desktop, binary=binary)
        for label in ("main", "capture"):
            standin.wait_report(60, after=mark, kind="load", window=label, frame="top")
        harness.wait_until(lambda: not desktop.labelled("splash"), 30, what="the splash to go")
        window = desktop.window_by_label("capture")
        for r in range(args.rounds):
            toggle(desktop, probe, window, args.toggles)
            navigate(standin, r, args.navigations)
            if not app.running():
                raise RuntimeError("the application ended during the soak")
            total, _parts = memory.tree_pss(app.pid)
            figures.append(total)
            print(f"after {(r + 1) * args.toggles:5d} toggles, {(r + 1) * args.navigations:4d} "
                  f"navigations: {total:7.1f} MiB", flush=True)
    finally:
        desktop.close()
    print()
    print(f"PSS after the first round {figures[0]:.1f} MiB, after the last {figures[-1]:.1f} MiB: "
          f"{figures[-1] / figures[0]:.3f}x")
    # One figure swings with the JavaScript heap's collections; a leak moves the later rounds'
    # median too.
    later = statistics.median(figures[len(figures) // 2:])
    print(f"median of the later half of the rounds {later:.1f} MiB: {later / figures[0]:.3f}x; "
          f"largest {max(figures):.1f} MiB")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"rounds": figures, "toggles": args.toggles,
                       "navigations": args.navigations}, f)


if __name__ == "__main__":
    main()
