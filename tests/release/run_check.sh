#!/usr/bin/env bash
# Runs the release check on the files that tests/release/prepare.sh makes
# in the background (scripts/test.sh starts it before the test build):
#
#   tests/release/run_check.sh OUT_DIR
#
# Waits for OUT_DIR.status, the exit status of prepare.sh, for at most
# KORVALEN_RELEASE_WAIT seconds (default 1500); shows the end of its log
# (OUT_DIR.log) when it failed.
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
out="$1"
limit="${KORVALEN_RELEASE_WAIT:-1500}"
waited=0
while [ ! -s "$out.status" ]; do
  if [ "$waited" -ge "$limit" ]; then
    echo "the release files were not ready after $limit s; the end of $out.log:"
    tail -n 40 "$out.log" 2>/dev/null || true
    exit 1
  fi
  sleep 2
  waited=$((waited + 2))
done
status="$(cat "$out.status")"
if [ "$status" != 0 ]; then
  echo "making the release files failed (exit status $status); the end of $out.log:"
  tail -n 60 "$out.log" 2>/dev/null || true
  exit 1
fi
echo "release files ready after waiting $waited s"
exec "$src/tests/release/check_release.sh" "$out/check-old" "$out/check-new"
