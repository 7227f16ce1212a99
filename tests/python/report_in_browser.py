"""Opens the bundle's report page in headless Chromium, offline, and prints
what the browser made of it as one JSON object on standard output.

Usage: report_in_browser.py PAGE [CONTROL_PAGE]

Chromium runs with a fresh profile, its console on standard error
(--enable-logging=stderr --v=0) and every connection it makes sent to a
proxy on the loopback interface (nothing bypasses it, loopback included)
that answers none of them and records each request line. The page is
opened as a file, so a page that loads nothing makes no request at all.
The browser's own services (component updates, sign-in, network time)
call Google on start whatever the flags say; their requests are listed
apart, as "browser_requests", and never count as the page's.

CONTROL_PAGE, when given, is opened at the same time by a second browser
with a proxy of its own: a page that does load something from elsewhere,
to show that such a request and its console message are seen.

Output: {"page": RUN, "control": RUN}, each RUN {"exit": status,
"requests": [...], "browser_requests": [...], "console": [...],
"tables": {table id: [[cell text, ...], ...]}, "links": [href, ...],
"elements": {tag: count}}.
"""

import html.parser
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

# Hosts of the browser's own background services, not of any page.
BROWSER_SERVICE_HOSTS = re.compile(
    r"^(CONNECT |[A-Z]+ https?://)"
    r"(update\.googleapis\.com|accounts\.google\.com|clients\d*\.google\.com|"
    r"[a-z0-9-]+\.gvt1\.com|optimizationguide-pa\.googleapis\.com)[:/ ]")

FLAGS = [
    "--headless", "--disable-gpu", "--no-sandbox", "--no-first-run",
    "--no-default-browser-check", "--disable-extensions",
    "--disable-background-networking", "--disable-component-update",
    "--disable-sync", "--disable-default-apps", "--disable-domain-reliability",
    "--disable-client-side-phishing-detection", "--disable-breakpad",
    "--no-pings", "--disable-dev-shm-usage", "--password-store=basic",
    "--disable-features=NetworkTimeServiceQuerying,OptimizationHints,"
    "MediaRouter,Translate,AutofillServerCommunication",
    "--proxy-bypass-list=<-loopback>",
    "--enable-logging=stderr", "--v=0", "--dump-dom",
]


class Proxy:
    """Accepts connections on 127.0.0.1, records each first line, answers
    nothing and closes."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.sock.settimeout(0.2)
        self.lines = []
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    @property
    def port(self):
        return self.sock.getsockname()[1]

    def serve(self):
        while not self.stopped.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            with conn:
                conn.settimeout(2)
                try:
                    data = conn.recv(8192)
                except OSError:
                    data = b""
                self.lines.append(data.split(b"\r\n", 1)[0].decode("latin-1"))

    def stop(self):
        self.stopped.set()
        self.thread.join()
        self.sock.close()


class Dom(html.parser.HTMLParser):
    """Table cells by table id, link targets and element counts."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tables = {}
        self.links = []
        self.elements = {}
        self.table = None
        self.row = None
        self.cell = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.elements[tag] = self.elements.get(tag, 0) + 1
        if tag == "table":
            self.table = self.tables.setdefault(attrs.get("id", ""), [])
        elif tag == "tr" and self.table is not None:
            self.row = []
        elif tag in ("td", "th") and self.row is not None:
            self.cell = []
        elif tag == "a" and "href" in attrs:
            self.links.append(attrs["href"])

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.cell is not None:
            self.row.append("".join(self.cell).strip())
            self.cell = None
        elif tag == "tr" and self.row is not None:
            if self.row:
                self.table.append(self.row)
            self.row = None
        elif tag == "table":
            self.table = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell.append(data)


def open_in_browser(page, results, key):
    proxy = Proxy()
    profile = tempfile.mkdtemp(prefix="report_browser_")
    try:
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="disabled:")
        run = subprocess.run(
            ["chromium", *FLAGS, "--user-data-dir=" + profile,
             "--proxy-server=http://127.0.0.1:%d" % proxy.port,
             "file://" + os.path.abspath(page)],
            stdin=subprocess.DEVNULL, capture_output=True, env=env,
            timeout=120)
    finally:
        proxy.stop()
        shutil.rmtree(profile, ignore_errors=True)
    dom = Dom()
    dom.feed(run.stdout.decode("utf-8", "replace"))
    console = [line for line in run.stderr.decode("utf-8", "replace").splitlines()
               if ":CONSOLE" in line]
    results[key] = {
        "exit": run.returncode,
        "requests": [l for l in proxy.lines if not BROWSER_SERVICE_HOSTS.match(l)],
        "browser_requests": [l for l in proxy.lines if BROWSER_SERVICE_HOSTS.match(l)],
        "console": console,
        "tables": dom.tables,
        "links": dom.links,
        "elements": dom.elements,
    }


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    results = {}
    runs = [threading.Thread(target=open_in_browser, args=(page, results, key))
            for key, page in zip(("page", "control"), sys.argv[1:])]
    for run in runs:
        run.start()
    for run in runs:
        run.join()
    json.dump(results, sys.stdout)


if __name__ == "__main__":
    main()
