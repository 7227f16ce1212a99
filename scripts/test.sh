#!/usr/bin/env bash
# Installs what is needed, builds with the sanitizers and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
build="$root/build-test"
# The release check (the CTest entry release_artifacts,
# tests/release/check_release.sh) is part of every run: the release files of
# two versions and a Debian 11 root (tests/release/prepare.sh) are made in
# the background from the start, at the lowest priority, taking the
# processor time that the test build and the tests leave; the check waits
# for them. The third-party builds it needs (curl and libpq from Debian's
# sources for two architectures) and the Debian 11 root are kept in
# KORVALEN_RELEASE_CACHE (default /var/cache/korvalen-release), keyed by
# their source versions, so only the first run on a machine pays for them.
# KORVALEN_RELEASE_CHECK=0 leaves the check out.
release_out=""
if [ "${KORVALEN_RELEASE_CHECK:-1}" = 1 ]; then
  release_out="$root/build-release/check"
  mkdir -p "$root/build-release"
  rm -f "$release_out.status"
  # Its own session, so that an interrupted or failed run stops its builds.
  # A new session is also a new scheduling group of the kernel's autogroup
  # feature, where a process's nice value counts only against the group's
  # own processes: the group is made the lowest priority as well.
  setsid bash -c '
    echo 19 >/proc/self/autogroup 2>/dev/null || true
    status=0
    nice -n 19 "$1" "$2" >"$2.log" 2>&1 || status=$?
    echo "$status" >"$2.status"' _ "$root/tests/release/prepare.sh" "$release_out" &
  release_pid=$!
  trap 'kill -- "-$release_pid" 2>/dev/null || true' EXIT
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DKORVALEN_SANITIZE=ON -DKORVALEN_BUILD_BENCHMARKS=OFF \
  -DKORVALEN_RELEASE_CHECK="$release_out"
cmake --build "$build"
# What collectors running side by side share, under ThreadSanitizer: a
# build of its own that makes only the concurrency tests and the libraries
# they need. It runs beside the tests below, at a lower priority, since
# those mostly wait on simulated deployments; the run fails if it fails.
tsan_log="$build/tsan.log"
(
  status=0
  nice -n 10 "$root/scripts/tsan.sh" "$root/build-tsan" >"$tsan_log" 2>&1 ||
    status=$?
  exit "$status"
) &
tsan_pid=$!
# CTest starts the costliest entries first, by the times of earlier runs;
# the release check would then hold a slot while it waits. Its own low cost
# keeps it last.
sed -i '/^release_artifacts /d' "$build/Testing/Temporary/CTestCostData.txt" 2>/dev/null || true
# The S3 tests bring their own server and credentials: no test may reach
# the machine's own AWS credentials or the cloud's metadata address.
while IFS='=' read -r name _; do
  case $name in AWS_*) unset "$name" ;; esac
done < <(env)
export AWS_EC2_METADATA_DISABLED=true
tests_status=0
ctest --test-dir "$build" --output-on-failure -j2 || tests_status=$?
tsan_status=0
wait "$tsan_pid" || tsan_status=$?
if [ "$tsan_status" != 0 ]; then
  echo "ThreadSanitizer tests failed (exit status $tsan_status):" >&2
  tail -n 200 "$tsan_log" >&2
else
  echo "ThreadSanitizer tests passed: $(tail -n 1 "$tsan_log")"
fi
[ "$tests_status" = 0 ] && [ "$tsan_status" = 0 ]
