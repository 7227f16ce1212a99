#!/usr/bin/env python3
"""Time and peak memory of `analyze` over a large bundle.

Writes a support bundle archive with --services services of --lines log
lines each (about 200 bytes a line, one error line in a thousand, a few
lines that rules match), a manifest and the Redis, RabbitMQ and task
manager files the rules read, then runs `korvalen-collect analyze` from
--build --runs times and prints each run's wall time and peak resident set
size (the child's ru_maxrss).

    bench/analyze_bundle.py --build build-rel --services 8 --lines 100000
"""
import argparse
import io
import json
import os
import resource
import subprocess
import sys
import tarfile
import tempfile
import time

SERVICES = ["korvalen-server", "database", "message-queue", "cache",
            "task-manager", "task-manager-db", "task-manager-background-svc",
            "task-worker"]


def log_text(service, lines):
    out = io.StringIO()
    for i in range(lines):
        if i % 1000 == 999:
            level = "ERROR"
        else:
            level = "INFO"
        out.write("2026-12-16 15:17:%02d.%03d UTC [%d] %s  request %d handled "
                  "for tenant acme in %d ms, payload %s\n"
                  % (i % 60, i % 1000, 1000 + i % 50, level, i, i % 97,
                     "x" * 100))
    if service == "task-manager-db":
        out.write("2026-12-16 15:18:00.000 UTC [9] FATAL:  the database "
                  "system is in recovery mode\n")
    return out.getvalue().encode()


def add(tar, name, data):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mode = 0o644
    tar.addfile(info, io.BytesIO(data))


def make_bundle(path, services, lines):
    with tarfile.open(path, "w:gz", compresslevel=6) as tar:
        directory = tarfile.TarInfo("bundle")
        directory.type = tarfile.DIRTYPE
        directory.mode = 0o755
        tar.addfile(directory)
        manifest = {"manifest_version": 2026070200, "collectors": [
            {"name": "logs/" + s, "status": "success"} for s in SERVICES]}
        add(tar, "bundle/bundle_information.json",
            json.dumps(manifest, indent=4).encode())
        add(tar, "bundle/cache/info.txt",
            b"used_memory:950\nmaxmemory:1000\nevicted_keys:3\n")
        add(tar, "bundle/message-queue/queues.txt",
            b"name\tmessages\nkorvalen.tasks\t0\n")
        for n in range(services):
            service = SERVICES[n % len(SERVICES)]
            add(tar, "bundle/logs/%s/bench-%s-%d.log" % (service, service, n),
                log_text(service, lines))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build-rel")
    parser.add_argument("--services", type=int, default=8)
    parser.add_argument("--lines", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    tool = os.path.join(args.build, "src", "korvalen-collect")
    with tempfile.TemporaryDirectory() as work:
        bundle = os.path.join(work, "support_bundle_bench.tar.gz")
        make_bundle(bundle, args.services, args.lines)
        print("bundle: %d services x %d lines, %.1f MiB compressed"
              % (args.services, args.lines,
                 os.path.getsize(bundle) / 1048576))
        for run in range(args.runs):
            start = time.monotonic()
            child = subprocess.run([tool, "analyze", bundle],
                                   stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
            wall = time.monotonic() - start
            if child.returncode not in (0, 1):
                sys.stderr.write(child.stderr.decode(errors="replace"))
                return 1
            # ru_maxrss of the children: the largest of the runs so far.
            rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
            print("run %d: %.2f s, peak RSS %.1f MiB, exit %d"
                  % (run + 1, wall, rss / 1024, child.returncode))
    return 0


if __name__ == "__main__":
    sys.exit(main())
