#!/usr/bin/env python3
"""How long a Community backup keeps Neo4j frozen beyond the dump itself.

Brings up a simulated full deployment (tests/sim), runs
`korvalen-collect backup create --force` against it RUNS times, and times
every docker call with a thin wrapper placed first on PATH. From the calls
into the database container it reports, per run:

  window   from the start of `kill PID` (SIGTERM; the stand-in Neo4j then
           removes its pid file and the watchdog freezes it) to the end of
           `kill -CONT PID` (the resume): an upper bound of the frozen time;
  dump     the duration of the `neo4j-admin database dump` call;
  extra    window - dump: what the stop protocol adds around the dump
           (waiting for state T, the remaining checks, clean-up, resume).

Run as root (the simulation needs namespaces):
  bench/backup_frozen_time.py --build build-rel --runs 3
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

from sim_bench import ROOT, read_calls, simctl, sim_environment, wrap_program


def calls_into_database(log):
    calls = []
    for start, end, words in read_calls(log):
        if "exec" in words and "database" in words:
            calls.append((start, end, words[words.index("database") + 1:]))
    return calls


def measure(calls):
    term = next(c for c in calls if len(c[2]) == 2 and c[2][0] == "kill"
                and c[2][1].isdigit())
    dump = next(c for c in calls if c[2][:3] == ["neo4j-admin", "database", "dump"])
    resume = next(c for c in calls if c[2][:2] == ["kill", "-CONT"])
    window = resume[1] - term[0]
    dumped = dump[1] - dump[0]
    return {"window_s": window, "dump_s": dumped, "extra_s": window - dumped}


def run_once(tool, env, workdir, log):
    open(log, "w").close()
    backups = tempfile.mkdtemp(prefix="backups-", dir=workdir)
    run_env = dict(env, KORVALEN_BACKUP_DIR=backups,
                   KORVALEN_TEST_BACKUP_COMMUNITY_PAUSE="0s")
    proc = subprocess.run([tool, "backup", "create", "--force"], env=run_env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        sys.stderr.write(proc.stderr.decode(errors="replace"))
        raise SystemExit("backup create failed with status %d" % proc.returncode)
    subprocess.run(["rm", "-rf", backups], check=True)
    return measure(calls_into_database(log))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build-rel"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--name", default="benchfrozen")
    args = parser.parse_args()
    # The tests' build of the tool skips the 10-second Community pause; the
    # released one keeps it, before the measured window.
    tool = os.path.join(args.build, "tests", "korvalen-collect-for-tests")
    if not os.path.exists(tool):
        tool = os.path.join(args.build, "src", "korvalen-collect")

    workdir = tempfile.mkdtemp(prefix="korvalen-frozen-bench-")
    os.chmod(workdir, 0o755)
    base = dict(os.environ)
    base["KORVALEN_SIM_ROOT"] = os.path.join(workdir, "sim")
    simctl("up", args.name, "--profile", "full", env=base)
    try:
        env = sim_environment(args.name, base)
        log = os.path.join(workdir, "docker-calls.log")
        wrap_program(env, workdir, "docker", log)
        results = [run_once(tool, env, workdir, log) for _ in range(args.runs)]
    finally:
        simctl("down", "--all", "--purge", env=base)
        subprocess.run(["rm", "-rf", workdir])
    for r in results:
        print("window %.2f s, dump %.2f s, extra %.2f s" % (r["window_s"], r["dump_s"], r["extra_s"]))
    print("median: window %.2f s, dump %.2f s, extra beyond the dump %.2f s" % (
        statistics.median(r["window_s"] for r in results),
        statistics.median(r["dump_s"] for r in results),
        statistics.median(r["extra_s"] for r in results)))


if __name__ == "__main__":
    main()
