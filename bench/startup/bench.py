#!/usr/bin/env python3
"""Start-up benchmark: quorvel desktop against a bare webview of our own, in the same run.

For each repetition, in a fresh desktop session (Xvfb, metacity, D-Bus, dunst, new home) and
against the stand-in service, it measures for the application and for the floor program
(floor.cpp, one plain WebKitGTK window loading the same page):
  - exec to the first large window mapped (the splash for the application), seen from outside
    by map_probe through the X server;
  - exec to the first service page ("/me") finished in the (main) window, from the page's load
    report in the stand-in's log.
With --five-floor it also times the floor started with four more hidden webviews sharing its
web process and loading at the same time what the application's other windows load (the three
auxiliary service pages and a small local page for the splash): the same start-up work with
nothing of the application, so the honest limit when the pages compete for the same two cores.
The fair floor ("floor_safe") is the same bare webview with what the application must pay for
safety and the user's session: WebKit's sandbox on, cookies and website data kept on disk.
With --cores every program runs pinned to those cores (taskset -c). It prints the medians and the ratios to the floor(s). Run it through the sandbox, as root:

    /usr/bin/python3 tests/e2e/sandbox.py -- /usr/bin/python3 bench/startup/bench.py \
        --build-dir build/dev [--runs 7] [--five-floor]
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

MIN_WIDTH = 1000  # the splash and the floor window are 1280 wide; the notify overlay is not
# What the application's windows other than the main one load at start-up (the splash's own
# page stands in as a small local document).
OTHER_PAGES = ("/desktop/quick-capture", "/desktop/task-preview", "/desktop/notify")
SPLASH_STAND_IN = ("data:text/html,<!doctype html><html style='background:%23f6f7f5'><body>"
                   "<p>splash</p></body></html>")


def tools(build_dir):
    b = os.path.abspath(build_dir)
    return {
        "app": os.path.join(b, "src", "app", "quorvel-desktop"),
        "floor": os.path.join(b, "bench", "startup", "quorvel_floor"),
        "probe": os.path.join(b, "bench", "startup", "quorvel_map_probe"),
    }


def launch(desktop, probe, argv):
    """Starts argv under map_probe; returns (pid, exec time, mapped time)."""
    out = subprocess.run([probe, str(MIN_WIDTH), *argv], env=desktop.env(), stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True, timeout=60, check=True).stdout
    values = dict(line.split() for line in out.splitlines())
    return int(values["pid"]), float(values["exec"]), float(values["mapped"])


def stop_tree(pid):
    for p in reversed(harness.process_tree(pid)):
        try:
            os.kill(p, 15)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and os.path.exists(f"/proc/{pid}"):
        try:
            os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            pass
        time.sleep(0.05)
    for p in harness.process_tree(pid):
        try:
            os.kill(p, 9)
        except ProcessLookupError:
            pass


def measure(kind, t, standin, desktop, settle=None, cores=None):
    """One start of the application or the floor; returns (map s, load s, pid)."""
    mark = standin.mark()
    if kind in ("app", "other_app"):
        argv = [t[kind]]
        match = {"window": "main"}
    else:
        argv = [t["floor"], standin.url("/me")]
        match = {"window": "none"}
        if kind == "floor5":
            for page in (*(standin.url(p) for p in OTHER_PAGES), SPLASH_STAND_IN):
                argv += ["--also", page]
        if kind == "floor_safe":
            argv += ["--safe", os.path.join(desktop.home, ".local", "share", "floor")]
    if cores:
        argv = ["taskset", "-c", cores, *argv]
    pid, started, mapped = launch(desktop, t["probe"], argv)
    report = standin.wait_report(60, after=mark, kind="load", page="/me", frame="top", **match)
    result = (mapped - started, report["t"] - started, pid)
    if settle:
        settle(pid)
    stop_tree(pid)
    return result


def main():
    ap = argparse.ArgumentParser(description="start-up time against a bare webview")
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build", "dev"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--wm", default="metacity")
    ap.add_argument("--five-floor", action="store_true",
                    help="also time the floor loading the other windows' pages at the same time")
    ap.add_argument("--other-app", help="also time this build of the application (another "
                    "commit's, to compare in the same run)")
    ap.add_argument("--cores", help="run every program on these cores only (taskset -c list)")
    ap.add_argument("--json", help="also write every run's figures (ms) to this file")
    args = ap.parse_args()
    t = tools(args.build_dir)
    if args.other_app:
        t["other_app"] = os.path.abspath(args.other_app)
    for name, path in t.items():
        if not os.path.exists(path):
            sys.exit(f"bench: {name} missing: {path}")
    standin = harness.StandIn()
    kinds = ("floor", "floor_safe", "floor5", "app") if args.five_floor else \
        ("floor", "floor_safe", "app")
    if args.other_app:
        kinds = (*kinds[:-1], "other_app", "app")
    rows = {k: [] for k in kinds}
    for i in range(args.runs):
        # Alternate the order so no program always starts with warm caches.
        for kind in (kinds if i % 2 == 0 else tuple(reversed(kinds))):
            desktop = harness.Desktop(wm=args.wm)
            try:
                m, load, _pid = measure(kind, t, standin, desktop, cores=args.cores)
            finally:
                desktop.close()
            rows[kind].append((m, load))
            print(f"run {i + 1} {kind:10s} mapped {m * 1000:7.1f} ms  first page "
                  f"{load * 1000:7.1f} ms", flush=True)
    med = {k: (statistics.median(r[0] for r in v), statistics.median(r[1] for r in v))
           for k, v in rows.items()}
    print()
    print(f"median over {args.runs} runs      mapped      first page finished")
    for k in kinds:
        print(f"  {k:28s} {med[k][0] * 1000:7.1f} ms  {med[k][1] * 1000:7.1f} ms")
    slowest = max(r[1] for r in rows["app"])
    for k in (k for k in kinds if k != "app"):
        print(f"  ratio app / {k:16s} {med['app'][0] / med[k][0]:7.2f}     "
              f"{med['app'][1] / med[k][1]:7.2f}   (slowest app first page "
              f"{slowest / med[k][1]:.2f})")
    if args.json:
        figures = {k: {"mapped_ms": [r[0] * 1000 for r in v], "page_ms": [r[1] * 1000 for r in v]}
                   for k, v in rows.items()}
        figures["cores"] = cores_of(args.cores)
        with open(args.json, "w") as f:
            json.dump(figures, f)


def cores_of(cores):
    """How many cores the programs ran on: the taskset list's, else this process's affinity."""
    if cores:
        out = subprocess.run(["taskset", "-c", cores, "nproc"], capture_output=True, text=True,
                             check=True).stdout
        return int(out.strip())
    return len(os.sched_getaffinity(0))


if __name__ == "__main__":
    main()
