#!/usr/bin/env bash
# Signs update manifests for the update endpoint, each into <file>.minisig beside it (what the
# application fetches from the manifest's address + ".minisig"). The trusted comment carries
# the signing time and an expiry:
#
#   timestamp:<seconds since 1970>\texpires:<seconds>\tfile:<file name>
#
# The application refuses a manifest past its expiry, so the endpoint must serve a freshly
# signed one before then: running this again on the published files renews them without a
# new build (nothing in the manifest changes, only its signature).
#
#   tools/sign-manifest.sh --key <minisign secret key> [--valid-days <n>] <manifest>...
#
# --valid-days (default 30) is how long a signature may be believed.
set -euo pipefail

key="" valid_days=30 files=()
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key="$2"; shift 2 ;;
    --valid-days) valid_days="$2"; shift 2 ;;
    -*) echo "sign-manifest: unknown argument $1" >&2; exit 2 ;;
    *) files+=("$1"); shift ;;
  esac
done
die() { echo "sign-manifest: $*" >&2; exit 1; }
[ -n "$key" ] && [ "${#files[@]}" -gt 0 ] ||
  die "usage: $0 --key <secret key> [--valid-days <n>] <manifest>..."
[ -r "$key" ] || die "cannot read the secret key $key"
[[ "$valid_days" =~ ^[1-9][0-9]{0,3}$ ]] || die "--valid-days must be 1..9999 (got $valid_days)"
command -v minisign >/dev/null || die "minisign is not installed"

now="$(date +%s)"
expires=$((now + valid_days * 86400))
for file in "${files[@]}"; do
  [ -f "$file" ] || die "no manifest $file"
  python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$file" 2>/dev/null ||
    die "$file is not JSON"
  rm -f "$file.minisig.tmp"
  minisign -S -s "$key" -m "$file" -x "$file.minisig.tmp" \
    -t "$(printf 'timestamp:%s\texpires:%s\tfile:%s' "$now" "$expires" "$(basename "$file")")" >&2
  mv "$file.minisig.tmp" "$file.minisig"
  echo "sign-manifest: $file signed, valid until $(date -u -d "@$expires" '+%Y-%m-%d %H:%M:%S UTC')" >&2
done
