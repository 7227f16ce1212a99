"""Helpers for the stand-in programs inside the simulated containers.

Only the Python standard library is used. Runtime settings of the deployment are read
from /run/korvsim/settings.json (mounted read-only by the simulator) at every use, so
"simctl set" takes effect without restarting a service.
"""

import datetime
import json
import os
import socket
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CONTROL = "/run/korvsim"


def settings():
    try:
        with open(os.path.join(CONTROL, "settings.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def control_path(name):
    return os.path.join(CONTROL, name)


def utcnow():
    return datetime.datetime.now(datetime.timezone.utc)


def iso(dt=None):
    return (dt or utcnow()).isoformat().replace("+00:00", "Z")


def log(stream, text):
    stream.write(text + "\n")
    stream.flush()


# ---------------------------------------------------------------- HTTP

class JSONHandler(BaseHTTPRequestHandler):
    server_version = "uvicorn"
    sys_version = ""
    protocol_version = "HTTP/1.1"
    routes = {}          # (method, path) -> function(handler, query, body) -> (status, obj)
    prefix_routes = []   # (method, prefix, function)
    access_format = 'INFO:     %s:%d - "%s %s HTTP/1.1" %d %s'

    def log_message(self, fmt, *args):  # silence http.server's own log
        pass

    def _dispatch(self, method):
        from urllib.parse import parse_qs, urlsplit
        parts = urlsplit(self.path)
        query = parse_qs(parts.query)
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        body = None
        if raw:
            try:
                body = json.loads(raw)
            except ValueError:
                body = None
        fn = self.routes.get((method, parts.path))
        if fn is None:
            for m, prefix, f in self.prefix_routes:
                if m == method and parts.path.startswith(prefix):
                    fn = f
                    break
        try:
            if fn is None:
                status, obj = 404, {"detail": "Not Found"}
            else:
                status, obj = fn(self, query, body, parts.path)
        except Exception as e:  # noqa: BLE001 - reported as a server error
            status, obj = 500, {"detail": "Internal Server Error", "error": str(e)}
        data = obj if isinstance(obj, (bytes, bytearray)) else (json.dumps(obj) + "").encode()
        ctype = "application/json"
        if isinstance(obj, (bytes, bytearray)):
            ctype = "text/plain; charset=utf-8"
        self.send_response(status)
        self.send_header("content-type", ctype)
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        reason = {200: "OK", 201: "Created", 401: "Unauthorized", 404: "Not Found", 422: "Unprocessable Entity",
                  500: "Internal Server Error", 503: "Service Unavailable"}.get(status, "")
        host, port = self.client_address[:2]
        log(sys.stdout, self.access_format % (host, port, method, self.path, status, reason))

    def do_GET(self):
        self._dispatch("GET")

    def do_POST(self):
        self._dispatch("POST")


def serve(handler_cls, port, host="0.0.0.0"):
    class Server(ThreadingHTTPServer):
        allow_reuse_address = True
        daemon_threads = True
    srv = Server((host, port), handler_cls)
    t = threading.Thread(target=srv.serve_forever, daemon=True)
    t.start()
    return srv


# ---------------------------------------------------------------- HTTP client (urllib)

def http_json(method, url, body=None, headers=None, timeout=10):
    """Return (status, decoded JSON or text). Raises OSError when unreachable."""
    import urllib.error
    import urllib.request
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(url, data=data, method=method)
    req.add_header("content-type", "application/json")
    req.add_header("accept", "application/json")
    for k, v in (headers or {}).items():
        req.add_header(k, v)
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            raw = r.read()
            status = r.status
    except urllib.error.HTTPError as e:
        raw = e.read()
        status = e.code
    except urllib.error.URLError as e:
        raise OSError(str(e.reason)) from None
    try:
        return status, json.loads(raw)
    except ValueError:
        return status, raw.decode(errors="replace")


# ---------------------------------------------------------------- Redis (RESP) client

class Resp:
    def __init__(self, host, port, password=None, timeout=3):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.buf = b""
        if password:
            self.call("AUTH", password)

    def _line(self):
        while b"\r\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise OSError("connection closed")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def _read(self):
        line = self._line()
        t, rest = line[:1], line[1:]
        if t == b"+":
            return rest.decode()
        if t == b"-":
            raise OSError(rest.decode())
        if t == b":":
            return int(rest)
        if t == b"$":
            n = int(rest)
            if n < 0:
                return None
            while len(self.buf) < n + 2:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise OSError("connection closed")
                self.buf += chunk
            data, self.buf = self.buf[:n], self.buf[n + 2:]
            return data.decode(errors="replace")
        if t == b"*":
            return [self._read() for _ in range(int(rest))]
        raise OSError("bad reply %r" % line)

    def call(self, *args):
        parts = [b"*%d\r\n" % len(args)]
        for a in args:
            b = str(a).encode()
            parts.append(b"$%d\r\n%s\r\n" % (len(b), b))
        self.sock.sendall(b"".join(parts))
        return self._read()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def redis_from_url(url):
    from urllib.parse import urlsplit
    u = urlsplit(url)
    return u.hostname or "127.0.0.1", u.port or 6379, u.password


# ---------------------------------------------------------------- rich-like tables

def box_table(title, headers, rows, right=()):
    widths = [len(h) for h in headers]
    for r in rows:
        for i, c in enumerate(r):
            widths[i] = max(widths[i], len(str(c)))

    def cell(i, text):
        text = str(text)
        return text.rjust(widths[i]) if i in right else text.ljust(widths[i])
    top = "\u250f" + "\u2533".join("\u2501" * (w + 2) for w in widths) + "\u2513"
    head = "\u2503" + "\u2503".join(" %s " % cell(i, h) for i, h in enumerate(headers)) + "\u2503"
    sep = "\u2521" + "\u2547".join("\u2501" * (w + 2) for w in widths) + "\u2529"
    body = ["\u2502" + "\u2502".join(" %s " % cell(i, c) for i, c in enumerate(r)) + "\u2502" for r in rows]
    bottom = "\u2514" + "\u2534".join("\u2500" * (w + 2) for w in widths) + "\u2518"
    total = len(top)
    lines = []
    if title:
        lines.append(title.center(total).rstrip())
    lines += [top, head, sep] + body + [bottom]
    return "\n".join(lines)


def wait_forever(stop_event):
    while not stop_event.is_set():
        stop_event.wait(1.0)
