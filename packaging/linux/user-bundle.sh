#!/usr/bin/env bash
# Lays out, from a build, the files of the per-user installation as the release ships them:
#
#   user-bundle.sh --build-dir <cmake build dir> --version <v> --out <folder>
#
# <folder>/lib/quorvel-desktop/<version>/ (the program), <folder>/share/ (the desktop entry and
# the icons) and <folder>/install.sh (install-user.sh), which installs them.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build_dir="" version="" out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir="$2"; shift 2 ;;
    --version) version="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    *) echo "user-bundle: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$build_dir" ] && [ -n "$version" ] && [ -n "$out" ] ||
  { echo "usage: $0 --build-dir <cmake build dir> --version <v> --out <folder>" >&2; exit 2; }

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
for component in program desktop-entry; do
  DESTDIR="$stage" cmake --install "$build_dir" --prefix /p --component "$component" >&2
done
[ -x "$stage/p/lib/quorvel-desktop/$version/quorvel-desktop" ] ||
  { echo "user-bundle: the build in $build_dir installs no program of version $version" >&2; exit 1; }
mkdir -p "$out/lib/quorvel-desktop"
cp -R "$stage/p/lib/quorvel-desktop/$version" "$out/lib/quorvel-desktop/"
cp -R "$stage/p/share" "$out/share"
install -m 0755 "$here/install-user.sh" "$out/install.sh"
