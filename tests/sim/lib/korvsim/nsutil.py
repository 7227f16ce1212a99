"""Linux plumbing: namespaces, mounts, the per-deployment cgroup and process scans.

Containers are built from three kernel features:
  * one network namespace per deployment (ip netns), shared by all its containers,
  * one mount + UTS namespace per running container, whose root is a per-container
    directory assembled from read-only binds of the host's /usr and /etc (pivot_root),
  * one cgroup v2 directory per container (when a cgroup2 hierarchy is writable), used to
    find and kill every process of a container or deployment.
"""

import ctypes
import os
import signal
import subprocess
import time

_libc = ctypes.CDLL(None, use_errno=True)
_libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_void_p]
_libc.umount2.argtypes = [ctypes.c_char_p, ctypes.c_int]
_libc.setns.argtypes = [ctypes.c_int, ctypes.c_int]
_libc.unshare.argtypes = [ctypes.c_int]
_libc.sethostname.argtypes = [ctypes.c_char_p, ctypes.c_size_t]
_libc.syscall.restype = ctypes.c_long

CLONE_NEWNS = 0x00020000
CLONE_NEWUTS = 0x04000000
CLONE_NEWNET = 0x40000000

MS_RDONLY = 0x1
MS_NOSUID = 0x2
MS_NODEV = 0x4
MS_REMOUNT = 0x20
MS_BIND = 0x1000
MS_REC = 0x4000
MS_PRIVATE = 0x40000
MNT_DETACH = 0x2
SYS_PIVOT_ROOT = 155  # x86_64
try:
    if os.uname().machine in ("aarch64", "arm64"):
        SYS_PIVOT_ROOT = 41
except Exception:  # pragma: no cover
    pass


def _fail(what):
    e = ctypes.get_errno()
    raise OSError(e, "%s: %s" % (what, os.strerror(e)))


def _b(s):
    return s.encode() if isinstance(s, str) else s


def setns(fd, nstype):
    if _libc.setns(fd, nstype) != 0:
        _fail("setns")


def unshare(flags):
    if _libc.unshare(flags) != 0:
        _fail("unshare")


def mount(src, target, fstype=None, flags=0, data=None):
    if _libc.mount(_b(src) if src else None, _b(target), _b(fstype) if fstype else None, flags,
                   _b(data) if data else None) != 0:
        _fail("mount %s on %s" % (src, target))


def umount(target, flags=0):
    if _libc.umount2(_b(target), flags) != 0:
        _fail("umount %s" % target)


def sethostname(name):
    b = _b(name)
    if _libc.sethostname(b, len(b)) != 0:
        _fail("sethostname")


def pivot_root(new_root, put_old):
    if _libc.syscall(SYS_PIVOT_ROOT, _b(new_root), _b(put_old)) != 0:
        _fail("pivot_root")


# ---------------------------------------------------------------- network namespaces

NETNS_DIR = "/run/netns"


def netns_path(name):
    return os.path.join(NETNS_DIR, name)


def netns_exists(name):
    return os.path.exists(netns_path(name))


def netns_create(name):
    if netns_exists(name):
        netns_delete(name)
    subprocess.run(["ip", "netns", "add", name], check=True, capture_output=True)
    subprocess.run(["ip", "-n", name, "link", "set", "lo", "up"], check=True, capture_output=True)


def netns_delete(name):
    if not netns_exists(name):
        return
    r = subprocess.run(["ip", "netns", "delete", name], capture_output=True)
    if r.returncode != 0 and netns_exists(name):
        # A stale file left by an interrupted "ip netns add": unmount and remove it.
        try:
            umount(netns_path(name), MNT_DETACH)
        except OSError:
            pass
        try:
            os.unlink(netns_path(name))
        except OSError:
            pass


def netns_list(prefix=""):
    try:
        return sorted(n for n in os.listdir(NETNS_DIR) if n.startswith(prefix))
    except FileNotFoundError:
        return []


