#!/usr/bin/env bash
# Installs what is needed, builds with the sanitizers and runs every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
build="$root/build-test"
# Release files to check where operators run them: an older amd64 executable
# and a newer complete release (tests/release/check_release.sh). The second
# build recompiles only the version stamp. KORVALEN_RELEASE_ARCHES chooses
# the architectures of the newer one (default: amd64 arm64). The check
# builds curl and libpq from Debian's sources and a Debian 11 root on a
# fresh machine (cached afterwards), which does not fit the time of a CI
# run: KORVALEN_RELEASE_CHECK=1 adds it.
release_check=""
if [ "${KORVALEN_RELEASE_CHECK:-0}" = 1 ]; then
  release="$root/build-release"
  "$root/scripts/release.sh" --allow-dirty --arch amd64 \
    --version v0.0.0-check.1 --out "$release/check-old"
  for arch in ${KORVALEN_RELEASE_ARCHES:-amd64 arm64}; do
    "$root/scripts/release.sh" --allow-dirty --arch "$arch" \
      --version v0.0.0-check.2 --out "$release/check-new-$arch"
  done
  # One release of all of them, as it would be published.
  rm -rf "$release/check-new" && mkdir -p "$release/check-new"
  cp "$release"/check-new-*/korvalen-collect-linux-* "$release/check-new/"
  (cd "$release/check-new" && sha256sum korvalen-collect-linux-* > SHA256SUMS)
  release_check="$release/check-old;$release/check-new"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DKORVALEN_SANITIZE=ON -DKORVALEN_BUILD_BENCHMARKS=OFF \
  -DKORVALEN_RELEASE_CHECK="$release_check"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j2
