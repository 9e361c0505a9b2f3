#!/usr/bin/env bash
# Writes (or renews) the index and signatures of the flat APT repository in <dir>, which holds
# the Debian package(s): Packages, Packages.gz, Release with Date and Valid-Until, InRelease and
# Release.gpg signed with the OpenPGP key, and the keyring quorvel-desktop.gpg. apt refuses a
# Release past its Valid-Until, so a repository nobody renews cannot hold its users on an old
# package for ever: run this again on the published folder before then (no new build; the
# packages stay as they are).
#
#   tools/apt-resign.sh --apt-key <OpenPGP secret key file> [--passphrase-file <file>]
#                       [--valid-days <n>] <dir>
#
# The key's passphrase, if it has one, is read from the first line of --passphrase-file; the
# key is imported into a private keyring that is removed, with its agent, however this ends.
set -euo pipefail

apt_key="" passphrase_file="" valid_days=30 repo=""
while [ $# -gt 0 ]; do
  case "$1" in
    --apt-key) apt_key="$2"; shift 2 ;;
    --passphrase-file) passphrase_file="$2"; shift 2 ;;
    --valid-days) valid_days="$2"; shift 2 ;;
    -*) echo "apt-resign: unknown argument $1" >&2; exit 2 ;;
    *) repo="$1"; shift ;;
  esac
done
die() { echo "apt-resign: $*" >&2; exit 1; }
[ -n "$apt_key" ] && [ -n "$repo" ] ||
  die "usage: $0 --apt-key <key file> [--passphrase-file <file>] [--valid-days <n>] <dir>"
[ -r "$apt_key" ] || die "cannot read the OpenPGP key $apt_key"
[ -z "$passphrase_file" ] || [ -r "$passphrase_file" ] || die "cannot read $passphrase_file"
[[ "$valid_days" =~ ^[1-9][0-9]{0,3}$ ]] || die "--valid-days must be 1..9999 (got $valid_days)"
[ -d "$repo" ] || die "no repository folder $repo"
compgen -G "$repo/*.deb" >/dev/null || die "$repo holds no Debian package"
command -v apt-ftparchive >/dev/null || die "apt-ftparchive is not installed (apt-utils)"
command -v gpg >/dev/null || die "gpg is not installed (gnupg)"

gnupg="$(mktemp -d)"
# The agent the import and the signing start goes with the keyring, on every way out.
stop_agent() {
  GNUPGHOME="$gnupg" gpgconf --kill gpg-agent >/dev/null 2>&1 || true
  rm -rf "$gnupg"
}
trap stop_agent EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
chmod 0700 "$gnupg"
passphrase=()
[ -z "$passphrase_file" ] || passphrase=(--passphrase-file "$passphrase_file")
GNUPGHOME="$gnupg" gpg --batch --quiet --pinentry-mode loopback "${passphrase[@]}" \
  --import "$apt_key" >&2
fingerprint="$(GNUPGHOME="$gnupg" gpg --batch --with-colons --list-secret-keys |
  awk -F: '$1 == "fpr" { print $10; exit }')"
[ -n "$fingerprint" ] || die "$apt_key holds no OpenPGP secret key"

(cd "$repo" && apt-ftparchive packages . >Packages.tmp && mv Packages.tmp Packages &&
  gzip -9nc Packages >Packages.gz.tmp && mv Packages.gz.tmp Packages.gz)
# Release lists the indexes alone (not an earlier Release or its signatures beside them).
mkdir "$gnupg/index"
cp "$repo/Packages" "$repo/Packages.gz" "$gnupg/index/"
(cd "$gnupg/index" && apt-ftparchive -o APT::FTPArchive::Release::Origin=quorvel \
  -o APT::FTPArchive::Release::Label="quorvel desktop" -o APT::FTPArchive::Release::Suite=stable \
  -o APT::FTPArchive::Release::Codename=stable \
  -o APT::FTPArchive::Release::ValidTime=$((valid_days * 86400)) \
  release . >"$gnupg/Release")
grep -q '^Valid-Until: ' "$gnupg/Release" || die "apt-ftparchive wrote no Valid-Until"
sign=(gpg --batch --yes --quiet --pinentry-mode loopback "${passphrase[@]}"
  --local-user "$fingerprint")
GNUPGHOME="$gnupg" "${sign[@]}" --clearsign -o "$gnupg/InRelease" "$gnupg/Release"
GNUPGHOME="$gnupg" "${sign[@]}" --armor --detach-sign -o "$gnupg/Release.gpg" "$gnupg/Release"
GNUPGHOME="$gnupg" gpg --batch --export "$fingerprint" >"$gnupg/quorvel-desktop.gpg"
# Release and its signatures replace the old ones together.
for file in Release InRelease Release.gpg quorvel-desktop.gpg; do
  cp "$gnupg/$file" "$repo/$file.tmp"
done
for file in Release InRelease Release.gpg quorvel-desktop.gpg; do
  mv "$repo/$file.tmp" "$repo/$file"
done
echo "apt-resign: $repo signed by $fingerprint, $(grep '^Valid-Until: ' "$repo/Release")" >&2
