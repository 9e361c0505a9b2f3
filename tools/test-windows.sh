#!/usr/bin/env bash
# Cross-builds the Windows program, its installer and the adapters' tests with mingw-w64 (the
# WebView2 SDK restored from the NuGet registry) and runs the tests under Wine, in a fresh
# Wine prefix with a persistent, warmed wineserver (without it every test program pays the
# prefix start-up of a few seconds), inside a private X server for the hot-key test.
# Expects tools/bootstrap.sh to have run. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--inside-x" ]; then
  jobs=${QUORVEL_JOBS:-$(nproc)}
  bash tools/restore-webview2-sdk.sh
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j"$jobs"
  if command -v xvfb-run >/dev/null && [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" --inside-x "$@"
  fi
else
  shift
fi

prefix_root=$PWD/build/windows/wine
rm -rf "$prefix_root"
mkdir -p "$prefix_root/prefix"
export WINEPREFIX="$prefix_root/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer dialogs

cleanup() {
  local status=$?
  wineserver -k >/dev/null 2>&1 || true
  exit "$status"
}
trap cleanup EXIT

wineserver -p
wine cmd /c exit >/dev/null 2>&1 || true
ctest --preset windows --timeout 300 "$@"
