"""Operations on containers shared by the fake CLIs (docker now, kubectl later):
relaying an exec'd command's streams, copying files in and out with tar, and sampling
resource usage. Failures raise OpError carrying a kind, the path concerned and the
docker-style message; a CLI may print the message or build its own from kind/path.
"""

import os
import select
import subprocess
import sys
import threading
import time

from . import runtime


class OpError(Exception):
    def __init__(self, kind, message, path="", code=1):
        super().__init__(message)
        self.kind = kind
        self.message = message
        self.path = path
        self.code = code


def _drain_stdin_async():
    def drain():
        try:
            while os.read(0, 65536):
                pass
        except OSError:
            pass
    threading.Thread(target=drain, daemon=True).start()


def proxy(p, interactive):
    """Relay the command's output (and our stdin) like the docker client does."""
    if interactive:
        def feed():
            try:
                while True:
                    data = os.read(0, 65536)
                    if not data:
                        break
                    p.stdin.write(data)
                    p.stdin.flush()
            except (OSError, ValueError):
                pass
            try:
                p.stdin.close()
            except (OSError, ValueError):
                pass
        threading.Thread(target=feed, daemon=True).start()
    fds = {p.stdout.fileno(): 1, p.stderr.fileno(): 2}
    broken = set()
    while fds:
        ready, _, _ = select.select(list(fds), [], [])
        for fd in ready:
            data = os.read(fd, 65536)
            if not data:
                del fds[fd]
                continue
            target = fds[fd]
            if target in broken:
                continue
            try:
                view = memoryview(data)
                while view:
                    n = os.write(target, view)
                    view = view[n:]
            except BrokenPipeError:
                broken.add(target)
            except OSError:
                broken.add(target)
    rc = p.wait()
    return 128 - rc if rc < 0 else rc


# ---------------------------------------------------------------- copy

def _container_stat(cont, path):
    code, o, e = runtime.run_in(cont, ["stat", "-c", "%F", "--", path])
    if code != 0:
        return None
    return o.decode().strip()


def copy_from(cont, cpath, dest, follow=False):
    cpath = "/" + cpath.lstrip("/") if cpath else "/"
    contents_only = cpath.endswith("/.")
    kind = _container_stat(cont, cpath if not follow else cpath)
    if kind is None:
        p_ = cpath[:-2] if cpath.endswith("/.") else cpath
        raise OpError("not_found", "Error response from daemon: Could not find the file %s in container %s"
                      % (p_, cont.name), p_)
    is_dir = kind == "directory"
    if kind == "symbolic link" and follow:
        is_dir = _container_stat(cont, cpath + "/.") == "directory"
    if dest == "-":
        parent, base = os.path.split(cpath.rstrip("/")) if cpath != "/" else ("/", ".")
        p = _tar_in_container(cont, parent or "/", [base], follow)
        while True:
            data = p.stdout.read(65536)
            if not data:
                break
            sys.stdout.buffer.write(data)
        p.wait()
        return
    dest_exists = os.path.lexists(dest)
    dest_is_dir = os.path.isdir(dest)
    if not is_dir:
        if not dest_exists and dest.endswith("/"):
            raise OpError("dest_dir_missing", 'invalid output path: directory "%s" does not exist' % dest.rstrip("/"),
                          dest)
        target = os.path.join(dest, os.path.basename(cpath)) if dest_is_dir else dest
        parent = os.path.dirname(os.path.abspath(target))
        if not os.path.isdir(parent):
            raise OpError("local_missing", "lstat %s: no such file or directory" % parent, parent)
        _extract_from(cont, cpath, target, single=True, follow=follow)
        return
    if dest_exists and not dest_is_dir:
        raise OpError("dir_to_file", "cannot copy a directory to a file", dest)
    if not dest_exists:
        parent = os.path.dirname(os.path.abspath(dest.rstrip("/")))
        if not os.path.isdir(parent):
            raise OpError("local_missing", "lstat %s: no such file or directory" % parent, parent)
        target = dest
    elif contents_only:
        target = dest
    else:
        target = os.path.join(dest, os.path.basename(cpath.rstrip("/")))
    _extract_from(cont, cpath[:-2] if contents_only else cpath, target, single=False, follow=follow)


