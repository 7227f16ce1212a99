"""Containers: their on-disk record, start/stop through the supervisor, and running
commands inside them.

Layout of one container directory:
  config.json     static description (name, id, image, command, env, mounts, labels, ...)
  state.json      written by the supervisor (status, pids, exit code, times, restarts)
  container.log   stdout/stderr records of the main process (see logs.py)
  rootfs/         the container's root file system (its writable layer)
  overlay/        files bound over paths of the read-only host /etc (hosts, passwd, ...)
  shim.log        the supervisor's own diagnostics
"""

import os
import shutil
import signal
import subprocess
import time

from . import nsutil
from .util import (LIB_DIR, PYTHON, SimError, load_json, pid_alive, save_json)

SHIM = os.path.join(LIB_DIR, "korvsim", "shim.py")


class Container:
    def __init__(self, cdir, config=None):
        self.dir = cdir
        self.config = config if config is not None else load_json(os.path.join(cdir, "config.json"), {})

    # -- record -------------------------------------------------------------
    @property
    def name(self):
        return self.config["name"]

    @property
    def id(self):
        return self.config["id"]

    @property
    def service(self):
        return self.config.get("service", "")

    @property
    def project(self):
        return self.config.get("project", "")

    @property
    def number(self):
        return self.config.get("number", 1)

    @property
    def netns(self):
        return self.config.get("netns")

    @property
    def cgroup(self):
        return self.config.get("cgroup")

    @property
    def rootfs(self):
        return os.path.join(self.dir, "rootfs")

    @property
    def logfile(self):
        return os.path.join(self.dir, "container.log")

    def save_config(self):
        save_json(os.path.join(self.dir, "config.json"), self.config)

    def state(self):
        return load_json(os.path.join(self.dir, "state.json"), {}) or {}

    def save_state(self, st):
        save_json(os.path.join(self.dir, "state.json"), st)

    def mounts(self):
        return [tuple(m) for m in self.config.get("mounts", [])]

    def env_list(self):
        return [tuple(kv) for kv in self.config.get("env", [])]

    # -- live status ----------------------------------------------------------
    def live(self):
        """The state with liveness checked against /proc.

        Returns a dict with status (created|running|restarting|exited), exit_code,
        started_at, finished_at, pid, shim_pid, restart_count.
        """
        st = dict(self.state())
        status = st.get("status", "created")
        if status in ("running", "restarting", "starting", "stopping"):
            if not pid_alive(st.get("shim_pid"), st.get("shim_start")):
                status = "exited"
                st.setdefault("exit_code", 137)
                if not st.get("finished_at"):
                    st["finished_at"] = st.get("started_at") or time.time()
            elif status in ("starting", "stopping"):
                status = "running"
        st["status"] = status
        return st

    def running(self):
        return self.live()["status"] in ("running", "restarting")

    def main_pid(self):
        st = self.live()
        return st.get("pid") if st["status"] == "running" else None

    def shim_pid(self):
        st = self.live()
        return st.get("shim_pid") if st["status"] in ("running", "restarting") else None

    # -- processes ------------------------------------------------------------
    def pids(self):
        """Every process of the container (supervisor excluded)."""
        st = self.state()
        shim = st.get("shim_pid")
        found = set()
        if self.cgroup and os.path.isdir(self.cgroup):
            found.update(nsutil.cgroup_pids(self.cgroup))
        mnt = st.get("mnt_ns")
        # A mount namespace's number is free again once its last process is
        # gone, and the kernel hands out the lowest free number: after the
        # supervisor (which lives in the namespace and so keeps it) has
        # ended, that number may name a namespace made since, of another
        # container of any deployment. The cgroup is then the only sound
        # record of what is left; the number serves only where there is no
        # cgroup.
        if mnt and self.cgroup and os.path.isdir(self.cgroup) \
                and not pid_alive(shim, st.get("shim_start")):
            mnt = None
        if mnt:
            for entry in os.listdir("/proc"):
                if entry.isdigit():
                    try:
                        if os.stat("/proc/%s/ns/mnt" % entry).st_ino == mnt:
                            found.add(int(entry))
                    except OSError:
                        pass
        found.discard(shim)
        found.discard(os.getpid())
        return sorted(found)

    # -- user lookup in the container's own passwd/group --------------------------
    def lookup_user(self, sdef):
        """Resolve "name", "uid", "name:group" or "uid:gid" with the container's files.

        Returns (uid, gid, groups, home, name)."""
        passwd = self.host_path("/etc/passwd")
        group = self.host_path("/etc/group")
        users = _read_colon_file(passwd)
        groups = _read_colon_file(group)
        user, _, grp_ref = (sdef or "root").partition(":")
        entry = None
        for e in users:
            if len(e) >= 7 and (e[0] == user or (user.isdigit() and e[2] == user)):
                entry = e
                break
        if entry is None:
            if user.isdigit():
                uid, gid, home, uname = int(user), int(user), "/", user
            else:
                raise SimError("unable to find user %s: no matching entries in passwd file" % user)
        else:
            uid, gid, home, uname = int(entry[2]), int(entry[3]), entry[5], entry[0]
        if grp_ref:
            g = None
            for e in groups:
                if len(e) >= 3 and (e[0] == grp_ref or (grp_ref.isdigit() and e[2] == grp_ref)):
                    g = int(e[2])
                    break
            if g is None:
                if grp_ref.isdigit():
                    g = int(grp_ref)
                else:
                    raise SimError("unable to find group %s: no matching entries in group file" % grp_ref)
            gid = g
        extra = []
        for e in groups:
            if len(e) >= 4 and uname in e[3].split(","):
                extra.append(int(e[2]))
        return uid, gid, sorted(set([gid] + extra)), home, uname

    def host_path(self, cpath):
        """Where a container path lives on the host (without following symlinks)."""
        cpath = "/" + cpath.lstrip("/")
        best = None
        for src, dst, ro in self.mounts():
            if cpath == dst or cpath.startswith(dst.rstrip("/") + "/"):
                if best is None or len(dst) > len(best[1]):
                    best = (src, dst)
        if best:
            return best[0] + cpath[len(best[1]):]
        for host in nsutil.HOST_BINDS:
            if cpath == host or cpath.startswith(host + "/"):
                return cpath
        return self.rootfs + cpath


