#!/usr/bin/env bash
# The per-user installation from the release's archive, into temporary homes: install.sh lays out
# the versioned installation (the program answers from <prefix>/bin through the link into
# lib/quorvel-desktop/<version>/), a valid desktop entry whose Exec names it (quoted where the
# path needs it) and the icons, and makes it the user's handler of quorvel:// links, with
# folders 0755 and files 0644 (the program 0755) whatever the umask; --uninstall leaves no file
# of it and keeps the user's other link defaults. A prefix or HOME holding a control character
# is refused before anything is written. Where AppArmor restricts user namespaces, the command
# printed for the administrator writes a profile for the installation's path (run here with the
# profile folder and the parser replaced).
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
# a link default of the user's own, there before the installation | the umask it runs with
cases=(
  "default prefix||HOME/.local/bin/quorvel-desktop||077"
  "prefix with a space|my apps|\"HOME/my apps/bin/quorvel-desktop\"|x-scheme-handler/mailto=mail.desktop|002"
)
n=0
for case in "${cases[@]}"; do
  IFS='|' read -r name sub exec_form own_default mask <<<"$case"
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

  (umask "$mask" && as_user "$installer" "${args[@]}") >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "$name: install.sh"; continue; }
  # What it made, with its own modes (a umask of 077 would shut other users out, 002 let the
  # group write the program).
  while read -r mode path; do
    want=0644
    [ -d "$path" ] || [ "$path" = "$prefix/lib/quorvel-desktop/$version/quorvel-desktop" ] && want=0755
    [ "$mode" = "${want#0}" ] || fail "$name: $path has mode $mode, not $want"
  done < <(find "$prefix/lib" "$prefix/bin" "$prefix/share" -not -type l -printf '%m %p\n')
  grep -q AppArmor "$work/install.log" && fail "$name: an AppArmor command where nothing restricts"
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

# -- control characters -----------------------------------------------------------------------------
nl=$'\n' tab=$'\t'
for case in "prefix|$work/home-cntrl/a${nl}Exec=/bin/evil" "prefix|$work/home-cntrl/tab${tab}x" \
    "HOME|$work/home-cntrl/h${nl}Exec=/bin/evil"; do
  what="${case%%|*}"
  value="${case#*|}"
  home="$work/home-cntrl"
  rm -rf "$home"
  mkdir -p "$home"
  if [ "$what" = HOME ]; then
    out="$(HOME="$value" "$installer" 2>&1)" && fail "a HOME with a control character is accepted"
  else
    out="$(as_user "$installer" --prefix "$value" 2>&1)" && fail "a prefix with a control character is accepted"
  fi
  [[ "$out" == *"control character"* ]] || fail "$what with a control character: $out"
  [ -z "$(find "$home" -mindepth 1 -print -quit)" ] || fail "$what with a control character: files written"
done

# -- the administrator's command where AppArmor restricts user namespaces ------------------------------
# shellcheck source=../../packaging/linux/install-user.sh
. "$installer"
hint_dir="$work/apparmor"
mkdir -p "$hint_dir/bin" "$hint_dir/etc"
for value in 0 absent 1; do
  rm -f "$hint_dir/setting"
  [ "$value" = absent ] || echo "$value" >"$hint_dir/setting"
  hint="$(apparmor_hint "$hint_dir/setting" /home/ann/.local)"
  if [ "$value" != 1 ]; then
    [ -z "$hint" ] || fail "a command printed with the restriction $value: $hint"
  fi
done
command_line="$(grep '^  sudo ' <<<"$hint" | sed 's/^  sudo //')"
[ "$(grep -c '^  sudo ' <<<"$hint")" = 1 ] || fail "not one command: $hint"
printf '#!/bin/sh\necho "$*" >>"%s/calls"\n' "$hint_dir" >"$hint_dir/bin/apparmor_parser"
chmod 0755 "$hint_dir/bin/apparmor_parser"
PATH="$hint_dir/bin:$PATH" bash -c "${command_line//\/etc\/apparmor.d\//$hint_dir/etc/}" ||
  fail "the administrator's command fails: $command_line"
user_name="$(id -un)"
profile="$hint_dir/etc/quorvel-desktop-user-${user_name//[^A-Za-z0-9_-]/_}"
expected_profile="abi <abi/4.0>,
include <tunables/global>
profile quorvel-desktop-user-${user_name//[^A-Za-z0-9_-]/_} /home/ann/.local/lib/quorvel-desktop/*/quorvel-desktop flags=(unconfined) {
  userns,
}"
[ "$(cat "$profile" 2>/dev/null)" = "$expected_profile" ] ||
  fail "the command writes: $(cat "$profile" 2>/dev/null)"
[ "$(cat "$hint_dir/calls" 2>/dev/null)" = "-r $profile" ] ||
  fail "the command loads: $(cat "$hint_dir/calls" 2>/dev/null)"
[ -n "$(apparmor_hint "$hint_dir/setting" "/home/ann/my apps")" ] &&
  ! grep -q '^  sudo ' <<<"$(apparmor_hint "$hint_dir/setting" "/home/ann/my apps")" ||
  fail "a prefix the command cannot carry still gets a command"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "per-user installation: laid out with its own modes, registered, removed without a trace; control characters refused; AppArmor command checked"
