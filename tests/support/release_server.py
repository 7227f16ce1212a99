#!/usr/bin/env python3
"""A release server on the loopback interface for the updater's tests.

Answers GET requests from a route table that the test rewrites at will:
STATE/routes.json maps a path to {"status", "headers", "body" (text, in
which "{base}" becomes the address of the listener that answers and
"{other}" that of the other listener) or "body_file" (a file path),
"delay" (seconds before the answer), "stall" (seconds to wait after the
first KiB of the body), "no_length" (send the body without Content-Length
and end it by closing the connection)}. Unknown paths get 404. Every
request is appended to STATE/requests.jsonl as {"port", "path",
"headers"}.

Two listeners share the table: one on 127.0.0.1 and one on 127.0.0.2, a
different loopback host with a port of its own, for redirects and download
addresses that lead away from the API's host. Prints "PORT <first>" and
"OTHER_PORT <second>" on two lines once both listen, and runs until its
standard input closes, so it never outlives the test that started it.
"""
import argparse
import http.server
import io
import json
import os
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state", required=True)
    args = parser.parse_args()
    state = args.state
    lock = threading.Lock()
    bases = {}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def do_GET(self):
            port = self.server.server_port
            base = bases[self.server]
            other = [b for s, b in bases.items() if s is not self.server][0]
            with lock:
                with open(os.path.join(state, "requests.jsonl"), "a") as log:
                    log.write(json.dumps({"port": port, "path": self.path,
                                          "headers": dict(self.headers)}) + "\n")
            try:
                with open(os.path.join(state, "routes.json")) as f:
                    routes = json.load(f)
            except FileNotFoundError:
                routes = {}
            route = routes.get(self.path)
            if route is None:
                self.answer(404, {}, b'{"message": "Not Found"}', {})
                return
            if "body_file" in route:
                body = open(route["body_file"], "rb")
            else:
                body = (route.get("body", "")
                        .replace("{base}", base)
                        .replace("{other}", other).encode())
            headers = {name: value.replace("{base}", base)
                       .replace("{other}", other)
                       for name, value in route.get("headers", {}).items()}
            time.sleep(route.get("delay", 0))
            if isinstance(body, bytes):
                self.answer(route.get("status", 200), headers, body, route)
                return
            with body:
                self.answer(route.get("status", 200), headers, body, route)

        def answer(self, status, headers, body, route):
            """Sends body: bytes, or an open file read in pieces so that a
            large one is never held whole."""
            if isinstance(body, bytes):
                length = len(body)
                read = io.BytesIO(body).read
            else:
                length = os.fstat(body.fileno()).st_size
                read = body.read
            try:
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                if route.get("no_length"):
                    self.send_header("Connection", "close")
                    self.close_connection = True
                else:
                    self.send_header("Content-Length", str(length))
                self.end_headers()
                stall = route.get("stall", 0)
                if stall:
                    self.wfile.write(read(1024))
                    self.wfile.flush()
                    time.sleep(stall)
                for piece in iter(lambda: read(1 << 20), b""):
                    self.wfile.write(piece)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the client gave up, as a time limit makes it do

    ports = []
    for host in ("127.0.0.1", "127.0.0.2"):
        server = http.server.ThreadingHTTPServer((host, 0), Handler)
        server.daemon_threads = True
        bases[server] = "http://%s:%d" % (host, server.server_port)
        ports.append(server.server_port)
        threading.Thread(target=server.serve_forever, daemon=True).start()
    # The first line as readers of a single listener expect it.
    print("PORT %d\nOTHER_PORT %d" % tuple(ports), flush=True)
    sys.stdin.read()  # until the test closes the pipe or ends


if __name__ == "__main__":
    main()
