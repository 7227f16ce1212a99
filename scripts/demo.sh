#!/usr/bin/env bash
# Installs what is needed, builds the tool and runs it against a simulated
# Korvalen deployment on Docker Compose (tests/sim), which it removes again.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
build="$root/build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKORVALEN_BUILD_TESTS=OFF -DKORVALEN_BUILD_BENCHMARKS=OFF
cmake --build "$build" --target korvalen-collect
tool="$build/src/korvalen-collect"

export KORVALEN_SIM_ROOT="${KORVALEN_SIM_ROOT:-/tmp/korvalen-sim-demo}"
simctl="$root/tests/sim/simctl"
deployment=demo
trap '"$simctl" down "$deployment" || true' EXIT

echo "== Bringing up the simulated deployment (project \"$deployment\")"
"$simctl" up "$deployment" --profile full
# The simulated docker CLI goes first on PATH.
while IFS='=' read -r key value; do
  export "$key=$value"
done < <("$simctl" env "$deployment")

echo "== korvalen-collect environment list"
"$tool" environment list
echo "== korvalen-collect environment detect"
"$tool" environment detect
output="${KORVALEN_DEMO_OUTPUT:-/tmp/korvalen-demo-bundle}"
rm -rf "$output"
echo "== korvalen-collect create --output-dir $output"
"$tool" create --output-dir "$output"
archive="$(ls "$output"/support_bundle_*.tar.gz)"
echo "== Bundle: $archive"
echo "== Manifest (bundle/bundle_information.json):"
tar -xzOf "$archive" bundle/bundle_information.json | python3 -c '
import json, sys
manifest = json.load(sys.stdin)
print("collect id %s, environment %s, Korvalen %s, edition %s" % (
    manifest["collect_id"], manifest["environment"],
    manifest["korvalen_version"] or "unknown", manifest.get("edition", "-")))
for c in manifest["collectors"]:
    print("  %-34s %-8s %s" % (c["name"], c["status"], c.get("reason", "")))
'
echo "== Files in the bundle: $(tar -tvzf "$archive" | grep -c '^-')"
echo "== Done; the simulated deployment is brought down now"
