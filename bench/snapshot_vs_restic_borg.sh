#!/usr/bin/env bash
# The snapshot backup against restic and borg (Debian's packages), each
# reading the same dump-like stream from a pipe into a new repository on
# disk, then a second backup of that stream with about 1% rewritten (10 KiB
# at a random place in every MiB), then a restore of the second backup to a
# file. The tools take turns in a rotating order so that a change of
# machine load hits all alike. Prints each pass, then the medians: ingest
# throughput and peak RSS (of the tool's process, /usr/bin/time %M), the
# repository's growth on the second backup as a share of the stream, and
# restore throughput; throughputs in MB/s (10^6 bytes).
#   bench/snapshot_vs_restic_borg.sh [build-dir] [passes]
# KORVALEN_BENCH_SNAP_DIR: where the files go (default
# /tmp/korvalen-snapshot-bench; two streams, three repositories and a
# restored file: about four times the stream's size at most),
# KORVALEN_BENCH_SNAP_MIB: the stream's size in MiB (default 2048).
#
# Ours: bench/snapshot_ingest.cc, the repository opened as `backup create
# --backend plakar` opens it, unencrypted, zstd level 3, 2/8/64 KiB chunks.
# restic: its defaults (encrypted, repository version 2 with compression
# "auto"). borg: `--encryption none`, its default lz4 compression and
# chunker. restic and borg run as black boxes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-rel}"
passes="${2:-3}"
ours="$build/bench/korvalen_snapshot_ingest"
dir="${KORVALEN_BENCH_SNAP_DIR:-/tmp/korvalen-snapshot-bench}"
mib="${KORVALEN_BENCH_SNAP_MIB:-2048}"
for tool in restic borg; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (apt-get install restic borgbackup)" >&2; exit 1; }
done
[ -x "$ours" ] || { echo "build $ours first" >&2; exit 1; }

bytes=$((mib * 1024 * 1024))
mkdir -p "$dir"
input="$dir/input.dump"
changed="$dir/changed.dump"
if [ "$(stat -c %s "$input" 2>/dev/null || echo 0)" != "$bytes" ] ||
  [ "$(stat -c %s "$changed" 2>/dev/null || echo 0)" != "$bytes" ]; then
  "$ours" generate "$bytes" 1 >"$input"
  "$ours" change 2 <"$input" >"$changed"
fi
export RESTIC_PASSWORD=bench RESTIC_CACHE_DIR="$dir/restic-cache"
export BORG_BASE_DIR="$dir/borg-base" BORG_UNKNOWN_UNENCRYPTED_REPO_ACCESS_IS_OK=yes
export BORG_RELOCATED_REPO_ACCESS_IS_OK=yes

# timed OUTFILE COMMAND...: runs COMMAND with the stream on standard
# input (STREAM) and writes "seconds peak-KiB" to OUTFILE.
timed() {
  local out="$1"
  shift
  cat "$stream" | /usr/bin/time -f '%e %M' -o "$out" "$@" >/dev/null
}
size_of() { du -sb "$1" | cut -f1; }

