#!/usr/bin/env bash
# Builds the concurrency tests (korvalen_concurrency_tests: the log's
# per-task buffers, the Kubernetes pod cache, the bundle runner's workers)
# with ThreadSanitizer into BUILD (default build-tsan) and runs them; a
# data race or a lock-order inversion fails the run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-tsan}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DKORVALEN_TSAN=ON -DKORVALEN_BUILD_BENCHMARKS=OFF \
  -DKORVALEN_RELEASE_CHECK= >/dev/null
cmake --build "$build" --target korvalen_concurrency_tests
# Kernels that randomise mmap with more bits than ThreadSanitizer's shadow
# layout allows make it abort at start ("unexpected memory mapping"); the
# tests run without address randomisation, which changes nothing they check.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  setarch "$(uname -m)" -R "$build/tests/korvalen_concurrency_tests"
