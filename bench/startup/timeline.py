#!/usr/bin/env python3
"""Start-up timeline: where a visible start spends its time, exec to the first service page.

Nothing in the application is needed: perf records uprobes on the application's own set-up
functions and on GLib, GTK and WebKit entry points, the exec of every process (the WebKit
processes, bubblewrap), and the kernel's scheduler events, all on CLOCK_MONOTONIC; map_probe sees
the splash mapped through the X server and the stand-in's log gives the requests it received and
the page's load report, on the same clock. Each run is a fresh desktop session (as in bench.py);
the table gives each event's median over the runs in ms from exec.

    /usr/bin/python3 tests/e2e/sandbox.py -- /usr/bin/python3 bench/startup/timeline.py \\
        --build-dir build/bench [--runs 5] [--binary OTHER_BUILD/src/app/quorvel-desktop]

It needs root, perf and tracefs; the uprobes live in the group "quorvel_timeline" while it runs.
"""

import argparse
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import bench as startup  # noqa: E402
import harness  # noqa: E402

TRACEFS = "/sys/kernel/tracing"
GROUP = "quorvel_timeline"

# (event, demangled-name prefix, entry "p" or return "r"), in the application's binary.
APP_PROBES = [
    ("main", "main", "p"),
    ("configuration_begin", "quorvel::build_configuration()", "p"),
    ("configuration_end", "quorvel::build_configuration()", "r"),
    ("setup_begin", "quorvel::run_setup(", "p"),
    ("setup_end", "quorvel::run_setup(", "r"),
    ("splash_built", "quorvel::build_splash_window(", "p"),
    ("spelling_begin", "quorvel::gtk::enable_spell_checking(", "p"),
    ("spelling_end", "quorvel::gtk::enable_spell_checking(", "r"),
    ("main_window_built", "quorvel::build_main_window(", "p"),
    ("capture_built", "quorvel::build_capture_window(", "p"),
    ("preview_built", "quorvel::build_preview_window(", "p"),
    ("notify_built", "quorvel::build_notify_window(", "p"),
    ("deep_links", "quorvel::start_deep_links(", "p"),
    ("shortcuts_begin", "quorvel::register_shortcuts(", "p"),
    ("shortcuts_end", "quorvel::register_shortcuts(", "r"),
    ("tray_begin", "quorvel::build_tray(quorvel::AppContext&, quorvel::AddTaskShortcut)", "p"),
    ("tray_end", "quorvel::build_tray(quorvel::AppContext&, quorvel::AddTaskShortcut)", "r"),
    ("update_loop", "quorvel::start_background_update_loop(", "p"),
]
# (event, library soname prefix, symbol, kind).
LIB_PROBES = [
    ("bus_register_begin", "libgio-2.0", "g_application_register", "p"),
    ("bus_register_end", "libgio-2.0", "g_application_register", "r"),
    ("dbus_sync_begin", "libgio-2.0", "g_dbus_connection_send_message_with_reply_sync", "p"),
    ("dbus_sync_end", "libgio-2.0", "g_dbus_connection_send_message_with_reply_sync", "r"),
    ("bus_get_sync_begin", "libgio-2.0", "g_bus_get_sync", "p"),
    ("bus_get_sync_end", "libgio-2.0", "g_bus_get_sync", "r"),
    ("web_context_new", "libwebkit2gtk-4.1", "webkit_web_context_new_with_website_data_manager",
     "p"),
    ("load_uri", "libwebkit2gtk-4.1", "webkit_web_view_load_uri", "p"),
    ("window_realize", "libgtk-3", "gtk_widget_realize", "p"),
    ("window_map", "libgtk-3", "gtk_widget_map", "p"),
]


def symbol_offsets(path, demangle):
    """{name: file offset} of the defined functions of an ELF file."""
    flags = ["--defined-only"] + (["-C"] if demangle else ["-D"])
    out = subprocess.run(["nm", *flags, path], capture_output=True, text=True, check=True).stdout
    segments = []
    for line in subprocess.run(["readelf", "-lW", path], capture_output=True, text=True,
                               check=True).stdout.splitlines():
        f = line.split()
        if f and f[0] == "LOAD":
            segments.append((int(f[2], 16), int(f[1], 16), int(f[4], 16)))  # vaddr, off, filesz
    found = {}
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) < 3 or parts[1] not in "Tt" or "[clone" in parts[2]:
            continue
        vaddr = int(parts[0], 16)
        for seg_vaddr, seg_off, size in segments:
            if seg_vaddr <= vaddr < seg_vaddr + size:
                found.setdefault(parts[2], vaddr - seg_vaddr + seg_off)
    return found


