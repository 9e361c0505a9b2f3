#!/usr/bin/env bash
# The Debian package as a user gets it: tools/release.sh writes it; lintian reports no error and
# no warning; its metainfo passes appstreamcli and its desktop entry desktop-file-validate;
# `apt-get install ./<deb>` installs it with its dependencies; the installed program answers
# --version, is the handler of quorvel:// links, starts and loads its first page (and its update
# check offers no download: package_e2e.py); `apt-get purge` leaves none of its files. On this
# machine (no AppArmor that restricts user namespaces) installing leaves AppArmor as it was, and
# purging leaves nothing of it. The machine is put back as it was (packages that came in as
# dependencies are purged again).
# Root only (exit 77 otherwise).
#
#   deb_test.sh <source dir> <work dir> <Release build dir>
set -euo pipefail
src="$1"
work="$2"
build="$3"
version=2.0.0

if [ "$(id -u)" != 0 ]; then
  echo "installing a package needs root" >&2
  exit 77
fi
for tool in lintian appstreamcli desktop-file-validate xdg-mime dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done
if dpkg-query -W -f='${Status}' quorvel-desktop 2>/dev/null | grep -q 'installed'; then
  echo "FAIL: quorvel-desktop is already installed on this machine; the test would replace it" >&2
  exit 1
fi

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q "$@"; }

rm -rf "$work"
mkdir -p "$work"
out="$work/out"
# The e2e builds' settings, so that the Release build is shared with them and the installed
# program talks to the local stand-in.
settings=(-DQUORVEL_SERVICE_ORIGIN=https://localhost:47443
  -DQUORVEL_UPDATE_PUBKEY="$(base64 -w0 "$src/tests/data/update/test-key.pub")")
if ! JOBS="${JOBS:-2}" "$src/tools/release.sh" --version "$version" \
    --key "$src/tests/data/update/test-key.sec" --base-url https://localhost:47443/packages \
    --out "$out" --platforms linux --build-dir "$build" -- "${settings[@]}" \
    >"$work/release.log" 2>&1; then
  cat "$work/release.log" >&2
  echo "FAIL: tools/release.sh failed" >&2
  exit 1
fi
arch="$(dpkg --print-architecture)"
deb="$out/quorvel-desktop_${version}_${arch}.deb"
[ -f "$deb" ] || { echo "FAIL: the release wrote no $deb" >&2; exit 1; }
grep -q "the APT repository was skipped" "$work/release.log" ||
  fail "a release without an OpenPGP key does not say that the APT repository was skipped"

# -- the package itself ---------------------------------------------------------------------------
if ! lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1; then
  cat "$work/lintian.log" >&2
  fail "lintian reports errors or warnings"
fi
dpkg-deb -x "$deb" "$work/tree"
appstreamcli validate --no-net --pedantic \
  "$work/tree/usr/share/metainfo/com.quorvel.desktop.metainfo.xml" >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log" >&2; fail "appstreamcli validate"; }
grep -q "<release version=\"$version\"" "$work/tree/usr/share/metainfo/com.quorvel.desktop.metainfo.xml" ||
  fail "the metainfo names no release $version"
entry="$work/tree/usr/share/applications/com.quorvel.desktop.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate"
grep -qx 'Exec=/usr/bin/quorvel-desktop %u' "$entry" || fail "Exec is not the installed program"
grep -qx 'MimeType=x-scheme-handler/quorvel;' "$entry" || fail "the entry declares no quorvel scheme"
for field in Depends:bubblewrap Depends:xdg-dbus-proxy Depends:libwebkit2gtk-4.1-0 \
    Depends:libgtk-3-0 Recommends:hunspell-en-us Recommends:hunspell-vi Version:"$version" \
    Architecture:"$arch"; do
  dpkg-deb -f "$deb" "${field%%:*}" | grep -qw -- "${field#*:}" || fail "${field%%:*} lacks ${field#*:}"
done
file "$work/tree/usr/bin/quorvel-desktop" | grep -q ', stripped' || fail "the program is not stripped"
dpkg-deb -e "$deb" "$work/control"
for script in postinst postrm; do
  [ -x "$work/control/$script" ] || { fail "no $script"; continue; }
  grep -q '^quorvel_apparmor_decision()' "$work/control/$script" || fail "$script lacks the AppArmor functions"
  grep -q '@APPARMOR@' "$work/control/$script" && fail "$script still holds its placeholder"
