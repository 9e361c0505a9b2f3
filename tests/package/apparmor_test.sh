#!/usr/bin/env bash
# The Debian package's AppArmor decision (packaging/linux/apparmor.sh, the functions its
# maintainer scripts carry) as a table of system facts: fake roots with or without AppArmor
# enabled, the user-namespace restriction and abi 4.0, and a fake apparmor_parser answering the
# version asked for. Then the install and removal steps against a fake parser that records
# what it was asked, the profile written into this test's folder.
#
#   apparmor_test.sh <source dir> <work dir>
set -euo pipefail
src="$1"
work="$2"
rm -rf "$work"
mkdir -p "$work"
# shellcheck source=../../packaging/linux/apparmor.sh
. "$src/packaging/linux/apparmor.sh"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A fake parser: --version prints $1; with $2 = parse-fails or load-fails that step fails.
# Every call is recorded in $work/calls.
fake_parser() {
  local dir="$1" version="$2" failing="${3:-}"
  mkdir -p "$dir"
  cat >"$dir/apparmor_parser" <<PARSER
#!/bin/sh
echo "\$*" >>"$work/calls"
case "\$1" in
  --version) printf '%s\n' "$version"; exit 0 ;;
  --skip-kernel-load) [ "$failing" != parse-fails ] ;;
  --replace) [ "$failing" != load-fails ] ;;
  *) exit 0 ;;
esac
PARSER
  chmod 0755 "$dir/apparmor_parser"
}

# A fake root: "enabled=Y|N|-", "restrict=0|1|-", "abi=yes|no".
fake_root() {
  local root="$1" enabled="$2" restrict="$3" abi="$4"
  rm -rf "$root"
  mkdir -p "$root/sys/module/apparmor/parameters" "$root/proc/sys/kernel" "$root/etc/apparmor.d/abi" \
    "$root/sys/kernel/security/apparmor"
  [ "$enabled" = - ] || echo "$enabled" >"$root/sys/module/apparmor/parameters/enabled"
  [ "$restrict" = - ] || echo "$restrict" >"$root/proc/sys/kernel/apparmor_restrict_unprivileged_userns"
  [ "$abi" = no ] || : >"$root/etc/apparmor.d/abi/4.0"
}

V4="AppArmor parser version 4.0.1"
# enabled restrict abi parser-version (none: no parser) | decision
cases=(
  "- - no none|skip: AppArmor is not enabled"                      # Debian 12 without AppArmor
  "N 1 yes $V4|skip: AppArmor is not enabled"
  "Y - no AppArmor parser version 3.0.8|skip: AppArmor does not restrict user namespaces here"  # Debian 12
  "Y - yes $V4|skip: AppArmor does not restrict user namespaces here"
  "Y 1 yes none|skip: apparmor_parser is not installed"
  "Y 1 yes AppArmor parser version 3.0.8|skip: the AppArmor parser is older than 4"
  "Y 1 no $V4|skip: AppArmor's abi 4.0 is not installed"
  "Y 1 yes not a version|skip: the AppArmor parser's version is unknown"
  "Y 1 yes $V4|install"                                              # Ubuntu 24.04
  "Y 1 yes AppArmor parser version 4.1.0~beta1|install"
  "Y 1 yes AppArmor parser version 10.2|install"
  "Y 0 yes $V4|install"                                              # restriction off for now
)
for entry in "${cases[@]}"; do
  facts="${entry%%|*}"
  expected="${entry#*|}"
  read -r enabled restrict abi version <<<"$facts"
  root="$work/root"
  fake_root "$root" "$enabled" "$restrict" "$abi"
  parser=""
  if [ "$version" != none ]; then
    fake_parser "$work/bin" "$version"
    parser="$work/bin/apparmor_parser"
  fi
  got="$(quorvel_apparmor_decision "$root" "$parser")"
  [ "$got" = "$expected" ] || fail "facts '$facts': '$got', expected '$expected'"
done

# -- install and removal steps ---------------------------------------------------------------------
QUORVEL_APPARMOR_PROFILE="$work/etc/quorvel-desktop"
mkdir -p "$work/etc"
root="$work/root"
# failing step | profile left | calls (in order, the version query first)
steps=(
  "none|yes|--version;--skip-kernel-load --skip-cache --quiet $QUORVEL_APPARMOR_PROFILE.dpkg-new;--replace --quiet $QUORVEL_APPARMOR_PROFILE"
  "parse-fails|no|--version;--skip-kernel-load --skip-cache --quiet $QUORVEL_APPARMOR_PROFILE.dpkg-new"
  "load-fails|no|--version;--skip-kernel-load --skip-cache --quiet $QUORVEL_APPARMOR_PROFILE.dpkg-new;--replace --quiet $QUORVEL_APPARMOR_PROFILE"
)
for entry in "${steps[@]}"; do
  IFS='|' read -r failing left calls <<<"$entry"
  fake_root "$root" Y 1 yes
  fake_parser "$work/bin" "$V4" "$failing"
  rm -f "$work/calls" "$QUORVEL_APPARMOR_PROFILE"
  if ! (PATH="$work/bin:$PATH" quorvel_apparmor_install "$root") 2>"$work/install.err"; then
    fail "$failing: the install step failed"
  fi
  got_calls="$(paste -sd ';' "$work/calls")"
  [ "$got_calls" = "$calls" ] || fail "$failing: parser calls '$got_calls', expected '$calls'"
  [ ! -e "$QUORVEL_APPARMOR_PROFILE.dpkg-new" ] || fail "$failing: the new profile stays behind"
  if [ "$left" = yes ]; then
    cmp -s "$QUORVEL_APPARMOR_PROFILE" <(quorvel_apparmor_profile) || fail "$failing: no profile written"
    [ ! -s "$work/install.err" ] || fail "$failing: the install step says $(cat "$work/install.err")"
  else
    [ ! -e "$QUORVEL_APPARMOR_PROFILE" ] || fail "$failing: a profile that did not load stays"
    grep -q "the web sandbox may stay off" "$work/install.err" || fail "$failing: nothing said"
  fi
done

# Installed, then removed: unloaded and gone.
fake_root "$root" Y 1 yes
fake_parser "$work/bin" "$V4"
(PATH="$work/bin:$PATH" quorvel_apparmor_install "$root")
[ -f "$QUORVEL_APPARMOR_PROFILE" ] || fail "no profile to remove"
rm -f "$work/calls"
(PATH="$work/bin:$PATH" quorvel_apparmor_remove "$root")
[ ! -e "$QUORVEL_APPARMOR_PROFILE" ] || fail "the profile stays after removal"
[ "$(cat "$work/calls")" = "--remove --quiet $QUORVEL_APPARMOR_PROFILE" ] ||
  fail "removal asked the parser: $(cat "$work/calls" 2>/dev/null)"
# The system lost its support since: installing again takes the old profile away.
quorvel_apparmor_profile >"$QUORVEL_APPARMOR_PROFILE"
fake_root "$root" Y - no
(PATH="$work/bin:$PATH" quorvel_apparmor_install "$root")
[ ! -e "$QUORVEL_APPARMOR_PROFILE" ] || fail "a profile the system no longer loads stays"

# The profile itself: AppArmor 4's form for the installed program.
profile="$(quorvel_apparmor_profile)"
for line in 'abi <abi/4.0>,' 'include <tunables/global>' \
    'profile quorvel-desktop /usr/bin/quorvel-desktop flags=(unconfined) {' '  userns,'; do
  grep -qxF -- "$line" <<<"$profile" || fail "the profile lacks '$line'"
done

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "AppArmor: ${#cases[@]} sets of facts decided, install and removal steps checked"
