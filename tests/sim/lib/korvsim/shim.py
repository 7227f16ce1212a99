"""Container supervisor: one process per running container.

It joins the container's cgroup and the deployment's network namespace, builds the
container's mount and UTS namespaces (pivoting into the container root), then runs the
main process with its stdout/stderr piped into the container log. It applies the
restart policy, and on SIGTERM it performs a docker-style stop: the service's stop
signal, a grace period, then SIGKILL. When the main process ends every other process
of the container is killed, as the end of PID 1 does in a real container.

Usage: shim.py CONTAINER_DIR   (started by runtime.start, never by hand)
"""

import json
import os
import select
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from korvsim import nsutil  # noqa: E402
from korvsim.logs import LogWriter  # noqa: E402


class Supervisor:
    def __init__(self, cdir):
        self.cdir = cdir
        with open(os.path.join(cdir, "config.json")) as f:
            self.cfg = json.load(f)
        self.dirfd = os.open(cdir, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            with open(os.path.join(cdir, "state.json")) as f:
                self.st = json.load(f)
        except (OSError, ValueError):
            self.st = {}
        self.log = None
        self.proc = None
        self.stop_requested = False
        self.stop_deadline = None
        self.grace = float(self.cfg.get("stop_grace", 10))
        self.restart_count = int(self.st.get("restart_count", 0))

    # state.json is written through a directory descriptor: after pivot_root the
    # container directory is no longer reachable by path.
    def save(self, **changes):
        self.st.update(changes)
        data = (json.dumps(self.st, indent=2) + "\n").encode()
        tmp = "state.json.tmp.%d" % os.getpid()
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o644, dir_fd=self.dirfd)
        try:
            os.write(fd, data)
        finally:
            os.close(fd)
        os.replace(tmp, "state.json", src_dir_fd=self.dirfd, dst_dir_fd=self.dirfd)

    def stop_file_grace(self):
        try:
            fd = os.open("stop-requested", os.O_RDONLY | os.O_CLOEXEC, dir_fd=self.dirfd)
        except FileNotFoundError:
            return None
        try:
            txt = os.read(fd, 64).decode().strip()
        finally:
            os.close(fd)
        try:
            return float(txt)
        except ValueError:
            return self.grace

    def setup(self):
        cg = self.cfg.get("cgroup")
        if cg:
            if nsutil.cgroup_create(cg):
                try:
                    nsutil.cgroup_join(cg)
                except OSError:
                    pass
        self.log = LogWriter(os.path.join(self.cdir, "container.log"))
        rootfs = os.path.join(self.cdir, "rootfs")
        mounts = [tuple(m) for m in self.cfg.get("mounts", [])]
        nsutil.enter_new_root(rootfs, mounts, hostname=self.cfg.get("hostname"), netns=self.cfg.get("netns"))
        self.mnt_ns = os.stat("/proc/self/ns/mnt").st_ino

    def main_env(self):
        env = {}
        for k, v in self.cfg.get("env", []):
            env[k] = v
        path = env.pop("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin")
        out = {"PATH": path, "HOSTNAME": self.cfg.get("hostname", "")}
        out.update(env)
        return out

    def spawn(self):
        import pwd
        user = self.cfg.get("user") or "root"
        pw = pwd.getpwnam(user) if not user.isdigit() else pwd.getpwuid(int(user))
        env = self.main_env()
        env.setdefault("HOME", pw.pw_dir or "/")
        groups = sorted(set([pw.pw_gid] + [g.gr_gid for g in __import__("grp").getgrall() if pw.pw_name in g.gr_mem]))
        workdir = self.cfg.get("workdir") or "/"

        def pre():
            os.setgroups(groups)
            os.setgid(pw.pw_gid)
            os.setuid(pw.pw_uid)
            os.umask(0o022)
            try:
                os.chdir(workdir)
            except OSError:
                os.chdir("/")
            signal.signal(signal.SIGPIPE, signal.SIG_DFL)

        self.proc = subprocess.Popen(self.cfg["command"], env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, close_fds=True,
                                     start_new_session=True, preexec_fn=pre)
        os.set_blocking(self.proc.stdout.fileno(), False)
        os.set_blocking(self.proc.stderr.fileno(), False)
        self.save(status="running", pid=self.proc.pid, started_at=time.time(), finished_at=None,
                  exit_code=None, restart_count=self.restart_count, error=None,
                  log_offsets=(self.st.get("log_offsets") or [])[-20:] + [os.fstat(self.log.fd).st_size])

    def other_pids(self):
        me = os.getpid()
        found = set()
        cg = self.cfg.get("cgroup")
        if cg and os.path.isdir(cg):
            found.update(nsutil.cgroup_pids(cg))
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.stat("/proc/%s/ns/mnt" % entry).st_ino == self.mnt_ns:
                        found.add(int(entry))
                except OSError:
                    pass
        found.discard(me)
        return sorted(found)

    def kill_rest(self):
        for _ in range(50):
            pids = self.other_pids()
            if not pids:
                return
            for p in pids:
                nsutil.kill_quiet(p, signal.SIGKILL)
            # Reap our own child if it is among them.
            try:
                while os.waitpid(-1, os.WNOHANG)[0] > 0:
                    pass
            except ChildProcessError:
                pass
            time.sleep(0.02)

    def on_stop_request(self):
        if self.stop_requested:
            return
        self.stop_requested = True
        g = self.stop_file_grace()
        if g is not None:
            self.grace = g
        self.stop_deadline = time.time() + self.grace
        self.save(status="stopping")
        sig = getattr(signal, self.cfg.get("stop_signal", "SIGTERM"), signal.SIGTERM)
        if self.proc and self.proc.poll() is None:
            nsutil.kill_quiet(self.proc.pid, sig)

    def pump(self, wake_r):
        """Copy the main process's output into the log until it exits."""
        streams = {self.proc.stdout.fileno(): "o", self.proc.stderr.fileno(): "e"}
        open_fds = set(streams)
        exited_at = None
        while True:
            timeout = 0.5
            if self.stop_deadline is not None:
                timeout = max(0.0, min(timeout, self.stop_deadline - time.time()))
            rlist = list(open_fds) + [wake_r]
            try:
                ready, _, _ = select.select(rlist, [], [], timeout)
            except InterruptedError:
                ready = []
            for fd in ready:
                if fd == wake_r:
                    try:
                        os.read(wake_r, 512)
                    except BlockingIOError:
                        pass
                    continue
                try:
                    data = os.read(fd, 65536)
                except BlockingIOError:
                    continue
                if data:
                    self.log.feed(streams[fd], data)
                else:
                    open_fds.discard(fd)
            if self.pending_term:
                self.pending_term = False
                self.on_stop_request()
            if self.stop_deadline is not None and time.time() >= self.stop_deadline and self.proc.poll() is None:
                nsutil.kill_quiet(self.proc.pid, signal.SIGKILL)
                for p in self.other_pids():
                    nsutil.kill_quiet(p, signal.SIGKILL)
            if self.proc.poll() is not None:
                if exited_at is None:
                    exited_at = time.time()
                    # PID 1 is gone: nothing else of the container survives it.
                    self.kill_rest()
                if not open_fds or time.time() - exited_at > 1.0:
                    break
        for fd in list(open_fds):
            try:
                while True:
                    data = os.read(fd, 65536)
                    if not data:
                        break
                    self.log.feed(streams[fd], data)
            except (BlockingIOError, OSError):
                pass
        self.log.flush_partial()
        self.proc.stdout.close()
        self.proc.stderr.close()
        rc = self.proc.returncode
        return 128 - rc if rc < 0 else rc

    def should_restart(self, code):
        if self.stop_requested:
            return False
        policy = self.cfg.get("restart", "no")
        if policy in ("always", "unless-stopped"):
            return True
        if policy.startswith("on-failure"):
            return code != 0
        return False

    def run(self):
        self.pending_term = False
        wake_r, wake_w = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
        signal.set_wakeup_fd(wake_w)

        def on_term(signum, frame):
            self.pending_term = True

        signal.signal(signal.SIGTERM, on_term)
        signal.signal(signal.SIGINT, on_term)
        signal.signal(signal.SIGCHLD, lambda s, f: None)
        signal.signal(signal.SIGPIPE, signal.SIG_IGN)
        self.save(shim_pid=os.getpid(), shim_start=_start_time(os.getpid()), mnt_ns=self.mnt_ns)
        backoff = 0.1
        while True:
            if self.stop_file_grace() is not None:
                self.stop_requested = True
                code = self.st.get("exit_code") or 0
                break
            try:
                self.spawn()
            except OSError as e:
                self.log.feed("e", ("exec %s: %s\n" % (self.cfg["command"][0], e.strerror)).encode())
                self.log.flush_partial()
                code = 127 if isinstance(e, FileNotFoundError) else 126
                self.save(status="exited", exit_code=code, finished_at=time.time(), error=str(e))
                self.kill_rest()
                return code
            started = time.time()
            code = self.pump(wake_r)
            self.save(exit_code=code, finished_at=time.time())
            if self.pending_term:
                self.on_stop_request()
            if not self.should_restart(code):
                break
            if time.time() - started > 10:
                backoff = 0.1
            self.restart_count += 1
            self.save(status="restarting", restart_count=self.restart_count)
            end = time.time() + backoff
            while time.time() < end and not self.pending_term:
                time.sleep(0.02)
            if self.pending_term:
                self.on_stop_request()
                break
            backoff = min(backoff * 2, 2.0)
        self.kill_rest()
        self.save(status="exited", exit_code=code, finished_at=time.time(), pid=None)
        self.log.close()
        return 0


def _start_time(pid):
    with open("/proc/%d/stat" % pid, "rb") as f:
        s = f.read()
    return int(s[s.rfind(b")") + 2:].split()[19])


def main():
    cdir = sys.argv[1]
    # Detach: the starter waits for this first process only.
    if os.fork() > 0:
        os._exit(0)
    sup = Supervisor(cdir)
    try:
        sup.setup()
    except Exception as e:  # noqa: BLE001 - reported through state.json
        sup.save(status="failed", error="%s: %s" % (type(e).__name__, e), finished_at=time.time(), shim_pid=None)
        print("setup failed: %s" % e, file=sys.stderr)
        sys.exit(1)
    sys.exit(sup.run())


if __name__ == "__main__":
    main()
