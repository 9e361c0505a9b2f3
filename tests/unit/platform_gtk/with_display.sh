#!/usr/bin/env bash
# Runs a command on a private Xvfb server (no authorisation file, so the web processes of
# WebKit reach it too), or on the current display when there is one. Exit 77 (skipped)
# without either.
set -euo pipefail
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
if ! command -v Xvfb >/dev/null; then
  echo "no display and no Xvfb" >&2
  exit 77
fi
fifo=$(mktemp -u)
mkfifo "$fifo"
exec 3<>"$fifo"
rm -f "$fifo"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT
read -r -t 30 number <&3
export DISPLAY=":$number" GDK_BACKEND=x11
unset XAUTHORITY WAYLAND_DISPLAY
"$@"
