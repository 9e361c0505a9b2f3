#!/usr/bin/env python3
"""Shortcut timeline: where one Ctrl+Shift+Space toggle spends its time, key press to the quick
capture window mapped and focused, for the application and for the floor.

Nothing in the application is needed: perf records uprobes, attached to the X server, the
window manager and the program under test only, on the key's processing in the X server, the
program's key handler and toggle steps (GTK, GDK and Xlib entry points among them: every X round
trip the program waits for), the requests that reach the X server (the map, the moves, the
client message asking for the focus, the focus itself) and the window manager's calls that
answer them; key_probe (--stamps) gives the press and the map and focus events as a client sees
them, on the same CLOCK_MONOTONIC. Each program runs in a fresh desktop session as in bench.py;
the table gives each step's median over the toggles in ms from the press (the moment the
probe's XTest request has been processed), and the round trips each side waited for.

    /usr/bin/python3 tests/e2e/sandbox.py -- /usr/bin/python3 bench/shortcut_latency/timeline.py \\
        --build-dir build/bench [--toggles 60] [--binary OTHER_BUILD/src/app/quorvel-desktop]

It needs root, perf and tracefs; the uprobes live in the group "quorvel_shortcut" while it runs.
"""

import argparse
import importlib.util
import json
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
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402


def load(name, path):
    """A module by its path: both benchmarks name theirs bench.py."""
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


shortcut = load("shortcut_bench", os.path.join(HERE, "bench.py"))
sys.path.insert(0, os.path.join(ROOT, "bench", "startup"))  # the start-up timeline's own imports
startup_timeline = load("startup_timeline", os.path.join(ROOT, "bench", "startup", "timeline.py"))

TRACEFS = startup_timeline.TRACEFS
GROUP = "quorvel_shortcut"
WARMUP = shortcut.WARMUP

