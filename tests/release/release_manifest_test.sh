#!/usr/bin/env bash
# The release's manifests: tools/release.sh writes manifest.json and nothing-newer.json (this
# version, no package) and signs both into <file>.minisig with minisign, the trusted comment
# carrying the signing time and an expiry --manifest-valid-days later; the builds embed a
# release time no later than that signing time. tools/sign-manifest.sh renews a signature
# without touching the manifest, and refuses what is no JSON.
#
#   release_manifest_test.sh <source dir> <work dir> <linux build dir>
set -euo pipefail
src="$1"
work="$2"
linux_build="$3"
version=2.0.0
key="$src/tests/data/update/test-key.sec"
pub="$src/tests/data/update/test-key.pub"

rm -rf "$work"
mkdir -p "$work"
settings=(-DQUORVEL_SERVICE_ORIGIN=https://localhost:47443 -DQUORVEL_UPDATE_PUBKEY="$(base64 -w0 "$pub")")
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
out="$work/out"
JOBS="${JOBS:-2}" "$src/tools/release.sh" --version "$version" --key "$key" \
  --base-url https://localhost:47443/packages --platforms linux --build-dir "$linux_build" \
  --manifest-valid-days 7 --out "$out" -- "${settings[@]}" >"$work/release.log" 2>&1 ||
  { cat "$work/release.log" >&2; echo "FAIL: tools/release.sh" >&2; exit 1; }

# Prints "<timestamp> <expires>" of a manifest's verified signature, or fails.
signed_times() {
  local file="$1" verified comment
  verified="$(minisign -V -p "$pub" -m "$file" -x "$file.minisig" 2>&1)" ||
    { echo "the signature of $(basename "$file") does not verify: $verified" >&2; return 1; }
  comment="$(sed -n 's/^Trusted comment: //p' <<<"$verified")"
  [[ "$comment" =~ ^timestamp:([0-9]+)$'\t'expires:([0-9]+)$'\t'file:"$(basename "$file")"$ ]] ||
    { echo "the trusted comment of $(basename "$file") is '$comment'" >&2; return 1; }
  echo "${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"
}

built="$(sed -n 's/^QUORVEL_RELEASE_TIME:STRING=//p' "$linux_build/CMakeCache.txt")"
[[ "$built" =~ ^[0-9]+$ ]] || fail "the build names no release time ('$built')"
for file in manifest.json nothing-newer.json; do
  if ! times="$(signed_times "$out/$file")"; then
    fail "$file"
    continue
  fi
  read -r signed expires <<<"$times"
  [ $((expires - signed)) = $((7 * 86400)) ] || fail "$file is valid for $((expires - signed)) s, not 7 days"
  [ "$signed" -ge "${built:-0}" ] || fail "$file was signed ($signed) before the build's release time ($built)"
done
python3 - "$out/nothing-newer.json" "$out/manifest.json" "$version" <<'PY' || fail "nothing-newer.json"
import json, sys
nothing, manifest = (json.load(open(p)) for p in sys.argv[1:3])
ok = nothing["version"] == sys.argv[3] and nothing["platforms"] == {} and \
    nothing["pub_date"] == manifest["pub_date"] and manifest["version"] == sys.argv[3]
sys.exit(0 if ok else 1)
PY

# Renewed: the same bytes, a new signature valid for the days asked.
cp "$out/manifest.json" "$work/manifest.json"
cp "$out/manifest.json.minisig" "$work/manifest.json.minisig.before"
bash "$src/tools/sign-manifest.sh" --key "$key" --valid-days 2 "$work/manifest.json" 2>"$work/resign.log" ||
  { cat "$work/resign.log" >&2; fail "tools/sign-manifest.sh"; }
cmp -s "$work/manifest.json" "$out/manifest.json" || fail "renewing changed the manifest"
if times="$(signed_times "$work/manifest.json")"; then
  read -r signed expires <<<"$times"
  [ $((expires - signed)) = $((2 * 86400)) ] || fail "the renewed signature is valid for $((expires - signed)) s"
else
  fail "the renewed signature"
fi
cmp -s "$work/manifest.json.minisig" "$work/manifest.json.minisig.before" && fail "the signature was not renewed"
echo '<html>' >"$work/page.json"
if bash "$src/tools/sign-manifest.sh" --key "$key" "$work/page.json" 2>/dev/null; then
  fail "sign-manifest.sh signs what is no JSON"
fi
[ ! -e "$work/page.json.minisig" ] || fail "a signature of no JSON was written"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "release manifests: both signed and verified, valid for the days asked, renewed in place"
