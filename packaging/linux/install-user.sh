#!/usr/bin/env bash
# Installs quorvel desktop for the current user from the folder this script came in, as the
# updatable per-user installation `cmake --install --prefix ~/.local` makes:
#
#   <prefix>/lib/quorvel-desktop/<version>/quorvel-desktop    the program
#   <prefix>/bin/quorvel-desktop                              a link to the current version
#   <prefix>/share/applications/com.quorvel.desktop.desktop   the desktop entry ("quorvel" links)
#   <prefix>/share/icons/hicolor/<size>/apps/com.quorvel.desktop.png
#
# and makes the entry the user's handler of quorvel:// links (xdg-mime). Downloads nothing.
# Folders it makes are 0755 and its files 0644 (the program 0755), whatever the umask. Where
# AppArmor restricts unprivileged user namespaces (Ubuntu 24.04 and later), it prints the one
# command an administrator runs so that WebKit's web process sandbox can start from this path.
#
#   install.sh [--prefix <dir>]                 install (default prefix ~/.local)
#   install.sh [--prefix <dir>] --uninstall     remove all of it again, with the launch-at-login
#                                               entry; the sign-in and markers stay (see README)
set -euo pipefail

die() { echo "install: $*" >&2; exit 1; }

# The command an administrator runs where AppArmor restricts unprivileged user namespaces (the
# kernel setting $1 reads 1): a profile allowing them for every version of the program under the
# prefix $2, loaded at once. Prints nothing where the restriction is off or absent.
apparmor_hint() {
  local setting="$1" prefix="$2"
  [ "$(cat "$setting" 2>/dev/null || true)" = 1 ] || return 0
  local user name
  user="$(id -un)"
  name="quorvel-desktop-user-${user//[^A-Za-z0-9_-]/_}"
  local program="$prefix/lib/quorvel-desktop/*/quorvel-desktop"
  echo "AppArmor on this system keeps WebKit's web content sandbox from starting, and quorvel"
  echo "desktop then runs without it. An administrator can allow it for this installation with:"
  if [[ ! "$prefix" =~ ^[A-Za-z0-9._/+-]+$ ]]; then
    echo "  (a profile with userns, for $program: the prefix holds characters this command"
    echo "  cannot carry; see \"Installing\" in the README)"
    return 0
  fi
  echo
  echo "  sudo sh -c 'printf \"%s\\n\" \"abi <abi/4.0>,\" \"include <tunables/global>\" \"profile $name $program flags=(unconfined) {\" \"  userns,\" \"}\" >/etc/apparmor.d/$name && apparmor_parser -r /etc/apparmor.d/$name'"
  echo
}

# Sourced (by the tests): the functions only.
if [ "${BASH_SOURCE[0]}" != "$0" ]; then return 0; fi

here="$(cd "$(dirname "$0")" && pwd)"
[[ "${HOME:?}" =~ [[:cntrl:]] ]] && die "HOME holds a control character (a newline?); refused"
prefix="$HOME/.local"
action=install
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) prefix="$2"; shift 2 ;;
    --uninstall) action=uninstall; shift ;;
    *) echo "install: unknown argument $1" >&2; exit 2 ;;
  esac
