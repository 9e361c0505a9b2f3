#!/usr/bin/env bash
# The APT repository tools/release.sh writes given an OpenPGP key (made here), through APT with a
# private configuration and state (the machine's own stay untouched): added by its .sources file
# and keyring alone, release 1 is found and downloaded for installation; with release 2 published
# in its place, 2 is offered as the upgrade of an installed 1; a Release altered after signing is
# refused.
#
#   apt_repository_test.sh <source dir> <work dir> <Release build dir>
#
# Both releases come from that one build folder (the second recompiles only what names the
# version), one after the other as they would be published: APT keeps the newer of two signed
# Release files by their date.
set -euo pipefail
src="$1"
work="$2"
build="$3"
first=2.0.0
second=2.0.1
base=https://localhost:47443/packages

for tool in apt-get apt-ftparchive gpg dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$work/aptroot" "$work/gnupg" "$work/served" "$work"/release-*
mkdir -p "$work"
chmod 0755 "$work"  # APT's download user reads the served files

# A signing key of the test's own.
export GNUPGHOME="$work/gnupg"
mkdir -m 0700 "$GNUPGHOME"
gpg --batch --quiet --pinentry-mode loopback --passphrase '' \
  --quick-gen-key 'quorvel release test <release@example.invalid>' ed25519 sign 1d
gpg --batch --armor --export-secret-keys >"$work/apt-key.asc"
gpgconf --kill gpg-agent
unset GNUPGHOME

settings=(-DQUORVEL_SERVICE_ORIGIN=https://localhost:47443
  -DQUORVEL_UPDATE_PUBKEY="$(base64 -w0 "$src/tests/data/update/test-key.pub")")
release() {
  local version="$1"
  JOBS="${JOBS:-2}" "$src/tools/release.sh" --version "$version" \
    --key "$src/tests/data/update/test-key.sec" --base-url "$base" --out "$work/release-$version" \
    --platforms linux --build-dir "$build" --apt-key "$work/apt-key.asc" -- "${settings[@]}" \
    >"$work/release-$version.log" 2>&1 ||
    { cat "$work/release-$version.log" >&2; echo "FAIL: tools/release.sh $version" >&2; exit 1; }
}
release "$first"
release "$second"

repo="$work/release-$first/apt"
for file in Packages Release InRelease Release.gpg quorvel-desktop.gpg quorvel-desktop.sources; do
  [ -s "$repo/$file" ] || fail "the repository lacks $file"
done
expected_sources="Types: deb
URIs: $base/apt/
Suites: ./
Signed-By: /etc/apt/keyrings/quorvel-desktop.gpg"
[ "$(cat "$repo/quorvel-desktop.sources")" = "$expected_sources" ] ||
  fail "the .sources file reads: $(cat "$repo/quorvel-desktop.sources")"

# -- a private APT: the machine's installed packages, no source but the repository ---------------
root="$work/aptroot"
mkdir -p "$root/etc/sources.list.d" "$root/etc/trusted.gpg.d" "$root/etc/preferences.d" \
  "$root/state/lists/partial" "$root/cache/archives/partial"
cp /var/lib/dpkg/status "$root/status"
served="$work/served"
apt_opts=(-o Dir::Etc="$root/etc" -o Dir::Etc::SourceList=/dev/null -o Dir::State="$root/state"
  -o Dir::State::status="$root/status" -o Dir::Cache="$root/cache" -o Debug::NoLocking=1
  -o APT::Get::List-Cleanup=0)
apt_() { apt-get "${apt_opts[@]}" -q "$@"; }
# The user's two files as published, with the repository and keyring where this test has them.
# copy:, not file:, so that APT fetches the package into its cache as it would over https.
sed -e "s|^URIs: .*|URIs: copy:$served/|" -e "s|^Signed-By: .*|Signed-By: $served/quorvel-desktop.gpg|" \
  "$repo/quorvel-desktop.sources" >"$root/etc/sources.list.d/quorvel-desktop.sources"
publish() {
  rm -rf "$served"
  cp -R "$1" "$served"
  chmod -R a+rX "$served"
}
update_clean() {
  local log="$1"
  if ! apt_ update >"$log" 2>&1; then
    cat "$log" >&2
    fail "apt-get update"
  elif grep -E '^(W|E):' "$log" >&2; then
    fail "apt-get update warns"
  fi
}
candidate() { apt-cache "${apt_opts[@]}" policy quorvel-desktop | sed -n 's/^ *Candidate: //p'; }

publish "$repo"
update_clean "$work/update-1.log"
[ "$(candidate)" = "$first" ] || fail "release 1 offers '$(candidate)', not $first"
apt_ install -y --download-only quorvel-desktop >"$work/install-1.log" 2>&1 ||
  { cat "$work/install-1.log" >&2; fail "apt-get install --download-only quorvel-desktop"; }
arch="$(dpkg --print-architecture)"
deb1="quorvel-desktop_${first}_$arch.deb"
cmp -s "$root/cache/archives/$deb1" "$work/release-$first/$deb1" ||
  fail "APT did not fetch the release's $deb1"

# Release 1 as installed, in the private status; then release 2 published in its place.
{
  dpkg-deb -f "$work/release-$first/$deb1" Package
  echo "Status: install ok installed"
  dpkg-deb -f "$work/release-$first/$deb1" | grep -v '^Package:'
  echo
} | sed '1s/^/Package: /' >>"$root/status"
publish "$work/release-$second/apt"
update_clean "$work/update-2.log"
apt_ -s upgrade >"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log" >&2; fail "apt-get -s upgrade"; }
grep -q "^Inst quorvel-desktop \[$first\] ($second " "$work/upgrade.log" ||
  { cat "$work/upgrade.log" >&2; fail "release 2 is not offered as the upgrade of release 1"; }

# -- altered after signing -----------------------------------------------------------------------
publish "$work/release-$second/apt"
sed -i 's/^Suite: stable$/Suite: unstable/' "$served/Release" "$served/InRelease"
grep -q '^Suite: unstable' "$served/InRelease" || fail "the test could not alter InRelease"
rm -rf "$root/state/lists"
mkdir -p "$root/state/lists/partial"
cp /var/lib/dpkg/status "$root/status"
if apt_ update >"$work/update-altered.log" 2>&1; then
  fail "apt-get update accepts an altered Release"
fi
grep -q 'signatures were invalid\|BADSIG\|is not signed' "$work/update-altered.log" ||
  { cat "$work/update-altered.log" >&2; fail "APT does not name the bad signature"; }
[ -z "$(candidate)" ] || [ "$(candidate)" = "(none)" ] ||
  fail "after the altered Release APT offers '$(candidate)'"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "APT repository: release 1 found and fetched, release 2 offered as upgrade, altered Release refused"
