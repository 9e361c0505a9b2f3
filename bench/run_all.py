#!/usr/bin/env python3
"""Runs every benchmark beside its floor and prints one table (bench/run.sh calls it).

Each benchmark is its own script (bench/startup, bench/memory, bench/shortcut_latency) or
program (bench/url_parse); this driver runs them one after the other in the same sandbox,
collects every run's figures through their --json output (or, for the URL programs, their
per-run lines), and prints medians, 95th percentiles and ratios to the floors. Run it through
the sandbox, as root:

    /usr/bin/python3 tests/e2e/sandbox.py -- /usr/bin/python3 bench/run_all.py \\
        --build-dir build/bench [--runs 7] [--only startup,url]
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BENCHMARKS = ("startup", "memory", "soak", "shortcut", "url")


def percentile(values, p):
    """Linear interpolation between closest ranks (the same as bench/shortcut_latency)."""
    ordered = sorted(values)
    k = (len(ordered) - 1) * p / 100
    lo, hi = int(k), min(int(k) + 1, len(ordered) - 1)
    return ordered[lo] + (ordered[hi] - ordered[lo]) * (k - lo)


def run_script(argv):
    """Runs a benchmark script with its output shown as it comes; fails loudly."""
    print("$ " + " ".join(os.path.relpath(a, ROOT) if a.startswith(ROOT) else a for a in argv),
          flush=True)
    subprocess.run(argv, check=True)


def url_runs(program, urls):
    out = subprocess.run([program, urls], capture_output=True, text=True, check=True).stdout
    print(out, end="", flush=True)
    return [float(v) for v in re.findall(r"^run \d+: ([0-9.]+) ns/url$", out, re.M)]


def row(name, unit, floor, app, cores=None):
    fm, am = statistics.median(floor), statistics.median(app)
    fp, ap = percentile(floor, 95), percentile(app, 95)
    return {"name": name, "unit": unit, "n": (len(floor), len(app)), "floor": (fm, fp),
            "app": (am, ap, max(app)), "ratio": (am / fm, ap / fp, max(app) / fm),
            "cores": cores if cores is not None else len(os.sched_getaffinity(0))}


def print_table(rows, notes):
    head = (f"{'benchmark':40s} {'unit':4s} {'cores':>5s} {'runs':>7s} {'floor med':>10s} "
            f"{'floor p95':>10s} "
            f"{'app med':>10s} {'app p95':>10s} {'app max':>10s} {'x med':>6s} {'x p95':>6s} "
            f"{'max/fl':>6s}")
    print()
    print(head)
    print("-" * len(head))
    for r in rows:
        runs = f"{r['n'][0]}/{r['n'][1]}"
        print(f"{r['name']:40s} {r['unit']:4s} {r['cores']:5d} {runs:>7s} {r['floor'][0]:10.1f} "
              f"{r['floor'][1]:10.1f} {r['app'][0]:10.1f} {r['app'][1]:10.1f} {r['app'][2]:10.1f} "
              f"{r['ratio'][0]:6.2f} {r['ratio'][1]:6.2f} {r['ratio'][2]:6.2f}")
    print()
    print("x med / x p95: the application's median / 95th percentile over the floor's; max/fl: the "
          "application's slowest run over the floor's median. Start-up floors: the bare webview, "
          "the fair one (WebKit's sandbox on, cookies and website data on disk), the bare one "
          "with the other windows' five loads; 'earlier build' rows compare with --other-app. "
          "Soak: the floor columns are the PSS after the first round, the application's after "
          "the last.")
    for note in notes:
        print(note)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build", "bench"))
    ap.add_argument("--runs", type=int, default=7, help="start-up runs per program")
    ap.add_argument("--memory-runs", type=int, default=3)
    ap.add_argument("--toggles", type=int, default=60, help="shortcut presses per program")
    ap.add_argument("--urls", default=os.path.join(ROOT, "tests", "data", "bench", "urls_100k.txt"))
    ap.add_argument("--only", default=",".join(BENCHMARKS),
                    help="comma-separated subset of " + ",".join(BENCHMARKS))
    ap.add_argument("--two-cores", default="0,1",
                    help="the start-up benchmark runs again pinned to these cores (taskset -c); "
                         "empty: not again")
    ap.add_argument("--other-app", help="an earlier build of the application, timed beside it")
    ap.add_argument("--soak-rounds", type=int, default=10)
    ap.add_argument("--soak-toggles", type=int, default=100, help="capture toggles per round")
    ap.add_argument("--soak-navigations", type=int, default=30, help="navigations per round")
    ap.add_argument("--fewest-runs", action="store_true",
                    help="the fewest runs each benchmark allows: proves they all run, nothing more")
    args = ap.parse_args()
    if args.fewest_runs:
        args.runs, args.memory_runs, args.toggles = 1, 1, 50
        args.soak_rounds, args.soak_toggles, args.soak_navigations = 2, 1, 1
    build = os.path.abspath(args.build_dir)
    only = [b for b in args.only.split(",") if b]
    unknown = set(only) - set(BENCHMARKS)
    if unknown:
        ap.error(f"unknown benchmark(s): {', '.join(sorted(unknown))}")
    py = sys.executable
    rows, notes = [], []
    with tempfile.TemporaryDirectory(prefix="quorvel-bench-") as out:
        if "startup" in only:
            for cores in ([None, args.two_cores] if args.two_cores else [None]):
                path = os.path.join(out, f"startup-{cores or 'all'}.json")
                argv = [py, os.path.join(HERE, "startup", "bench.py"), "--build-dir", build,
                        "--runs", str(args.runs), "--five-floor", "--json", path]
                if cores:
                    argv += ["--cores", cores]
                if args.other_app:
                    argv += ["--other-app", os.path.abspath(args.other_app)]
                run_script(argv)
                with open(path) as f:
                    data = json.load(f)
                n = data["cores"]
                app = data["app"]
                rows.append(row("start-up: splash mapped", "ms", data["floor"]["mapped_ms"],
                                app["mapped_ms"], n))
                rows.append(row("start-up: first service page", "ms", data["floor"]["page_ms"],
                                app["page_ms"], n))
                rows.append(row("  same, fair floor", "ms", data["floor_safe"]["page_ms"],
                                app["page_ms"], n))
                rows.append(row("  same, floor with five loads", "ms", data["floor5"]["page_ms"],
                                app["page_ms"], n))
                if "other_app" in data:
                    rows.append(row("  splash mapped, earlier build", "ms",
                                    data["other_app"]["mapped_ms"], app["mapped_ms"], n))
                    rows.append(row("  first service page, earlier build", "ms",
                                    data["other_app"]["page_ms"], app["page_ms"], n))
        if "memory" in only:
            path = os.path.join(out, "memory.json")
            run_script([py, os.path.join(HERE, "memory", "bench.py"), "--build-dir", build,
                        "--runs", str(args.memory_runs), "--json", path])
            with open(path) as f:
                data = json.load(f)
            rows.append(row("memory: PSS after start", "MiB", data["floor"], data["app"]))
            rows.append(row("  same, fair floor", "MiB", data["floor_safe"], data["app"]))
            rows.append(row("  same, floor with five loads", "MiB", data["floor5"], data["app"]))
        if "soak" in only:
            path = os.path.join(out, "soak.json")
            run_script([py, os.path.join(HERE, "memory", "soak.py"), "--build-dir", build,
                        "--rounds", str(args.soak_rounds), "--toggles", str(args.soak_toggles),
                        "--navigations", str(args.soak_navigations), "--json", path])
            with open(path) as f:
                data = json.load(f)
            total_toggles = data["toggles"] * len(data["rounds"])
            total_navigations = data["navigations"] * len(data["rounds"])
            rows.append(row(f"soak: PSS, {total_toggles} toggles+{total_navigations} navs",
                            "MiB", data["rounds"][:1], data["rounds"][-1:]))
        if "shortcut" in only:
            path = os.path.join(out, "shortcut.json")
            run_script([py, os.path.join(HERE, "shortcut_latency", "bench.py"), "--build-dir",
                        build, "--toggles", str(args.toggles), "--json", path])
            with open(path) as f:
                data = json.load(f)
            rows.append(row("shortcut: key to window shown", "ms", data["floor"], data["app"]))
        if "url" in only:
            programs = os.path.join(build, "bench", "url_parse")
            floor = url_runs(os.path.join(programs, "url_parse_floor"), args.urls)
            app = url_runs(os.path.join(programs, "url_parse_bench"), args.urls)
            rows.append(row("URL parsing (floor: GLib)", "ns", floor, app))
            notes.append("URL parsing: the floor is GLib's RFC 3986 parser (less work than "
                         "WHATWG: no IDNA, no canonicalisation); the design's reference, the "
                         "fastest published WHATWG parser, is about 310 ns per URL: app median "
                         f"{rows[-1]['app'][0] / 310:.2f}x that.")
    print_table(rows, notes)


if __name__ == "__main__":
    main()
