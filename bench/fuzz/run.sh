#!/usr/bin/env bash
# Builds the fuzz targets with clang (a build directory of their own) and
# runs each for a number of executions or a time, whichever ends first,
# from a seed corpus of hand-written inputs and of real answers of the
# simulated deployment. Prints per target the executions done and the
# crashes found. Not part of CI: a campaign takes minutes per target.
#
#   bench/fuzz/run.sh [TARGET...]        all targets when none is named
#
# Settings (environment):
#   KORVALEN_FUZZ_BUILD     build directory        (default build-fuzz)
#   KORVALEN_FUZZ_FINDINGS  corpora, logs, crashes (default build-fuzz/findings)
#   KORVALEN_FUZZ_RUNS      executions per target  (default 10000000)
#   KORVALEN_FUZZ_SECONDS   seconds per target     (default 600)
#   KORVALEN_FUZZ_JOBS      build jobs             (default 1)
#   KORVALEN_FUZZ_SIM       0: no seeds from the simulated deployment
#                           (it needs root; default 1)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${KORVALEN_FUZZ_BUILD:-$root/build-fuzz}
findings=${KORVALEN_FUZZ_FINDINGS:-$build/findings}
runs=${KORVALEN_FUZZ_RUNS:-10000000}
seconds=${KORVALEN_FUZZ_SECONDS:-600}
jobs=${KORVALEN_FUZZ_JOBS:-1}
use_sim=${KORVALEN_FUZZ_SIM:-1}
seeds=$root/bench/fuzz/seeds