def netns_inode(name):
    try:
        return os.stat(netns_path(name)).st_ino
    except OSError:
        return None


def pids_in_netns(inode):
    """Every process whose network namespace is the given one."""
    out = []
    if inode is None:
        return out
    me = os.getpid()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        pid = int(entry)
        if pid == me:
            continue
        try:
            if os.stat("/proc/%d/ns/net" % pid).st_ino == inode:
                out.append(pid)
        except OSError:
            continue
    return out


# ---------------------------------------------------------------- cgroups

def cgroup2_mount():
    """The path of a writable cgroup2 hierarchy, or None (also when KORVALEN_SIM_NO_CGROUP
    is set: processes are then tracked by namespaces only)."""
    if os.environ.get("KORVALEN_SIM_NO_CGROUP"):
        return None
    for cand in ("/sys/fs/cgroup/unified", "/sys/fs/cgroup"):
        if os.path.exists(os.path.join(cand, "cgroup.controllers")) and os.access(cand, os.W_OK):
            return cand
    return None


def cgroup_create(path):
    try:
        os.makedirs(path, exist_ok=True)
        return True
    except OSError:
        return False


def cgroup_join(path, pid=0):
    with open(os.path.join(path, "cgroup.procs"), "w") as f:
        f.write(str(pid))


def cgroup_pids(path):
    """Processes in a cgroup and all its descendants."""
    pids = []
    for dirpath, dirnames, filenames in os.walk(path):
        try:
            with open(os.path.join(dirpath, "cgroup.procs")) as f:
                pids.extend(int(x) for x in f.read().split())
        except OSError:
            continue
    return pids


def cgroup_kill_and_remove(path, timeout=5.0):
    """Kill every process below path and remove the cgroup directories."""
    if not path or not os.path.isdir(path):
        return True
    deadline = time.time() + timeout
    killfile = os.path.join(path, "cgroup.kill")
    while True:
        pids = cgroup_pids(path)
        if not pids:
            break
        if os.path.exists(killfile):
            try:
                with open(killfile, "w") as f:
                    f.write("1")
            except OSError:
                pass
        for pid in pids:
            kill_quiet(pid, signal.SIGKILL)
        if time.time() > deadline:
            break
        time.sleep(0.02)
    ok = True
    for dirpath, dirnames, filenames in sorted(os.walk(path), key=lambda t: -len(t[0])):
        try:
            os.rmdir(dirpath)
        except FileNotFoundError:
            pass
        except OSError:
            ok = False
    return ok


def kill_quiet(pid, sig):
    try:
        os.kill(pid, sig)
        return True
    except (ProcessLookupError, PermissionError):
        return False


def wait_gone(pids, timeout):
    deadline = time.time() + timeout
    left = list(pids)
    while left and time.time() < deadline:
        left = [p for p in left if os.path.exists("/proc/%d" % p) and not _zombie(p)]
        if left:
            time.sleep(0.02)
    return left


def _zombie(pid):
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            s = f.read()
        return s[s.rfind(b")") + 2:s.rfind(b")") + 3] == b"Z"
    except OSError:
        return True


