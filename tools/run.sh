#!/usr/bin/env bash
# Builds quorvel desktop and runs it against the local stand-in service. On a desktop it opens
# there; without a display it starts a virtual one, saves screenshots of the splash and the main
# window and prints their paths. Ctrl+C ends it and leaves nothing running.
# Options go to tests/e2e/demo.py (--headless, --exit-after-screenshots, --out DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/bootstrap.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j"$(nproc)" --target quorvel-desktop

# Everything below runs in this script's process group; the session it starts (virtual display,
# window manager, D-Bus, stand-in, application) is ended by demo.py and the sandbox on Ctrl+C.
cleanup() { trap - INT TERM EXIT; kill -TERM -- -$$ 2>/dev/null || true; }
trap cleanup INT TERM
/usr/bin/python3 tests/e2e/demo.py "$@"