def _read_colon_file(path):
    try:
        with open(path) as f:
            return [line.rstrip("\n").split(":") for line in f if line.strip() and not line.startswith("#")]
    except OSError:
        return []


# ---------------------------------------------------------------- start / stop

def start(c, wait=20.0):
    """Start the container's supervisor (no-op when it runs). Raises SimError on failure."""
    if c.running():
        return
    for stale in ("stop-requested",):
        try:
            os.unlink(os.path.join(c.dir, stale))
        except FileNotFoundError:
            pass
    st = c.state()
    st.update({"status": "starting", "shim_pid": None, "pid": None})
    c.save_state(st)
    shim_log = open(os.path.join(c.dir, "shim.log"), "ab")
    try:
        p = subprocess.Popen([PYTHON, "-I", "-S", SHIM, c.dir], stdin=subprocess.DEVNULL,
                             stdout=shim_log, stderr=shim_log, close_fds=True, start_new_session=True)
    finally:
        shim_log.close()
    # The supervisor forks and its first process returns at once; the real supervisor
    # reports through state.json.
    p.wait()
    deadline = time.time() + wait
    while time.time() < deadline:
        st = c.state()
        if st.get("status") in ("running", "restarting") and st.get("shim_pid"):
            return
        if st.get("status") == "failed" or (st.get("status") == "exited" and st.get("finished_at")):
            break
        time.sleep(0.01)
    st = c.state()
    if st.get("status") in ("running", "restarting"):
        return
    raise SimError("container %s failed to start: %s" % (c.name, st.get("error") or _tail(os.path.join(c.dir, "shim.log"))))


def _tail(path, n=5):
    try:
        with open(path, "rb") as f:
            lines = f.read().decode(errors="replace").strip().splitlines()
        return " | ".join(lines[-n:]) or "no diagnostics"
    except OSError:
        return "no diagnostics"


def request_stop(c, grace=None):
    """Ask the supervisor to stop the container; returns the supervisor pid or None."""
    st = c.live()
    if st["status"] not in ("running", "restarting"):
        return None
    if grace is None:
        grace = c.config.get("stop_grace", 10)
    with open(os.path.join(c.dir, "stop-requested"), "w") as f:
        f.write(str(grace))
    shim = st.get("shim_pid")
    nsutil.kill_quiet(shim, signal.SIGTERM)
    return shim


def wait_stopped(c, shim, grace):
    deadline = time.time() + float(grace) + 5.0
    while time.time() < deadline:
        if not pid_alive(shim):
            break
        time.sleep(0.02)
    if pid_alive(shim):
        force_kill(c)
    # A supervisor killed from outside cannot record its end: do it here.
    st = c.state()
    if st.get("status") not in ("exited", "created"):
        st["status"] = "exited"
        st.setdefault("exit_code", 137)
        st["finished_at"] = time.time()
        c.save_state(st)


def stop(c, grace=None):
    if grace is None:
        grace = c.config.get("stop_grace", 10)
    shim = request_stop(c, grace)
    if shim:
        wait_stopped(c, shim, grace)