def libraries(binary):
    libs = {}
    for line in subprocess.run(["ldd", binary], capture_output=True, text=True,
                               check=True).stdout.splitlines():
        m = re.match(r"\s*(\S+) => (\S+)", line)
        if m:
            libs[m.group(1)] = os.path.realpath(m.group(2))
    return libs


def install_probes(binary):
    """Writes the uprobes; returns the events perf is to record."""
    lines = []
    app_symbols = symbol_offsets(binary, demangle=True)
    for event, prefix, kind in APP_PROBES:
        matches = [off for name, off in app_symbols.items()
                   if name == prefix or (prefix.endswith(("(", ")")) and name.startswith(prefix))]
        if not matches:
            print(f"timeline: no symbol {prefix} in {binary}", file=sys.stderr)
            continue
        lines.append(f"{kind}:{GROUP}/{event} {binary}:{matches[0]:#x}")
    libs = libraries(binary)
    cache = {}
    for event, soname, symbol, kind in LIB_PROBES:
        path = next((p for name, p in libs.items() if name.startswith(soname)), None)
        if path is None:
            continue
        symbols = cache.setdefault(path, symbol_offsets(path, demangle=False))
        if symbol in symbols:
            lines.append(f"{kind}:{GROUP}/{event} {path}:{symbols[symbol]:#x}")
    remove_probes()
    for line in lines:
        write_probe(line)
    return [f"{GROUP}:*", "sched:sched_process_exec", "syscalls:sys_enter_connect"]


def remove_probes():
    path = os.path.join(TRACEFS, "uprobe_events")
    with open(path) as f:
        mine = [line.split()[0].split(":", 1)[1] for line in f if f":{GROUP}/" in line]
    for name in mine:
        write_probe(f"-:{name}")


def write_probe(line):
    # One write per definition, without the seek a buffered append makes (tracefs refuses it).
    fd = os.open(os.path.join(TRACEFS, "uprobe_events"), os.O_WRONLY | os.O_APPEND)
    try:
        os.write(fd, (line + "\n").encode())
    finally:
        os.close(fd)


LINE = re.compile(r"^\s*(?P<comm>.+?)\s+(?P<pid>\d+)/(?P<tid>\d+)\s+\[\d+\]\s+"
                  r"(?P<t>\d+\.\d+):\s+(?P<event>[\w:]+):\s*(?P<rest>.*)$")


def parse(script_out):
    events = []
    for line in script_out.splitlines():
        m = LINE.match(line)
        if m:
            events.append((float(m["t"]), m["event"].split(":", 1)[1], m["comm"], int(m["tid"]),
                           m["rest"], int(m["pid"])))
    events.sort()
    return events


def one_run(args, t, standin, binary, workdir, index):
    desktop = harness.Desktop(wm=args.wm)
    data = os.path.join(workdir, f"run{index}.data")
    try:
        mark = standin.mark()
        perf = ["perf", "record", "-q", "-k", "CLOCK_MONOTONIC", "-o", data]
        for e in install_probes(binary):
            perf += ["-e", e]
        argv = [*perf, "--", binary]
        if args.cores:
            argv = ["taskset", "-c", args.cores, *argv]
        pid, started, mapped = startup.launch(desktop, t["probe"], argv)
        report = standin.wait_report(60, after=mark, kind="load", page="/me", frame="top",
                                     window="main")
        log = standin.log(mark)
        # The application's processes end; perf (their parent) then writes its file and ends.
        for p in reversed(harness.process_tree(pid)[1:]):
            try:
                os.kill(p, signal.SIGTERM)
            except ProcessLookupError:
                pass
        harness.wait_until(lambda: not os.path.exists(f"/proc/{pid}") or
                           open(f"/proc/{pid}/stat").read().split()[2] == "Z", 30,
                           what="perf to end")
        try:
            os.waitpid(pid, 0)
        except ChildProcessError:
            pass
    finally:
        desktop.close()
        remove_probes()
    out = subprocess.run(["perf", "script", "-i", data, "-F", "comm,pid,tid,cpu,time,event,trace"],
                         capture_output=True, text=True).stdout
    events = parse(out)
    return timeline(events, started, mapped, report, log)


