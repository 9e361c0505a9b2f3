#!/usr/bin/env bash
# Signs one Windows file in place with Authenticode (SHA-256), so that Windows shows the
# publisher; the build calls it for the program, and NSIS for the uninstaller and the installer.
#
#   authenticode-sign.sh <PKCS#12 file> <password file> <time-stamp server address or ""> <file>
set -euo pipefail
pkcs12="$1"
password_file="$2"
timestamp_url="$3"
file="$4"
command -v osslsigncode >/dev/null || { echo "authenticode-sign: osslsigncode is not installed" >&2; exit 1; }
args=(sign -pkcs12 "$pkcs12" -readpass "$password_file" -h sha256 -n "quorvel desktop"
  -i https://app.quorvel.com)
if [ -n "$timestamp_url" ]; then args+=(-ts "$timestamp_url"); fi
rm -f "$file.signed"
osslsigncode "${args[@]}" -in "$file" -out "$file.signed" >&2
mv -f "$file.signed" "$file"
