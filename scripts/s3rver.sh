#!/usr/bin/env bash
# Installs the S3-compatible test server (the npm package s3rver) into a
# cache outside the checkout, keyed by its version, and prints the path of
# its start script. The tests' S3 peer (tests/support/s3_peer.py) runs it.
#
#   scripts/s3rver.sh
#
# KORVALEN_TEST_CACHE (default /var/cache/korvalen-test) holds the cache.
# Idempotent: a finished install is reused; a partial one is redone.
set -euo pipefail
version="3.7.1"
cache="${KORVALEN_TEST_CACHE:-/var/cache/korvalen-test}/s3rver/$version"
entry="$cache/node_modules/s3rver/bin/s3rver.js"
if [ -f "$cache/.complete" ] && [ -f "$entry" ]; then
  echo "$entry"
  exit 0
fi
command -v npm >/dev/null || { echo "s3rver: npm is missing (scripts/setup.sh)" >&2; exit 2; }
mkdir -p "$(dirname "$cache")"
# Built beside the cache entry and moved into place when complete, so that
# an interrupted install never looks finished.
work="$(mktemp -d "$(dirname "$cache")/.install.XXXXXX")"
trap 'rm -rf "$work"' EXIT
npm install --prefix "$work" --no-audit --no-fund --loglevel=error \
  "s3rver@$version" >&2
[ -f "$work/node_modules/s3rver/bin/s3rver.js" ] || { echo "s3rver: install did not produce bin/s3rver.js" >&2; exit 1; }
touch "$work/.complete"
rm -rf "$cache"
mv "$work" "$cache"
trap - EXIT
echo "$entry"
