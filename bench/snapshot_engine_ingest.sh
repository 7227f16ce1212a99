#!/bin/sh
# Ingest of a 2 GiB dump-like stream from a pipe into an fs:// snapshot
# repository, the same stream again, the stream with 1% changed in places
# spread over it, and the restore of the last: speed, stored bytes and
# peak memory of each (korvalen_snapshot_engine_ingest, snapshot_engine_ingest.cc).
#
#   bench/snapshot_engine_ingest.sh [BUILD_DIR] [BYTES]
set -eu
build=${1:-build-rel}
size=${2:-2147483648}
tool=$build/bench/korvalen_snapshot_engine_ingest
work=$(mktemp -d "${TMPDIR:-/tmp}/snapshot_bench_XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

echo "== first ingest of $size bytes"
"$tool" generate "$size" 1 | "$tool" ingest "$work/repo" "$work/cache"
echo "== the same stream again"
"$tool" generate "$size" 1 | "$tool" ingest "$work/repo" "$work/cache"
echo "== 1% changed"
"$tool" generate "$size" 1 1 | "$tool" ingest "$work/repo" "$work/cache"
echo "== repository size"
du -sb "$work/repo"
echo "== restore of the last"
"$tool" restore "$work/repo" "$work/cache" "$work/out"
"$tool" generate "$size" 1 1 | cmp - "$work/out/prefect.dump"
echo "restored file identical"
