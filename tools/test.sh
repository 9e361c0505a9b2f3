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

# AddressSanitizer + UBSan: the portable layers' unit tests.
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
ctest --preset asan -j"$jobs" --timeout 600

# The fuzz targets: built, and each run from its seeds for a fixed number of inputs with a fixed
# seed, so a target that no longer builds or crashes on what it finds fails here.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs"
fuzz_work=$(mktemp -d)
for target in build/fuzz/tests/fuzz/*_fuzz; do
  name=$(basename "$target")
  mkdir -p "$fuzz_work/$name"
  seeds=()
  [ -d "tests/fuzz/seeds/$name" ] && seeds=("tests/fuzz/seeds/$name")
  if ! "$target" -runs=20000 -seed=1 "$fuzz_work/$name" "${seeds[@]}" >"$fuzz_work/$name.log" 2>&1; then
    tail -n 40 "$fuzz_work/$name.log" >&2
    echo "fuzz target $name failed" >&2
    exit 1
  fi
  echo "fuzz target $name: 20000 inputs, no failure"
done
rm -rf "$fuzz_work"

# ThreadSanitizer: the portable layers' unit tests and the GTK window records.
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j"$jobs"
ctest --preset tsan -j"$jobs" --timeout 600

if [ -f cmake/toolchain-mingw-w64.cmake ]; then
  bash tools/test-windows.sh
fi
