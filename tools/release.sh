#!/usr/bin/env bash
# Makes a release of quorvel desktop in one command:
#
#   tools/release.sh --version <v> --key <minisign secret key file> --base-url <https address> \
#                    --out <dir> [--platforms linux,windows] [--build-dir <dir>] \
#                    [--windows-build-dir <dir>] [--allow-other-key]
#                    [--manifest-valid-days <n>]
#                    [--apt-key <OpenPGP secret key file> [--apt-passphrase-file <file>]
#                     [--apt-valid-days <n>]]
#                    [--authenticode-pkcs12 <file> --authenticode-password-file <file>
#                     [--timestamp-url <address>]] [-- <extra cmake -D settings>]
#
# Linux: builds a Release binary of that version and packages its version folder as the update
# package (a ustar archive of the folder's contents). Windows (when the mingw-w64 toolchain file
# is there and the WebView2 SDK is restored or can be): cross-builds the Release program and its
# installer of that version. Each package is signed with minisign (the trusted comment names the
# file and the version, which the application checks); manifest.json ("platforms" form, each
# package's address under the base address) lists them all; nothing-newer.json (the version, no
# package) is what the endpoint answers a copy already at this version. Both are signed by
# tools/sign-manifest.sh into <file>.minisig, valid for --manifest-valid-days (default 30):
# publish each signature beside its file and renew them with that command before they expire.
# Every build embeds the release's time (QUORVEL_RELEASE_TIME): it refuses manifests signed
# earlier. Prints each package's path, the Linux package's last.
#
# Linux also gets the per-user installation without building
# (quorvel-desktop-<version>-linux-<arch>-user.tar.gz: the program, its desktop entry and icons
# and install.sh, which also uninstalls), its Debian package (quorvel-desktop_<version>_<arch>.deb,
# packaging/linux), and, given an OpenPGP key, an APT repository with it in <out>/apt: Packages, Release, InRelease and
# Release.gpg signed with that key, the public keyring (quorvel-desktop.gpg) and a deb822
# quorvel-desktop.sources naming the repository under <base address>/apt/ with Signed-By.
# Release carries Valid-Until (--apt-valid-days, default 30), after which apt refuses it;
# tools/apt-resign.sh renews it without a new build. A key with a passphrase is read with
# --apt-passphrase-file (the passphrase on the file's first line).
#
# Windows, given a code-signing certificate (PKCS#12 file and a file holding its password): the
# program, the uninstaller inside the installer and the installer are signed with Authenticode
# (SHA-256, time-stamped by the server given); without one the release says they are unsigned.
# The minisign signature stays what the updater trusts.
#
# --platforms names what to build; without it, Linux and, where it can be built, Windows.
#
# The secret key must be the one whose public half the build embeds (QUORVEL_UPDATE_PUBKEY):
# every installed copy refuses a package signed with another key. Each build is checked right
# after it is configured (a small probe signed with --key must verify with the embedded key);
# --allow-other-key skips the check, for test keys.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
version="" key="" base_url="" out="" build_dir="" windows_build_dir="" platforms="" apt_key=""
authenticode_pkcs12="" authenticode_password_file="" timestamp_url=""
apt_passphrase_file="" apt_valid_days=30 manifest_valid_days=30
allow_other_key=0
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --version) version="$2"; shift 2 ;;
    --key) key="$2"; shift 2 ;;
    --base-url) base_url="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    --windows-build-dir) windows_build_dir="$2"; shift 2 ;;
    --platforms) platforms="$2"; shift 2 ;;
    --apt-key) apt_key="$2"; shift 2 ;;
    --apt-passphrase-file) apt_passphrase_file="$2"; shift 2 ;;
    --apt-valid-days) apt_valid_days="$2"; shift 2 ;;
    --manifest-valid-days) manifest_valid_days="$2"; shift 2 ;;
    --authenticode-pkcs12) authenticode_pkcs12="$2"; shift 2 ;;
    --authenticode-password-file) authenticode_password_file="$2"; shift 2 ;;
    --timestamp-url) timestamp_url="$2"; shift 2 ;;
    --allow-other-key) allow_other_key=1; shift ;;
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
[ -z "$apt_key" ] || [ -r "$apt_key" ] || die "cannot read the OpenPGP key $apt_key"
[ -z "$apt_passphrase_file" ] || [ -r "$apt_passphrase_file" ] ||
  die "cannot read the passphrase file $apt_passphrase_file"
[[ "$apt_valid_days" =~ ^[1-9][0-9]{0,3}$ ]] || die "--apt-valid-days must be 1..9999"
[[ "$manifest_valid_days" =~ ^[1-9][0-9]{0,3}$ ]] || die "--manifest-valid-days must be 1..9999"
# Authenticode settings of the Windows build, as absolute paths (the build runs elsewhere).
authenticode=(-DQUORVEL_AUTHENTICODE_PKCS12= -DQUORVEL_AUTHENTICODE_PASSWORD_FILE=
  -DQUORVEL_AUTHENTICODE_TIMESTAMP_URL=)