def force_kill(c):
    """Kill the supervisor and every process of the container at once."""
    st = c.state()
    shim = st.get("shim_pid")
    if shim == os.getpid():
        shim = None  # a foreground "docker run" supervises its own container
    if shim and pid_alive(shim, st.get("shim_start")):
        nsutil.kill_quiet(shim, signal.SIGKILL)
    pids = c.pids()
    for p in pids:
        nsutil.kill_quiet(p, signal.SIGKILL)
    nsutil.wait_gone(pids + ([shim] if shim else []), 3.0)
    if st.get("status") not in ("exited", "created", None):
        st["status"] = "exited"
        st["exit_code"] = st.get("exit_code") if st.get("exit_code") is not None else 137
        st["finished_at"] = time.time()
        c.save_state(st)


def remove(c):
    force_kill(c)
    if c.cgroup:
        nsutil.cgroup_kill_and_remove(c.cgroup)
    safe_rmtree(c.dir)


def safe_rmtree(path):
    """rmtree that refuses to descend into anything mounted in this namespace."""
    if not os.path.exists(path):
        return
    real = os.path.realpath(path)
    with open("/proc/self/mountinfo") as f:
        for line in f:
            mp = line.split()[4].replace("\\040", " ")
            if mp == real or mp.startswith(real + "/"):
                try:
                    nsutil.umount(mp, nsutil.MNT_DETACH)
                except OSError:
                    raise SimError("refusing to delete %s: %s is mounted" % (path, mp))
    shutil.rmtree(path, ignore_errors=True)
    if os.path.exists(path):
        # Files made immutable or busy: one more try after a short pause.
        time.sleep(0.1)
        shutil.rmtree(path, ignore_errors=True)


# ---------------------------------------------------------------- exec

class ExecRequest:
    def __init__(self, argv, env, uid, gid, groups, workdir):
        self.argv = argv
        self.env = env
        self.uid = uid
        self.gid = gid
        self.groups = groups
        self.workdir = workdir


def exec_env(c, user_ref=None, extra=None, unset=()):
    """The environment docker gives an exec'd process: container env, HOSTNAME, HOME."""
    env = {}
    for k, v in c.env_list():
        env[k] = v
    env.setdefault("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin")
    env = {"PATH": env["PATH"], "HOSTNAME": c.config.get("hostname", ""), **{k: v for k, v in env.items() if k != "PATH"}}
    uid, gid, groups, home, uname = c.lookup_user(user_ref or c.config.get("exec_user", ""))
    if "HOME" not in env:
        env["HOME"] = home or "/"
    for k in unset:
        env.pop(k, None)
    for k, v in (extra or []):
        env[k] = v
    return env, uid, gid, groups


def preexec_enter(c, sdef, fresh=False):
    """preexec_fn for a child that must run inside the container."""
    st = c.state()
    shim = st.get("shim_pid")
    cgroup = c.cgroup
    rootfs = c.rootfs
    mounts = c.mounts()
    hostname = c.config.get("hostname")
    netns = c.netns

    def fn():
        if cgroup and os.path.isdir(cgroup):
            try:
                nsutil.cgroup_join(cgroup)
            except OSError:
                pass
        if fresh:
            nsutil.enter_new_root(rootfs, mounts, hostname=hostname, netns=netns if netns and nsutil.netns_exists(netns) else None)
        else:
            nsutil.enter_running(shim, netns if netns and nsutil.netns_exists(netns) else None)
        os.setgroups(sdef.groups)
        os.setgid(sdef.gid)
        os.setuid(sdef.uid)
        os.umask(0o022)
        try:
            os.chdir(sdef.workdir or "/")
        except OSError:
            os.chdir("/")
    return fn


def popen_in(c, sdef, fresh=False, **kw):
    """Start sdef.argv inside the container. Raises FileNotFoundError/PermissionError like exec."""
    # Like a container's processes, the command is not part of the caller's session.
    kw.setdefault("start_new_session", True)
    return subprocess.Popen(sdef.argv, env=sdef.env, preexec_fn=preexec_enter(c, sdef, fresh), close_fds=True, **kw)


def run_in(c, argv, user="root", fresh=None, input=None, env_extra=None):
    """Run a helper command inside the container and return (code, stdout, stderr)."""
    if fresh is None:
        fresh = not c.running()
    env, uid, gid, groups = exec_env(c, user, env_extra)
    sdef = ExecRequest(argv, env, uid, gid, groups, "/")
    p = popen_in(c, sdef, fresh=fresh, stdin=subprocess.PIPE if input is not None else subprocess.DEVNULL,
                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = p.communicate(input)
    return p.returncode, out, err
