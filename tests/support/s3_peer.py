#!/usr/bin/python3
"""An S3 server on the loopback interface for the tests: s3rver behind a
front that checks every request's Signature Version 4.

s3rver (the npm package, installed by scripts/s3rver.sh) serves the
objects but accepts any signature of a known access key. The front
recomputes each request's signature with botocore's own signer
(botocore.auth.S3SigV4Auth) over what it received and answers a mismatch
as S3 does, 403 with the XML error SignatureDoesNotMatch; it also checks
the payload's SHA-256 against x-amz-content-sha256 and the body against
Content-MD5 (400 XAmzContentSHA256Mismatch / BadDigest). Requests that
pass go on to s3rver unchanged.

s3rver has neither AbortMultipartUpload nor ListMultipartUploads; the
front keeps the multipart uploads it saw started and not yet completed or
aborted, and answers those two calls itself, so that an independent
client (boto3's list_multipart_uploads) can see what is left open.

Test controls, unsigned, under /__control/: POST stall with body "1"
holds every UploadPart request (after its check) until the client goes
away or POST stall "0"; GET stalled gives how many were held so far.
Every request is appended to STATE/requests.jsonl as {"method", "path",
"query", "content_md5", "body_bytes", "status"}.

Prints "PORT <port>" once serving, then "BACKEND_PORT <port>" (s3rver's
own, unchecked, for measurements); runs until its standard input closes.
"""
import argparse
import base64
import hashlib
import http.client
import http.server
import json
import os
import re
import select
import socket
import subprocess
import sys
import threading
import time
import urllib.parse
import xml.sax.saxutils

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

AUTH = re.compile(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/s3/"
                  r"aws4_request, ?SignedHeaders=([a-z0-9;-]+), ?"
                  r"Signature=([0-9a-f]{64})$")
S3_NS = "http://s3.amazonaws.com/doc/2006-03-01/"


