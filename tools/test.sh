#!/usr/bin/env bash
# Runs every test of quorvel desktop: unit tests, end-to-end tests of the real binary,
# and the Windows adapters under Wine. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/bootstrap.sh
jobs=$(nproc)

cmake --preset dev >/dev/null
cmake --build --preset dev -j"$jobs"
ctest --preset dev -j"$jobs" --timeout 600 -LE 'e2e|bench'
# The end-to-end tests one at a time: each drives a whole desktop session (X server, window
# manager, the application's WebKit processes) on the machine's cores.
ctest --preset dev --timeout 900 -L e2e
# The benchmark driver once, alone, with the fewest runs (its figures are not checked).
ctest --preset dev --timeout 1800 -L bench

# ThreadSanitizer: the portable layers' unit tests and the GTK window records.
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"$jobs"
ctest --preset tsan -j"$jobs" --timeout 600

if [ -f cmake/toolchain-mingw-w64.cmake ]; then
  bash tools/test-windows.sh
fi