if [ -n "$authenticode_pkcs12" ]; then
  [ -r "$authenticode_pkcs12" ] || die "cannot read the certificate $authenticode_pkcs12"
  [ -r "$authenticode_password_file" ] ||
    die "--authenticode-pkcs12 needs a readable --authenticode-password-file"
  [ -z "$timestamp_url" ] || [[ "$timestamp_url" =~ ^https?://[^/?#]+ ]] ||
    die "the time-stamp server address must be http or https (got $timestamp_url)"
  command -v osslsigncode >/dev/null || die "osslsigncode is not installed"
  authenticode=(-DQUORVEL_AUTHENTICODE_PKCS12="$(realpath "$authenticode_pkcs12")"
    -DQUORVEL_AUTHENTICODE_PASSWORD_FILE="$(realpath "$authenticode_password_file")"
    -DQUORVEL_AUTHENTICODE_TIMESTAMP_URL="$timestamp_url")
fi

# What to build: as asked, or Linux and (where it can be built) Windows.
windows_possible() {
  [ -f "$root/cmake/toolchain-mingw-w64.cmake" ] && command -v x86_64-w64-mingw32-g++-posix >/dev/null &&
    command -v makensis >/dev/null && bash "$root/tools/restore-webview2-sdk.sh" >&2
}
build_linux=0 build_windows=0
if [ -n "$platforms" ]; then
  IFS=, read -r -a asked <<<"$platforms"
  for platform in "${asked[@]}"; do
    case "$platform" in
      linux) build_linux=1 ;;
      windows) build_windows=1 ;;
      *) die "unknown platform '$platform' (linux, windows)" ;;
    esac
  done
  if [ "$build_windows" = 1 ] && ! windows_possible; then
    die "the Windows program cannot be built here (mingw-w64, NSIS or the WebView2 SDK is missing)"
  fi
else
  build_linux=1
  if windows_possible; then
    build_windows=1
  else
    echo "release: the Windows program cannot be built here; releasing for Linux only" >&2
  fi
fi
[ "$build_linux" = 1 ] || [ "$build_windows" = 1 ] || die "no platform to release"

mkdir -p "$out"
out="$(cd "$out" && pwd)"
build_dir="${build_dir:-$root/build/release-$version}"
windows_build_dir="${windows_build_dir:-$root/build/windows-release-$version}"
jobs="${JOBS:-$(nproc)}"
# A compiler cache where one is installed and the caller chose none.
launcher=()
if command -v ccache >/dev/null && [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
# No manifest signed before this moment is believed by the builds made now.
release_time="$(date +%s)"
entries=()  # platform, file name, package path; three words per package

# Signs a package, bound to its file name and this version.
sign() {
  local package="$1" name="$2"
  rm -f "$package.minisig"
  minisign -S -s "$key" -m "$package" -x "$package.minisig" \
    -t "$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$name" "$version")" >&2
}

# The Debian package of the Linux build, beside the update package.
write_debian_package() {
  deb="$(bash "$root/packaging/linux/build-deb.sh" --build-dir "$build_dir" --version "$version" \
    --out "$out")"
  echo "release: Debian package $deb" >&2
}

# The per-user installation without building: the version folder, the desktop entry and the
# icons with packaging/linux/install-user.sh as install.sh, in one archive.
write_user_bundle() {
  local name="quorvel-desktop-$version-linux-$arch-user.tar.gz" top="quorvel-desktop-$version"
  bash "$root/packaging/linux/user-bundle.sh" --build-dir "$build_dir" --version "$version" \
    --out "$stage/user/$top"
  tar --owner=0 --group=0 --numeric-owner -C "$stage/user" -czf "$out/$name.tmp" "$top"
  mv "$out/$name.tmp" "$out/$name"
  echo "release: per-user installation $out/$name" >&2
}

# The APT repository (flat: Suites "./") carrying the Debian package, signed with the OpenPGP key
# given by --apt-key, with the keyring and the .sources file users add it by.
write_apt_repository() {
  local repo="$out/apt"
  if [ -z "$apt_key" ]; then
    echo "release: no OpenPGP key (--apt-key): the APT repository was skipped" >&2
    return
  fi
  rm -rf "$repo.tmp"
  mkdir -p "$repo.tmp"
  cp "$deb" "$repo.tmp/"
  local passphrase=()
  [ -z "$apt_passphrase_file" ] || passphrase=(--passphrase-file "$apt_passphrase_file")
  bash "$root/tools/apt-resign.sh" --apt-key "$apt_key" "${passphrase[@]}" \
    --valid-days "$apt_valid_days" "$repo.tmp" >&2
  cat >"$repo.tmp/quorvel-desktop.sources" <<SOURCES
Types: deb
URIs: ${base_url%/}/apt/
Suites: ./
Signed-By: /etc/apt/keyrings/quorvel-desktop.gpg
SOURCES
  rm -rf "$repo"
  mv "$repo.tmp" "$repo"
  echo "release: APT repository in $repo" >&2
}