done

# AppArmor as this machine has it: its profile folder and, where the kernel has AppArmor, the
# loaded profiles.
apparmor_state() {
  if [ -d /etc/apparmor.d ]; then find /etc/apparmor.d -printf '%p %y %m %s\n' | LC_ALL=C sort; fi
  if [ -r /sys/kernel/security/apparmor/profiles ]; then LC_ALL=C sort /sys/kernel/security/apparmor/profiles; fi
}
apparmor_state >"$work/apparmor.before"

# -- installed on this machine --------------------------------------------------------------------
# What is there now, to put the machine back afterwards.
dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort \
  >"$work/packages.before"
restore() {
  if dpkg-query -W -f='${Status}' quorvel-desktop 2>/dev/null | grep -q 'installed'; then
    apt_get purge quorvel-desktop >>"$work/apt.log" 2>&1 || true
  fi
  dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort \
    >"$work/packages.after"
  local added
  added="$(comm -13 "$work/packages.before" "$work/packages.after")"
  if [ -n "$added" ]; then
    # shellcheck disable=SC2086
    apt_get purge $added >>"$work/apt.log" 2>&1 || echo "could not purge again: $added" >&2
  fi
}
trap restore EXIT

if ! apt_get install "$deb" >"$work/apt.log" 2>&1; then
  cat "$work/apt.log" >&2
  echo "FAIL: apt-get install $deb" >&2
  exit 1
fi
dpkg-query -L quorvel-desktop | sort >"$work/files"
apparmor_state >"$work/apparmor.installed"
diff "$work/apparmor.before" "$work/apparmor.installed" >&2 ||
  fail "installing changed AppArmor (above) on a system that does not restrict user namespaces"

answer="$(/usr/bin/quorvel-desktop --version 2>&1)" || fail "--version exits with an error: $answer"
[[ "$answer" == *"$version"* ]] || fail "--version answers '$answer', not $version"

# A user without associations of their own: the package's entry handles quorvel:// links.
user_home="$work/home"
mkdir -p "$user_home"
handler() {
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_DATA_DIRS -u XDG_CONFIG_DIRS -u XDG_CURRENT_DESKTOP \
    -u DESKTOP_SESSION HOME="$user_home" xdg-mime query default x-scheme-handler/quorvel
}
[ "$(handler)" = com.quorvel.desktop.desktop ] ||
  fail "the quorvel scheme handler is '$(handler)', not com.quorvel.desktop.desktop"

# The installed program in the end-to-end sandbox: first page, and no offered update.
if ! QUORVEL_DESKTOP_BIN=/usr/bin/quorvel-desktop QUORVEL_E2E_ARTIFACTS="$work/e2e" \
    /usr/bin/python3 "$src/tests/e2e/sandbox.py" -- /usr/bin/python3 -m pytest -p no:cacheprovider -q -rfE \
    "$src/tests/package/package_e2e.py" >"$work/e2e.log" 2>&1; then
  cat "$work/e2e.log" >&2
  fail "the installed program in the end-to-end sandbox"
fi

# -- purged -----------------------------------------------------------------------------------------
apt_get purge quorvel-desktop >>"$work/apt.log" 2>&1 || fail "apt-get purge quorvel-desktop"
left=()
while read -r path; do
  # Shared folders (/usr/share/icons/hicolor/…) stay; the package's own files and folders go.
  if [ -e "$path" ] && { [ ! -d "$path" ] || [[ "$path" == */quorvel-desktop ]]; }; then
    left+=("$path")
  fi
done <"$work/files"
[ ${#left[@]} = 0 ] || fail "left behind after purge: ${left[*]}"
[ -z "$(handler)" ] || fail "after purge the quorvel scheme is still handled by '$(handler)'"
apparmor_state >"$work/apparmor.purged"
diff "$work/apparmor.before" "$work/apparmor.purged" >&2 || fail "purging left AppArmor changed (above)"
[ ! -e /etc/apparmor.d/quorvel-desktop ] || fail "purging left /etc/apparmor.d/quorvel-desktop"

restore
trap - EXIT
comm -3 "$work/packages.before" "$work/packages.after" >"$work/packages.diff"
[ ! -s "$work/packages.diff" ] || fail "the installed packages differ afterwards: $(cat "$work/packages.diff")"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "Debian package: lintian clean, metadata valid, installed, links handled, started, purged"
