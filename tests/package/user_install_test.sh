#!/usr/bin/env bash
# The per-user installation from the release's archive, into temporary homes: install.sh lays out
# the versioned installation (the program answers from <prefix>/bin through the link into
# lib/quorvel-desktop/<version>/), a valid desktop entry whose Exec names it (quoted where the
# path needs it) and the icons, and makes it the user's handler of quorvel:// links; --uninstall
# leaves no file of it and keeps the user's other link defaults.
#
#   user_install_test.sh <source dir> <work dir> <Release build dir>
set -euo pipefail
src="$1"
work="$2"
build="$3"
version=2.0.0

for tool in desktop-file-validate xdg-mime; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work"
settings=(-DQUORVEL_SERVICE_ORIGIN=https://localhost:47443
  -DQUORVEL_UPDATE_PUBKEY="$(base64 -w0 "$src/tests/data/update/test-key.pub")")
JOBS="${JOBS:-2}" "$src/tools/release.sh" --version "$version" \
  --key "$src/tests/data/update/test-key.sec" --base-url https://localhost:47443/packages \
  --out "$work/out" --platforms linux --build-dir "$build" -- "${settings[@]}" \
  >"$work/release.log" 2>&1 ||
  { cat "$work/release.log" >&2; echo "FAIL: tools/release.sh" >&2; exit 1; }
bundle="$work/out/quorvel-desktop-$version-linux-$(uname -m)-user.tar.gz"
[ -f "$bundle" ] || { echo "FAIL: the release wrote no $bundle" >&2; exit 1; }
tar -C "$work" -xzf "$bundle"
installer="$work/quorvel-desktop-$version/install.sh"
[ -x "$installer" ] || { echo "FAIL: the archive holds no executable install.sh" >&2; exit 1; }

# In the user's environment: only HOME (the XDG folders take their defaults under it).
as_user() {
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_DATA_DIRS -u XDG_CONFIG_DIRS -u SUDO_USER \
    -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION HOME="$home" "$@"
}
files() { (cd "$home" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort); }

# Cases: name | prefix under the home ("" for the default ~/.local) | Exec the entry must carry |
# a link default of the user's own, there before the installation
cases=(
  "default prefix||HOME/.local/bin/quorvel-desktop|"
  "prefix with a space|my apps|\"HOME/my apps/bin/quorvel-desktop\"|x-scheme-handler/mailto=mail.desktop"
)
n=0
for case in "${cases[@]}"; do
  IFS='|' read -r name sub exec_form own_default <<<"$case"
  home="$work/home-$((++n))"
  mkdir -p "$home"
  if [ -n "$own_default" ]; then
    mkdir -p "$home/.config"
    printf '[Default Applications]\n%s\n' "$own_default" >"$home/.config/mimeapps.list"
  fi
  prefix="$home/.local"
  args=()
  if [ -n "$sub" ]; then
    prefix="$home/$sub"
    args=(--prefix "$prefix")
  fi
  files >"$work/before"

  as_user "$installer" "${args[@]}" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "$name: install.sh"; continue; }
  program="$prefix/bin/quorvel-desktop"
  [ "$(readlink "$program")" = "../lib/quorvel-desktop/$version/quorvel-desktop" ] ||
    fail "$name: $program is not the link into the version folder"
  answer="$(as_user "$program" --version 2>&1)" || true
  [ "$answer" = "quorvel desktop $version" ] || fail "$name: --version answers '$answer'"
  entry="$prefix/share/applications/com.quorvel.desktop.desktop"
  desktop-file-validate "$entry" || fail "$name: desktop-file-validate"
  expected_exec="${exec_form//HOME/$home}"
  # In the file a quoted path's backslashes are doubled; these paths have none.
  grep -qxF "Exec=$expected_exec %u" "$entry" || fail "$name: $(grep '^Exec=' "$entry")"
  for size in 16 24 32 48 64 128 256; do
    [ -f "$prefix/share/icons/hicolor/${size}x$size/apps/com.quorvel.desktop.png" ] ||
      fail "$name: no ${size}x$size icon"
  done
  [ -f "$prefix/share/icons/hicolor/symbolic/apps/com.quorvel.desktop-symbolic.svg" ] ||
    fail "$name: no symbolic icon"
  grep -qxE 'x-scheme-handler/quorvel=com\.quorvel\.desktop\.desktop;?' "$home/.config/mimeapps.list" ||
    fail "$name: mimeapps.list makes no quorvel default"
  # xdg-mime reads its folder lists split at spaces, so it is asked only where the path has none.
  if [[ "$prefix" != *" "* ]]; then
    handler="$(as_user xdg-mime query default x-scheme-handler/quorvel)"
    [ "$handler" = com.quorvel.desktop.desktop ] || fail "$name: the quorvel links are handled by '$handler'"
  fi

  # Launch at login switched on by the program (as it writes it), then everything undone.
  mkdir -p "$home/.config/autostart"
  printf '[Desktop Entry]\nType=Application\nName=quorvel\nExec=%s --autostart\n' "$program" \
    >"$home/.config/autostart/com.quorvel.desktop.desktop"
  as_user "$installer" "${args[@]}" --uninstall >"$work/uninstall.log" 2>&1 ||
    { cat "$work/uninstall.log" >&2; fail "$name: install.sh --uninstall"; continue; }
  files >"$work/after"
  if [ -n "$own_default" ]; then
    # The user's own default stays; the file is kept for it.
    grep -qxF "$own_default" "$home/.config/mimeapps.list" || fail "$name: the user's own default is gone"
    grep -q quorvel "$home/.config/mimeapps.list" && fail "$name: mimeapps.list still names quorvel"
  fi
  diff "$work/before" "$work/after" >&2 || fail "$name: --uninstall leaves files behind (above)"
  [ ! -e "$prefix/lib/quorvel-desktop" ] || fail "$name: $prefix/lib/quorvel-desktop is still there"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "per-user installation: laid out, registered, and removed without a trace"
