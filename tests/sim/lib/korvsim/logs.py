"""Container log files.

One file per container, one record per line written by the container's main process:
    <stream> <RFC 3339 timestamp> <payload>\\n
stream is "o" (stdout) or "e" (stderr); "O"/"E" mark a final fragment that had no line
feed. The supervisor appends records in the order it reads them from the two pipes, so
the file keeps stdout and stderr interleaved as written (as far as two pipes allow).
"""

import os
import time

from .util import rfc3339

BLOCK = 1 << 16


class LogWriter:
    def __init__(self, path):
        self.fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o640)
        self.partial = {"o": b"", "e": b""}

    def feed(self, stream, data):
        buf = self.partial[stream] + data
        lines = buf.split(b"\n")
        self.partial[stream] = lines.pop()
        if lines:
            ts = rfc3339(time.time()).encode()
            out = b"".join(b"%s %s %s\n" % (stream.encode(), ts, line) for line in lines)
            os.write(self.fd, out)

    def flush_partial(self):
        for stream in ("o", "e"):
            if self.partial[stream]:
                ts = rfc3339(time.time()).encode()
                os.write(self.fd, b"%s %s %s\n" % (stream.upper().encode(), ts, self.partial[stream]))
                self.partial[stream] = b""

    def close(self):
        self.flush_partial()
        os.close(self.fd)


def size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def _tail_offset(f, end, n):
    """Offset where the last n records of the file start."""
    if n <= 0:
        return end
    pos = end
    count = 0
    # The last byte is the line feed of the last record; do not count it.
    skip_last = True
    while pos > 0:
        step = min(BLOCK, pos)
        pos -= step
        f.seek(pos)
        chunk = f.read(step)
        i = len(chunk)
        while True:
            i = chunk.rfind(b"\n", 0, i)
            if i < 0:
                break
            if skip_last and pos + i == end - 1:
                skip_last = False
                continue
            count += 1
            if count == n:
                return pos + i + 1
    return 0


def read_records(path, tail=None, start=0, end=None):
    """Yield (stream, timestamp, payload, partial) for the records in [start, end)."""
    try:
        f = open(path, "rb")
    except FileNotFoundError:
        return
    with f:
        if end is None:
            f.seek(0, os.SEEK_END)
            end = f.tell()
        if tail is not None:
            start = max(start, _tail_offset(f, end, tail))
        f.seek(start)
        remaining = end - start
        leftover = b""
        while remaining > 0:
            chunk = f.read(min(BLOCK * 4, remaining))
            if not chunk:
                break
            remaining -= len(chunk)
            data = leftover + chunk
            lines = data.split(b"\n")
            leftover = lines.pop()
            for line in lines:
                rec = _parse(line)
                if rec:
                    yield rec
        if leftover:
            rec = _parse(leftover)
            if rec:
                yield rec


def _parse(line):
    if len(line) < 3 or line[1:2] != b" ":
        return None
    s = line[0:1]
    rest = line[2:]
    sp = rest.find(b" ")
    if sp < 0:
        return None
    ts, payload = rest[:sp], rest[sp + 1:]
    stream = "o" if s in (b"o", b"O") else "e"
    return stream, ts, payload, s in (b"O", b"E")


def write_out(records, out_fd, err_fd, timestamps=False):
    """Write records to two descriptors, batching runs of one stream."""
    cur = None
    buf = []
    size_ = 0

    def flush():
        nonlocal buf, size_
        if buf:
            data = b"".join(buf)
            fd = out_fd if cur == "o" else err_fd
            view = memoryview(data)
            while view:
                n = os.write(fd, view)
                view = view[n:]
        buf = []
        size_ = 0

    for stream, ts, payload, partial in records:
        if stream != cur:
            flush()
            cur = stream
        piece = (ts + b" " if timestamps else b"") + payload + (b"" if partial else b"\n")
        buf.append(piece)
        size_ += len(piece)
        if size_ >= BLOCK:
            flush()
    flush()


def seed_text(path, texts, stream="both"):
    """Append the given lines as records, verbatim (alternating streams with "both")."""
    ts = rfc3339(time.time())
    out = []
    for i, text in enumerate(texts):
        if stream == "both":
            s = "e" if i % 2 else "o"
        else:
            s = "o" if stream == "stdout" else "e"
        out.append("%s %s %s\n" % (s, ts, text))
    data = "".join(out).encode()
    with open(path, "ab") as f:
        f.write(data)
    return len(data)


def seed(path, lines, width=200, stream="both", service="svc", span=None):
    """Append `lines` generated records of about `width` bytes each (payload), 1 ms
    apart and ending now, or with `span` seconds spread evenly over that many
    seconds up to now (the last line now) to give a log whose lines lie hours apart."""
    step = 0.001 if span is None or lines < 2 else span / (lines - 1)
    ts0 = time.time() - (lines * 0.001 if span is None else step * (lines - 1))
    out = []
    written = 0
    levels = ["INFO ", "DEBUG", "INFO ", "WARN ", "INFO "]
    with open(path, "ab") as f:
        for i in range(lines):
            if stream == "both":
                s = "e" if i % 5 == 3 else "o"
            else:
                s = "o" if stream == "stdout" else "e"
            ts = rfc3339(ts0 + i * step)
            head = "%s %s [%s] seeded log line %07d " % (ts, levels[i % 5], service, i)
            pad = max(0, width - len(head))
            payload = head + ("x" * pad)
            out.append("%s %s %s\n" % (s, ts, payload))
            if len(out) >= 4096:
                chunk = "".join(out).encode()
                f.write(chunk)
                written += len(chunk)
                out = []
        if out:
            chunk = "".join(out).encode()
            f.write(chunk)
            written += len(chunk)
    return written
