#!/usr/bin/env python3
"""Wall time of `korvalen-collect create --parallel N` against `--parallel 1`.

Brings up a simulated full deployment (tests/sim: the eight services, as a
Docker Compose project or, with --platform kubernetes, a namespace), appends
LINES log lines to every container, and runs `create` RUNS times with each
worker count, the counts interleaved so that a change in machine load hits
them alike. It does so twice:

  latency   with KORVALEN_SIM_CLI_LATENCY_MS (default 300): every docker or
            kubectl call first waits, as a real client waits on its daemon
            or API server, so the run is bound by waiting, not by the
            machine's processors;
  ordinary  the simulation as it is, where each call's cost is the
            stand-in's own processor time on this machine.

For each it prints the median wall time of each count and the ratio
median(N) / median(1), and checks that every run made a bundle with the
same files.

Run as root (the simulation needs namespaces):
  bench/parallel_create.py --build build-rel --runs 3
"""

import argparse
import os
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time

from sim_bench import ROOT, simctl, sim_environment

SERVICES = ["korvalen-server", "task-worker", "database", "message-queue", "cache",
            "task-manager", "task-manager-db", "task-manager-background-svc"]


def run_once(tool, env, workdir, workers, extra_args):
    out_dir = tempfile.mkdtemp(prefix="bundle-", dir=workdir)
    started = time.monotonic()
    proc = subprocess.run([tool, "create", "--output-dir", out_dir,
                           "--parallel", str(workers)] + extra_args,
                          env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.monotonic() - started
    if proc.returncode != 0:
        sys.stderr.write(proc.stderr.decode(errors="replace"))
        raise SystemExit("create --parallel %d failed with status %d" % (workers, proc.returncode))
    archives = [n for n in os.listdir(out_dir) if n.endswith(".tar.gz")]
    with tarfile.open(os.path.join(out_dir, archives[0])) as bundle:
        names = sorted(m.name for m in bundle.getmembers() if m.isfile())
    subprocess.run(["rm", "-rf", out_dir], check=True)
    return wall, names


def measure(tool, env, workdir, counts, runs, extra_args):
    walls = {n: [] for n in counts}
    files = {}
    for _ in range(runs):
        for n in counts:
            wall, names = run_once(tool, env, workdir, n, extra_args)
            walls[n].append(wall)
            files.setdefault(n, names)
            if names != files[counts[0]]:
                missing = sorted(set(files[counts[0]]) ^ set(names))
                print("warning: --parallel %d bundle differs in files: %s" % (n, missing[:10]))
    return {n: statistics.median(w) for n, w in walls.items()}, walls


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build-rel"))
    parser.add_argument("--lines", type=int, default=1000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--latency-ms", type=float, default=300)
    parser.add_argument("--name", default="benchparallel")
    parser.add_argument("--platform", choices=["compose", "kubernetes"], default="compose")
    args = parser.parse_args()
    up_args = ["--profile", "full"]
    create_args = []
    if args.platform == "kubernetes":
        up_args += ["--platform", "kubernetes"]
        create_args = ["--k8s-namespace", args.name]
    tool = os.path.join(args.build, "src", "korvalen-collect")
    counts = [1, args.workers]

    workdir = tempfile.mkdtemp(prefix="korvalen-parallel-bench-")
    # The simulated PostgreSQL runs as its own user and must reach its files.
    os.chmod(workdir, 0o755)
    base = dict(os.environ)
    base["KORVALEN_SIM_ROOT"] = os.path.join(workdir, "sim")
    simctl("up", args.name, *up_args, env=base)
    try:
        for service in SERVICES:
            simctl("seed-logs", args.name, service, "--lines", str(args.lines), env=base)
        env = sim_environment(args.name, base)
        env.pop("KORVALEN_SIM_CLI_LATENCY_MS", None)
        results = {}
        waiting = dict(env)
        waiting["KORVALEN_SIM_CLI_LATENCY_MS"] = "%g" % args.latency_ms
        results["latency %g ms" % args.latency_ms] = measure(tool, waiting, workdir, counts,
                                                             args.runs, create_args)
        results["ordinary"] = measure(tool, env, workdir, counts, args.runs, create_args)
    finally:
        simctl("down", "--all", "--purge", env=base)
        subprocess.run(["rm", "-rf", workdir])
    with open("/proc/loadavg") as f:
        load = f.read().split()[:3]
    print("%s, %d services, %d lines per container, %d runs each, load average %s" % (
        args.platform, len(SERVICES), args.lines, args.runs, " ".join(load)))
    for name, (medians, walls) in results.items():
        print("%-16s --parallel 1: %6.1f s  --parallel %d: %6.1f s  ratio %.2f  (runs: %s)" % (
            name, medians[1], args.workers, medians[args.workers],
            medians[args.workers] / medians[1],
            "; ".join("%d: %s" % (n, " ".join("%.1f" % w for w in ws)) for n, ws in walls.items())))


if __name__ == "__main__":
    main()
