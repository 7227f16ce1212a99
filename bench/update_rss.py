#!/usr/bin/env python3
"""Peak memory of one self-update of a large release file.

Makes a release file of --size-mib MiB and its SHA256SUMS, serves them with
the tests' release server on loopback (tests/support/release_server.py) as
release v99.0.0, and runs korvalen_update_rss (bench/update_rss.cc) from
--build --runs times; each run installs the file in place of a small
stand-in executable and prints its peak resident set size.

    bench/update_rss.py --build build-rel --size-mib 512 --runs 3
"""
import argparse
import hashlib
import json
import os
import platform
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build-rel")
    parser.add_argument("--size-mib", type=int, default=512)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    program = os.path.join(args.build, "bench", "korvalen_update_rss")
    arch = {"x86_64": "amd64", "aarch64": "arm64"}[platform.machine()]
    asset = "korvalen-collect-linux-" + arch

    with tempfile.TemporaryDirectory() as work:
        release = os.path.join(work, asset)
        digest = hashlib.sha256()
        with open(release, "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(args.size_mib):
                f.write(block)
                digest.update(block)
        sums = os.path.join(work, "SHA256SUMS")
        with open(sums, "w") as f:
            f.write("%s  %s\n" % (digest.hexdigest(), asset))
        state = os.path.join(work, "state")
        os.mkdir(state)
        download = "/download/v99.0.0/"
        files = [(asset, release), ("SHA256SUMS", sums)]
        routes = {download + name: {"body_file": path} for name, path in files}
        routes["/repos/tavrune/korvalen-backup/releases/latest"] = {
            "body": json.dumps({
                "tag_name": "v99.0.0",
                "html_url": "https://example.invalid/v99.0.0",
                "assets": [{"name": name,
                            "browser_download_url": "{base}" + download + name,
                            "size": os.path.getsize(path)}
                           for name, path in files]})}
        with open(os.path.join(state, "routes.json"), "w") as f:
            json.dump(routes, f)
        server = subprocess.Popen(
            [sys.executable, "-B",
             os.path.join(SOURCE, "tests/support/release_server.py"),
             "--state", state],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            port = server.stdout.readline().split()[1]
            for run in range(args.runs):
                installed = os.path.join(work, "bin", "korvalen-collect")
                os.makedirs(os.path.dirname(installed), exist_ok=True)
                with open(installed, "w") as f:
                    f.write("#!/bin/sh\necho old\n")
                done = subprocess.run(
                    [program, "http://127.0.0.1:" + port, installed],
                    capture_output=True, text=True)
                print("run %d: %s%s" % (run + 1, done.stdout.strip(),
                                        done.stderr.strip()), flush=True)
                if done.returncode != 0:
                    return 1
        finally:
            server.stdin.close()
            server.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
