#!/usr/bin/python3
"""An independent S3 client for the tests and the benchmark (boto3):

  s3_tool.py --endpoint URL --bucket B [--access-key K --secret-key S] CMD

CMD is one of
  get KEY OUT          writes the object's bytes to OUT
  keys [PREFIX]        prints every key under PREFIX, one a line (all pages)
  uploads              prints "KEY UPLOAD_ID" for each open multipart upload
  put KEY FILE         stores FILE as KEY (boto3's upload_file)
  stall 1|0            (the tests' S3 peer) holds UploadPart requests or not
  stalled              (the tests' S3 peer) prints how many were held

Exits 1 with the error on standard error when the call fails.
"""
import argparse
import sys
import urllib.request

import boto3
from botocore.config import Config


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--endpoint", required=True)
    parser.add_argument("--bucket", required=True)
    parser.add_argument("--access-key", default="S3RVER")
    parser.add_argument("--secret-key", default="S3RVER")
    parser.add_argument("--region", default="us-east-1")
    parser.add_argument("command")
    parser.add_argument("args", nargs="*")
    args = parser.parse_args()
    client = boto3.client(
        "s3", endpoint_url=args.endpoint, region_name=args.region,
        aws_access_key_id=args.access_key,
        aws_secret_access_key=args.secret_key,
        config=Config(s3={"addressing_style": "path"},
                      retries={"max_attempts": 1}))
    if args.command == "get":
        key, out = args.args
        client.download_file(args.bucket, key, out)
    elif args.command == "keys":
        prefix = args.args[0] if args.args else ""
        for page in client.get_paginator("list_objects_v2").paginate(
                Bucket=args.bucket, Prefix=prefix):
            for item in page.get("Contents", []):
                print(item["Key"])
    elif args.command == "uploads":
        answer = client.list_multipart_uploads(Bucket=args.bucket)
        for upload in answer.get("Uploads", []):
            print(upload["Key"], upload["UploadId"])
    elif args.command == "stall":
        urllib.request.urlopen(args.endpoint + "/__control/stall",
                               data=args.args[0].encode()).read()
    elif args.command == "stalled":
        print(urllib.request.urlopen(
            args.endpoint + "/__control/stalled").read().decode())
    elif args.command == "put":
        key, path = args.args
        client.upload_file(path, args.bucket, key)
    else:
        parser.error("unknown command " + args.command)


if __name__ == "__main__":
    try:
        main()
    except Exception as err:  # the test reads the reason
        print("s3_tool: %s" % err, file=sys.stderr)
        sys.exit(1)
