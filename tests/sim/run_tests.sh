#!/bin/sh
# Runs the tests of the simulated deployment. Exits 0 when all pass, 1 on failure and
# 77 (skipped) when the machine cannot host the sandboxes (not root, no network
# namespaces). Extra arguments go to unittest (for example a test name).
set -u
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" != 0 ]; then
  echo "run_tests.sh: the simulator needs root (namespaces, mounts, cgroups); skipping" >&2
  exit 77
fi
if ! ip netns list >/dev/null 2>&1; then
  echo "run_tests.sh: ip netns is not usable here; skipping" >&2
  exit 77
fi
export KORVALEN_SIM_ROOT="${KORVALEN_SIM_SELFTEST_ROOT:-/tmp/korvalen-sim-selftest}"
"$here/simctl" down --all >/dev/null 2>&1
cd "$here/tests" || exit 1
if [ $# -eq 0 ]; then
  /usr/bin/python3 -m unittest discover -v -p 'test_*.py' 2>&1
else
  /usr/bin/python3 -m unittest -v "$@" 2>&1
fi
rc=$?
"$here/simctl" down --all || rc=1
[ "$rc" = 0 ] || exit 1
exit 0
