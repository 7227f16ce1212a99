#!/usr/bin/env python3
"""Peak memory of `korvalen-collect create` when one dump fails after
printing a lot, and how much of that output reaches the terminal.

Brings up a simulated deployment (tests/sim, profile "bare": the eight
services, Redis, PostgreSQL and RabbitMQ as idle processes), makes one dump
command print a header and BYTES of filler lines on standard output and then
exit with status 1 (`simctl fault ... exec --stdout-fill`), and runs `create`
against it RUNS times. The tool keeps at most 64 MiB of a command's output,
so a fill of 64 MiB or more is its worst case: the kept output goes through
the masks into the dump's failure report. Per run it reports:

  peak_rss_mib      the tool's own VmHWM (its children are other processes),
                    sampled from /proc every 10 ms while it runs;
  rusage_maxrss_mib ru_maxrss from wait4: the largest of the tool and the
                    children it waited for (the simulated docker CLI);
  wall_s            the tool's run time;
  stderr_bytes      everything the tool printed on its standard error;
  longest_line      its longest line there (the failure's log line);
  report_bytes      the size of the failure report in the bundle.

Run as root (the simulation needs namespaces):
  bench/failing_dump_memory.py --build build-rel --runs 3
  bench/failing_dump_memory.py --build build-rel --dump queue-status
"""

import argparse
import json
import os
import statistics
import subprocess
import tarfile
import tempfile
import time

from create_run import peak_rss_kib
from sim_bench import ROOT, simctl, sim_environment

# Which dump fails: its service, the words the fault matches, its report.
DUMPS = {
    # no mask of its own: the line mask alone
    "cache-info": ("cache", "redis-cli info", "bundle/cache/info.err.txt"),
    # Redis's key and value lines, then the line mask
    "cache-config": ("cache", "redis-cli config get", "bundle/cache/config.err.txt"),
    # Erlang terms, then the line mask
    "queue-status": ("message-queue", "rabbitmqctl status",
                     "bundle/message-queue/status.err.txt"),
}


def run_once(tool, env, workdir, report_name):
    out_dir = tempfile.mkdtemp(prefix="bundle-", dir=workdir)
    err_path = os.path.join(workdir, "stderr.txt")
    started = time.monotonic()
    with open(err_path, "wb") as err:
        proc = subprocess.Popen([tool, "create", "--output-dir", out_dir], env=env,
                                stdout=subprocess.DEVNULL, stderr=err)
        peak = 0
        while True:
            sample = peak_rss_kib(proc.pid)
            if sample:
                peak = max(peak, sample)
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            time.sleep(0.01)
    proc.returncode = os.waitstatus_to_exitcode(status)
    wall = time.monotonic() - started
    with open(err_path, "rb") as f:
        stderr = f.read()
    if proc.returncode != 0:
        raise SystemExit("create failed with status %d:\n%s" % (
            proc.returncode, stderr.decode(errors="replace")[-4000:]))
    archive = [n for n in os.listdir(out_dir) if n.endswith(".tar.gz")][0]
    with tarfile.open(os.path.join(out_dir, archive)) as tar:
        report_bytes = tar.getmember(report_name).size
    subprocess.run(["rm", "-rf", out_dir], check=True)
    return {"peak_rss_mib": peak / 1024, "rusage_maxrss_mib": usage.ru_maxrss / 1024,
            "wall_s": wall, "stderr_bytes": len(stderr),
            "longest_line": max((len(l) for l in stderr.split(b"\n")), default=0),
            "report_bytes": report_bytes}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build-rel"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--fill", type=int, default=64 * 1024 * 1024,
                        help="filler bytes the failing dump prints")
    parser.add_argument("--dump", choices=sorted(DUMPS), default="cache-info")
    parser.add_argument("--name", default="benchdumpmem")
    args = parser.parse_args()
    tool = os.path.join(args.build, "src", "korvalen-collect")
    service, prefix, report_name = DUMPS[args.dump]

    workdir = tempfile.mkdtemp(prefix="korvalen-dump-memory-bench-")
    os.chmod(workdir, 0o755)
    base = dict(os.environ)
    base["KORVALEN_SIM_ROOT"] = os.path.join(workdir, "sim")
    simctl("up", args.name, "--profile", "bare", env=base)
    try:
        simctl("fault", args.name, "exec", "--service", service, "--prefix", prefix,
               "--stdout", "# header\\n", "--stdout-fill", str(args.fill),
               "--stderr", "Error: failed after printing\\n", "--exit", "1", env=base)
        env = sim_environment(args.name, base)
        results = [run_once(tool, env, workdir, report_name) for _ in range(args.runs)]
    finally:
        simctl("down", "--all", "--purge", env=base)
        subprocess.run(["rm", "-rf", workdir])
    for r in results:
        print(json.dumps({k: round(v, 1) if isinstance(v, float) else v for k, v in r.items()}))
    print("%s failing after %d bytes: median peak RSS %.1f MiB (ru_maxrss %.1f MiB), "
          "wall %.1f s, longest stderr line %d bytes, report %d bytes" % (
              args.dump, args.fill,
              statistics.median(r["peak_rss_mib"] for r in results),
              statistics.median(r["rusage_maxrss_mib"] for r in results),
              statistics.median(r["wall_s"] for r in results),
              statistics.median(r["longest_line"] for r in results),
              statistics.median(r["report_bytes"] for r in results)))


if __name__ == "__main__":
    main()
