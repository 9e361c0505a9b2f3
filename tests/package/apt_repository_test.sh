#!/usr/bin/env bash
# The APT repository tools/release.sh writes given an OpenPGP key (made here), through APT with a
# private configuration and state (the machine's own stay untouched): added by its .sources file
# and keyring alone, release 1 is found and downloaded for installation; with release 2 published
# in its place, 2 is offered as the upgrade of an installed 1; a Release altered after signing is
# refused. The key has a passphrase, read from a file; Release carries Valid-Until; one signed
# with a validity already over is refused by apt, and tools/apt-resign.sh renews it without a
# build so that apt accepts it again. No gpg-agent of the release's keyring outlives it, on
# success or failure.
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

# A signing key of the test's own, with a passphrase kept in a file.
export GNUPGHOME="$work/gnupg"
mkdir -m 0700 "$GNUPGHOME"
head -c 18 /dev/urandom | base64 >"$work/apt-passphrase"
gpg --batch --quiet --pinentry-mode loopback --passphrase-file "$work/apt-passphrase" \
  --quick-gen-key 'quorvel release test <release@example.invalid>' ed25519 sign 1d
gpg --batch --pinentry-mode loopback --passphrase-file "$work/apt-passphrase" --armor \
  --export-secret-keys >"$work/apt-key.asc"
gpgconf --kill gpg-agent
unset GNUPGHOME
# The release's own keyrings go under this folder, so that an agent left running shows.
mkdir -p "$work/tmp"
agents_left() { ps -eo args= | grep -F "$work/tmp/" | grep -v grep || true; }

settings=(-DQUORVEL_SERVICE_ORIGIN=https://localhost:47443
  -DQUORVEL_UPDATE_PUBKEY="$(base64 -w0 "$src/tests/data/update/test-key.pub")")
release() {
  local version="$1"
  TMPDIR="$work/tmp" JOBS="${JOBS:-2}" "$src/tools/release.sh" --version "$version" \
    --key "$src/tests/data/update/test-key.sec" --base-url "$base" --out "$work/release-$version" \
    --platforms linux --build-dir "$build" --apt-key "$work/apt-key.asc" \
    --apt-passphrase-file "$work/apt-passphrase" --apt-valid-days 3 -- "${settings[@]}" \
    >"$work/release-$version.log" 2>&1 ||
    { cat "$work/release-$version.log" >&2; echo "FAIL: tools/release.sh $version" >&2; exit 1; }
}
release "$first"
release "$second"
[ -z "$(agents_left)" ] || fail "gpg-agent left running after the release: $(agents_left)"
# Three days from its date.
python3 - "$work/release-$first/apt/Release" <<'PY' || fail "Valid-Until is not three days after Date"
import email.utils, sys
fields = dict(l.split(": ", 1) for l in open(sys.argv[1]).read().splitlines() if ": " in l)
date = email.utils.parsedate_to_datetime(fields["Date"])
until = email.utils.parsedate_to_datetime(fields["Valid-Until"])
sys.exit(0 if (until - date).total_seconds() == 3 * 86400 else 1)
PY
# A wrong passphrase: refused, and its agent stopped all the same.
echo wrong >"$work/wrong-passphrase"
rm -rf "$work/resign-wrong"
cp -R "$work/release-$first/apt" "$work/resign-wrong"
if TMPDIR="$work/tmp" bash "$src/tools/apt-resign.sh" --apt-key "$work/apt-key.asc" \
    --passphrase-file "$work/wrong-passphrase" "$work/resign-wrong" >"$work/resign-wrong.log" 2>&1; then
  fail "apt-resign.sh signs with a wrong passphrase"
fi
cmp -s "$work/resign-wrong/InRelease" "$work/release-$first/apt/InRelease" ||
  fail "a failed re-signing changed InRelease"
[ -z "$(agents_left)" ] || fail "gpg-agent left running after a failed signing: $(agents_left)"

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
  -o APT::Get::List-Cleanup=0
  # apt's defaults, stated: a machine's own configuration may switch the checks off for its mirror.
  -o Acquire::Check-Valid-Until=true -o Acquire::Check-Date=true)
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

# -- past its Valid-Until, then renewed --------------------------------------------------------------
# Signed as if two days ago with a validity of one day: the repository of a release nobody renewed.
publish "$work/release-$second/apt"
old_date="$(date -u -R -d '2 days ago')"
old_until="$(date -u -R -d '1 day ago')"
sed -i -e "s/^Date: .*/Date: $old_date/" -e "s/^Valid-Until: .*/Valid-Until: $old_until/" "$served/Release"
export GNUPGHOME="$work/gnupg"
sign_old=(gpg --batch --yes --quiet --pinentry-mode loopback --passphrase-file "$work/apt-passphrase")
"${sign_old[@]}" --clearsign -o "$served/InRelease" "$served/Release"
"${sign_old[@]}" --armor --detach-sign -o "$served/Release.gpg" "$served/Release"
gpgconf --kill gpg-agent
unset GNUPGHOME
chmod -R a+rX "$served"
rm -rf "$root/state/lists"
mkdir -p "$root/state/lists/partial"
if apt_ update >"$work/update-expired.log" 2>&1 && ! grep -q '^[WE]:' "$work/update-expired.log"; then
  fail "apt-get update accepts a Release past its Valid-Until"
fi
grep -q 'is expired' "$work/update-expired.log" ||
  { cat "$work/update-expired.log" >&2; fail "APT does not say the Release is expired"; }
[ -z "$(candidate)" ] || [ "$(candidate)" = "(none)" ] ||
  fail "past its Valid-Until APT offers '$(candidate)'"
# Renewed in place (no build): accepted again, the same package offered.
cp "$served/quorvel-desktop.gpg" "$work/keyring-before"
TMPDIR="$work/tmp" bash "$src/tools/apt-resign.sh" --apt-key "$work/apt-key.asc" \
  --passphrase-file "$work/apt-passphrase" --valid-days 2 "$served" >"$work/resign.log" 2>&1 ||
  { cat "$work/resign.log" >&2; fail "tools/apt-resign.sh"; }
chmod -R a+rX "$served"
[ -z "$(agents_left)" ] || fail "gpg-agent left running after re-signing: $(agents_left)"
cmp -s "$served/quorvel-desktop.gpg" "$work/keyring-before" || fail "re-signing changed the keyring"
grep -q '^ [0-9a-f]* *[0-9]* Release$' "$served/Release" && fail "the renewed Release lists a Release"
update_clean "$work/update-renewed.log"
[ "$(candidate)" = "$second" ] || fail "after renewing, APT offers '$(candidate)', not $second"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "APT repository: release 1 found and fetched, release 2 offered as upgrade, altered Release refused, expired Release refused and renewed"