def error_xml(code, message):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>%s</Code>'
            '<Message>%s</Message></Error>' % (
                code, xml.sax.saxutils.escape(message))).encode()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state", required=True)
    parser.add_argument("--s3rver", required=True, help="s3rver's bin/s3rver.js")
    parser.add_argument("--bucket", action="append", default=[])
    parser.add_argument("--access-key", default="S3RVER")
    parser.add_argument("--secret-key", default="S3RVER")
    parser.add_argument("--region", default="us-east-1")
    args = parser.parse_args()
    state = args.state
    data = os.path.join(state, "data")
    os.makedirs(data, exist_ok=True)

    backend_port = free_port()
    # s3rver's continuation tokens are DES-encrypted, which the OpenSSL 3
    # of current Node releases offers only through its legacy provider.
    command = ["node", "--openssl-legacy-provider", args.s3rver,
               "-d", data, "-a", "127.0.0.1",
               "-p", str(backend_port), "--silent"]
    for bucket in args.bucket:
        command += ["--configure-bucket", bucket]
    backend = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL)
    deadline = time.time() + 60
    while True:
        try:
            socket.create_connection(("127.0.0.1", backend_port), 1).close()
            break
        except OSError:
            if backend.poll() is not None or time.time() > deadline:
                print("s3rver did not start", file=sys.stderr, flush=True)
                sys.exit(1)
            time.sleep(0.1)

    lock = threading.Lock()
    open_uploads = {}  # upload id -> (bucket, key)
    control = {"stall": False, "stalled": 0}
    credentials = Credentials(args.access_key, args.secret_key)

    class Front(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def do_GET(self):
            self.handle_any()

        def do_PUT(self):
            self.handle_any()

        def do_POST(self):
            self.handle_any()

        def do_DELETE(self):
            self.handle_any()

        def do_HEAD(self):
            self.handle_any()

        def reply(self, status, body=b"", headers=None, head=False):
            self.send_response(status)
            for name, value in (headers or {}).items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if body and not head:
                self.wfile.write(body)
            self.status = status

        def record(self, parts, body):
            with lock:
                with open(os.path.join(state, "requests.jsonl"), "a") as log:
                    log.write(json.dumps({
                        "method": self.command, "path": parts.path,
                        "query": parts.query,
                        "content_md5": self.headers.get("Content-MD5") is not None,
                        "body_bytes": len(body), "status": self.status}) + "\n")

        def handle_any(self):
            self.status = 0
            parts = urllib.parse.urlsplit(self.path)
            if self.headers.get("Transfer-Encoding"):
                self.reply(501, error_xml("NotImplemented",
                                          "chunked bodies are not supported"))
                return
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            if parts.path.startswith("/__control/"):
                self.control(parts.path[len("/__control/"):], body)
                return
            try:
                refusal = self.check(parts, body)
                if refusal:
                    self.reply(*refusal)
                else:
                    self.serve(parts, body)
            finally:
                self.record(parts, body)

        def control(self, what, body):
            if what == "stall":
                with lock:
                    control["stall"] = body.strip() == b"1"
                self.reply(200)
            elif what == "stalled":
                with lock:
                    self.reply(200, str(control["stalled"]).encode())
            else:
                self.reply(404)

        def check(self, parts, body):
            """None when the request is signed right, else the answer."""
            found = AUTH.match(self.headers.get("Authorization", ""))
            if not found:
                return 403, error_xml("AccessDenied", "Access Denied")
            key_id, day, region, signed, signature = found.groups()
            if key_id != args.access_key:
                return 403, error_xml(
                    "InvalidAccessKeyId",
                    "The AWS Access Key Id you provided does not exist in our "
                    "records.")
            amz_date = self.headers.get("X-Amz-Date", "")
            names = signed.split(";")
            if (region != args.region or not amz_date.startswith(day)
                    or "host" not in names
                    or any(self.headers.get(n) is None for n in names)):
                return 403, error_xml("AuthorizationHeaderMalformed",
                                      "The authorization header is malformed.")
            request = AWSRequest(
                method=self.command,
                url="http://%s%s" % (self.headers["Host"], self.path),
                headers={n: self.headers[n] for n in names}, data=body)
            request.context["timestamp"] = amz_date
            auth = S3SigV4Auth(credentials, "s3", args.region)
            canonical = auth.canonical_request(request)
            expected = auth.signature(
                auth.string_to_sign(request, canonical), request)
            if expected != signature:
                return 403, error_xml(
                    "SignatureDoesNotMatch",
                    "The request signature we calculated does not match the "
                    "signature you provided. Check your key and signing "
                    "method.")
            declared = self.headers.get("X-Amz-Content-SHA256", "")
            if (declared != "UNSIGNED-PAYLOAD"
                    and declared != hashlib.sha256(body).hexdigest()):
                return 400, error_xml(
                    "XAmzContentSHA256Mismatch",
                    "The provided 'x-amz-content-sha256' header does not "
                    "match what was computed.")
            md5 = self.headers.get("Content-MD5")
            if md5 is not None and md5 != base64.b64encode(
                    hashlib.md5(body).digest()).decode():
                return 400, error_xml(
                    "BadDigest",
                    "The Content-MD5 you specified did not match what we "
                    "received.")
            return None

        def serve(self, parts, body):
            query = urllib.parse.parse_qs(parts.query, keep_blank_values=True)
            segments = parts.path.lstrip("/").split("/", 1)
            bucket = urllib.parse.unquote(segments[0])
            key = urllib.parse.unquote(segments[1]) if len(segments) > 1 else ""
            if self.command == "GET" and not key and "uploads" in query:
                self.list_uploads(bucket, query)
                return
            if self.command == "DELETE" and key and "uploadId" in query:
                upload = query["uploadId"][0]
                with lock:
                    known = open_uploads.pop(upload, None) == (bucket, key)
                if known:
                    self.reply(204)
                else:
                    self.reply(404, error_xml(
                        "NoSuchUpload", "The specified upload does not exist."))
                return
            if self.command == "PUT" and "partNumber" in query:
                self.stall_if_asked()
            status, headers, answer = self.forward(body)
            if status == 200 and self.command == "POST":
                if "uploads" in query:
                    found = re.search(rb"<UploadId>([^<]+)</UploadId>", answer)
                    if found:
                        with lock:
                            open_uploads[found.group(1).decode()] = (bucket, key)
                elif "uploadId" in query and b"<Error>" not in answer:
                    with lock:
                        open_uploads.pop(query["uploadId"][0], None)
            self.reply(status, answer, headers, head=self.command == "HEAD")

        def stall_if_asked(self):
            with lock:
                if not control["stall"]:
                    return
                control["stalled"] += 1
            while True:
                with lock:
                    if not control["stall"]:
                        return
                readable, _, _ = select.select([self.connection], [], [], 0.1)
                if readable and not self.connection.recv(1, socket.MSG_PEEK):
                    return  # the client went away

        def forward(self, body):
            connection = http.client.HTTPConnection("127.0.0.1", backend_port,
                                                    timeout=600)
            try:
                headers = {n: v for n, v in self.headers.items()
                           if n.lower() not in ("host", "connection", "expect")}
                headers["Host"] = "127.0.0.1:%d" % backend_port
                connection.request(self.command, self.path, body=body,
                                   headers=headers)
                response = connection.getresponse()
                answer = response.read()
                kept = {n: v for n, v in response.getheaders()
                        if n.lower() not in ("content-length", "connection",
                                             "transfer-encoding", "date",
                                             "keep-alive")}
                return response.status, kept, answer
            finally:
                connection.close()

        def list_uploads(self, bucket, query):
            prefix = query.get("prefix", [""])[0]
            with lock:
                uploads = [(u, k) for u, (b, k) in open_uploads.items()
                           if b == bucket and k.startswith(prefix)]
            items = "".join(
                "<Upload><Key>%s</Key><UploadId>%s</UploadId></Upload>" % (
                    xml.sax.saxutils.escape(k), u) for u, k in uploads)
            body = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                    '<ListMultipartUploadsResult xmlns="%s"><Bucket>%s</Bucket>'
                    '<IsTruncated>false</IsTruncated>%s'
                    '</ListMultipartUploadsResult>' % (
                        S3_NS, xml.sax.saxutils.escape(bucket), items)).encode()
            self.reply(200, body, {"Content-Type": "application/xml"})

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Front)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_port, flush=True)
    print("BACKEND_PORT %d" % backend_port, flush=True)
    try:
        sys.stdin.read()  # until the test closes the pipe or ends
    finally:
        backend.terminate()
        try:
            backend.wait(10)
        except subprocess.TimeoutExpired:
            backend.kill()


if __name__ == "__main__":
    main()
