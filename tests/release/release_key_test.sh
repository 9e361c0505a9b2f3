#!/usr/bin/env bash
# tools/release.sh refuses a secret key whose public half is not the one the build embeds,
# before anything is built or written; --allow-other-key releases with it all the same (the
# signature then verifies with that other key only).
#
#   release_key_test.sh <source dir> <work dir> <linux build dir>
set -euo pipefail
src="$1"
work="$2"
linux_build="$3"
version=2.0.0
pub="$src/tests/data/update/test-key.pub"

rm -rf "$work"
mkdir -p "$work"
# A key pair of this run's own, without a password.
minisign -G -W -p "$work/other.pub" -s "$work/other.sec" >/dev/null
# The build embeds the test key (the same settings as the update tests' release build).
settings=(-DQUORVEL_SERVICE_ORIGIN=https://localhost:47443 -DQUORVEL_UPDATE_PUBKEY="$(base64 -w0 "$pub")")
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
release() {
  JOBS="${JOBS:-2}" "$src/tools/release.sh" --version "$version" --key "$work/other.sec" \
    --base-url https://localhost:47443/packages --platforms linux --build-dir "$linux_build" \
    "$@" -- "${settings[@]}"
}
name="quorvel-desktop-$version-linux-$(uname -m).tar"

# Another key: refused, with a line that says why, and nothing released.
if release --out "$work/refused" >"$work/refused.log" 2>&1; then
  fail "a key that is not the embedded one was accepted"
fi
grep -q "is not the key the build embeds" "$work/refused.log" ||
  fail "the refusal does not say why: $(tail -n 3 "$work/refused.log")"
if compgen -G "$work/refused/*" >/dev/null; then
  fail "something was released: $(ls "$work/refused")"
fi

# The same key, allowed: released, signed with that key.
if ! release --out "$work/allowed" --allow-other-key >"$work/allowed.log" 2>&1; then
  cat "$work/allowed.log" >&2
  fail "--allow-other-key did not release"
elif ! minisign -V -q -p "$work/other.pub" -m "$work/allowed/$name" -x "$work/allowed/$name.minisig"; then
  fail "the package is not signed with the other key"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "release key check: other key refused, --allow-other-key releases"
