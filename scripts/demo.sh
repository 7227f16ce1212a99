#!/usr/bin/env bash
# Installs what is needed, builds the tool and runs it against a simulated
# Korvalen deployment on Docker Compose and then against one in a simulated
# Kubernetes namespace (tests/sim), which it removes again.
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
namespace=demo-ns
trap '"$simctl" down "$deployment" || true; "$simctl" down "$namespace" || true' EXIT

# The simulated docker and kubectl go first on PATH.
while IFS='=' read -r key value; do
  export "$key=$value"
done < <("$simctl" env)

show_bundle() {
  local output="$1"
  local archive
  archive="$(ls "$output"/support_bundle_*.tar.gz)"
  echo "== Bundle: $archive"
  echo "== Manifest (bundle/bundle_information.json):"
  tar -xzOf "$archive" bundle/bundle_information.json | python3 -c '
import json, sys
manifest = json.load(sys.stdin)
print("collect id %s, environment %s, Korvalen %s, edition %s" % (
    manifest["collect_id"], manifest["environment"],
    manifest["korvalen_version"] or "unknown", manifest.get("edition", "-")))
if "helm" in manifest:
    print("Helm release %s, chart %s %s" % (manifest["helm"].get("release_name", "-"),
        manifest["helm"].get("chart", "-"), manifest["helm"].get("chart_version", "")))
for c in manifest["collectors"]:
    print("  %-34s %-8s %s" % (c["name"], c["status"], c.get("reason", "")))
'
  echo "== Files in the bundle: $(tar -tvzf "$archive" | grep -c '^-')"
}

echo "== Bringing up the simulated Compose deployment (project \"$deployment\")"
"$simctl" up "$deployment" --profile full
echo "== korvalen-collect environment list"
"$tool" environment list
echo "== korvalen-collect environment detect"
"$tool" environment detect
output="${KORVALEN_DEMO_OUTPUT:-/tmp/korvalen-demo-bundle}"
rm -rf "$output"
echo "== korvalen-collect create --output-dir $output"
"$tool" create --output-dir "$output"
show_bundle "$output"
echo "== The Compose deployment is brought down now"
"$simctl" down "$deployment"

# A namespace with a side container in the API server's pod, two PostgreSQL
# pods of which the second is the CloudNativePG primary, and Helm labels.
echo "== Bringing up the simulated Kubernetes namespace \"$namespace\""
"$simctl" up "$namespace" --platform kubernetes --profile full \
  --sidecar korvalen-server=log-shipper --standby task-manager-db=cnpg
echo "== korvalen-collect environment list"
"$tool" environment list
echo "== korvalen-collect environment detect"
"$tool" environment detect
k8s_output="${KORVALEN_DEMO_K8S_OUTPUT:-/tmp/korvalen-demo-k8s-bundle}"
rm -rf "$k8s_output"
echo "== korvalen-collect create --k8s-namespace $namespace --output-dir $k8s_output"
"$tool" create --k8s-namespace "$namespace" --output-dir "$k8s_output"
show_bundle "$k8s_output"
echo "== Done; the simulated namespace is brought down now"