done
[[ "$prefix" = /* ]] || die "the prefix must be an absolute path (got $prefix)"
# A newline would end the desktop entry's Exec line and start a line of the path's choosing.
[[ "$prefix" =~ [[:cntrl:]] ]] && die "the prefix holds a control character (a newline?); refused"
if [ "$(id -u)" = 0 ] && [ -n "${SUDO_USER:-}" ]; then
  die "run this as $SUDO_USER, not through sudo: it installs for the user who runs it"
fi

entry_name=com.quorvel.desktop.desktop
apps="$prefix/share/applications"
config="${XDG_CONFIG_HOME:-$HOME/.config}"

refresh_desktop_database() {
  if command -v update-desktop-database >/dev/null && [ -d "$apps" ]; then
    update-desktop-database -q "$apps" || true
  fi
}

# Exec quoting of the desktop entry format: a path with a reserved character is put in double
# quotes with ", `, $ and \ escaped; then the string-value escape doubles every backslash; a
# literal % is written %%.
desktop_exec() {
  local path="$1"
  if [[ "$path" =~ [[:space:]\"\'\\\>\<~\|\&\;\$\*\?\#\(\)\`] ]]; then
    path="${path//\\/\\\\}"
    path="${path//\"/\\\"}"
    path="${path//\`/\\\`}"
    path="${path//\$/\\\$}"
    path="\"$path\""
    path="${path//\\/\\\\}"
  fi
  printf '%s' "${path//%/%%}"
}

uninstall() {
  local link="$prefix/bin/quorvel-desktop"
  if [ -L "$link" ]; then
    case "$(readlink "$link")" in
      ../lib/quorvel-desktop/*) rm -f "$link" ;;
    esac
  fi
  rm -f "$prefix/bin/.quorvel-desktop.next"
  rm -rf "$prefix/lib/quorvel-desktop"
  rm -f "$apps/$entry_name"
  rm -f "$prefix"/share/icons/hicolor/*/apps/com.quorvel.desktop.png \
    "$prefix/share/icons/hicolor/symbolic/apps/com.quorvel.desktop-symbolic.svg"
  # The launch-at-login entry would start a program that is gone.
  rm -f "$config/autostart/$entry_name"
  # The scheme default xdg-mime wrote; other defaults in the file stay, and a file left with
  # nothing but section headers goes.
  local list="$config/mimeapps.list"
  if [ -f "$list" ]; then
    sed -i "\|^x-scheme-handler/quorvel=$entry_name;\?\$|d" "$list"
    grep -qv '^\[.*\]$\|^[[:space:]]*$' "$list" || rm -f "$list"
  fi
  if compgen -G "$apps/*.desktop" >/dev/null; then
    refresh_desktop_database
  else
    rm -f "$apps/mimeinfo.cache"
  fi
  # Folders the installation made, when it leaves them empty.
  local dir
  for dir in "$prefix"/share/icons/hicolor/*/apps "$prefix"/share/icons/hicolor/* \
      "$prefix/share/icons/hicolor" "$prefix/share/icons" "$apps" "$prefix/share" \
      "$prefix/lib" "$prefix/bin" "$config/autostart"; do
    if [ -d "$dir" ]; then rmdir --ignore-fail-on-non-empty "$dir"; fi
  done
  echo "quorvel desktop removed from $prefix"
}

install_here() {
  local folders=("$here"/lib/quorvel-desktop/*/)
  [ "${#folders[@]}" = 1 ] && [ -x "${folders[0]}quorvel-desktop" ] ||
    die "$here holds no program folder lib/quorvel-desktop/<version>/"
  local version
  version="$(basename "${folders[0]}")"
  local lib="$prefix/lib/quorvel-desktop"

  # Modes of its own, not the user's umask: folders 0755, files 0644, the program 0755.
  umask 022
  # The version folder complete under a temporary name first, then renamed into place.
  mkdir -p "$lib" "$prefix/bin" "$apps"
  rm -rf "$lib/.$version.new"
  cp -R "${folders[0]}" "$lib/.$version.new"
  # The unpacked archive's modes followed the umask of whoever unpacked it.
  chmod -R u=rwX,go=rX "$lib/.$version.new"
  rm -rf "$lib/$version"
  mv "$lib/.$version.new" "$lib/$version"
  # The stable path switched by one rename, as an update does.
  rm -f "$prefix/bin/.quorvel-desktop.next"
  ln -s "../lib/quorvel-desktop/$version/quorvel-desktop" "$prefix/bin/.quorvel-desktop.next"
  mv -T "$prefix/bin/.quorvel-desktop.next" "$prefix/bin/quorvel-desktop"

  local exec
  exec="$(desktop_exec "$prefix/bin/quorvel-desktop")"
  # ENVIRON, not -v: awk would read the backslashes of the quoting as escapes.
  QUORVEL_EXEC="$exec" awk '/^Exec=/ { print "Exec=" ENVIRON["QUORVEL_EXEC"] " %u"; next } { print }' \
    "$here/share/applications/$entry_name" >"$apps/.$entry_name.new"
  chmod 0644 "$apps/.$entry_name.new"
  mv "$apps/.$entry_name.new" "$apps/$entry_name"
  local icon
  for icon in "$here"/share/icons/hicolor/*/apps/com.quorvel.desktop.png \
      "$here"/share/icons/hicolor/symbolic/apps/com.quorvel.desktop-symbolic.svg; do
    install -D -m 0644 "$icon" "$prefix/${icon#"$here"/}"
  done

  if command -v xdg-mime >/dev/null; then
    xdg-mime default "$entry_name" x-scheme-handler/quorvel
  else
    echo "install: xdg-mime not found: quorvel links are not registered" >&2
  fi
  refresh_desktop_database
  echo "quorvel desktop $version installed: $prefix/bin/quorvel-desktop"
  apparmor_hint /proc/sys/kernel/apparmor_restrict_unprivileged_userns "$prefix"
}

if [ "$action" = uninstall ]; then uninstall; else install_here; fi
