#!/usr/bin/env bash
# Checks release files made by scripts/release.sh where operators run them:
#
#   tests/release/check_release.sh OLD_DIR NEW_DIR
#
# OLD_DIR holds korvalen-collect-linux-amd64 of one version, NEW_DIR the
# complete release of a later one (both executables and SHA256SUMS).
#
# - Both executables need no glibc newer than 2.31; SHA256SUMS lists them.
# - In a Debian 11 root (glibc 2.31, made with debootstrap from Debian's
#   archive and kept in KORVALEN_RELEASE_CACHE): the old amd64 executable
#   runs `version` and `help`, collects a bundle with `create` from a
#   simulated deployment, finds the new release with `update --check` on a
#   release server on loopback that serves NEW_DIR, replaces itself with
#   `update --yes` and then reports the new version; a copy in a read-only
#   directory is refused. The new executable backs up a second simulated
#   deployment into a snapshot repository on disk (`backup create
#   --backend plakar`), lists, restores and checks it. `backup keygen` makes a key pair there, and
#   `backup decrypt` reads a file that the tests' own implementation of the
#   encryption format encrypted to it.
# - The arm64 executable runs `version` under qemu-user.
#
# Needs root (chroot, mounts). Prints one line per check and ends with
# "N passed, M failed"; the exit status is 1 when a check failed.
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
old="$(cd "$1" && pwd)"
new="$(cd "$2" && pwd)"
passed=0
failed=0

pass() { passed=$((passed + 1)); echo "PASS $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1"; shift; printf '  %s\n' "$@"; }
# expect NAME STATUS OUTPUT TEXT: the command exited with 0 and printed TEXT.
expect() {
  local name="$1" status="$2" output="$3" text="$4"
  if [ "$status" = 0 ] && grep -qF -- "$text" <<<"$output"; then
    pass "$name"
  else
    fail "$name" "exit status $status, expected 0 and: $text" "output: $output"
  fi
}
# expect_failure NAME STATUS OUTPUT TEXT: the command failed and printed TEXT.
expect_failure() {
  local name="$1" status="$2" output="$3" text="$4"
  if [ "$status" != 0 ] && grep -qF -- "$text" <<<"$output"; then
    pass "$name"
  else
    fail "$name" "exit status $status, expected a failure and: $text" "output: $output"
  fi
}

work="$(mktemp -d "${TMPDIR:-/tmp}/korvalen-release-check.XXXXXX")"
chmod 0755 "$work"
server_pid=""
sim_up=""
cleanup() {
  [ -n "$sim_up" ] && KORVALEN_SIM_ROOT="$work/sim" "$src/tests/sim/simctl" down --all >/dev/null 2>&1 || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

old_version="$("$old/korvalen-collect-linux-amd64" version 2>&1 | sed -n 's/.*Version: \(v[^"]*\)".*/\1/p')"
new_version="$("$new/korvalen-collect-linux-amd64" version 2>&1 | sed -n 's/.*Version: \(v[^"]*\)".*/\1/p')"
echo "checking $old_version (installed) and $new_version (released)"

# --- The files ------------------------------------------------------------------

# The arm64 executable is checked when the release has one (scripts/test.sh
# builds it unless KORVALEN_RELEASE_ARCHES leaves it out).
arm64="$new/korvalen-collect-linux-arm64"
[ -f "$arm64" ] || { echo "SKIP arm64: $new has no arm64 executable"; arm64=""; }
status=0
output="$(cd "$new" && sha256sum -c SHA256SUMS 2>&1)" || status=$?
expect "SHA256SUMS lists the executables" "$status" "$output" "korvalen-collect-linux-amd64: OK"
for file in "$old/korvalen-collect-linux-amd64" "$new/korvalen-collect-linux-amd64" $arm64; do
  highest="$(objdump -T "$file" 2>/dev/null | grep -o 'GLIBC_[0-9.]*' | sort -u -V | tail -n1 || true)"
  if [ -z "$highest" ] || [ "$(printf '%s\n' "$highest" GLIBC_2.31 | sort -V | tail -n1)" = GLIBC_2.31 ]; then
    pass "$(basename "$file") needs glibc ${highest:-none (static)}"
  else
    fail "$(basename "$file") needs no glibc newer than 2.31" "it needs $highest"
  fi
done

# --- arm64 under qemu-user --------------------------------------------------------

if [ -n "$arm64" ]; then
  status=0
  output="$(qemu-aarch64 "$arm64" version 2>&1)" || status=$?
  expect "arm64 executable runs version under qemu-user" "$status" "$output" "Version: $new_version"
fi

# --- A Debian 11 root -------------------------------------------------------------

debian_root="$("$src/tests/release/debian11_root.sh")"
status=0
# Whole outputs are read before they are searched: a reader that stops
# early (head, grep -q) kills the writer with SIGPIPE, which pipefail
# reports as a failure.
glibc_line="$(chroot "$debian_root" /usr/bin/ldd --version 2>&1)" || status=$?
glibc_line="${glibc_line%%$'\n'*}"
expect "the root is Debian 11 with glibc 2.31" "$status" "$glibc_line" "2.31"

