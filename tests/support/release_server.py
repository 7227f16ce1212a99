#!/ usr / bin / env python3
"""A release server on the loopback interface for the updater's tests.

Answers GET requests from a route table that the test rewrites at will:
STATE/routes.json maps a path to {"status", "headers", "body" (text, in
which "{base}" becomes this server's address) or "body_file" (a file path),
"delay" (seconds before the answer)}. Unknown paths get 404. Every request
is appended to STATE/requests.jsonl as {"path", "headers"}.

Prints "PORT <n>" once listening on 127.0.0.1 and runs until its standard
input closes, so it never outlives the test that started it.
"""
import argparse
import http.server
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

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def do_GET(self):
            with lock:
                with open(os.path.join(state, "requests.jsonl"), "a") as log:
                    log.write(json.dumps({"path": self.path,
                                          "headers": dict(self.headers)}) + "\n")
            try:
                with open(os.path.join(state, "routes.json")) as f:
                    routes = json.load(f)
            except FileNotFoundError:
                routes = {}
            route = routes.get(self.path)
            if route is None:
                self.answer(404, {}, b'{"message": "Not Found"}')
                return
            if "body_file" in route:
                with open(route["body_file"], "rb") as f:
                    body = f.read()
            else:
                base = "http://127.0.0.1:%d" % self.server.server_port
                body = route.get("body", "").replace("{base}", base).encode()
            time.sleep(route.get("delay", 0))
            self.answer(route.get("status", 200), route.get("headers", {}), body)

        def answer(self, status, headers, body):
            try:
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError):
                pass  # the client gave up, as a time limit makes it do

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_port, flush=True)
    sys.stdin.read()  # until the test closes the pipe or ends


if __name__ == "__main__":
    main()