def timeline(events, started, mapped, report, log):
    """{row name: ms from exec} for one run."""
    rows = {}
    exec_t = next((e[0] for e in events if e[1] == "sched_process_exec" and
                   "quorvel-desktop" in e[4]), started)

    def put(name, t):
        if name not in rows and t is not None:
            rows[name] = (t - exec_t) * 1000

    put("exec", exec_t)
    main_tid = None
    network_pids = set()
    for t, event, comm, tid, rest, pid in events:
        if event == "main":
            main_tid = tid
        if event == "sched_process_exec":
            name = os.path.basename(rest.split("filename=")[-1].split()[0])
            put(f"exec {name}", t)
            if name == "WebKitNetworkProcess":
                network_pids.add(pid)
        elif event in ("dbus_sync_begin", "bus_get_sync_begin"):
            continue
        elif event == "sys_enter_connect":
            # Any socket: the service's connection is one of them, D-Bus another.
            if pid in network_pids:
                put("network process: first connect() (any socket)", t)
        elif event not in ("dbus_sync_end", "bus_get_sync_end"):
            put(event, t)
    # Blocking D-Bus calls on the main thread before the splash was built, and before setup end.
    for label, until in (("before splash", rows.get("splash_built")),
                         ("during set-up", rows.get("setup_end"))):
        if until is None:
            continue
        total, count, begin = 0.0, 0, None
        for t, event, _comm, tid, _rest, _pid in events:
            if tid != main_tid or (t - exec_t) * 1000 > until:
                continue
            if event in ("dbus_sync_begin", "bus_get_sync_begin"):
                begin = t
            elif event in ("dbus_sync_end", "bus_get_sync_end") and begin is not None:
                total += t - begin
                count += 1
                begin = None
        rows[f"blocking D-Bus calls {label} (count)"] = count
        rows[f"blocking D-Bus calls {label} (ms)"] = total * 1000
    rows["splash mapped (X server)"] = (mapped - exec_t) * 1000
    requests = [e for e in log if "report" not in e and e.get("method") == "GET"]
    if requests:
        rows["first request received by the service"] = (requests[0]["t"] - exec_t) * 1000
        me = [e for e in requests if e.get("path") == "/me"]
        if me:
            rows["request /me received"] = (me[0]["t"] - exec_t) * 1000
    rows["first service page finished (load report)"] = (report["t"] - exec_t) * 1000
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build", "bench"))
    ap.add_argument("--binary", action="append",
                    help="the application to trace (repeat to compare builds in one run); "
                         "default: the build directory's")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cores", help="taskset core list, e.g. 0,1")
    ap.add_argument("--wm", default="metacity")
    args = ap.parse_args()
    t = startup.tools(args.build_dir)
    binaries = [os.path.abspath(b) for b in (args.binary or [t["app"]])]
    if not os.path.isdir(os.path.join(TRACEFS, "events")):
        subprocess.run(["mount", "-t", "tracefs", "nodev", TRACEFS], check=True)
    standin = harness.StandIn()
    results = {b: [] for b in binaries}
    with tempfile.TemporaryDirectory(prefix="quorvel-timeline-") as workdir:
        for i in range(args.runs):
            for b in (binaries if i % 2 == 0 else list(reversed(binaries))):
                results[b].append(one_run(args, t, standin, b, workdir, len(results[b]) * 9 +
                                          binaries.index(b)))
                print(f"run {i + 1} {b}: splash mapped "
                      f"{results[b][-1]['splash mapped (X server)']:.1f} ms, first page "
                      f"{results[b][-1]['first service page finished (load report)']:.1f} ms",
                      flush=True)
    names = []
    for b in binaries:
        for r in results[b]:
            for k in r:
                if k not in names:
                    names.append(k)

    def med(b, k):
        values = [r[k] for r in results[b] if k in r]
        return statistics.median(values) if values else None

    order = sorted(names, key=lambda k: (med(binaries[0], k) is None or "D-Bus" in k,
                                          med(binaries[0], k) or 0))
    print()
    print(f"median of {args.runs} runs, ms from exec" +
          (f", cores {args.cores}" if args.cores else ""))
    print(f"{'event':48s}" + "".join(f" {'build ' + str(i + 1):>10s}" for i in range(len(binaries))))
    for k in order:
        cells = []
        for b in binaries:
            v = med(b, k)
            cells.append(f" {'-':>10s}" if v is None else f" {v:10.1f}")
        print(f"{k:48s}" + "".join(cells))
    for i, b in enumerate(binaries):
        print(f"build {i + 1}: {os.path.relpath(b, ROOT) if b.startswith(ROOT) else b}")


if __name__ == "__main__":
    main()
