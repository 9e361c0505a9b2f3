#!/usr/bin/env bash
# Builds what the update tests need, into OUT:
#   OUT/app             the application at version 1.0.0, with a one-second update tick and a
#                       256 MiB package bound, installed by each test with `cmake --install`
#   OUT/release-2.0.0   a release made by tools/release.sh (package, signature, manifest)
#   OUT/app-release-time  the release time the application embeds (seconds since 1970)
# Both use the local stand-in's origin and the test update key.
#
#   prepare.sh <source dir> <OUT>
set -euo pipefail
src="$1"
out="$2"
mkdir -p "$out"
key="$src/tests/data/update/test-key.sec"
pub="$(base64 -w0 "$src/tests/data/update/test-key.pub")"
settings=(-DQUORVEL_SERVICE_ORIGIN=https://localhost:47443 -DQUORVEL_UPDATE_PUBKEY="$pub")
jobs="${JOBS:-2}"

# An hour ago: the manifests the tests sign now are newer, one signed before it is not.
release_time=$(($(date +%s) - 3600))
cmake -S "$src" -B "$out/app" -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_VERSION=1.0.0 \
  -DQUORVEL_RELEASE_TIME="$release_time" \
  -DQUORVEL_UPDATE_TICK_MS=1000 -DQUORVEL_UPDATE_MAX_PACKAGE_MIB=256 \
  -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=OFF "${settings[@]}" >/dev/null
cmake --build "$out/app" --target quorvel-desktop -j"$jobs" >/dev/null
echo "$release_time" >"$out/app-release-time"

JOBS="$jobs" "$src/tools/release.sh" --version 2.0.0 --key "$key" --platforms linux \
  --base-url https://localhost:47443/packages --out "$out/release-2.0.0" \
  --build-dir "$out/release-build" -- "${settings[@]}" >"$out/release.log" 2>&1 ||
  { cat "$out/release.log" >&2; exit 1; }
echo "update test builds ready in $out"