# Refuses a key whose public half is not the one the configured build in $1 embeds.
check_embedded_key() {
  local build="$1"
  if [ "$allow_other_key" = 1 ]; then
    echo "release: --allow-other-key: not checking --key against the embedded public key" >&2
    return
  fi
  [ -s "$build/pubkey.b64" ] || die "the build in $build names no embedded public key"
  base64 -d "$build/pubkey.b64" >"$stage/embedded.pub" 2>/dev/null ||
    die "the embedded public key of $build is not base64"
  printf 'quorvel release key probe\n' >"$stage/probe"
  rm -f "$stage/probe.minisig"
  minisign -S -s "$key" -m "$stage/probe" -x "$stage/probe.minisig" >&2
  if ! minisign -V -q -p "$stage/embedded.pub" -m "$stage/probe" -x "$stage/probe.minisig" \
      >/dev/null 2>&1; then
    die "--key $key is not the key the build embeds (public key $(sed -n 2p "$stage/embedded.pub")); \
every installed copy would refuse this release. Sign with the matching key, or pass \
--allow-other-key for a test key."
  fi
}

if [ "$build_windows" = 1 ]; then
  # The Release program and its installer of this version, cross-built.
  name="quorvel-desktop-$version-setup.exe"
  cmake -S "$root" -B "$windows_build_dir" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DQUORVEL_VERSION="$version" -DQUORVEL_RELEASE_TIME="$release_time" \
    -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_APP=OFF \
    -DQUORVEL_BUILD_BENCH=OFF -DQUORVEL_BUILD_FUZZ=OFF "${launcher[@]}" "${authenticode[@]}" \
    "${extra[@]}" >&2
  check_embedded_key "$windows_build_dir"
  # Linked and packed again, so that both carry this release's signature or none (signing is
  # a step of linking and packing, which an unchanged build would skip).
  rm -f "$windows_build_dir/bin/quorvel-desktop.exe" "$windows_build_dir/$name"
  cmake --build "$windows_build_dir" --target quorvel-installer -j"$jobs" >&2
  if [ -n "$authenticode_pkcs12" ]; then
    echo "release: the Windows program, uninstaller and installer are signed (Authenticode)" >&2
  else
    echo "release: no code-signing certificate (--authenticode-pkcs12): the Windows files are unsigned" >&2
  fi
  [ -f "$windows_build_dir/$name" ] || die "the Windows build made no $windows_build_dir/$name"
  cp "$windows_build_dir/$name" "$out/$name.tmp"
  mv "$out/$name.tmp" "$out/$name"
  sign "$out/$name" "$name"
  entries+=("windows-x86_64" "$name" "$out/$name")
fi

if [ "$build_linux" = 1 ]; then
  arch="$(uname -m)"
  name="quorvel-desktop-$version-linux-$arch.tar"
  package="$out/$name"
  # A Release binary of this version.
  cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_VERSION="$version" \
    -DQUORVEL_RELEASE_TIME="$release_time" \
    -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=OFF -DQUORVEL_BUILD_FUZZ=OFF \
    "${launcher[@]}" "${extra[@]}" >&2
  check_embedded_key "$build_dir"
  cmake --build "$build_dir" --target quorvel-desktop -j"$jobs" >&2
  # The version folder, as `cmake --install` lays it out, packaged without the folder's name.
  DESTDIR="$stage/linux" cmake --install "$build_dir" --prefix /p --component program >&2
  folder="$stage/linux/p/lib/quorvel-desktop/$version"
  [ -x "$folder/quorvel-desktop" ] || die "the install step made no $folder/quorvel-desktop"
  (cd "$folder" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort > "$stage/list")
  tar --format=ustar --owner=0 --group=0 --numeric-owner --mtime=@0 --no-recursion \
    -C "$folder" -T "$stage/list" -cf "$package.tmp"
  mv "$package.tmp" "$package"
  sign "$package" "$name"
  entries+=("linux-$arch" "$name" "$package")
  write_user_bundle
  write_debian_package
  write_apt_repository
fi

# The release manifest: every package under the base address.
python3 - "$out/manifest.json" "$version" "${base_url%/}" "${entries[@]}" <<'PY'
import base64, datetime, json, os, sys
path, version, base, *entries = sys.argv[1:]
platforms = {}
for platform, name, package in zip(entries[0::3], entries[1::3], entries[2::3]):
    with open(package + ".minisig", "rb") as f:
        signature = base64.b64encode(f.read()).decode()
    platforms[platform] = {"url": base + "/" + name, "signature": signature}
manifest = {
    "version": version,
    "notes": "",
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": platforms,
}
def write(path, document):
    with open(path + ".tmp", "w") as f:
        json.dump(document, f, indent=2)
        f.write("\n")
    os.replace(path + ".tmp", path)
write(path, manifest)
# What the endpoint answers a copy already at this version: signed like the manifest, so that a
# server cannot hold a copy back by answering "nothing newer" itself.
write(os.path.join(os.path.dirname(path), "nothing-newer.json"),
      {"version": version, "notes": "", "pub_date": manifest["pub_date"], "platforms": {}})
PY
bash "$root/tools/sign-manifest.sh" --key "$key" --valid-days "$manifest_valid_days" \
  "$out/manifest.json" "$out/nothing-newer.json"

for ((i = 2; i < ${#entries[@]}; i += 3)); do echo "${entries[i]}"; done
