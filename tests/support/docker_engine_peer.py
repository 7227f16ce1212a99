"""A stand-in Docker engine API on a Unix socket, for checking what the real
docker client makes of the tool's argument vectors.

Usage: docker_engine_peer.py SOCKET

It answers the version ping and any container inspection (a running
container without a terminal), so that the client gets as far as reading
its options and sending the request. Every other request is refused with an
error whose message is "engine peer: <method> <path>?<query>", which the
client prints as "Error response from daemon: ...": the test reads there
what the client sent. "ready" on standard output once it listens.
"""

import json
import os
import re
import socketserver
import sys
from http.server import BaseHTTPRequestHandler

API_VERSION = "1.45"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/json"):
        data = body.encode()
        self.send_response(status)
        self.send_header("Api-Version", API_VERSION)
        self.send_header("Ostype", "linux")
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def answer(self):
        path = self.path.split("?", 1)[0]
        if path.endswith("/_ping"):
            return self.reply(200, "OK", "text/plain")
        inspected = re.fullmatch(r"(?:/v[0-9.]+)?/containers/([^/]+)/json", path)
        if inspected:
            name = inspected.group(1)
            return self.reply(200, json.dumps({
                "Id": "0" * 64, "Name": "/" + name,
                "Config": {"Tty": False}, "State": {"Running": True, "Status": "running"}}))
        return self.reply(500, json.dumps({"message": "engine peer: %s %s" % (self.command, self.path)}))

    do_GET = do_HEAD = do_POST = answer


class Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True

    def get_request(self):
        request, _ = super().get_request()
        return request, ("engine-peer", 0)


def main():
    path = sys.argv[1]
    if os.path.exists(path):
        os.unlink(path)
    with Server(path, Handler) as server:
        print("ready", flush=True)
        server.serve_forever()


if __name__ == "__main__":
    main()
