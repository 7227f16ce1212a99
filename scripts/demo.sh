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
s3_pid=""
s3_state=""
# Closing the S3 server's standard input ends it and its s3rver.
stop_s3() {
  if [ -n "$s3_pid" ]; then
    exec 9>&- || true
    wait "$s3_pid" || true
  fi
  [ -z "$s3_state" ] || rm -rf "$s3_state"
}
trap 'stop_s3; "$simctl" down "$deployment" || true; "$simctl" down "$namespace" || true' EXIT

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
  # Unpacked beside the archive, so that the report's links to the evidence
  # files lead somewhere.
  local unpacked="${archive%.tar.gz}"
  rm -rf "$unpacked" && mkdir -p "$unpacked"
  tar -xzf "$archive" -C "$unpacked"
  echo "== Report (open it in a browser; it loads nothing): $unpacked/bundle/report.html"
  # Status 1 means findings of severity error: shown, not a failed demo.
  echo "== korvalen-collect analyze $archive"
  "$tool" analyze "$archive" || [ $? -eq 1 ]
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

# An encrypted backup of the same deployment, uploaded to an S3-compatible
# server on the loopback interface: s3rver behind the tests' front that
# checks every request's signature (tests/support/s3_peer.py).
backup_dir="${KORVALEN_DEMO_BACKUPS:-/tmp/korvalen-demo-backups}"
rm -rf "$backup_dir"
mkdir -p "$backup_dir"
chmod 700 "$backup_dir"
export KORVALEN_BACKUP_DIR="$backup_dir"
s3rver_entry="$("$root/scripts/s3rver.sh")"
echo "== Starting an S3 server on the loopback interface ($s3rver_entry)"
s3_state="$(mktemp -d /tmp/korvalen-demo-s3.XXXXXX)"
mkfifo "$s3_state/input"
/usr/bin/python3 -B "$root/tests/support/s3_peer.py" --state "$s3_state" \
  --s3rver "$s3rver_entry" --bucket korvalen-demo \
  <"$s3_state/input" >"$s3_state/ports" &
s3_pid=$!
exec 9>"$s3_state/input"
for _ in $(seq 600); do
  grep -q '^PORT ' "$s3_state/ports" && break
  kill -0 "$s3_pid" 2>/dev/null || { echo "demo: the S3 server did not start" >&2; exit 1; }
  sleep 0.1
done
s3_port="$(sed -n 's/^PORT //p' "$s3_state/ports")"
[ -n "$s3_port" ] || { echo "demo: the S3 server did not start" >&2; exit 1; }
export AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER AWS_EC2_METADATA_DISABLED=true
s3=(--s3-bucket korvalen-demo --s3-prefix demo/ --s3-endpoint "http://127.0.0.1:$s3_port")
keys="$backup_dir/keys"
mkdir -m 700 "$keys"
echo "== korvalen-collect backup keygen $keys/recipient.pem"
"$tool" backup keygen "$keys/recipient.pem" | tee "$keys/recipient.pub"
echo "== korvalen-collect backup create --force --encryption-key $keys/recipient.pub --upload-s3 ${s3[*]}"
"$tool" backup create --force --encryption-key "$keys/recipient.pub" --upload-s3 "${s3[@]}"
echo "== korvalen-collect backup list ${s3[*]}"
"$tool" backup list "${s3[@]}"
key="$(/usr/bin/python3 -B "$root/tests/support/s3_tool.py" \
  --endpoint "http://127.0.0.1:$s3_port" --bucket korvalen-demo keys demo/ | head -n 1)"
restore="$backup_dir/restore"
mkdir -m 700 "$restore"
echo "== Downloading s3://korvalen-demo/$key (boto3)"
/usr/bin/python3 -B "$root/tests/support/s3_tool.py" \
  --endpoint "http://127.0.0.1:$s3_port" --bucket korvalen-demo \
  get "$key" "$restore/${key#demo/}"
ls -l "$restore"
echo "== korvalen-collect backup decrypt $restore/${key#demo/} --key $keys/recipient.pem"
"$tool" backup decrypt "$restore/${key#demo/}" --key "$keys/recipient.pem"
echo "== korvalen-collect backup verify $restore/$(basename "$key" .enc)"
"$tool" backup verify "$restore/$(basename "$key" .enc)"
# A snapshot backup of the same deployment into a deduplicating repository
# in a local directory, read back with the snapshot commands: one snapshot
# per component, the PostgreSQL one restored and listed by pg_restore.
repo="fs://$backup_dir/snapshots"
echo "== korvalen-collect backup create --force --backend plakar --repo $repo"
"$tool" backup create --force --backend plakar --repo "$repo"
echo "== korvalen-collect snapshot list --repo $repo"
"$tool" snapshot list --repo "$repo"
postgres_snapshot="$("$tool" snapshot list --repo "$repo" --log-format json |
  python3 -c '
import json, sys
for line in sys.stdin:
    snapshot = json.loads(line)
    if snapshot["name"].endswith("_postgres"):
        print(snapshot["id"][:16])
')"
[ -n "$postgres_snapshot" ] || { echo "demo: no postgres snapshot listed" >&2; exit 1; }
snapshot_restore="$backup_dir/snapshot-restore"
echo "== korvalen-collect snapshot restore --snapshot $postgres_snapshot --to $snapshot_restore --repo $repo"
"$tool" snapshot restore --snapshot "$postgres_snapshot" --to "$snapshot_restore" --repo "$repo"
prefect_dump="$snapshot_restore/prefect.dump"
echo "== $prefect_dump: $(stat -c %s "$prefect_dump") bytes, sha256 $(sha256sum "$prefect_dump" | cut -d' ' -f1)"
echo "== pg_restore --list $prefect_dump (entries)"
pg_restore --list "$prefect_dump" | grep -v '^;'
echo "== korvalen-collect snapshot check --repo $repo"
"$tool" snapshot check --repo "$repo"
unset KORVALEN_BACKUP_DIR AWS_ACCESS_KEY_ID AWS_SECRET_ACCESS_KEY AWS_EC2_METADATA_DISABLED
stop_s3
s3_pid=""
s3_state=""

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