# Per tool: a fresh repository, the two backups and the restore. Sets
# ingest (s), rss (KiB), first (the repository's bytes after the first
# backup), growth (bytes), restore (s).
run_ours() {
  local repo="$dir/ours-repo" cache="$dir/ours-cache" to="$dir/restored"
  rm -rf "$repo" "$cache" "$to"
  stream="$input" timed "$dir/t" "$ours" backup "$repo" "$cache"
  read -r ingest rss <"$dir/t"
  first=$(size_of "$repo")
  stream="$changed" timed "$dir/t" "$ours" backup "$repo" "$cache"
  growth=$(($(size_of "$repo") - first))
  restore=$(/usr/bin/time -f '%e' "$ours" restore "$repo" "$cache" "$to" 2>&1 >/dev/null | tail -n1)
  cmp -s "$changed" "$to/dump.sql" || { echo "ours: the restored stream differs" >&2; exit 1; }
  rm -rf "$to"
}
run_restic() {
  local repo="$dir/restic-repo" to="$dir/restored"
  rm -rf "$repo" "$RESTIC_CACHE_DIR" "$to"
  restic init --repo "$repo" >/dev/null 2>&1
  stream="$input" timed "$dir/t" restic -r "$repo" backup --quiet --stdin --stdin-filename dump.sql
  read -r ingest rss <"$dir/t"
  first=$(size_of "$repo")
  stream="$changed" timed "$dir/t" restic -r "$repo" backup --quiet --stdin --stdin-filename dump.sql
  growth=$(($(size_of "$repo") - first))
  restore=$(/usr/bin/time -f '%e' restic -r "$repo" restore latest --target "$to" 2>&1 >/dev/null | tail -n1)
  cmp -s "$changed" "$to/dump.sql" || { echo "restic: the restored stream differs" >&2; exit 1; }
  rm -rf "$to"
}
run_borg() {
  local repo="$dir/borg-repo" to="$dir/restored"
  rm -rf "$repo" "$BORG_BASE_DIR" "$to"
  borg init --encryption none "$repo" >/dev/null 2>&1
  stream="$input" timed "$dir/t" borg create "$repo::first" -
  read -r ingest rss <"$dir/t"
  first=$(size_of "$repo")
  stream="$changed" timed "$dir/t" borg create "$repo::second" -
  growth=$(($(size_of "$repo") - first))
  mkdir -p "$to"
  restore=$( { /usr/bin/time -f '%e' borg extract --stdout "$repo::second" >"$to/dump.sql"; } 2>&1 | tail -n1)
  cmp -s "$changed" "$to/dump.sql" || { echo "borg: the restored stream differs" >&2; exit 1; }
  rm -rf "$to"
}

tools=(ours restic borg)
declare -A results
cat "$input" "$changed" >/dev/null
for ((i = 1; i <= passes; i++)); do
  line="pass $i (load $(cut -d' ' -f1-3 /proc/loadavg)):"
  for ((k = 0; k < ${#tools[@]}; k++)); do
    tool="${tools[$(((k + i - 1) % ${#tools[@]}))]}"
    "run_$tool"
    results[$tool.ingest]+="$ingest "
    results[$tool.rss]+="$rss "
    results[$tool.growth]+="$growth "
    results[$tool.first]+="$first "
    results[$tool.restore]+="$restore "
    line+=" $tool ingest ${ingest}s rss ${rss}KiB first ${first}B new ${growth}B restore ${restore}s;"
  done
  echo "$line"
done

# The middle value; of an even count, the mean of the two middle ones.
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {if (NR % 2) printf "%.3f\n", a[(NR+1)/2]; else printf "%.3f\n", (a[NR/2]+a[NR/2+1])/2}'; }
rate() { echo "scale=1; $bytes / $1 / 1000000" | bc; }
printf '%-7s %12s %13s %12s %14s %13s\n' tool "ingest MB/s" "peak RSS MiB" "stored MiB" "new (stream)" "restore MB/s"
for tool in "${tools[@]}"; do
  # shellcheck disable=SC2086
  {
    ingest=$(median ${results[$tool.ingest]})
    rss=$(median ${results[$tool.rss]})
    growth=$(median ${results[$tool.growth]})
    first=$(median ${results[$tool.first]})
    restore=$(median ${results[$tool.restore]})
  }
  printf '%-7s %12s %13s %12s %13s%% %13s\n' "$tool" "$(rate "$ingest")" "$(echo "$rss / 1024" | bc)" \
    "$(echo "$first / 1048576" | bc)" "$(echo "scale=2; 100 * $growth / $bytes" | bc)" "$(rate "$restore")"
done
rm -rf "$dir/ours-repo" "$dir/ours-cache" "$dir/restic-repo" "$dir/borg-repo" "$dir/restored" "$dir/t"