def _tar_in_container(cont, cdir, names, follow=False, sparse=False):
    argv = ["tar", "-C", cdir, "-cf", "-"] + (["-h"] if follow else []) + (["-S"] if sparse else []) + ["--"] + names
    env, uid, gid, groups = runtime.exec_env(cont, "root")
    sdef = runtime.ExecRequest(argv, env, 0, 0, [0], "/")
    return runtime.popen_in(cont, sdef, fresh=not cont.running(), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def _extract_from(cont, cpath, target, single, follow):
    import tarfile
    if single:
        parent, base = os.path.split(cpath)
        names = [base]
    else:
        parent, names = cpath, ["."]
    # Holes travel as holes (docker would write the zeros): a sparse file of a
    # terabyte is copied in no time and takes no disk space on either side.
    p = _tar_in_container(cont, parent or "/", names, follow, sparse=True)
    uid, gid = os.getuid(), os.getgid()
    errors = []
    try:
        with tarfile.open(fileobj=p.stdout, mode="r|") as tf:
            for m in tf:
                if single:
                    if m.name != names[0]:
                        continue
                    m.name = os.path.basename(target)
                    dest_root = os.path.dirname(os.path.abspath(target))
                else:
                    dest_root = target
                    if m.name in (".", "./"):
                        os.makedirs(target, exist_ok=True)
                        os.chmod(target, m.mode & 0o7777)
                        continue
                    m.name = m.name[2:] if m.name.startswith("./") else m.name
                m.uid, m.gid, m.uname, m.gname = uid, gid, "", ""
                full = os.path.join(dest_root, m.name)
                if os.path.lexists(full) and not os.path.isdir(full):
                    os.unlink(full)
                tf.extract(m, dest_root, set_attrs=True)
    except tarfile.TarError as e:
        errors.append(str(e))
    p.stdout.read()
    e_out = p.stderr.read().decode(errors="replace")
    p.wait()
    if p.returncode != 0 and not errors:
        errors.append(e_out.strip())
    if errors:
        raise OpError("tar", "Error response from daemon: " + "; ".join(x for x in errors if x), cpath)


def copy_to(cont, src, cpath, archive=False, follow=False):
    cpath = "/" + cpath.lstrip("/")
    if src == "-":
        data_src = sys.stdin.buffer
        _untar_in_container(cont, cpath, data_src, archive)
        return
    if not os.path.lexists(src):
        raise OpError("local_missing", "lstat %s: no such file or directory" % os.path.abspath(src), src)
    src_is_dir = os.path.isdir(src)
    contents_only = src.endswith("/.")
    kind = _container_stat(cont, cpath)
    if kind is None:
        parent = os.path.dirname(cpath.rstrip("/")) or "/"
        if cpath.endswith("/") and not src_is_dir:
            raise OpError("not_found", "Error response from daemon: Could not find the file %s in container %s"
                          % (cpath, cont.name), cpath)
        if _container_stat(cont, parent) != "directory":
            raise OpError("not_found", "Error response from daemon: Could not find the file %s in container %s"
                          % (parent, cont.name), parent)
        if src_is_dir:
            dest_dir, rename = parent, os.path.basename(cpath.rstrip("/"))
        else:
            dest_dir, rename = parent, os.path.basename(cpath)
    elif kind == "directory":
        if src_is_dir and contents_only:
            dest_dir, rename = cpath, None
        else:
            dest_dir, rename = cpath, os.path.basename(os.path.abspath(src))
    else:
        if src_is_dir:
            raise OpError("dir_to_file", "Error response from daemon: cannot copy a directory to a file", cpath)
        dest_dir, rename = os.path.dirname(cpath) or "/", os.path.basename(cpath)
    r, w = os.pipe()
    rf = os.fdopen(r, "rb")
    wf = os.fdopen(w, "wb")
    p = _untar_proc(cont, dest_dir, rf, archive)
    rf.close()
    err_box = []

    def produce():
        import tarfile
        try:
            with tarfile.open(fileobj=wf, mode="w|", format=tarfile.PAX_FORMAT) as tf:
                if src_is_dir and contents_only:
                    base = src[:-2] or "."
                    for name in sorted(os.listdir(base)):
                        tf.add(os.path.join(base, name), arcname=name, recursive=True)
                else:
                    tf.add(os.path.realpath(src) if follow else src, arcname=rename, recursive=True)
        except (OSError, tarfile.TarError) as e:
            err_box.append(str(e))
        finally:
            try:
                wf.close()
            except OSError:
                pass
    t = threading.Thread(target=produce)
    t.start()
    e_out = p.stderr.read().decode(errors="replace")
    p.wait()
    t.join()
    if p.returncode != 0 or err_box:
        raise OpError("tar", "Error response from daemon: " + (e_out.strip() or "; ".join(err_box)), cpath)


def _untar_proc(cont, dest_dir, stdin, archive):
    argv = ["tar", "-C", dest_dir, "-xf", "-"] + (["--same-owner", "--numeric-owner"] if archive else ["--no-same-owner"])
    env, uid, gid, groups = runtime.exec_env(cont, "root")
    sdef = runtime.ExecRequest(argv, env, 0, 0, [0], "/")
    return runtime.popen_in(cont, sdef, fresh=not cont.running(), stdin=stdin, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)


def _untar_in_container(cont, cpath, stream, archive):
    p = _untar_proc(cont, cpath, stream, archive)
    e_out = p.stderr.read().decode(errors="replace")
    p.wait()
    if p.returncode != 0:
        raise OpError("tar", "Error response from daemon: " + e_out.strip(), cpath)


# ---------------------------------------------------------------- stats

def _proc_stats(pid):
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            s = f.read()
        fields = s[s.rfind(b")") + 2:].split()
        cpu = int(fields[11]) + int(fields[12])
        rss = int(fields[21]) * os.sysconf("SC_PAGE_SIZE")
    except (OSError, ValueError, IndexError):
        return None
    rb = wb = 0
    try:
        with open("/proc/%d/io" % pid) as f:
            for line in f:
                k, _, v = line.partition(":")
                if k == "read_bytes":
                    rb = int(v)
                elif k == "write_bytes":
                    wb = int(v)
    except OSError:
        pass
    return cpu, rss, rb, wb


def sample_stats(conts, interval=0.5):
    first = {}
    for c in conts:
        pids = c.pids() if c.running() else []
        first[c.name] = {p: _proc_stats(p) for p in pids}
    t0 = time.time()
    time.sleep(interval)
    dt = time.time() - t0
    hz = os.sysconf("SC_CLK_TCK")
    total_mem = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
    rows = []
    for c in conts:
        if not c.running():
            rows.append({"c": c, "running": False})
            continue
        pids = c.pids()
        cpu = rss = rb = wb = 0
        for p in pids:
            s = _proc_stats(p)
            if s is None:
                continue
            before = first[c.name].get(p)
            cpu += s[0] - (before[0] if before else s[0])
            rss += s[1]
            rb += s[2]
            wb += s[3]
        rows.append({"c": c, "running": True, "cpu": 100.0 * cpu / hz / dt, "mem": rss, "limit": total_mem,
                     "pids": len(pids), "rb": rb, "wb": wb})
    return rows


