#!/usr/bin/env python3
"""Peak memory and own overhead of `korvalen-collect create`.

Brings up a simulated full deployment (tests/sim), as a Docker Compose project
or, with --platform kubernetes, as a Kubernetes namespace (with a side
container in the API server's pod and a standby PostgreSQL pod), appends LINES
log lines of 200 bytes to every container of the eight services, and runs
`create` against it RUNS times. For each run it reports:

  peak RSS   the tool's own VmHWM (its children are other processes), sampled
             every 10 ms from /proc while it runs;
  wall       the tool's run time;
  children   the summed wall time of its docker (or kubectl) commands,
             measured by a thin wrapper placed first on PATH that times each
             call (the tool runs them one after another, never two at once);
  calls      how many docker (or kubectl) commands it ran;
  overhead   (wall - children) / wall: the share of the run the tool spends on
             its own work (streaming logs to files, masking, packing).

Run as root (the simulation needs namespaces):
  bench/create_run.py --build build-rel --lines 100000 --runs 3
  bench/create_run.py --build build-rel --lines 10000 --runs 3 --platform kubernetes
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

from sim_bench import ROOT, read_calls, simctl, sim_environment, wrap_program, write_wrapper

SERVICES = ["korvalen-server", "task-worker", "database", "message-queue", "cache",
            "task-manager", "task-manager-db", "task-manager-background-svc"]


def peak_rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def child_seconds(log):
    return sum(end - start for start, end, _ in read_calls(log))


def wrapper_cost(workdir, calls=80):
    """Median time one wrapper call adds around its command (bash start-up,
    the append, exit), measured by timing the wrapper around /bin/true from
    outside and subtracting what it stamps inside."""
    log = os.path.join(workdir, "calibration.log")
    path = os.path.join(workdir, "calibration-wrapper")
    write_wrapper(path, "/bin/true", log)
    costs = []
    for _ in range(calls):
        open(log, "w").close()
        started = time.monotonic()
        subprocess.run([path], check=True)
        outer = time.monotonic() - started
        costs.append(outer - child_seconds(log))
    return statistics.median(costs)


def run_once(tool, env, workdir, extra_args):
    out_dir = tempfile.mkdtemp(prefix="bundle-", dir=workdir)
    calls = os.path.join(workdir, "calls.log")
    open(calls, "w").close()
    started = time.monotonic()
    proc = subprocess.Popen([tool, "create", "--output-dir", out_dir] + extra_args, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    peak = 0
    stderr_chunks = []
    os.set_blocking(proc.stderr.fileno(), False)
    while proc.poll() is None:
        sample = peak_rss_kib(proc.pid)
        if sample:
            peak = max(peak, sample)
        chunk = proc.stderr.read()
        if chunk:
            stderr_chunks.append(chunk)
        time.sleep(0.01)
    wall = time.monotonic() - started
    rest = proc.stderr.read()
    if rest:
        stderr_chunks.append(rest)
    if proc.returncode != 0:
        sys.stderr.write(b"".join(stderr_chunks).decode(errors="replace"))
        raise SystemExit("create failed with status %d" % proc.returncode)
    children = child_seconds(calls)
    with open(calls) as f:
        count = sum(1 for _ in f)
    archive = [n for n in os.listdir(out_dir) if n.endswith(".tar.gz")][0]
    size = os.path.getsize(os.path.join(out_dir, archive))
    subprocess.run(["rm", "-rf", out_dir], check=True)
    return {"peak_rss_mib": peak / 1024, "wall_s": wall, "children_s": children,
            "overhead": (wall - children) / wall, "archive_bytes": size,
            "calls": count}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build-rel"))
    parser.add_argument("--lines", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--name", default="benchcreate")
    parser.add_argument("--platform", choices=["compose", "kubernetes"], default="compose")
    args = parser.parse_args()
    program = "kubectl" if args.platform == "kubernetes" else "docker"
    up_args = ["--profile", "full"]
    create_args = []
    if args.platform == "kubernetes":
        up_args += ["--platform", "kubernetes", "--sidecar", "korvalen-server=log-shipper",
                    "--standby", "task-manager-db=cnpg"]
        create_args = ["--k8s-namespace", args.name]
    tool = os.path.join(args.build, "src", "korvalen-collect")

    workdir = tempfile.mkdtemp(prefix="korvalen-create-bench-")
    # The simulated PostgreSQL runs as its own user and must reach its files.
    os.chmod(workdir, 0o755)
    base = dict(os.environ)
    base["KORVALEN_SIM_ROOT"] = os.path.join(workdir, "sim")
    simctl("up", args.name, *up_args, env=base)
    try:
        for service in SERVICES:
            simctl("seed-logs", args.name, service, "--lines", str(args.lines), env=base)
        env = sim_environment(args.name, base)
        wrap_program(env, workdir, program, os.path.join(workdir, "calls.log"))
        cost = wrapper_cost(workdir)
        results = [run_once(tool, env, workdir, create_args) for _ in range(args.runs)]
        for r in results:
            # The wrapper's own start-up and exit happen while the tool waits
            # for its child, so they are not the tool's time either.
            own = r["wall_s"] - r["children_s"] - r["calls"] * cost
            r["wrapper_cost_ms"] = cost * 1000
            r["overhead_corrected"] = own / r["wall_s"]
    finally:
        simctl("down", "--all", "--purge", env=base)
        subprocess.run(["rm", "-rf", workdir])
    for r in results:
        print(json.dumps({k: round(v, 3) if isinstance(v, float) else v for k, v in r.items()}))
    print("%s, lines per container %d: median peak RSS %.1f MiB, median overhead %.1f %% "
          "(%.1f %% without the timing wrapper's own cost) (wall %.1f s, children %.1f s, %s calls %d)" % (
              args.platform, args.lines,
              statistics.median(r["peak_rss_mib"] for r in results),
              100 * statistics.median(r["overhead"] for r in results),
              100 * statistics.median(r["overhead_corrected"] for r in results),
              statistics.median(r["wall_s"] for r in results),
              statistics.median(r["children_s"] for r in results), program,
              statistics.median(r["calls"] for r in results)))


if __name__ == "__main__":
    main()
