#!/usr/bin/env bash
# Builds quorvel desktop and runs it against the local stand-in service. On a desktop it opens
# there; without a display it starts a virtual one, saves screenshots of the splash and the main
# window and prints their paths. Ctrl+C (or closing the terminal, or SIGTERM to this script) ends
# it within a few seconds and leaves nothing running.
# Options go to tests/e2e/demo.py (--headless, --exit-after-screenshots, --out DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/bootstrap.sh --run
cmake --preset dev >/dev/null
cmake --build --preset dev -j"$(nproc)" --target quorvel-desktop

# The session (virtual display, window manager, D-Bus, stand-in, application) runs in a process
# namespace of its own under demo.py, which ends all of it when told to stop. It runs in the
# background so that this shell hears every signal at once and passes one stop on.
/usr/bin/python3 tests/e2e/demo.py "$@" &
run=$!
stop() {
  trap '' INT TERM HUP
  kill -TERM "$run" 2>/dev/null || true
}
trap stop INT TERM HUP
status=0
# A trapped signal interrupts `wait`; wait again until the session has ended.
while kill -0 "$run" 2>/dev/null; do
  wait "$run" && status=0 || status=$?
done
exit "$status"