all_targets=()
for source in "$root"/bench/fuzz/*_fuzz.cc; do
  name=$(basename "$source" .cc)
  all_targets+=("${name%_fuzz}")
done
if (($#)); then targets=("$@"); else targets=("${all_targets[@]}"); fi

# The build: clang, the sanitizers and the fuzzer's coverage hooks
# (cmake/fuzzing.cmake); -O1 keeps the runs fast and the stacks readable.
if [[ ! -f $build/build.ninja ]]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DKORVALEN_BUILD_FUZZERS=ON \
    -DKORVALEN_BUILD_TESTS=OFF -DKORVALEN_BUILD_BENCHMARKS=OFF
fi
build_targets=()
for target in "${targets[@]}"; do build_targets+=("${target}_fuzz"); done
nice -n 19 cmake --build "$build" -j "$jobs" --target "${build_targets[@]}"

# Real answers of the simulated deployment: a Compose project (full, so
# that Redis and RabbitMQ answer for real) and a Kubernetes namespace. Made
# once per findings directory.
sim_seeds=$findings/sim-seeds
make_sim_seeds() (
  set -e
  sim=$root/tests/sim/simctl
  work=$(mktemp -d)
  # The database containers run as their own users.
  chmod 755 "$work"
  export KORVALEN_SIM_ROOT=$work/sim
  # The deployments go, whatever happens below.
  trap '"$sim" down --all --purge >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
  out=$work/seeds
  mkdir -p "$out"/{compose_ps,docker_projects,mask_env_output,mask_config_pairs,mask_erlang,mask_json,mask_lines,postgres_url,kubernetes_workloads,kubectl_names,pod_container_statuses,helm_chart_labels}

  "$sim" up fz --profile full
  (
    eval "$("$sim" env fz --shell)"
    exec=(docker compose -p fz exec -T)
    docker compose ls >"$out/docker_projects/ls"
    docker compose -p fz ps --format json -a >"$out/compose_ps/lines"
    "$sim" set fz ps_format=array
    docker compose -p fz ps --format json -a >"$out/compose_ps/array"
    "${exec[@]}" korvalen-server env >"$out/mask_env_output/server_env"
    "${exec[@]}" task-manager env >"$out/mask_env_output/task_manager_env"
    cp "$out/mask_env_output/server_env" "$out/mask_lines/server_env"
    grep -h -o 'postgres[a-z+]*://[^[:space:]]*' "$out"/mask_env_output/* \
      | head -n 1 >"$out/postgres_url/from_env" || true
    "${exec[@]}" cache redis-cli config get '*' >"$out/mask_config_pairs/redis"
    "${exec[@]}" message-queue rabbitmqctl status >"$out/mask_erlang/status"
    "${exec[@]}" message-queue rabbitmqctl environment >"$out/mask_erlang/environment"
    fetch=$(cat "$root/src/internal/app/scripts/server_fetch.py")
    for api in info config schema; do
      "${exec[@]}" korvalen-server python -c "$fetch" \
        "http://korvalen-server:8000/api/$api" >"$out/mask_json/$api"
    done
    cp "$out/mask_json/config" "$out/mask_lines/config_json"
  )
  "$sim" down fz

  "$sim" up fzk --platform kubernetes --profile bare
  (
    eval "$("$sim" env fzk --shell)"
    kubectl get deployment -n fzk -o json >"$out/kubernetes_workloads/deployments"
    kubectl get statefulset -n fzk -o json >"$out/kubernetes_workloads/statefulsets"
    kubectl get pods -n fzk -o 'jsonpath={range .items[*]}{.metadata.name}{"\n"}{end}' \
      >"$out/kubectl_names/pods"
    pod=$(head -n 1 "$out/kubectl_names/pods")
    { echo "$pod"
      kubectl get pod "$pod" -n fzk -o 'jsonpath={range .status.containerStatuses[*]}{.name}{" "}{.restartCount}{"\n"}{end}'
    } >"$out/pod_container_statuses/statuses"
    for kind in deployment statefulset; do
      kubectl get "$kind" -n fzk -o 'jsonpath={range .items[*]}{.metadata.labels.helm\.sh/chart}{"\t"}{.metadata.annotations.meta\.helm\.sh/release-name}{"\n"}{end}'
    done >"$out/helm_chart_labels/labels"
    cp "$out/kubernetes_workloads/deployments" "$out/mask_json/deployments"
  )
  "$sim" down fzk
  rm -rf "$sim_seeds"
  mv "$out" "$sim_seeds"
)
mkdir -p "$findings/logs"
if [[ $use_sim != 0 && ! -d $sim_seeds ]]; then
  # Without -e here, so that a failure only costs these seeds; the
  # function's subshell stops at its first failing command.
  set +e
  make_sim_seeds >"$findings/logs/sim-seeds.log" 2>&1
  made=$?
  set -e
  if ((made != 0)); then
    echo "no seeds from the simulated deployment" \
      "(see $findings/logs/sim-seeds.log)" >&2
  fi
fi

# Small tar.gz archives in both header dialects, for the archive reader.
archive_seeds=$findings/archive-seeds
if [[ ! -d $archive_seeds/archive_reader ]]; then
  work=$(mktemp -d)
  mkdir -p "$work/tree/a/$(printf 'd%.0s' {1..120})" "$archive_seeds/archive_reader"
  printf 'hello\n' >"$work/tree/a/file.txt"
  ln -s file.txt "$work/tree/a/link"
  : >"$work/tree/a/empty"
  # ustar cannot hold the long directory name; pax and GNU can.
  tar --format=ustar -C "$work/tree" -czf "$archive_seeds/archive_reader/ustar.tar.gz" \
    a/file.txt a/link a/empty
  for format in pax gnu; do
    tar --format=$format -C "$work/tree" -czf "$archive_seeds/archive_reader/$format.tar.gz" a
  done
  rm -rf "$work"
fi

# libFuzzer names what it keeps by kind: crash-, leak-, oom- are faults;
# slow-unit- and timeout- may be a loaded machine's stall and are replayed
# (`<target>_fuzz FILE` prints the real time) before being called one.
printf '%-24s %12s %8s %8s\n' target executions crashes slow
status=0
for target in "${targets[@]}"; do
  corpus=$findings/corpus/$target
  crashes=$findings/crashes/$target
  log=$findings/logs/$target.log
  mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
  inputs=("$corpus")
  for extra in "$seeds/$target" "$sim_seeds/$target" "$archive_seeds/$target"; do
    [[ -d $extra ]] && inputs+=("$extra")
  done
  # New inputs go into the first directory, the corpus; the seed folders
  # are only read.
  nice -n 19 "$build/bench/fuzz/${target}_fuzz" -runs="$runs" \
    -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$crashes/" "${inputs[@]}" >"$log" 2>&1 || status=1
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  found=$(find "$crashes" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'oom-*' \) | wc -l)
  slow=$(find "$crashes" -type f \( -name 'slow-unit-*' -o -name 'timeout-*' \) | wc -l)
  printf '%-24s %12s %8s %8s\n' "$target" "${executions:-?}" "$found" "$slow"
  ((found + slow == 0)) || status=1
done
echo "logs, corpora and crash files: $findings"
exit $status
