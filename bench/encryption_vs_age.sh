#!/usr/bin/env bash
# Throughput of the backup encryption (encrypt and decrypt) against age
# (Debian's package) encrypting and decrypting the same file to an X25519
# recipient, alternating the tools so that a change of machine load hits
# both alike. Prints each pass, then the medians in GB/s (10^9 bytes).
#   bench/encryption_vs_age.sh [build-dir] [passes]
# KORVALEN_BENCH_ENC_DIR: where the files go (default /tmp/korvalen-enc-bench;
# up to three files of the input's size; on a disk, the writes and the
# encryption's flush before publishing weigh more than the cipher: use a
# tmpfs such as /dev/shm to measure the cipher), KORVALEN_BENCH_ENC_MIB: the input's size
# in MiB (default 1024).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-rel}"
passes="${2:-5}"
ours="$build/bench/korvalen_encryption_bench"
dir="${KORVALEN_BENCH_ENC_DIR:-/tmp/korvalen-enc-bench}"
mib="${KORVALEN_BENCH_ENC_MIB:-1024}"
command -v age >/dev/null || { echo "age is not installed (apt-get install age)" >&2; exit 1; }

mkdir -p "$dir"
input="$dir/input"
bytes=$((mib * 1024 * 1024))
if [ "$(stat -c %s "$input" 2>/dev/null || echo 0)" != "$bytes" ]; then
  # Incompressible data, as a gzip archive is.
  head -c "$bytes" /dev/urandom >"$input"
fi
rm -f "$dir"/ours.* "$dir"/age.* "$dir"/*.pem "$dir"/*.pub "$dir"/age.key
"$ours" keygen "$dir/ours.pem" >"$dir/ours.pub"
age-keygen -o "$dir/age.key" 2>/dev/null
age_recipient="$(age-keygen -y "$dir/age.key")"

seconds() { /usr/bin/time -f '%e' "$@" 2>&1 >/dev/null | tail -1; }
rate() { echo "scale=2; $bytes / $1 / 1000000000" | bc; }
declare -a oe od ae ad
# Warm the page cache with the input once.
cat "$input" >/dev/null
for ((i = 1; i <= passes; i++)); do
  rm -f "$dir/ours.enc" "$dir/ours.dec" "$dir/age.enc" "$dir/age.dec"
  t=$(seconds "$ours" encrypt "$dir/ours.pub" "$input" "$dir/ours.enc"); oe+=("$t")
  t=$(seconds "$ours" decrypt "$dir/ours.pem" "$dir/ours.enc" "$dir/ours.dec"); od+=("$t")
  cmp -s "$input" "$dir/ours.dec" || { echo "round trip differs" >&2; exit 1; }
  # At most three files of the input's size at a time (a tmpfs is RAM).
  rm -f "$dir/ours.enc" "$dir/ours.dec"
  t=$(seconds age -r "$age_recipient" -o "$dir/age.enc" "$input"); ae+=("$t")
  t=$(seconds age -d -i "$dir/age.key" -o "$dir/age.dec" "$dir/age.enc"); ad+=("$t")
  echo "pass $i: ours encrypt ${oe[-1]}s decrypt ${od[-1]}s; age encrypt ${ae[-1]}s decrypt ${ad[-1]}s"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
m_oe=$(median "${oe[@]}") m_od=$(median "${od[@]}") m_ae=$(median "${ae[@]}") m_ad=$(median "${ad[@]}")
echo "median encrypt: ours ${m_oe}s ($(rate "$m_oe") GB/s), age ${m_ae}s ($(rate "$m_ae") GB/s), ratio $(echo "scale=2; $m_ae / $m_oe" | bc)x"
echo "median decrypt: ours ${m_od}s ($(rate "$m_od") GB/s), age ${m_ad}s ($(rate "$m_ad") GB/s), ratio $(echo "scale=2; $m_ad / $m_od" | bc)x"
rm -f "$dir/ours.enc" "$dir/ours.dec" "$dir/age.enc" "$dir/age.dec"
