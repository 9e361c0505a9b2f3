#!/usr/bin/env bash
# Cross-builds the Windows adapters with mingw-w64 and runs their tests under Wine, in a fresh
# Wine prefix with a persistent, warmed wineserver (without it every test program pays the
# prefix start-up of a few seconds), inside a private X server for the hot-key test.
# Expects tools/bootstrap.sh to have run.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${QUORVEL_JOBS:-$(nproc)}
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"

prefix_root=build/windows/wine
rm -rf "$prefix_root"
mkdir -p "$prefix_root/prefix"
export WINEPREFIX="$PWD/$prefix_root/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer dialogs

cleanup() { wineserver -k >/dev/null 2>&1 || true; }
trap cleanup EXIT

run_tests() {
  wineserver -p
  wine cmd /c exit >/dev/null 2>&1 || true
  ctest --preset windows --timeout 300 "$@"
}
export -f run_tests

if command -v xvfb-run >/dev/null && [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1280x800x24" bash -c 'run_tests "$@"' run_tests "$@"
else
  run_tests "$@"
fi
