#!/usr/bin/env bash
# Installs every Debian package that building and testing quorvel desktop needs.
# Idempotent: when everything is installed it only checks and returns. It also restores the
# WebView2 SDK package for the Windows build (tools/restore-webview2-sdk.sh).
set -euo pipefail

packages=(
  # build
  cmake g++ pkg-config clang-14 libclang-rt-14-dev clang-format ccache
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libidn2-dev libicu-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev libkeybinder-3.0-dev libdbusmenu-glib-dev
  nlohmann-json3-dev libsodium-dev libcurl4-openssl-dev minisign
  # WebKit's web process sandbox (run by the application; without them it starts unsandboxed)
  bubblewrap xdg-dbus-proxy
  # end-to-end tests and the demo
  python3 openssl ca-certificates xvfb xauth x11-utils xdotool metacity openbox dunst
  dbus dbus-x11 imagemagick desktop-file-utils xdg-utils iproute2 util-linux trayer xclip
  fonts-noto-cjk fonts-dejavu-core procps psmisc python3-pytest python3-gi python3-dbus wmctrl
  # Windows adapters
  mingw-w64 g++-mingw-w64-x86-64-posix libgcrypt-mingw-w64-dev wine wine64 nsis locales
)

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

# The WebView2 SDK for the Windows build, from the NuGet registry. CI needs it; elsewhere a
# machine without the registry can still build and test the Linux side.
if ! bash "$(dirname "$0")/restore-webview2-sdk.sh"; then
  if [ "${CI:-}" = "true" ]; then exit 1; fi
  echo "quorvel bootstrap: continuing without the WebView2 SDK (the windows preset needs it)" >&2
fi
