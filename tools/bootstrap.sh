#!/usr/bin/env bash
# Installs the Debian packages quorvel desktop needs.
#
#   bootstrap.sh --run   what building and running the Linux application needs (tools/run.sh)
#   bootstrap.sh         everything: also the tests, the fuzzers and the Windows build
#                        (tools/test.sh), and the WebView2 SDK (tools/restore-webview2-sdk.sh)
#
# A package the application needs to build or run goes into `run_packages`; one only tests,
# fuzzing or the Windows build need goes into `test_packages`.
# Idempotent: when everything is installed it only checks and returns.
set -euo pipefail

run_packages=(
  # build (the dev preset builds the unit tests and benchmarks beside the application)
  cmake g++ pkg-config ccache
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libidn2-dev libicu-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev libkeybinder-3.0-dev libdbusmenu-glib-dev
  nlohmann-json3-dev libsodium-dev libcurl4-openssl-dev
  # Wayland: layer surfaces for the small windows
  libgtk-layer-shell-dev
  # WebKit's web process sandbox (run by the application; without them it starts unsandboxed)
  bubblewrap xdg-dbus-proxy
  # the run command's session: stand-in service, virtual display, window manager, D-Bus,
  # notifications, screenshots
  python3 openssl ca-certificates xvfb xauth x11-utils xdotool metacity dunst
  dbus dbus-x11 imagemagick desktop-file-utils xdg-utils iproute2 util-linux procps wmctrl
  fonts-noto-cjk fonts-dejavu-core
  # spell checking: the dictionaries the package recommends (the end-to-end test suggests
  # American English words)
  hunspell-en-us hunspell-vi
)

test_packages=(
  # fuzzers, formatting, update signatures
  clang-14 libclang-rt-14-dev clang-format minisign
  # end-to-end tests
  openbox trayer xclip psmisc python3-pytest python3-gi python3-dbus
  # the accessibility bus and its client, to read what a screen reader reads
  at-spi2-core python3-pyatspi
  # Wayland tests: the portal's interface files, a compositor of each kind and the portal
  # frontend; the seat's keyboard and typed keys (virtual keyboard); the seat's pointer (a
  # virtual-pointer client built at test time) and a GTK window of another program; screenshots
  xdg-desktop-portal-dev sway weston xdg-desktop-portal grim wtype libwayland-dev gir1.2-gtk-3.0
  # the KDE Plasma bed: KWin (kglobalaccel inside it), the KDE portal backend and its Qt
  # Wayland plugin, kded5 with Plasma's tray watcher, KWin's fake-input protocol file
  kwin-wayland xdg-desktop-portal-kde qtwayland5 plasma-workspace kded5 plasma-wayland-protocols
  dbus-bin
  # the GNOME bed: the shell (Mutter) headless, its portal backends, the tray extension
  gnome-shell mutter xdg-desktop-portal-gnome gnome-shell-extension-appindicator
  # Windows adapters
  mingw-w64 g++-mingw-w64-x86-64-posix libgcrypt-mingw-w64-dev wine wine64 nsis locales
  # what users install: the .deb (dpkg-shlibdeps, lintian, AppStream) and the APT repository
  # (apt-ftparchive, OpenPGP signing)
  dpkg-dev lintian appstream file apt-utils gnupg
  # Authenticode signatures of the Windows program, uninstaller and installer
  osslsigncode
)

# npm comes with Node.js where that is installed from elsewhere; Debian's own package otherwise.
command -v npm >/dev/null 2>&1 || test_packages+=(npm)

case "${1:-}" in
  --run) packages=("${run_packages[@]}") ;;
  "") packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: bootstrap.sh [--run]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "quorvel bootstrap: missing packages; run as root:" >&2
    echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  echo "quorvel bootstrap: installing ${missing[*]}" >&2
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

[ "${1:-}" = "--run" ] && exit 0

# The auth client library the service's pages sign in with, for the sign-in end-to-end tests
# (the stand-in serves its browser bundle): from the npm registry into a cache folder of the
# tree, which is never committed.
supabase_js_version=2.120.1
npm_dir="$(cd "$(dirname "$0")/.." && pwd)/.cache/npm"
installed="$npm_dir/node_modules/@supabase/supabase-js/package.json"
if ! grep -qs "\"version\": \"$supabase_js_version\"" "$installed"; then
  mkdir -p "$npm_dir"
  if ! npm install --prefix "$npm_dir" --no-save --no-package-lock --no-audit --no-fund \
      --loglevel=error "@supabase/supabase-js@$supabase_js_version" >&2; then
    if [ "${CI:-}" = "true" ]; then exit 1; fi
    echo "quorvel bootstrap: continuing without the auth client library (e2e_test_sign_in needs it)" >&2
  fi
fi

# The WebView2 SDK for the Windows build, from the NuGet registry. CI needs it; elsewhere a
# machine without the registry can still build and test the Linux side.
if ! bash "$(dirname "$0")/restore-webview2-sdk.sh"; then
  if [ "${CI:-}" = "true" ]; then exit 1; fi
  echo "quorvel bootstrap: continuing without the WebView2 SDK (the windows preset needs it)" >&2
fi
