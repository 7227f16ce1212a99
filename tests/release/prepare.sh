#!/usr/bin/env bash
# Makes everything the release check needs, so that scripts/test.sh can
# run it beside the test build:
#
#   tests/release/prepare.sh OUT_DIR
#
# OUT_DIR/check-old   an amd64 release of v0.0.0-check.1
# OUT_DIR/check-new   a complete release of v0.0.0-check.2, as it would be
#                     published: both executables and SHA256SUMS
# and the Debian 11 root (tests/release/debian11_root.sh), fetched while
# the executables build. KORVALEN_RELEASE_ARCHES chooses the architectures
# of the newer release (default: amd64 arm64). The second amd64 build
# recompiles only the version stamp.
set -euo pipefail
shopt -s inherit_errexit
src="$(cd "$(dirname "$0")/../.." && pwd)"
out="$1"
rm -rf "$out" && mkdir -p "$out"
out="$(cd "$out" && pwd)"

# Packages first: the root and the builds below would otherwise install
# them at the same time.
"$src/scripts/setup.sh" "$src/scripts/packages.txt" "$src/scripts/packages-release.txt"
"$src/tests/release/debian11_root.sh" >/dev/null &
root_pid=$!

"$src/scripts/release.sh" --allow-dirty --arch amd64 \
  --version v0.0.0-check.1 --out "$out/check-old"
for arch in ${KORVALEN_RELEASE_ARCHES:-amd64 arm64}; do
  "$src/scripts/release.sh" --allow-dirty --arch "$arch" \
    --version v0.0.0-check.2 --out "$out/check-new-$arch"
done
mkdir -p "$out/check-new"
cp "$out"/check-new-*/korvalen-collect-linux-* "$out/check-new/"
(cd "$out/check-new" && sha256sum korvalen-collect-linux-* >SHA256SUMS)

wait "$root_pid"
echo "release check files ready in $out"
