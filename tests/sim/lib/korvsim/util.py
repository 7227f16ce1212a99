"""Small helpers shared by every part of the simulator: paths, JSON state, locks, time."""

import datetime
import fcntl
import json
import os
import re
import time

SIM_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIB_DIR = os.path.join(SIM_DIR, "lib")
BIN_DIR = os.path.join(SIM_DIR, "bin")
IMAGES_DIR = os.path.join(SIM_DIR, "images")
PYTHON = "/usr/bin/python3"
DEFAULT_ROOT = "/tmp/korvalen-sim"

NAME_RE = re.compile(r"^[a-z0-9][a-z0-9_-]{0,39}$")


class SimError(Exception):
    """An error reported to the user of simctl (no traceback)."""


def sim_root(explicit=None):
    root = explicit or os.environ.get("KORVALEN_SIM_ROOT") or DEFAULT_ROOT
    return os.path.abspath(root)


def root_tag(root):
    """Short stable tag for a state root; keeps netns and cgroup names of parallel roots apart."""
    # _sha1 is hashlib's own SHA-1 without OpenSSL, which costs every
    # command line of the fake CLIs milliseconds to load.
    try:
        from _sha1 import sha1
    except ImportError:
        from hashlib import sha1
    return sha1(os.path.realpath(root).encode()).hexdigest()[:6]


class Root:
    def __init__(self, path=None):
        self.path = sim_root(path)
        self.tag = root_tag(self.path)
        self.deployments = os.path.join(self.path, "deployments")
        self.engine = os.path.join(self.path, "engine")
        self.engine_containers = os.path.join(self.engine, "containers")
        self.cache = os.path.join(self.path, "cache")
        self.invocations = os.path.join(self.path, "invocations.jsonl")

    def ensure(self):
        for d in (self.path, self.deployments, self.engine, self.engine_containers, self.cache):
            os.makedirs(d, exist_ok=True)

    def deployment_dir(self, name):
        return os.path.join(self.deployments, name)

    def deployment_names(self):
        try:
            names = sorted(os.listdir(self.deployments))
        except FileNotFoundError:
            return []
        return [n for n in names if os.path.exists(os.path.join(self.deployments, n, "deployment.json"))]

    def netns_prefix(self):
        return "ksim%s-" % self.tag

    def netns_name(self, name):
        return self.netns_prefix() + name

    def engine_down_flag(self):
        return os.path.join(self.engine, "down")

    def engine_settings_path(self):
        return os.path.join(self.engine, "settings.json")


def load_json(path, default=None):
    try:
        with open(path, "r", encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return default
    except json.JSONDecodeError:
        # A reader can race a writer only through the rename below, so a broken
        # file means it was truncated by hand; treat it as absent.
        return default


def save_json(path, data, mode=0o644):
    tmp = "%s.tmp.%d" % (path, os.getpid())
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(data, f, indent=2, sort_keys=False)
        f.write("\n")
    os.chmod(tmp, mode)
    os.replace(tmp, path)


def write_file(path, text, mode=0o644, uid=None, gid=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    data = text.encode() if isinstance(text, str) else text
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
    if uid is not None:
        os.chown(path, uid, gid if gid is not None else -1)


class FileLock:
    """Exclusive flock on a file, used around state changes of one deployment."""

    def __init__(self, path):
        self.path = path
        self.fd = None

    def __enter__(self):
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        self.fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
        fcntl.flock(self.fd, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        if self.fd is not None:
            fcntl.flock(self.fd, fcntl.LOCK_UN)
            os.close(self.fd)
            self.fd = None


def now():
    return time.time()


def rfc3339(ts, nano=True):
    dt = datetime.datetime.fromtimestamp(ts, tz=datetime.timezone.utc)
    if nano:
        return dt.strftime("%Y-%m-%dT%H:%M:%S.") + "%09dZ" % int(round((ts % 1) * 1e9) % 1000000000)
    return dt.strftime("%Y-%m-%dT%H:%M:%SZ")


def random_hex(n):
    return os.urandom((n + 1) // 2).hex()[:n]


def human_duration(seconds):
    """Go's units.HumanDuration, which docker uses for "Up 5 minutes"."""
    s = int(seconds)
    if s < 1:
        return "Less than a second"
    if s == 1:
        return "1 second"
    if s < 60:
        return "%d seconds" % s
    m = int(seconds / 60)
    if m == 1:
        return "About a minute"
    if m < 60:
        return "%d minutes" % m
    h = int(round(seconds / 3600))
    if h == 1:
        return "About an hour"
    if h < 48:
        return "%d hours" % h
    if h < 24 * 7 * 2:
        return "%d days" % (h // 24)
    if h < 24 * 30 * 2:
        return "%d weeks" % (h // 24 // 7)
    if h < 24 * 365 * 2:
        return "%d months" % (h // 24 // 30)
    return "%d years" % (h // 24 // 365)


def human_size(n):
    """Docker's units.HumanSize (decimal units, 3 significant digits)."""
    units = ["B", "kB", "MB", "GB", "TB", "PB"]
    i = 0
    f = float(n)
    while f >= 1000 and i < len(units) - 1:
        f /= 1000.0
        i += 1
    return "%s%s" % (("%.3g" % f), units[i])


def bytes_size(n):
    """Docker's units.BytesSize (binary units), used by docker stats."""
    units = ["B", "KiB", "MiB", "GiB", "TiB", "PiB"]
    i = 0
    f = float(n)
    while f >= 1024 and i < len(units) - 1:
        f /= 1024.0
        i += 1
    return "%s%s" % (("%.4g" % f), units[i])


def go_table(rows, min_width=20, padding=3):
    """Render rows like Go's tabwriter.NewWriter(out, minwidth, 1, padding, ' ', 0)."""
    if not rows:
        return ""
    ncol = max(len(r) for r in rows)
    widths = []
    for c in range(ncol - 1):
        w = max(len(r[c]) if c < len(r) else 0 for r in rows) + padding
        widths.append(max(w, min_width))
    out = []
    for r in rows:
        cells = []
        for c, cell in enumerate(r):
            if c < ncol - 1:
                cells.append(cell.ljust(widths[c]))
            else:
                cells.append(cell)
        out.append("".join(cells))
    return "\n".join(out) + "\n"


def pid_alive(pid, start_time=None):
    """True when pid exists (and, when given, still has the recorded start time)."""
    if not pid:
        return False
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            stat = f.read()
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return False
    rest = stat[stat.rfind(b")") + 2:].split()
    if rest and rest[0] == b"Z":
        return False
    if start_time is not None and rest[19] != str(start_time).encode():
        return False
    return True


def pid_start_time(pid):
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            stat = f.read()
    except OSError:
        return None
    rest = stat[stat.rfind(b")") + 2:].split()
    return int(rest[19])