# The release server: NEW_DIR as the latest release.
mkdir -p "$work/server" "$work/install" "$work/ro" "$work/bin" "$work/bundles"
python3 - "$work/server" "$new" "$new_version" <<'EOF'
import json, os, sys
state, new, tag = sys.argv[1:]
names = sorted(n for n in os.listdir(new)
               if n.startswith("korvalen-collect-linux-") or n == "SHA256SUMS")
release = {"tag_name": tag, "prerelease": False, "draft": False,
           "html_url": "https://github.com/tavrune/korvalen-backup/releases/tag/" + tag,
           "assets": [{"name": n, "size": os.path.getsize(os.path.join(new, n)),
                       "browser_download_url": "{base}/download/%s/%s" % (tag, n)} for n in names]}
routes = {"/repos/tavrune/korvalen-backup/releases/latest": {"body": json.dumps(release)}}
for n in names:
    routes["/download/%s/%s" % (tag, n)] = {"body_file": os.path.join(new, n)}
with open(os.path.join(state, "routes.json"), "w") as f:
    json.dump(routes, f)
EOF
coproc SERVER { exec python3 -B "$src/tests/support/release_server.py" --state "$work/server"; }
server_pid="$SERVER_PID"
read -r _ port <&"${SERVER[0]}"
api="http://127.0.0.1:$port"

# A simulated deployment for `create`; its docker CLI runs on this machine,
# reached from inside the root through a small wrapper (the paths the tool
# hands it are the same on both sides: $work is mounted at its own path).
export KORVALEN_SIM_ROOT="$work/sim"
"$src/tests/sim/simctl" up relcheck --profile bare
sim_up=1
sim_env=()
while IFS='=' read -r key value; do
  case "$key" in PATH) host_path="$value" ;; KORVALEN_SIM_*) sim_env+=("$key=$value") ;; esac
done < <("$src/tests/sim/simctl" env relcheck)
cat >"$work/bin/docker" <<EOF
#!/bin/sh
exec chroot /host /usr/bin/env PATH="$host_path" "\$KORVALEN_SIM_BIN/docker" "\$@"
EOF
chmod 0755 "$work/bin/docker"

cp "$old/korvalen-collect-linux-amd64" "$work/install/korvalen-collect"
cp "$old/korvalen-collect-linux-amd64" "$work/ro/korvalen-collect"
# What /proc/1/cgroup shows inside: a host's, whatever the container
# running this check shows.
echo "0::/init.scope" >"$work/host-cgroup"

# Runs the given command inside the root, in a private mount namespace
# whose mounts vanish with it; prints its output and keeps its status.
in_debian11() {
  unshare --mount --propagation private /bin/bash -s -- "$@" <<EOF
set -e
root="$debian_root"
mount -t proc proc "\$root/proc"
mount --bind "$work/host-cgroup" "\$root/proc/1/cgroup"
mount --rbind /dev "\$root/dev"
mkdir -p "\$root/host" "\$root$work"
mount --bind "$work" "\$root$work"
mount --bind "$work/ro" "\$root$work/ro"
mount -o remount,bind,ro "\$root$work/ro"
mount --rbind / "\$root/host"
cd "$work"
exec chroot "\$root" /usr/bin/env -i PATH="$work/bin:/usr/sbin:/usr/bin:/sbin:/bin" \
  HOME=/root TMPDIR="$work" KORVALEN_UPDATE_API_URL="$api" ${sim_env[*]} "\$@"
EOF
}

installed="$work/install/korvalen-collect"
run() { status=0; output="$(in_debian11 "$@" 2>&1)" || status=$?; }

run "$installed" version
expect "version in Debian 11" "$status" "$output" "Version: $old_version"
run "$installed" help
expect "help in Debian 11" "$status" "$output" "Collect troubleshooting bundles"
run "$installed" create --output-dir "$work/bundles" --project relcheck
bundle="$(ls "$work"/bundles/support_bundle_*.tar.gz 2>/dev/null | head -n1 || true)"
if [ -n "$bundle" ] && tar -tzf "$bundle" | grep -x 'bundle/bundle_information.json' >/dev/null; then
  expect "create in Debian 11 against the simulated deployment" "$status" "$output" "support_bundle_"
else
  fail "create in Debian 11 against the simulated deployment" "exit status $status, no bundle" "output: $output"
fi
run "$installed" update --check
expect "update --check in Debian 11" "$status" "$output" \
  "update available: $old_version → $new_version (https://github.com/tavrune/korvalen-backup/releases/tag/$new_version)"
run "$work/ro/korvalen-collect" update --yes
expect_failure "update --yes refuses a read-only directory" "$status" "$output" \
  "cannot update $work/ro/korvalen-collect: permission denied; re-run with elevated privileges"
run "$installed" update --yes
expect "update --yes in Debian 11" "$status" "$output" "updated $old_version → $new_version"
if cmp -s "$installed" "$new/korvalen-collect-linux-amd64" && [ "$(ls -A "$work/install")" = korvalen-collect ]; then
  pass "the new executable is in place, without .new or .old files"
else
  fail "the new executable is in place, without .new or .old files" "$(ls -A "$work/install")"
