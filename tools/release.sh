#!/usr/bin/env bash
# Makes a release of quorvel desktop for Linux in one command:
#
#   tools/release.sh --version <v> --key <minisign secret key file> --base-url <https address> \
#                    --out <dir> [--build-dir <dir>] [-- <extra cmake -D settings>]
#
# Builds a Release binary of that version, packages its version folder as the update package
# (a ustar archive of the folder's contents), signs the package with minisign (the trusted
# comment names the file and the version, which the application checks), writes manifest.json
# ("platforms" form, the package address under the base address) and prints the package's
# path as its last line.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
version="" key="" base_url="" out="" build_dir=""
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --version) version="$2"; shift 2 ;;
    --key) key="$2"; shift 2 ;;
    --base-url) base_url="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "release: unknown argument $1" >&2; exit 2 ;;
  esac
done

die() { echo "release: $*" >&2; exit 1; }
[ -n "$version" ] && [ -n "$key" ] && [ -n "$base_url" ] && [ -n "$out" ] ||
  die "usage: $0 --version <v> --key <secret key> --base-url <https address> --out <dir>"
[[ "$version" =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?$ ]] ||
  die "'$version' is not a semantic version"
[[ "$base_url" =~ ^https://[^/?#]+(/[^?#]*)?$ ]] || die "the base address must be https (got $base_url)"
[ -r "$key" ] || die "cannot read the secret key $key"
command -v minisign >/dev/null || die "minisign is not installed"

mkdir -p "$out"
out="$(cd "$out" && pwd)"
build_dir="${build_dir:-$root/build/release-$version}"
arch="$(uname -m)"
name="quorvel-desktop-$version-linux-$arch.tar"
package="$out/$name"

# 1. A Release binary of this version.
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_VERSION="$version" \
  -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=OFF -DQUORVEL_BUILD_FUZZ=OFF "${extra[@]}" >&2
cmake --build "$build_dir" --target quorvel-desktop -j"${JOBS:-$(nproc)}" >&2

# 2. The version folder, as `cmake --install` lays it out, packaged without the folder's name.
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build_dir" --prefix /p --component program >&2
folder="$stage/p/lib/quorvel-desktop/$version"
[ -x "$folder/quorvel-desktop" ] || die "the install step made no $folder/quorvel-desktop"
(cd "$folder" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort > "$stage/list")
tar --format=ustar --owner=0 --group=0 --numeric-owner --mtime=@0 --no-recursion \
  -C "$folder" -T "$stage/list" -cf "$package.tmp"
mv "$package.tmp" "$package"

# 3. The signature, bound to this file name and this version.
rm -f "$package.minisig"
minisign -S -s "$key" -m "$package" -x "$package.minisig" \
  -t "$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$name" "$version")" >&2

# 4. The release manifest.
python3 - "$out/manifest.json" "$version" "${base_url%/}/$name" "$package.minisig" "linux-$arch" <<'PY'
import base64, datetime, json, sys
path, version, url, sig, platform = sys.argv[1:]
with open(sig, "rb") as f:
    signature = base64.b64encode(f.read()).decode()
manifest = {
    "version": version,
    "notes": "",
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {platform: {"url": url, "signature": signature}},
}
with open(path + ".tmp", "w") as f:
    json.dump(manifest, f, indent=2)
    f.write("\n")
import os
os.replace(path + ".tmp", path)
PY

echo "$package"
