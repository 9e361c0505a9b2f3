#!/usr/bin/env bash
# A key press from the X server reaches the hidden hot-key window: the helper registers
# Ctrl+Shift+Space, xdotool presses it once, and exactly one press must be recorded.
# Usage: hot_key_press.sh <emulator> <win32_test_helper.exe>
set -euo pipefail
[ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 77; }
command -v xdotool >/dev/null || { echo "xdotool missing: skipped"; exit 77; }
emulator=$1
helper=$2

work=$(mktemp -d)
helper_pid=
cleanup() {
  local status=$?
  if [ -n "$helper_pid" ]; then
    kill "$helper_pid" 2>/dev/null || true
    wait "$helper_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

"$emulator" "$helper" hot-key "Z:$work/ready" "Z:$work/presses" 30 &
helper_pid=$!
for _ in $(seq 300); do [ -f "$work/ready" ] && break; sleep 0.1; done
[ -f "$work/ready" ] || { echo "helper did not start"; exit 1; }

# Wine sees X keys through a Wine window with the input focus; give it to the helper's
# visible window (there is no window manager to do it).
window=
for _ in $(seq 100); do
  window=$(xdotool search --name '^quorvel hot-key test$' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "helper window not found"; exit 1; }
xdotool windowfocus --sync "$window"
sleep 0.5

xdotool key ctrl+shift+space
for _ in $(seq 50); do [ -s "$work/presses" ] && break; sleep 0.1; done
# Keys that are not the combination must not count: Ctrl+Space, Ctrl+Alt+Shift+Space.
xdotool key ctrl+space ctrl+alt+shift+space
sleep 1

presses=$(cat "$work/presses" 2>/dev/null || true)
echo "recorded: ${presses:-nothing}"
if [ "$presses" = "space pressed" ]; then exit 0; fi
exit 1
