#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the demo need
# (scripts/packages.txt), or those of the lists named:
#
#   scripts/setup.sh [LIST...]
#
# Idempotent; run as root on Debian 12.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
[ $# -gt 0 ] || set -- "$here/packages.txt"
for list in "$@"; do
  [ -f "$list" ] || { echo "setup: no package list $list" >&2; exit 2; }
done
mapfile -t packages < <(cat "$@" | grep -v -E '^\s*(#|$)')

# A name that an installed package provides counts as present: a machine
# whose nodejs comes from elsewhere (NodeSource) has npm inside it, and
# Debian's npm package would conflict with it.
provided="$(dpkg-query -W -f='${db:Status-Abbrev}|${Provides}\n' 2>/dev/null |
  awk -F'|' '$1 ~ /^ii/ {print $2}' | tr ',' '\n' |
  sed -e 's/([^)]*)//' -e 's/^ *//' -e 's/ *$//' | sort -u)"
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" && continue
  grep -qxF "$p" <<<"$provided" && continue
  missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
  echo "setup: all ${#packages[@]} packages present"
  exit 0
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# Package scripts must not start system services: the tests start their own.
policy=/usr/sbin/policy-rc.d
created_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' > "$policy" && chmod 755 "$policy" && created_policy=1
fi
trap '[ "$created_policy" = 1 ] && rm -f "$policy"' EXIT
# Packages named with an architecture (libfoo-dev:arm64) come from Debian's
# multiarch archive, which dpkg must know before the package lists are read.
for arch in $(printf '%s\n' "${missing[@]}" | sed -n 's/^[^:]*:\([a-z0-9]*\)$/\1/p' | sort -u); do
  dpkg --print-foreign-architectures | grep -qx "$arch" || dpkg --add-architecture "$arch"
done
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
