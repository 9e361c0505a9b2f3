#!/usr/bin/env bash
# Builds the Debian package of quorvel desktop from a Release build, as a plain dpkg-deb tree:
#
#   build-deb.sh --build-dir <cmake build dir> --version <v> --out <dir>
#
# The program goes to /usr/bin (stripped), beside it the desktop entry with the "quorvel" link
# scheme, the hicolor icons, the AppStream metainfo, the manual page, the changelog and the
# copyright file. Depends: what dpkg-shlibdeps finds the binary linked against, plus bubblewrap
# and xdg-dbus-proxy, which WebKit's web process sandbox runs. A copy under /usr is updated by
# the package manager; the program's own updater leaves it alone. Its maintainer scripts write
# and load an AppArmor profile where the system restricts user namespaces (apparmor.sh) and
# remove it again. Prints the package's path.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build_dir="" version="" out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build_dir="$2"; shift 2 ;;
    --version) version="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    *) echo "build-deb: unknown argument $1" >&2; exit 2 ;;
  esac
done
die() { echo "build-deb: $*" >&2; exit 1; }
[ -n "$build_dir" ] && [ -n "$version" ] && [ -n "$out" ] ||
  die "usage: $0 --build-dir <cmake build dir> --version <v> --out <dir>"
for tool in dpkg-deb dpkg-shlibdeps dpkg-architecture strip gzip; do
  command -v "$tool" >/dev/null || die "$tool is not installed (dpkg-dev, binutils)"
done

# A pre-release (1.2.0-rc.1) sorts before its release in Debian's order only with "~", and a
# "-" would start a Debian revision.
deb_version="${version/-/\~}"
deb_version="${deb_version//-/+}"
arch="$(dpkg-architecture -qDEB_HOST_ARCH)"
name="quorvel-desktop_${deb_version}_${arch}.deb"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
umask 022

# The program as the build installs it (its version folder), moved to /usr/bin.
DESTDIR="$work/program" cmake --install "$build_dir" --prefix /p --component program >&2
program="$work/program/p/lib/quorvel-desktop/$version/quorvel-desktop"
[ -x "$program" ] || die "the build in $build_dir installs no program of version $version"
install -D -m 0755 "$program" "$tree/usr/bin/quorvel-desktop"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$tree/usr/bin/quorvel-desktop"

# Desktop entry and icons, with Exec naming /usr/bin/quorvel-desktop. DESTDIR keeps the install
# step from registering anything on this machine.
DESTDIR="$tree" cmake --install "$build_dir" --prefix /usr --component desktop-entry >&2
[ -f "$tree/usr/share/applications/com.quorvel.desktop.desktop" ] ||
  die "the build in $build_dir installs no desktop entry"

date_iso="$(date -u +%Y-%m-%d)"
date_rfc="$(date -u -R)"
install -d "$tree/usr/share/metainfo" "$tree/usr/share/doc/quorvel-desktop" "$tree/usr/share/man/man1"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$date_iso/" "$here/com.quorvel.desktop.metainfo.xml.in" \
  >"$tree/usr/share/metainfo/com.quorvel.desktop.metainfo.xml"
install -m 0644 "$here/copyright" "$tree/usr/share/doc/quorvel-desktop/copyright"
sed -e "s/@DEB_VERSION@/$deb_version/" -e "s/@VERSION@/$version/" -e "s/@DATE_RFC2822@/$date_rfc/" \
  "$here/changelog.in" | gzip -9n >"$tree/usr/share/doc/quorvel-desktop/changelog.gz"
gzip -9n <"$here/quorvel-desktop.1" >"$tree/usr/share/man/man1/quorvel-desktop.1.gz"
chmod 0644 "$tree/usr/share/doc/quorvel-desktop/changelog.gz" "$tree/usr/share/man/man1/quorvel-desktop.1.gz"

# Library dependencies of the binary; dpkg-shlibdeps wants a debian/control beside it.
mkdir -p "$work/src/debian"
printf 'Source: quorvel-desktop\n\nPackage: quorvel-desktop\nArchitecture: any\n' >"$work/src/debian/control"
shlibs="$(cd "$work/src" && dpkg-shlibdeps -O -e"$tree/usr/bin/quorvel-desktop" 2>"$work/shlibdeps.log")" ||
  { cat "$work/shlibdeps.log" >&2; die "dpkg-shlibdeps failed"; }
depends="${shlibs#shlibs:Depends=}"
[ -n "$depends" ] && [ "$depends" != "$shlibs" ] || die "dpkg-shlibdeps found no dependency"

installed_size="$(du -k -s --apparent-size "$tree" | cut -f1)"
install -d "$tree/DEBIAN"
sed -e "s/@DEB_VERSION@/$deb_version/" -e "s/@ARCH@/$arch/" -e "s/@INSTALLED_SIZE@/$installed_size/" \
  -e "s/@DEPENDS@/$depends, bubblewrap, xdg-dbus-proxy/" "$here/control.in" >"$tree/DEBIAN/control"
# The maintainer scripts: the AppArmor profile where the running system needs and can load it
# (apparmor.sh), decided at installation, not here.
for script in postinst postrm; do
  awk -v functions="$here/apparmor.sh" '
    $0 == "@APPARMOR@" { while ((getline line < functions) > 0) print line; next } { print }' \
    "$here/$script.in" >"$tree/DEBIAN/$script"
  chmod 0755 "$tree/DEBIAN/$script"
done
(cd "$tree" && find usr -type f -printf '%P\n' | LC_ALL=C sort | sed 's|^|usr/|' |
  xargs -d '\n' md5sum) >"$tree/DEBIAN/md5sums"
chmod 0644 "$tree/DEBIAN/control" "$tree/DEBIAN/md5sums"

mkdir -p "$out"
dpkg-deb --root-owner-group -Zxz --build "$tree" "$out/$name.tmp" >&2
mv "$out/$name.tmp" "$out/$name"
echo "$out/$name"