def descendants(pid):
    """pid and all processes below it, from the /proc parent links."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as f:
                s = f.read()
            ppid = int(s[s.rfind(b")") + 2:].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


# ---------------------------------------------------------------- container root file systems

HOST_BINDS = ("/usr", "/etc")
HOST_RBINDS = ("/proc", "/sys", "/dev")
ROOT_SYMLINKS = ("bin", "lib", "lib32", "lib64", "sbin", "libx32")


def prepare_rootfs(rootfs):
    """Create the directory skeleton of a container root (idempotent)."""
    os.makedirs(rootfs, exist_ok=True)
    for name in ROOT_SYMLINKS:
        host = "/" + name
        link = os.path.join(rootfs, name)
        if os.path.islink(host) and not os.path.lexists(link):
            os.symlink(os.readlink(host), link)
        elif os.path.isdir(host) and not os.path.islink(host):
            os.makedirs(link, exist_ok=True)
    for d in ("usr", "etc", "proc", "sys", "dev", "root", "home", "opt", "srv", "mnt", "media",
              "run", "var/lib", "var/log", "var/cache", "var/spool", ".oldroot"):
        os.makedirs(os.path.join(rootfs, d), exist_ok=True)
    for d in ("tmp", "var/tmp"):
        p = os.path.join(rootfs, d)
        os.makedirs(p, exist_ok=True)
        os.chmod(p, 0o1777)
    os.chmod(os.path.join(rootfs, "root"), 0o700)
    vr = os.path.join(rootfs, "var/run")
    if not os.path.lexists(vr):
        os.symlink("/run", vr)
    vl = os.path.join(rootfs, "var/lock")
    if not os.path.lexists(vl):
        os.symlink("/run/lock", vl)


def enter_new_root(rootfs, mounts, hostname=None, netns=None):
    """In the calling (single-threaded) process: join the deployment's network namespace,
    make a private mount + UTS namespace and pivot into the container root.

    mounts: list of (host_path, container_path, read_only) applied on top of the
    skeleton; file and directory binds are both allowed.
    """
    if netns:
        fd = os.open(netns_path(netns), os.O_RDONLY | os.O_CLOEXEC)
        try:
            setns(fd, CLONE_NEWNET)
        finally:
            os.close(fd)
    unshare(CLONE_NEWNS | CLONE_NEWUTS)
    mount(None, "/", None, MS_REC | MS_PRIVATE)
    if hostname:
        sethostname(hostname)
    mount(rootfs, rootfs, None, MS_BIND | MS_REC)
    for host in HOST_BINDS:
        target = rootfs + host
        mount(host, target, None, MS_BIND | MS_REC)
        mount(None, target, None, MS_BIND | MS_REMOUNT | MS_RDONLY | MS_REC)
    for host in HOST_RBINDS:
        mount(host, rootfs + host, None, MS_BIND | MS_REC)
    for src, dst, ro in mounts:
        target = rootfs + dst
        if not os.path.lexists(target):
            # Mount points below the writable root may be created freely; the read-only
            # host binds must already contain them.
            if os.path.isdir(src):
                os.makedirs(target, exist_ok=True)
            else:
                os.makedirs(os.path.dirname(target), exist_ok=True)
                open(target, "a").close()
        mount(src, target, None, MS_BIND | MS_REC)
        if ro:
            mount(None, target, None, MS_BIND | MS_REMOUNT | MS_RDONLY | MS_REC)
    os.chdir(rootfs)
    pivot_root(".", ".oldroot")
    os.chdir("/")
    umount("/.oldroot", MNT_DETACH)


def enter_running(ns_pid, netns=None):
    """Join the mount, UTS and network namespaces of a running container's supervisor."""
    fds = []
    try:
        if netns:
            fds.append((os.open(netns_path(netns), os.O_RDONLY | os.O_CLOEXEC), CLONE_NEWNET))
        else:
            fds.append((os.open("/proc/%d/ns/net" % ns_pid, os.O_RDONLY | os.O_CLOEXEC), CLONE_NEWNET))
        fds.append((os.open("/proc/%d/ns/uts" % ns_pid, os.O_RDONLY | os.O_CLOEXEC), CLONE_NEWUTS))
        fds.append((os.open("/proc/%d/ns/mnt" % ns_pid, os.O_RDONLY | os.O_CLOEXEC), CLONE_NEWNS))
        for fd, t in fds:
            setns(fd, t)
    finally:
        for fd, _ in fds:
            os.close(fd)
    os.chdir("/")


def same_mount_ns(pid):
    try:
        return os.stat("/proc/%d/ns/mnt" % pid).st_ino == os.stat("/proc/self/ns/mnt").st_ino
    except OSError:
        return False
