#!/usr/bin/python3
"""Upload of a large backup file to the loopback S3 server: the tool's S3
client (korvalen_s3_upload_rss, bench/s3_upload_rss.cc) side by side with
boto3's upload_file, interleaved, to the same server.

Starts the tests' S3 peer (tests/support/s3_peer.py: s3rver, and in front
of it the signature-checking front), makes a file of --size-mib MiB of
random bytes and uploads it --runs times with each client, either through
the front (--through front, every request's signature checked) or to
s3rver directly (--through s3rver). Prints each run's seconds and peak
RSS (the client process's own; for boto3 the Python process).

    bench/s3_upload.py --build build-rel --size-mib 1024 --runs 3
"""
import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
PYTHON = "/usr/bin/python3"

BOTO_UPLOAD = r"""
import resource, sys, time
import boto3
from botocore.config import Config
endpoint, bucket, key, path = sys.argv[1:5]
client = boto3.client("s3", endpoint_url=endpoint, region_name="us-east-1",
                      aws_access_key_id="S3RVER", aws_secret_access_key="S3RVER",
                      config=Config(s3={"addressing_style": "path"}))
start = time.monotonic()
client.upload_file(path, bucket, key)
print("seconds=%.2f peak_rss_kib=%d" % (
    time.monotonic() - start,
    resource.getrusage(resource.RUSAGE_SELF).ru_maxrss))
"""


def run(command, env):
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    if done.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(command), done.stderr))
    return dict(item.split("=") for item in done.stdout.split())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build-rel")
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--through", choices=["front", "s3rver"],
                        default="front")
    args = parser.parse_args()
    program = os.path.join(args.build, "bench", "korvalen_s3_upload_rss")
    entry = subprocess.run([os.path.join(SOURCE, "scripts/s3rver.sh")],
                           capture_output=True, text=True,
                           check=True).stdout.strip()
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "korvalen_backup_20250101_000000.tar.gz")
        with open(path, "wb") as f:
            for _ in range(args.size_mib):
                f.write(os.urandom(1 << 20))
        state = os.path.join(work, "state")
        os.mkdir(state)
        peer = subprocess.Popen(
            [PYTHON, "-B", os.path.join(SOURCE, "tests/support/s3_peer.py"),
             "--state", state, "--s3rver", entry, "--bucket", "bench"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            front = peer.stdout.readline().split()[1]
            backend = peer.stdout.readline().split()[1]
            port = front if args.through == "front" else backend
            endpoint = "http://127.0.0.1:" + port
            env = dict(os.environ, AWS_ACCESS_KEY_ID="S3RVER",
                       AWS_SECRET_ACCESS_KEY="S3RVER",
                       AWS_EC2_METADATA_DISABLED="true")
            print("%d MiB through %s (%s)" % (args.size_mib, args.through,
                                              endpoint), flush=True)
            for n in range(args.runs):
                tool = run([program, endpoint, "bench", "tool%d" % n, path],
                           env)
                print("run %d korvalen: %s s, peak RSS %.1f MiB" % (
                    n + 1, tool["seconds"],
                    int(tool["peak_rss_kib"]) / 1024), flush=True)
                boto = run([PYTHON, "-c", BOTO_UPLOAD, endpoint, "bench",
                            "boto%d/%s" % (n, os.path.basename(path)), path],
                           env)
                print("run %d boto3:    %s s, peak RSS %.1f MiB" % (
                    n + 1, boto["seconds"],
                    int(boto["peak_rss_kib"]) / 1024), flush=True)
        finally:
            peer.stdin.close()
            peer.wait()


if __name__ == "__main__":
    main()
