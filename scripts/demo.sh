#!/usr/bin/env bash
# Installs what is needed, builds the tool and shows it at work.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
build="$root/build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKORVALEN_BUILD_TESTS=OFF -DKORVALEN_BUILD_BENCHMARKS=OFF
cmake --build "$build" --target korvalen-collect
"$build/src/korvalen-collect" --help
