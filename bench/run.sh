#!/usr/bin/env bash
# Every benchmark in one command: builds Release (service origin: the local stand-in), then runs
# start-up (on all cores and again on two), memory, the memory soak, shortcut latency and URL
# parsing, each side by side with its floor in the same run, and prints one table of medians,
# 95th percentiles and ratios.
#
#   bench/run.sh [--runs N] [--memory-runs N] [--toggles N] [--two-cores LIST]
#                [--other-app EARLIER_BUILD/src/app/quorvel-desktop]
#                [--soak-rounds N] [--soak-toggles N] [--soak-navigations N]
#                [--only startup,memory,soak,shortcut,url] [--urls FILE] [--fewest-runs]
#
# Needs root: the benchmarks run in the sandbox of tests/e2e/sandbox.py (private network, the
# stand-in's test CA trusted from outside the application). Run it on a quiet machine; the
# ratios are taken within one run, so a busy machine widens the spread but does not move the floor.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/bootstrap.sh
build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF \
  -DQUORVEL_SERVICE_ORIGIN=https://localhost:47443 >/dev/null
cmake --build "$build" -j"$(nproc)" --target quorvel-desktop quorvel_floor quorvel_map_probe \
  quorvel_key_floor quorvel_key_probe url_parse_bench url_parse_floor

exec /usr/bin/python3 tests/e2e/sandbox.py -- /usr/bin/python3 bench/run_all.py \
  --build-dir "$build" "$@"
