#!/usr/bin/python3
"""Test helper run inside the database container: the stop watchdog protocol in Python
(inotify on the pid file, SIGSTOP when it is deleted or moved), used to exercise the
Neo4j stand-in the way the backup does."""
import ctypes
import os
import signal
import struct
import sys

pid_file = "/var/lib/neo4j/run/neo4j.pid"
ready = None
args = sys.argv[1:]
while args:
    a = args.pop(0)
    if a in ("--ready-file", "-ready-file"):
        ready = args.pop(0)
    elif a in ("--pid-file", "-pid-file"):
        pid_file = args.pop(0)
libc = ctypes.CDLL(None, use_errno=True)
with open(pid_file) as f:
    pid = int(f.read().strip())
fd = libc.inotify_init1(os.O_CLOEXEC)
wd = libc.inotify_add_watch(fd, pid_file.encode(), 0xC00)
if wd < 0:
    print("inotify add watch failed", file=sys.stderr)
    sys.exit(1)
if ready:
    with open(ready, "w") as f:
        f.write("ready")
while True:
    buf = os.read(fd, 4096)
    off = 0
    while off + 16 <= len(buf):
        _wd, mask, _cookie, length = struct.unpack_from("iIII", buf, off)
        if mask & 0xC00:
            os.kill(pid, signal.SIGSTOP)
            sys.exit(0)
        off += 16 + length
