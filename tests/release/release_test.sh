#!/usr/bin/env bash
# tools/release.sh for both platforms with the test key: the manifest lists the Linux package
# and the Windows installer under the base address, and each signature (base64 of its .minisig
# file) verifies against the test public key with the trusted comment naming that file and the
# version. Given a code-signing certificate made here, the Windows program, the installer and the
# uninstaller the installer writes (run under Wine) carry Authenticode signatures osslsigncode
# accepts, and refuses once one byte of the file is changed. Exits 77 (skipped) where the
# Windows program cannot be built.
#
#   release_test.sh <source dir> <work dir> <linux build dir>
set -euo pipefail
src="$1"
work="$2"
linux_build="$3"
version=2.0.0
base=https://localhost:47443/packages
key="$src/tests/data/update/test-key.sec"
pub="$src/tests/data/update/test-key.pub"

if [ ! -f "$src/cmake/toolchain-mingw-w64.cmake" ] || ! command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
   ! command -v makensis >/dev/null || ! bash "$src/tools/restore-webview2-sdk.sh"; then
  echo "the Windows program cannot be built here" >&2
  exit 77
fi

out="$work/out"
rm -rf "$out" "$work/signing"
mkdir -p "$work/signing"
# A code-signing certificate of the test's own, as PKCS#12 with a password in a file.
signing="$work/signing"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=quorvel release test" \
  -addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature \
  -keyout "$signing/key.pem" -out "$signing/cert.pem" 2>/dev/null
head -c 24 /dev/urandom | base64 >"$signing/password"
openssl pkcs12 -export -inkey "$signing/key.pem" -in "$signing/cert.pem" -out "$signing/cert.p12" \
  -passout "file:$signing/password"
# The same settings as the update tests' release, so that the Linux build is shared with them.
settings=(-DQUORVEL_SERVICE_ORIGIN=https://localhost:47443 -DQUORVEL_UPDATE_PUBKEY="$(base64 -w0 "$pub")")
if ! JOBS="${JOBS:-2}" "$src/tools/release.sh" --version "$version" --key "$key" --base-url "$base/" \
    --out "$out" --platforms linux,windows --build-dir "$linux_build" \
    --windows-build-dir "$work/windows-build" --authenticode-pkcs12 "$signing/cert.p12" \
    --authenticode-password-file "$signing/password" -- "${settings[@]}" >"$work/release.log" 2>&1; then
  cat "$work/release.log" >&2
  echo "FAIL: tools/release.sh failed" >&2
  exit 1
fi

linux_name="quorvel-desktop-$version-linux-$(uname -m).tar"
windows_name="quorvel-desktop-$version-setup.exe"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The packages are printed, the Linux package last.
[ "$(tail -n 2 "$work/release.log")" = "$out/$windows_name"$'\n'"$out/$linux_name" ] ||
  fail "the printed paths are not the installer's and then the Linux package's"

python3 - "$out/manifest.json" "$version" "$base" "linux-$(uname -m)" "$linux_name" \
    "windows-x86_64" "$windows_name" "$work" <<'PY' || fail "the manifest"
import base64, json, sys
path, version, base, *rest = sys.argv[1:]
work = rest.pop()
with open(path) as f:
    manifest = json.load(f)
expected = dict(zip(rest[0::2], rest[1::2]))
ok = manifest["version"] == version
if set(manifest["platforms"]) != set(expected):
    print("platforms:", sorted(manifest["platforms"]), "expected", sorted(expected), file=sys.stderr)
    ok = False
for platform, name in expected.items():
    entry = manifest["platforms"].get(platform, {})
    if entry.get("url") != base + "/" + name:
        print(platform, "url", entry.get("url"), file=sys.stderr)
        ok = False
    # Each signature as a file again, for minisign -V.
    with open(f"{work}/{platform}.minisig", "wb") as f:
        f.write(base64.b64decode(entry.get("signature", ""), validate=True))
sys.exit(0 if ok else 1)
PY

for entry in "linux-$(uname -m):$linux_name" "windows-x86_64:$windows_name"; do
  platform="${entry%%:*}"
  name="${entry#*:}"
  [ -s "$out/$name" ] || { fail "$name is missing"; continue; }
  if ! verified="$(minisign -V -p "$pub" -m "$out/$name" -x "$work/$platform.minisig" 2>&1)"; then
    fail "the $platform signature does not verify: $verified"
    continue
  fi
  comment="$(sed -n 's/^Trusted comment: //p' <<<"$verified")"
  [[ "$comment" =~ ^timestamp:[0-9]+$'\t'file:"$name"$'\t'version:"$version"$ ]] ||
    fail "the $platform trusted comment is '$comment'"
done

# -- Authenticode ----------------------------------------------------------------------------------
# The uninstaller exists once the installer has run: quietly, in a fresh Wine prefix where the
# WebView2 runtime it asks for is registered.
export WINEPREFIX="$work/wine" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine cmd /c exit >/dev/null 2>&1 || true
wine reg add 'HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}' \
  /v pv /t REG_SZ /d 120.0.0.0 /f >/dev/null 2>&1
wine "$out/$windows_name" /S >/dev/null 2>&1 || fail "the installer ended with an error under Wine"
uninstaller="$(find "$WINEPREFIX/drive_c/users" -path '*/Programs/quorvel-desktop/uninstall.exe' | head -n 1)"
[ -n "$uninstaller" ] || fail "the installer wrote no uninstall.exe"
grep -q "the Windows program, uninstaller and installer are signed" "$work/release.log" ||
  fail "the release does not say that the Windows files are signed"

changed_byte() {  # a copy of $1 with the byte in its middle changed
  python3 -c 'import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 0x01
open(sys.argv[2], "wb").write(data)' "$1" "$2"
}
for file in "$work/windows-build/bin/quorvel-desktop.exe" "$out/$windows_name" ${uninstaller:+"$uninstaller"}; do
  label="$(basename "$file")"
  osslsigncode verify -CAfile "$signing/cert.pem" -in "$file" >"$work/verify.log" 2>&1 ||
    { cat "$work/verify.log" >&2; fail "osslsigncode does not accept $label"; continue; }
  grep -q '^Signature verification: ok' "$work/verify.log" && grep -q 'Message digest algorithm *: SHA256' \
    "$work/verify.log" && grep -q 'Subject: /CN=quorvel release test' "$work/verify.log" ||
    fail "$label is not signed with SHA-256 by the test certificate"
  changed_byte "$file" "$work/changed.exe"
  if osslsigncode verify -CAfile "$signing/cert.pem" -in "$work/changed.exe" >"$work/verify.log" 2>&1; then
    fail "osslsigncode accepts $label with one byte changed"
  fi
done

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "release manifest: linux and windows entries signed and verified; Authenticode verified"
