#!/usr/bin/env python3
"""Shortcut latency benchmark: Ctrl+Shift+Space to the quick capture window mapped and focused,
against a floor program of our own (floor.cpp: an already built window shown from the same key
binder), in the same run.

Each program runs in a fresh desktop session (Xvfb, metacity --composite, D-Bus, dunst, new
home); the application against the stand-in service, with its pages loaded before the first
press. key_probe (XTest) presses the keys TOGGLES times; each press that shows the window is
timed up to its MapNotify and FocusIn, and the next press hides it. The first WARMUP presses are
not counted. Prints median and 95th percentile per program and the ratios. Run it through the
sandbox, as root:

    /usr/bin/python3 tests/e2e/sandbox.py -- /usr/bin/python3 bench/shortcut_latency/bench.py \\
        --build-dir build/aux [--toggles 60]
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

WARMUP = 5


def percentile(values, p):
    ordered = sorted(values)
    k = (len(ordered) - 1) * p / 100
    lo, hi = int(k), min(int(k) + 1, len(ordered) - 1)
    return ordered[lo] + (ordered[hi] - ordered[lo]) * (k - lo)


def measure(desktop, probe, window, toggles):
    out = subprocess.run([probe, str(window), str(toggles + WARMUP)], env=desktop.env(),
                         capture_output=True, text=True, timeout=600)
    if out.returncode != 0:
        raise RuntimeError(f"key probe failed: {out.stderr.strip()}")
    return [float(v) for v in out.stdout.split()][WARMUP:]


def run_floor(build, toggles, *args, other_window=False):
    desktop = harness.Desktop(wm="metacity")
    try:
        desktop._spawn([os.path.join(build, "bench", "shortcut_latency", "quorvel_key_floor"),
                        *args], "floor",
                       env=desktop.env(WEBKIT_DISABLE_COMPOSITING_MODE="1"))
        window = desktop.window_by_label("floor")
        if other_window:
            # Where the application's session has its main window: framed, 1280 x 800 in the
            # middle of the screen, with the focus when the first press comes.
            desktop.test_window("other", 320, 140, 1280, 800).focus()
        time.sleep(1.0)
        return measure(desktop, probe_path(build), window, toggles)
    finally:
        desktop.close()


def run_app(build, toggles, binary=None):
    standin = harness.StandIn()
    desktop = harness.Desktop(wm="metacity")
    try:
        mark = standin.mark()
        app = harness.App(desktop, binary=binary or os.path.join(build, "src", "app",
                                                                 "quorvel-desktop"))
        for label in ("main", "capture"):
            standin.wait_report(60, after=mark, kind="load", window=label, frame="top")
        harness.wait_until(lambda: not desktop.labelled("splash"), 30, what="the splash to go")
        window = desktop.window_by_label("capture")
        time.sleep(1.0)
        values = measure(desktop, probe_path(build), window, toggles)
        if not app.running():
            raise RuntimeError("the application ended during the run")
        return values
    finally:
        desktop.close()


# The images the application gives every window as its icon (its window shell's list).
APP_ICONS = [os.path.join(ROOT, "assets", "icons", f"{n}x{n}.png") for n in (16, 32, 48, 128)]


def probe_path(build):
    return os.path.join(build, "bench", "shortcut_latency", "quorvel_key_probe")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build", "dev"))
    ap.add_argument("--toggles", type=int, default=60)
    ap.add_argument("--webview-floor", action="store_true",
                    help="also time the floor window holding a transparent webview")
    ap.add_argument("--icon-floor", action="store_true",
                    help="also time the floor window carrying the application's window icon")
    ap.add_argument("--window-floor", action="store_true",
                    help="also time the floor with a framed window of another program in its "
                         "session, focused as the application's main window is in its own")
    ap.add_argument("--other-app", help="also time this build of the application (another "
                    "build's src/app/quorvel-desktop), e.g. before and after a change")
    ap.add_argument("--json", help="also write every latency (ms) to this file")
    args = ap.parse_args()
    if args.toggles < 50:
        ap.error("at least 50 toggles")
    build = os.path.abspath(args.build_dir)
    results = {"floor": run_floor(build, args.toggles), "app": run_app(build, args.toggles)}
    if args.other_app:
        results["other app"] = run_app(build, args.toggles, os.path.abspath(args.other_app))
    if args.webview_floor:
        results["floor+webview"] = run_floor(build, args.toggles, "--webview")
    if args.window_floor:
        results["floor+window"] = run_floor(build, args.toggles, other_window=True)
    if args.icon_floor:
        results["floor+icon"] = run_floor(build, args.toggles,
                                          *[a for icon in APP_ICONS for a in ("--icon", icon)])
    figures = {}
    for name, values in results.items():
        figures[name] = (statistics.median(values), percentile(values, 95))
        print(f"{name:13s} n={len(values)} median {figures[name][0]:7.2f} ms  "
              f"p95 {figures[name][1]:7.2f} ms  min {min(values):7.2f}  max {max(values):7.2f}")
    (fm, fp), (am, ap95) = figures["floor"], figures["app"]
    print(f"ratio app/floor: median {am / fm:.2f}x  p95 {ap95 / fp:.2f}x  (goal: within 1.2x the floor)")
    for name in ("other app",):
        if name in figures:
            om, op = figures[name]
            print(f"ratio {name}/floor: median {om / fm:.2f}x  p95 {op / fp:.2f}x")
    for name in ("floor+webview", "floor+icon", "floor+window"):
        if name in figures:
            vm, vp = figures[name]
            print(f"ratio app/{name}: median {am / vm:.2f}x  p95 {ap95 / vp:.2f}x")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f)


if __name__ == "__main__":
    main()
