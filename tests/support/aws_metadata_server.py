#!/usr/bin/python3
"""The AWS credential endpoints of a machine or container, on loopback, for
the credential chain's tests.

Instance metadata (IMDSv2): PUT /latest/api/token (with the TTL header)
gives --token; GET /latest/meta-data/iam/security-credentials/ gives
--role and .../<role> the credentials, both only with the header
X-aws-ec2-metadata-token: <token> (401 otherwise). Container endpoint: GET
/container/credentials gives the credentials, only with Authorization
equal to --container-auth when that is set (403 otherwise). Every request
is appended to --log as {"method", "path", "headers"}.

Prints "PORT <port>" once serving; runs until its standard input closes.
"""
import argparse
import http.server
import json
import sys
import threading


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--token", default="imds-session-token")
    parser.add_argument("--role", default="backup-role")
    parser.add_argument("--access-key", required=True)
    parser.add_argument("--secret-key", required=True)
    parser.add_argument("--session-token", required=True)
    parser.add_argument("--container-auth", default="")
    args = parser.parse_args()
    lock = threading.Lock()
    document = json.dumps({
        "Code": "Success", "AccessKeyId": args.access_key,
        "SecretAccessKey": args.secret_key, "Token": args.session_token,
        "Expiration": "2999-01-01T00:00:00Z"}).encode()
    role_path = "/latest/meta-data/iam/security-credentials/"

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def answer(self, status, body=b""):
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def record(self):
            with lock, open(args.log, "a") as log:
                log.write(json.dumps({"method": self.command,
                                      "path": self.path,
                                      "headers": dict(self.headers)}) + "\n")

        def do_PUT(self):
            self.record()
            length = int(self.headers.get("Content-Length") or 0)
            self.rfile.read(length)
            if (self.path == "/latest/api/token" and
                    self.headers.get("X-aws-ec2-metadata-token-ttl-seconds")):
                self.answer(200, args.token.encode())
            else:
                self.answer(400)

        def do_GET(self):
            self.record()
            if self.path == "/container/credentials":
                if (args.container_auth and
                        self.headers.get("Authorization") != args.container_auth):
                    self.answer(403)
                else:
                    self.answer(200, document)
                return
            if self.headers.get("X-aws-ec2-metadata-token") != args.token:
                self.answer(401)
            elif self.path == role_path:
                self.answer(200, args.role.encode())
            elif self.path == role_path + args.role:
                self.answer(200, document)
            else:
                self.answer(404)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_port, flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
