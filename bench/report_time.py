#!/usr/bin/env python3
"""What the report and the findings add to a `korvalen-collect create` run.

Brings up a simulated full deployment (tests/sim; with --platform kubernetes
as a namespace), appends LINES log lines of 200 bytes to every container of
the eight services, and runs `create` against it RUNS times. Between the last
collector and packing the run does only three things: the rules over the
staging tree (findings), bundle/report.html, and the manifest (one small
file). The script reads the tool's standard error as it comes and stamps each
line on arrival; the time from the last collector's line ("Skipping backup:
not requested") to "Creating bundle archive..." is that added time, set
against the run's wall time.

Run as root (the simulation needs namespaces):
  bench/report_time.py --build build-rel --lines 100000 --runs 3
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from sim_bench import ROOT, simctl, sim_environment

SERVICES = ["korvalen-server", "task-worker", "database", "message-queue", "cache",
            "task-manager", "task-manager-db", "task-manager-background-svc"]


def stamped_lines(stream, lines):
    for raw in iter(stream.readline, b""):
        lines.append((time.monotonic(), raw.decode(errors="replace").rstrip("\n")))


def run_once(tool, env, workdir, extra_args):
    out_dir = tempfile.mkdtemp(prefix="bundle-", dir=workdir)
    lines = []
    started = time.monotonic()
    proc = subprocess.Popen([tool, "create", "--output-dir", out_dir] + extra_args, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    reader = threading.Thread(target=stamped_lines, args=(proc.stderr, lines))
    reader.start()
    proc.wait()
    wall = time.monotonic() - started
    reader.join()
    if proc.returncode != 0:
        sys.stderr.write("\n".join(line for _, line in lines))
        raise SystemExit("create failed with status %d" % proc.returncode)
    last_collector = [t for t, line in lines if "Skipping backup: not requested" in line]
    packing = [t for t, line in lines if "Creating bundle archive..." in line]
    if not last_collector or not packing:
        raise SystemExit("log lines not found:\n" + "\n".join(line for _, line in lines))
    added = packing[0] - last_collector[-1]
    archive = [n for n in os.listdir(out_dir) if n.endswith(".tar.gz")][0]
    report = subprocess.run(["tar", "-xzOf", os.path.join(out_dir, archive), "bundle/report.html"],
                            capture_output=True, check=True).stdout
    subprocess.run(["rm", "-rf", out_dir], check=True)
    return {"wall_s": wall, "added_s": added, "share": added / wall,
            "report_bytes": len(report)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build-rel"))
    parser.add_argument("--lines", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--name", default="benchreport")
    parser.add_argument("--platform", choices=["compose", "kubernetes"], default="compose")
    args = parser.parse_args()
    up_args = ["--profile", "full"]
    create_args = []
    if args.platform == "kubernetes":
        up_args += ["--platform", "kubernetes", "--sidecar", "korvalen-server=log-shipper",
                    "--standby", "task-manager-db=cnpg"]
        create_args = ["--k8s-namespace", args.name]
    tool = os.path.join(args.build, "src", "korvalen-collect")

    workdir = tempfile.mkdtemp(prefix="korvalen-report-bench-")
    # The simulated PostgreSQL runs as its own user and must reach its files.
    os.chmod(workdir, 0o755)
    base = dict(os.environ)
    base["KORVALEN_SIM_ROOT"] = os.path.join(workdir, "sim")
    simctl("up", args.name, *up_args, env=base)
    try:
        for service in SERVICES:
            simctl("seed-logs", args.name, service, "--lines", str(args.lines), env=base)
        env = sim_environment(args.name, base)
        results = [run_once(tool, env, workdir, create_args) for _ in range(args.runs)]
    finally:
        simctl("down", "--all", "--purge", env=base)
        subprocess.run(["rm", "-rf", workdir])
    for r in results:
        print(json.dumps({k: round(v, 3) if isinstance(v, float) else v for k, v in r.items()}))
    print("%s, lines per container %d: findings + report %.2f s of %.1f s wall, %.1f %% (median; "
          "range %.1f-%.1f %%), report %d bytes" % (
              args.platform, args.lines,
              statistics.median(r["added_s"] for r in results),
              statistics.median(r["wall_s"] for r in results),
              100 * statistics.median(r["share"] for r in results),
              100 * min(r["share"] for r in results), 100 * max(r["share"] for r in results),
              statistics.median(r["report_bytes"] for r in results)))


if __name__ == "__main__":
    main()
