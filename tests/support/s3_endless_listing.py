#!/usr/bin/python3
"""A bucket listing that never ends: every ListObjectsV2 page holds one
backup name and says it is truncated, with the same continuation token
--token on every page. For the S3 client's test of a service that does not
stop answering.

Prints "PORT <port>" once serving; runs until its standard input closes.
"""
import argparse
import http.server
import sys
import threading


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--token", default="again")
    args = parser.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def do_GET(self):
            token = args.token
            body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                    "<ListBucketResult><Name>b</Name><IsTruncated>true</IsTruncated>"
                    "<Contents><Key>korvalen_backup_20250101_120000.tar.gz</Key></Contents>"
                    "<NextContinuationToken>%s</NextContinuationToken>"
                    "</ListBucketResult>" % token).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/xml")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_port, flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