# (event, demangled-name prefix or exact name, "p" entry / "r" return), in the program itself.
APP_PROBES = [
    ("key_handler", "quorvel::gtk::(anonymous namespace)::on_key(char const*, void*)", "p"),
    ("toggle_begin", "quorvel::toggle_capture_window(", "p"),
    ("toggle_end", "quorvel::toggle_capture_window(", "r"),
    ("shell_show_begin", "quorvel::gtk::GtkWindowShell::show(", "p"),
    ("shell_show_end", "quorvel::gtk::GtkWindowShell::show(", "r"),
    ("unminimize_begin", "quorvel::gtk::GtkWindowShell::unminimize(", "p"),
    ("unminimize_end", "quorvel::gtk::GtkWindowShell::unminimize(", "r"),
    ("placement_begin", "quorvel::place_on_cursor_monitor(", "p"),
    ("placement_end", "quorvel::place_on_cursor_monitor(", "r"),
    ("cursor_position_begin", "quorvel::gtk::GtkWindowShell::cursor_position(", "p"),
    ("cursor_position_end", "quorvel::gtk::GtkWindowShell::cursor_position(", "r"),
    ("monitor_at_begin", "quorvel::gtk::GtkWindowShell::monitor_at(", "p"),
    ("monitor_at_end", "quorvel::gtk::GtkWindowShell::monitor_at(", "r"),
    ("set_position_begin", "quorvel::gtk::GtkWindowShell::set_outer_position(", "p"),
    ("set_position_end", "quorvel::gtk::GtkWindowShell::set_outer_position(", "r"),
    ("set_focus_begin", "quorvel::gtk::GtkWindowShell::set_focus(", "p"),
    ("set_focus_end", "quorvel::gtk::GtkWindowShell::set_focus(", "r"),
]
FLOOR_PROBES = [
    ("key_handler", "(anonymous namespace)::on_key(char const*, void*)", "p"),
    ("key_handler_end", "(anonymous namespace)::on_key(char const*, void*)", "r"),
]
# (event, library soname prefix, symbol, kind, fetch args) in the program's libraries.
LIB_PROBES = [
    ("widget_show_begin", "libgtk-3", "gtk_widget_show", "p", ""),
    ("widget_show_end", "libgtk-3", "gtk_widget_show", "r", ""),
    ("present_begin", "libgtk-3", "gtk_window_present_with_time", "p", ""),
    ("present_end", "libgtk-3", "gtk_window_present_with_time", "r", ""),
    ("window_move", "libgtk-3", "gtk_window_move", "p", ""),
    ("server_time_begin", "libgdk-3", "gdk_x11_get_server_time", "p", ""),
    ("server_time_end", "libgdk-3", "gdk_x11_get_server_time", "r", ""),
    ("pointer_begin", "libgdk-3", "gdk_device_get_position", "p", ""),
    ("pointer_end", "libgdk-3", "gdk_device_get_position", "r", ""),
    ("workarea_begin", "libgdk-3", "gdk_monitor_get_workarea", "p", ""),
    ("workarea_end", "libgdk-3", "gdk_monitor_get_workarea", "r", ""),
    ("paint_begin", "libgdk-3", "gdk_window_begin_draw_frame", "p", ""),
    ("paint_end", "libgdk-3", "gdk_window_end_draw_frame", "r", ""),
]
# Xlib, in the program and in the window manager.
X11_PROBES = [
    ("reply_begin", "libX11.so", "_XReply", "p", ""),
    ("reply_end", "libX11.so", "_XReply", "r", ""),
    ("x_map", "libX11.so", "XMapWindow", "p", "win=%si:u64"),
    ("x_raise", "libX11.so", "XRaiseWindow", "p", "win=%si:u64"),
    ("x_send_event", "libX11.so", "XSendEvent", "p", "win=%si:u64"),
    ("x_set_focus", "libX11.so", "XSetInputFocus", "p", "win=%si:u64"),
    ("x_get_property", "libX11.so", "XGetWindowProperty", "p", "win=%si:u64 atom=%dx:u64"),
    ("x_send", "libX11.so", "_XSend", "p", ""),
]
# In the X server (its exported symbols). A window's XID is 4 bytes into its WindowRec; a
# device event's type 4 and its key code 24 bytes into the DeviceEvent.
SERVER_PROBES = [
    ("srv_key", "XkbProcessKeyboardEvent", "p", "type=+4(%di):s32 key=+24(%di):u32"),
    ("srv_map", "MapWindow", "p", "win=+4(%di):u32"),
    ("srv_configure", "ConfigureWindow", "p", "win=+4(%di):u32"),
    ("srv_send_event", "ProcSendEvent", "p", ""),
    ("srv_set_focus", "ProcSetInputFocus", "p", ""),
]
ET_KEY_PRESS = 2


def library_path(binary, soname):
    for name, path in startup_timeline.libraries(binary).items():
        if name.startswith(soname):
            return path
    return None


def probe_lines(program, own_probes, server, wm):
    lines = []
    symbols = startup_timeline.symbol_offsets(program, demangle=True)
    for event, name, kind in own_probes:
        matches = [off for sym, off in symbols.items()
                   if sym == name or (name.endswith("(") and sym.startswith(name))]
        if not matches:
            print(f"timeline: no symbol {name} in {program}", file=sys.stderr)
            continue
        lines.append(f"{kind}:{GROUP}/{event} {program}:{matches[0]:#x}")
    cache = {}

    def add(event, path, symbol, kind, fetch):
        table = cache.setdefault(path, startup_timeline.symbol_offsets(path, demangle=False))
        if symbol in table:
            lines.append(f"{kind}:{GROUP}/{event} {path}:{table[symbol]:#x} {fetch}".rstrip())
        else:
            print(f"timeline: no symbol {symbol} in {path}", file=sys.stderr)

    for event, soname, symbol, kind, fetch in LIB_PROBES:
        path = library_path(program, soname)
        if path:
            add(event, path, symbol, kind, fetch)
    # The program's libX11 is the window manager's too (one file: one probe for both).
    x11 = library_path(program, "libX11.so") or library_path(wm, "libX11.so")
    for event, _soname, symbol, kind, fetch in X11_PROBES:
        add(event, x11, symbol, kind, fetch)
    for event, symbol, kind, fetch in SERVER_PROBES:
        add(event, server, symbol, kind, fetch)
    return lines


