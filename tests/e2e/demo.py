#!/usr/bin/env python3
"""Runs quorvel desktop against the stand-in service (the README's run command).

With a display (DISPLAY set) the application opens on it. Without one, a virtual display with a
window manager, a D-Bus session and a notification daemon is started, and screenshots of what a
user would see (the splash, then the main window) are saved and their paths printed. Runs until
Ctrl+C (or, with --exit-after-screenshots, until the screenshots are saved) and leaves nothing
running.
"""

import argparse
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
# Ctrl+C, a closed terminal and a plain kill all end the run the same way.
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def stop_on_signals():
    """The first stop signal interrupts the run (KeyboardInterrupt); later ones are ignored,
    so that nothing cuts the clean-up short."""
    def interrupt(_signum, _frame):
        for signum in STOP_SIGNALS:
            signal.signal(signum, signal.SIG_IGN)
        raise KeyboardInterrupt
    for signum in STOP_SIGNALS:
        signal.signal(signum, interrupt)


def on_desktop(args):
    """Inside the sandbox (host network kept): run on the user's display."""
    import harness
    env = dict(os.environ)
    proc = subprocess.Popen([args.binary], env=env, start_new_session=True)
    print(f"quorvel desktop runs on {env.get('DISPLAY')} against {harness.StandIn().origin}; "
          "Ctrl+C ends it", flush=True)
    try:
        proc.wait()
    except KeyboardInterrupt:
        pass
    finally:
        harness._stop(proc)


def headless(args):
    """Inside the sandbox: virtual display, screenshots of the splash and the main window."""
    import harness
    standin = harness.StandIn()
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    desktop = harness.Desktop(wm="metacity")
    try:
        # The stand-in answers in microseconds; holding the home page back for a moment lets the
        # splash be seen, as on a real network.
        standin.delay("/me", args.splash_seconds)
        mark = standin.mark()
        app = harness.App(desktop, binary=args.binary)
        print(f"quorvel desktop runs on the virtual display {desktop.display} against "
              f"{standin.origin}", flush=True)

        def splash():
            return desktop.labelled("splash")

        paths = []
        try:
            harness.wait_until(splash, 30, interval=0.05, what="the splash window")
            time.sleep(1.5)  # the splash page and its logo paint after the window maps
            paths.append(desktop.screenshot(os.path.join(out, "1-splash.png")))
        except TimeoutError as e:
            print(f"run: {e}", file=sys.stderr)
        standin.wait_report(60, after=mark, kind="load", page="/me", window="main")
        standin.delay("/me", 0)

        def main_window():
            return desktop.labelled("main")

        harness.wait_until(main_window, 30, what="the main window")
        time.sleep(1.0)  # the splash fade and the first paint of the main window
        paths.append(desktop.screenshot(os.path.join(out, "2-main-window.png")))
        for p in paths:
            print(f"screenshot: {p}", flush=True)
        if args.exit_after_screenshots:
            return 0 if len(paths) == 2 else 1
        print("Ctrl+C ends it", flush=True)
        app.wait(None)
        print(f"run: the application ended; its output: {app.stderr_path}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 0
    finally:
        desktop.close()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "dev", "src", "app",
                                                     "quorvel-desktop"))
    ap.add_argument("--headless", action="store_true", help="use a virtual display even when "
                    "DISPLAY is set")
    ap.add_argument("--out", default=os.path.join(ROOT, "build", "dev", "run-screenshots"))
    ap.add_argument("--splash-seconds", type=float, default=4.0)
    ap.add_argument("--exit-after-screenshots", action="store_true")
    ap.add_argument("--inside", choices=["desktop", "headless"], help=argparse.SUPPRESS)
    args = ap.parse_args()
    args.binary = os.path.abspath(args.binary)
    if args.inside:
        stop_on_signals()
    if args.inside == "desktop":
        return on_desktop(args)
    if args.inside == "headless":
        return headless(args)

    use_desktop = bool(os.environ.get("DISPLAY")) and not args.headless
    if os.geteuid() != 0:
        print("run: the stand-in's test CA is made trusted in a private mount namespace, which "
              "needs root. Run `sudo bash tools/run.sh` (on a desktop: `sudo --preserve-env="
              "DISPLAY,XAUTHORITY bash tools/run.sh`, and `xhost +si:localuser:root` first).",
              file=sys.stderr)
        return 1
    inner = [sys.executable, os.path.abspath(__file__), "--inside",
             "desktop" if use_desktop else "headless", "--binary", args.binary, "--out", args.out,
             "--splash-seconds", str(args.splash_seconds)]
    if args.exit_after_screenshots:
        inner.append("--exit-after-screenshots")
    # Everything the run starts lives in the sandbox's own process namespace, and ends with it.
    sandbox = [sys.executable, os.path.join(HERE, "sandbox.py"), "--own-processes"]
    if use_desktop:
        sandbox.append("--keep-network")
    proc = subprocess.Popen(sandbox + ["--"] + inner)

    def stop(_signum, _frame):
        for signum in STOP_SIGNALS:
            signal.signal(signum, signal.SIG_IGN)
        proc.send_signal(signal.SIGTERM)
    for signum in STOP_SIGNALS:
        signal.signal(signum, stop)
    return proc.wait()


if __name__ == "__main__":
    sys.exit(main() or 0)
