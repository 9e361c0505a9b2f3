# AppArmor for quorvel desktop, sourced by the Debian package's maintainer scripts (build-deb.sh
# puts it into them) and by the tests. Where AppArmor stops unprivileged user namespaces
# (Ubuntu 24.04 and later), WebKit's web process sandbox (bubblewrap) needs a profile that
# allows them for the program; such a profile needs AppArmor 4 (its abi 4.0 and the userns
# rule). A system that cannot load it gets none: a profile in /etc/apparmor.d that does not
# load would fail at every boot.
# shellcheck shell=sh

QUORVEL_APPARMOR_PROFILE=/etc/apparmor.d/quorvel-desktop

# The profile: the program unconfined, allowed to make user namespaces.
quorvel_apparmor_profile() {
  cat <<'PROFILE'
# quorvel desktop: WebKit's web process sandbox (bubblewrap) makes user namespaces.
# Written by the quorvel-desktop package where this system's AppArmor restricts them.
abi <abi/4.0>,
include <tunables/global>

profile quorvel-desktop /usr/bin/quorvel-desktop flags=(unconfined) {
  userns,

  include if exists <local/quorvel-desktop>
}
PROFILE
}

# Whether this system needs and can load the profile, from its facts under the root folder $1
# ("/" on a real system) and the parser command $2 (empty when there is none). Prints "install",
# or "skip: " and why.
quorvel_apparmor_decision() {
  qa_root="${1%/}"
  qa_parser="$2"
  if [ "$(cat "$qa_root/sys/module/apparmor/parameters/enabled" 2>/dev/null || true)" != Y ]; then
    echo "skip: AppArmor is not enabled"
    return 0
  fi
  # Only kernels that can restrict unprivileged user namespaces through AppArmor have this.
  if [ ! -e "$qa_root/proc/sys/kernel/apparmor_restrict_unprivileged_userns" ]; then
    echo "skip: AppArmor does not restrict user namespaces here"
    return 0
  fi
  if [ -z "$qa_parser" ]; then
    echo "skip: apparmor_parser is not installed"
    return 0
  fi
  qa_version="$("$qa_parser" --version 2>/dev/null |
    sed -n '1s/^.*[Vv]ersion \([0-9][0-9]*\)\..*$/\1/p')"
  case "$qa_version" in
    '' | *[!0-9]*)
      echo "skip: the AppArmor parser's version is unknown"
      return 0 ;;
  esac
  if [ "$qa_version" -lt 4 ]; then
    echo "skip: the AppArmor parser is older than 4"
    return 0
  fi
  if [ ! -e "$qa_root/etc/apparmor.d/abi/4.0" ]; then
    echo "skip: AppArmor's abi 4.0 is not installed"
    return 0
  fi
  echo install
}

# postinst: writes and loads the profile where the system needs and can load it; anything that
# fails takes the profile away again. Never fails the installation. $1: the root folder of the
# system's facts ("/" unless a test gives its own).
quorvel_apparmor_install() {
  qa_parser="$(command -v apparmor_parser 2>/dev/null || true)"
  qa_decision="$(quorvel_apparmor_decision "${1:-/}" "$qa_parser")"
  if [ "$qa_decision" != install ]; then
    # A profile of an earlier installation on a system that no longer loads it goes.
    quorvel_apparmor_remove "${1:-/}"
    return 0
  fi
  quorvel_apparmor_profile >"$QUORVEL_APPARMOR_PROFILE.dpkg-new"
  # Parsed without loading first: only a profile that parses is put where boot loads it.
  if ! "$qa_parser" --skip-kernel-load --skip-cache --quiet "$QUORVEL_APPARMOR_PROFILE.dpkg-new" \
      >/dev/null 2>&1; then
    rm -f "$QUORVEL_APPARMOR_PROFILE.dpkg-new"
    echo "quorvel-desktop: AppArmor cannot read its profile; the web sandbox may stay off" >&2
    return 0
  fi
  mv -f "$QUORVEL_APPARMOR_PROFILE.dpkg-new" "$QUORVEL_APPARMOR_PROFILE"
  if ! "$qa_parser" --replace --quiet "$QUORVEL_APPARMOR_PROFILE" >/dev/null 2>&1; then
    rm -f "$QUORVEL_APPARMOR_PROFILE"
    echo "quorvel-desktop: AppArmor did not load its profile; the web sandbox may stay off" >&2
    return 0
  fi
}

# postrm: unloads and removes the profile, if the package wrote one. $1 as above.
quorvel_apparmor_remove() {
  if [ -f "$QUORVEL_APPARMOR_PROFILE" ]; then
    qa_parser="$(command -v apparmor_parser 2>/dev/null || true)"
    if [ -n "$qa_parser" ] && [ -d "${1:-/}/sys/kernel/security/apparmor" ]; then
      "$qa_parser" --remove --quiet "$QUORVEL_APPARMOR_PROFILE" >/dev/null 2>&1 || true
    fi
  fi
  rm -f "$QUORVEL_APPARMOR_PROFILE" "$QUORVEL_APPARMOR_PROFILE.dpkg-new"
}