def remove_probes():
    path = os.path.join(TRACEFS, "uprobe_events")
    with open(path) as f:
        mine = [line.split()[0].split(":", 1)[1] for line in f if f":{GROUP}/" in line]
    for name in mine:
        startup_timeline.write_probe(f"-:{name}")


LINE = re.compile(r"^\s*(?P<comm>.+?)\s+(?P<pid>\d+)/(?P<tid>\d+)\s+\[\d+\]\s+"
                  r"(?P<t>\d+\.\d+):\s+(?P<event>[\w:]+):\s*(?P<rest>.*)$")
FIELD = re.compile(r"(\w+)=(\S+)")


def parse(text):
    events = []
    for line in text.splitlines():
        m = LINE.match(line)
        if not m:
            continue
        fields = {k: v for k, v in FIELD.findall(m["rest"])}
        events.append((float(m["t"]) * 1000, m["event"].split(":", 1)[1], int(m["pid"]),
                       int(m["tid"]), fields))
    events.sort(key=lambda e: e[0])
    return events


def number(text):
    return int(text, 0)


def traced_session(kind, build, program, toggles, workdir, index, floor_args=()):
    """Runs one program in a fresh session under perf; returns (events, stamps, pids, window)."""
    desktop = harness.Desktop(wm="metacity")
    data = os.path.join(workdir, f"{kind}{index}.data")
    try:
        if kind == "app":
            standin = harness.StandIn()  # the sandbox's
            mark = standin.mark()
            app = harness.App(desktop, binary=program)
            for label in ("main", "capture"):
                standin.wait_report(60, after=mark, kind="load", window=label, frame="top")
            harness.wait_until(lambda: not desktop.labelled("splash"), 30, what="the splash to go")
            window = desktop.window_by_label("capture")
            program_pid = app.pid
        else:
            proc = desktop._spawn([program, *floor_args], "floor",
                                  env=desktop.env(WEBKIT_DISABLE_COMPOSITING_MODE="1"))
            window = desktop.window_by_label("floor")
            program_pid = proc.pid
        server_pid = desktop.procs[0].pid
        wm_pid = next(p.pid for p in desktop.procs if "metacity" in str(p.args))
        wm = "/usr/bin/metacity"
        lines = probe_lines(program, APP_PROBES if kind == "app" else FLOOR_PROBES,
                            "/usr/bin/Xvfb", wm)
        remove_probes()
        for line in lines:
            startup_timeline.write_probe(line)
        pids = {"program": program_pid, "server": server_pid, "wm": wm_pid}
        perf = subprocess.Popen(["perf", "record", "-q", "-k", "CLOCK_MONOTONIC", "-o", data,
                                 "-e", f"{GROUP}:*", "-p",
                                 ",".join(str(p) for p in pids.values())],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(2.0)  # perf has attached
        out = subprocess.run([shortcut.probe_path(build), str(window), str(toggles + WARMUP),
                              "--stamps"], env=desktop.env(), capture_output=True, text=True,
                             timeout=600)
        perf.send_signal(signal.SIGINT)
        perf.wait(60)
        if out.returncode != 0:
            raise RuntimeError(f"key probe failed: {out.stderr.strip()}")
        stamps = [tuple(float(v) for v in line.split()) for line in out.stdout.splitlines()]
    finally:
        desktop.close()
        remove_probes()
    text = subprocess.run(["perf", "script", "-i", data, "-F", "comm,pid,tid,cpu,time,event,trace"],
                          capture_output=True, text=True).stdout
    return parse(text), stamps[WARMUP:], pids, window


def toggle_rows(events, stamp, pids, window):
    """{row: ms from the press} for one toggle, plus round-trip counts and sums."""
    _latency, pressed, mapped, focused = stamp
    begin, end = pressed - 2.0, max(mapped, focused) + 0.5
    span = [e for e in events if begin <= e[0] <= end]
    rows = {}

    def put(name, t):
        if name not in rows:
            rows[name] = t - pressed

    prog, server, wm = pids["program"], pids["server"], pids["wm"]
    replies = {prog: [0, 0.0, None], wm: [0, 0.0, None]}
    key_seen = False
    for t, event, pid, tid, f in span:
        who = "app" if pid == prog else "wm" if pid == wm else "server" if pid == server else None
        if who is None:
            continue
        if event == "srv_key":
            if number(f.get("type", "0")) == ET_KEY_PRESS and number(f.get("key", "0")) == 65:
                put("X server: space key press processed", t)
                key_seen = True
            continue
        if not key_seen and who != "server":
            # Before the press reached the server: the previous hide's tail.
            continue
        if event in ("reply_begin", "reply_end"):
            r = replies.get(pid)
            if r is None or (pid == prog and tid != prog):
                continue
            if event == "reply_begin":
                r[2] = t
            elif r[2] is not None:
                r[0] += 1
                r[1] += t - r[2]
                r[2] = None
            continue
        if who == "server":
            win = number(f.get("win", "0"))
            if event == "srv_map":
                put("X server: MapWindow (1st: the request, redirected to the WM)"
                    if "X server: MapWindow (1st: the request, redirected to the WM)" not in rows
                    else "X server: MapWindow (2nd: by the WM)", t)
            elif event == "srv_configure" and win == window:
                put("X server: ConfigureWindow on the window (first)", t)
                rows["X server: ConfigureWindow on the window (count)"] = \
                    rows.get("X server: ConfigureWindow on the window (count)", 0) + 1
            elif event == "srv_send_event":
                put("X server: SendEvent (first: the focus request to the WM)", t)
            elif event == "srv_set_focus":
                put("X server: SetInputFocus", t)
            continue
        if who == "wm":
            if event == "x_map":
                put("WM: XMapWindow", t)
            elif event == "x_set_focus":
                put("WM: XSetInputFocus", t)
            elif event == "x_get_property":
                rows["WM: XGetWindowProperty calls"] = rows.get("WM: XGetWindowProperty calls", 0) + 1
            continue
        # The program's main thread.
        if tid != prog:
            continue
        names = {
            "key_handler": "program: key handler entered",
            "key_handler_end": "program: key handler returned",
            "toggle_begin": "program: toggle_capture_window entered",
            "toggle_end": "program: toggle_capture_window returned",
            "shell_show_begin": "program: show entered",
            "shell_show_end": "program: show returned",
            "widget_show_begin": "program: gtk_widget_show entered",
            "widget_show_end": "program: gtk_widget_show returned",
            "unminimize_begin": "program: unminimize entered",
            "unminimize_end": "program: unminimize returned",
            "placement_begin": "program: placement entered",
            "placement_end": "program: placement returned",
            "cursor_position_begin": "program: cursor_position entered",
            "cursor_position_end": "program: cursor_position returned",
            "pointer_begin": "program: gdk_device_get_position entered",
            "pointer_end": "program: gdk_device_get_position returned",
            "monitor_at_begin": "program: monitor_at entered",
            "monitor_at_end": "program: monitor_at returned",
            "workarea_begin": "program: gdk_monitor_get_workarea entered",
            "workarea_end": "program: gdk_monitor_get_workarea returned",
            "set_position_begin": "program: set_outer_position entered",
            "set_position_end": "program: set_outer_position returned",
            "window_move": "program: gtk_window_move",
            "set_focus_begin": "program: set_focus entered",
            "set_focus_end": "program: set_focus returned",
            "server_time_begin": "program: gdk_x11_get_server_time entered",
            "server_time_end": "program: gdk_x11_get_server_time returned",
            "present_begin": "program: gtk_window_present_with_time entered",
            "present_end": "program: gtk_window_present_with_time returned",
            "x_map": "program: XMapWindow (first)",
            "paint_begin": "program: first paint of a window begins",
            "paint_end": "program: first paint of a window ends",
            "x_send_event": "program: XSendEvent (first)",
        }
        if event in names:
            put(names[event], t)
        if event == "x_map":
            rows["program: XMapWindow calls"] = rows.get("program: XMapWindow calls", 0) + 1
        if event == "x_raise":
            rows["program: XRaiseWindow calls"] = rows.get("program: XRaiseWindow calls", 0) + 1
        if event == "x_send_event":
            rows["program: XSendEvent calls"] = rows.get("program: XSendEvent calls", 0) + 1
        if event == "x_send" and "program: key handler entered" in rows:
            put("program: first write to the X server after the key", t)
    put("probe: MapNotify received", mapped)
    put("probe: FocusIn received", focused)
    rows["program: X round trips waited for (count)"] = replies[prog][0]
    rows["program: X round trips waited for (ms)"] = replies[prog][1]
    rows["WM: X round trips waited for (count)"] = replies[wm][0]
    rows["WM: X round trips waited for (ms)"] = replies[wm][1]
    return rows


COUNTS = ("(count)", "calls", "(ms)")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build-dir", default=os.path.join(ROOT, "build", "bench"))
    ap.add_argument("--binary", action="append",
                    help="the application to trace (repeat to compare builds); default: the "
                         "build directory's")
    ap.add_argument("--toggles", type=int, default=60)
    ap.add_argument("--no-floor", action="store_true")
    ap.add_argument("--json", help="also write every toggle's steps (ms from the press) here")
    ap.add_argument("--webview-floor", action="store_true",
                    help="also the floor window holding a transparent webview (bench.py's)")
    args = ap.parse_args()
    build = os.path.abspath(args.build_dir)
    if not os.path.isdir(os.path.join(TRACEFS, "events")):
        subprocess.run(["mount", "-t", "tracefs", "nodev", TRACEFS], check=True)
    floor = os.path.join(build, "bench", "shortcut_latency", "quorvel_key_floor")
    programs = []
    if not args.no_floor:
        programs.append(("floor", floor, ()))
    if args.webview_floor:
        programs.append(("floor", floor, ("--webview",)))
    for b in args.binary or [os.path.join(build, "src", "app", "quorvel-desktop")]:
        programs.append(("app", os.path.abspath(b), ()))
    columns = []
    with tempfile.TemporaryDirectory(prefix="quorvel-shortcut-timeline-") as workdir:
        for i, (kind, program, floor_args) in enumerate(programs):
            events, stamps, pids, window = traced_session(kind, build, program, args.toggles,
                                                          workdir, i, floor_args)
            per_toggle = [toggle_rows(events, s, pids, window) for s in stamps]
            latencies = [s[0] for s in stamps]
            print(f"{kind} {program} {' '.join(floor_args)}: n={len(latencies)} median "
                  f"{statistics.median(latencies):.2f} ms p95 "
                  f"{shortcut.percentile(latencies, 95):.2f} ms", flush=True)
            columns.append((f"{kind} {i}", per_toggle))
    if args.json:
        with open(args.json, "w") as f:
            json.dump([{"program": " ".join([programs[i][1], *programs[i][2]]), "toggles": rows}
                       for i, (_, rows) in enumerate(columns)], f)
    names = []
    for _, per_toggle in columns:
        for rows in per_toggle:
            for k in rows:
                if k not in names:
                    names.append(k)

    def med(per_toggle, k):
        values = [r[k] for r in per_toggle if k in r]
        return (statistics.median(values), len(values)) if values else (None, 0)

    ref = columns[-1][1]
    order = sorted(names, key=lambda k: (any(c in k for c in COUNTS),
                                         med(ref, k)[0] if med(ref, k)[0] is not None else
                                         min((med(c, k)[0] for _, c in columns
                                              if med(c, k)[0] is not None), default=0)))
    print()
    print(f"median over the toggles, ms from the press (counts: median per toggle; "
          f"'n' = toggles where seen)")
    print(f"{'step':66s}" + "".join(f" {name:>14s}" for name, _ in columns))
    for k in order:
        cells = []
        for _, per_toggle in columns:
            v, n = med(per_toggle, k)
            cells.append(f" {'-':>14s}" if v is None else f" {v:8.3f} n={n:<3d}")
        print(f"{k:66s}" + "".join(cells))
    for name, (kind, program, floor_args) in zip((c[0] for c in columns), programs):
        shown = os.path.relpath(program, ROOT) if program.startswith(ROOT) else program
        print(f"{name}: {shown} {' '.join(floor_args)}")


if __name__ == "__main__":
    main()
