#!/usr/bin/env bash
# Wall time of createTarball against `tar -czf` (GNU tar, gzip level 6) on
# the generated 1 GiB bundle tree, alternating the two so that a change of
# machine load hits both alike. Prints each pass, then medians and sizes.
#   bench/tarball_vs_tar.sh [build-dir] [passes]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-rel}"
passes="${2:-5}"
bench="$build/bench/korvalen_bench"
tree="${KORVALEN_BENCH_PACK_DIR:-/tmp/korvalen-pack-bench-${KORVALEN_BENCH_PACK_MIB:-1024}}"

# The first run generates the tree if needed and warms the page cache.
"$bench" --benchmark_filter='^PackingCreateTarball' >/dev/null

ours=() theirs=()
seconds() { /usr/bin/time -f '%e %U %S' "$@" 2>&1 >/dev/null | tail -1; }
for ((i = 1; i <= passes; i++)); do
  read -r wall user sys < <(seconds "$bench" --benchmark_filter='^PackingCreateTarball')
  ours+=("$wall"); echo "pass $i createTarball wall=${wall}s cpu=$(echo "$user + $sys" | bc)s"
  read -r wall user sys < <(seconds tar -czf "$tree/gnu-tar.tar.gz" -C "$tree" bundle)
  theirs+=("$wall"); echo "pass $i tar -czf      wall=${wall}s cpu=$(echo "$user + $sys" | bc)s"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
m_ours=$(median "${ours[@]}") m_theirs=$(median "${theirs[@]}")
s_ours=$(stat -c %s "$tree/korvalen.tar.gz") s_theirs=$(stat -c %s "$tree/gnu-tar.tar.gz")
echo "median wall: createTarball ${m_ours}s, tar -czf ${m_theirs}s, ratio $(echo "scale=3; $m_ours / $m_theirs" | bc)"
echo "size: createTarball $s_ours, tar -czf $s_theirs, ratio $(echo "scale=5; $s_ours / $s_theirs" | bc)"
