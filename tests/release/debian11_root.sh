#!/usr/bin/env bash
# Makes the Debian 11 root (glibc 2.31) that the release check runs the
# amd64 executable in, once: debootstrap from Debian's archive (the mirror
# this machine's own package lists name), kept in KORVALEN_RELEASE_CACHE
# (default /var/cache/korvalen-release). Prints the root's path.
#
#   tests/release/debian11_root.sh
#
# Needs root. Runs of it at the same time wait for each other.
set -euo pipefail
cache="${KORVALEN_RELEASE_CACHE:-/var/cache/korvalen-release}"
root="$cache/debian11-root"
mkdir -p "$cache"
exec 9>"$cache/debian11-root.lock"
flock 9
if [ ! -f "$root/.ready" ]; then
  src="$(cd "$(dirname "$0")/../.." && pwd)"
  "$src/scripts/setup.sh" "$src/scripts/packages-release.txt" >&2
  mirror="$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)"
  rm -rf "$root.tmp"
  echo "making the Debian 11 root (once; kept in $cache)" >&2
  log="$cache/debootstrap.log"
  debootstrap --variant=minbase bullseye "$root.tmp" "${mirror:-http://deb.debian.org/debian}" >"$log" 2>&1 ||
    { tail -n 20 "$log" >&2; exit 1; }
  # A minbase root has no hosts file; names must resolve as on a host.
  printf '127.0.0.1 localhost\n::1 localhost ip6-localhost\n' >"$root.tmp/etc/hosts"
  rm -rf "$root"
  mv "$root.tmp" "$root"
  touch "$root/.ready"
fi
echo "$root"