fi
run "$installed" version
expect "the updated executable reports the new version" "$status" "$output" "Version: $new_version"
run "$installed" update --check
expect "an updated executable is up to date" "$status" "$output" "already up to date ($new_version)"

# Snapshot backups: the updated (new) executable streams a backup of a
# second simulated deployment, whose PostgreSQL is real and whose Neo4j
# store is some MiB, into a repository on disk, lists it, restores the
# snapshots and checks the repository, all inside the root. Its cache goes
# under $work, not into the kept root.
"$src/tests/sim/simctl" up relsnap --profile minimal --set neo4j_graph_nodes=20000 >/dev/null
repo="$work/snapshots/repository"
mkdir -p "$work/snapshots/home" "$work/snapshots/restored"
snapshot_cmd() { run /usr/bin/env HOME="$work/snapshots/home" "$installed" "$@" --repo "fs://$repo"; }
snapshot_cmd backup create --backend plakar --project relsnap
expect "backup create --backend plakar in Debian 11" "$status" "$output" \
  "Plakar streaming backup completed successfully"
snapshot_cmd snapshot list --log-format json
listing="$output"
expect "snapshot list in Debian 11" "$status" "$listing" '"logical_size":'
# Each snapshot restored into a directory of its own: one file of the
# size the listing gives; and the Neo4j store as the container has it.
restored_ok=1
details=()
while read -r id name size; do
  snapshot_cmd snapshot restore --snapshot "$id" --to "$work/snapshots/restored/$id"
  file="$(find "$work/snapshots/restored/$id" -type f)"
  if [ "$status" != 0 ] || [ "$(wc -l <<<"$file")" != 1 ] || [ "$(stat -c %s "$file")" != "$size" ]; then
    restored_ok=0
    details+=("$name: exit status $status, files: $file, expected $size bytes" "output: $output")
  fi
done < <(grep '^{' <<<"$listing" | python3 -c '
import json, sys
for line in sys.stdin:
    s = json.loads(line)
    print(s["id"], s["name"], s["logical_size"])')
graph="$("$src/tests/sim/simctl" path relsnap database /data/databases/neo4j/graph.json)"
dump="$(find "$work/snapshots/restored" -name neo4j.dump)"
same_store() {
  python3 -c '
import gzip, json, sys
dump = json.loads(gzip.open(sys.argv[1]).read())
sys.exit(0 if dump["store"] == json.load(open(sys.argv[2])) else 1)' "$dump" "$graph"
}
if [ "$restored_ok" = 1 ] && [ "$(grep -c '^{' <<<"$listing")" = 3 ] && [ -n "$dump" ] && same_store; then
  pass "snapshot restore in Debian 11 gives back the three files, the Neo4j store as it is"
else
  fail "snapshot restore in Debian 11 gives back the three files, the Neo4j store as it is" \
    "listing: $listing" "${details[@]}"
fi
snapshot_cmd snapshot check
expect "snapshot check in Debian 11" "$status" "$output" "Repository checked"

# Encrypted backups: a key pair made inside the root, a file of two chunks
# encrypted to its public key by the tests' own implementation of the
# format (Python's cryptography, on this machine, with the build's default
# label), decrypted inside the root and compared.
keys="$work/keys"
mkdir -p "$keys"
label="$(sed -n 's/^set(KORVALEN_ENCRYPTION_LABEL "\([^"]*\)" CACHE.*/\1/p' "$src/src/CMakeLists.txt")"
status=0
in_debian11 "$installed" backup keygen "$keys/recipient.pem" >"$keys/recipient.pub" 2>"$keys/keygen.log" || status=$?
if [ "$status" = 0 ] && [ "$(tr -d '\n' <"$keys/recipient.pub" | wc -c)" = 88 ] &&
  [ "$(stat -c %a "$keys/recipient.pem")" = 600 ] && grep -qx -- '-----BEGIN PRIVATE KEY-----' "$keys/recipient.pem"; then
  pass "backup keygen in Debian 11"
else
  fail "backup keygen in Debian 11" "exit status $status" "$(cat "$keys/keygen.log" "$keys/recipient.pub")"
fi
run "$installed" backup keygen "$keys/recipient.pem"
expect_failure "backup keygen never writes over a key" "$status" "$output" "file exists"
head -c $((4 * 1024 * 1024 + 4099)) /dev/urandom >"$keys/archive"
/usr/bin/python3 -B "$src/tests/python/backup_decryptor.py" encrypt "$keys/recipient.pub" "$label" \
  "$keys/archive" "$keys/korvalen_backup_20250101_000000.tar.gz.enc"
run "$installed" backup decrypt "$keys/korvalen_backup_20250101_000000.tar.gz.enc" --key "$keys/recipient.pem"
if cmp -s "$keys/archive" "$keys/korvalen_backup_20250101_000000.tar.gz"; then
  expect "backup decrypt in Debian 11" "$status" "$output" "Backup archive decrypted"
else
  fail "backup decrypt in Debian 11" "exit status $status, the decrypted file differs" "output: $output"
fi

echo "release check: $passed passed, $failed failed"
[ "$failed" = 0 ]
