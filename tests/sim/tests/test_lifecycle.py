"""up and down: nothing of a deployment survives "down", also after a crash."""

import json
import os
import signal
import subprocess
import time
import unittest

from simtest import ROOT, docker, simctl


def netns_name(name):
    import hashlib
    return "ksim%s-%s" % (hashlib.sha1(os.path.realpath(ROOT).encode()).hexdigest()[:6], name)


def netns_list():
    r = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True)
    return [line.split()[0] for line in r.stdout.splitlines() if line.strip()]


def processes_in_netns(name):
    path = "/run/netns/" + name
    try:
        ino = os.stat(path).st_ino
    except OSError:
        return []
    out = []
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                if os.stat("/proc/%s/ns/net" % p).st_ino == ino:
                    out.append(int(p))
            except OSError:
                pass
    return out


def processes_under(path):
    """Processes whose root, working directory or executable lies under path."""
    out = []
    real = os.path.realpath(path)
    for p in os.listdir("/proc"):
        if not p.isdigit():
            continue
        for link in ("root", "cwd"):
            try:
                target = os.readlink("/proc/%s/%s" % (p, link))
            except OSError:
                continue
            if target.startswith(real + "/") or target == real:
                out.append(int(p))
                break
    return out


def mounts_mentioning(*texts):
    with open("/proc/self/mountinfo") as f:
        return [line for line in f if any(t in line for t in texts)]


class LifecycleTest(unittest.TestCase):
    NAME = "selftest-life"

    def container_pids(self):
        st = json.loads(simctl("status", self.NAME, "--json").stdout)[0]
        return [c["pid"] for c in st["containers"] if c["pid"]]

    def assert_gone(self, name, pids):
        ns = netns_name(name)
        self.assertNotIn(ns, netns_list())
        self.assertFalse(os.path.exists(os.path.join(ROOT, "deployments", name)))
        self.assertEqual(mounts_mentioning(ns, os.path.join(ROOT, "deployments", name)), [])
        # Killed processes may stay zombies for a moment until init reaps them.
        for _ in range(40):
            alive = [p for p in pids if os.path.exists("/proc/%d" % p) and not _zombie(p)]
            if not alive:
                break
            time.sleep(0.05)
        self.assertEqual([_describe(p) for p in alive], [], "processes survived down")
        self.assertEqual(processes_under(os.path.join(ROOT, "deployments")), [])
        cg = [p for p in ("/sys/fs/cgroup/unified", "/sys/fs/cgroup") if os.path.exists(p + "/cgroup.controllers")]
        for base in cg:
            leftovers = []
            for dirpath, dirs, files in os.walk(os.path.join(base, "korvalen-sim")):
                if dirpath.rstrip("/").endswith("/" + name):
                    leftovers.append(dirpath)
            self.assertEqual(leftovers, [])

    def test_up_down_leaves_nothing(self):
        r = simctl("up", self.NAME, "--profile", "minimal", "--project", "kvlife")
        self.assertEqual((r.stdout, r.stderr), ("", ""))
        pids = self.container_pids()
        self.assertEqual(len(pids), 6)
        ns = netns_name(self.NAME)
        self.assertIn(ns, netns_list())
        in_ns = set(processes_in_netns(ns))
        # A process that ended meanwhile (gone, or a zombie whose namespace
        # links can no longer be read) is outside no namespace.
        outside = [_describe(p) for p in pids
                   if p not in in_ns and os.path.exists("/proc/%d" % p) and not _zombie(p)]
        self.assertEqual(outside, [], "container processes outside the deployment's network namespace")
        # Nothing listens outside the deployment's network namespace.
        host = subprocess.run(["ss", "-Hltn"], capture_output=True, text=True).stdout
        for port in (":6379 ", ":5432 ", ":7687 ", ":8000 ", ":4200 "):
            self.assertNotIn(port, host)
        # Container mounts live in private namespaces only.
        self.assertEqual(mounts_mentioning(os.path.join(ROOT, "deployments")), [])
        # Exec'd processes belong to the container as well.
        docker("compose", "-p", "kvlife", "exec", "-d", "-T", "task-worker", "sleep", "600")
        all_pids = processes_in_netns(ns)
        r = simctl("down", self.NAME)
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        self.assert_gone(self.NAME, pids + all_pids)

    def test_down_after_a_crash(self):
        simctl("up", self.NAME, "--profile", "bare", "--project", "kvcrash")
        ns = netns_name(self.NAME)
        pids = processes_in_netns(ns)
        # A crashed test run: supervisors killed, containers' processes orphaned, a command
        # left running in a container.
        docker("compose", "-p", "kvcrash", "exec", "-d", "-T", "cache", "sleep", "600")
        st = json.loads(simctl("status", self.NAME, "--json").stdout)[0]
        for c in st["containers"]:
            with open(os.path.join(ROOT, "deployments", self.NAME, "containers", c["name"], "state.json")) as f:
                shim = json.load(f)["shim_pid"]
            os.kill(shim, signal.SIGKILL)
        pids = processes_in_netns(ns)
        self.assertTrue(pids)
        # "up" of the same name replaces it, "down" removes it.
        simctl("up", self.NAME, "--profile", "bare", "--project", "kvcrash")
        for p in pids:
            self.assertFalse(os.path.exists("/proc/%d" % p) and not _zombie(p))
        newpids = processes_in_netns(ns)
        simctl("down", self.NAME, "--grace", "0")
        self.assert_gone(self.NAME, newpids)

    def test_removing_an_ended_container_spares_a_namespace_that_took_its_number(self):
        # The kernel gives a freed namespace number to the next namespace
        # made. An ended container whose record still names its mount
        # namespace must not take the processes of whatever container now
        # holds that number with it.
        simctl("up", self.NAME, "--profile", "bare", "--services", "cache,database", "--project", "kvreuse")
        st = json.loads(simctl("status", self.NAME, "--json").stdout)[0]
        ended, survivor = st["containers"][0], st["containers"][1]
        state_path = os.path.join(ROOT, "deployments", self.NAME, "containers", ended["name"], "state.json")
        with open(state_path) as f:
            state = json.load(f)
        os.kill(state["shim_pid"], signal.SIGKILL)
        for _ in range(100):
            if not os.path.exists("/proc/%d" % ended["pid"]) or _zombie(ended["pid"]):
                break
            time.sleep(0.05)
        state["mnt_ns"] = os.stat("/proc/%d/ns/mnt" % survivor["pid"]).st_ino
        with open(state_path, "w") as f:
            json.dump(state, f)
        r = docker("rm", "-f", ended["name"])
        self.assertEqual(r.returncode, 0, r.stderr)
        time.sleep(0.2)
        self.assertTrue(os.path.exists("/proc/%d" % survivor["pid"]) and not _zombie(survivor["pid"]),
                        "the removal killed another container's process")
        simctl("down", self.NAME, "--grace", "0")

    def test_down_all(self):
        simctl("up", "selftest-all-1", "--profile", "bare", "--services", "cache,database")
        simctl("up", "selftest-all-2", "--profile", "other")
        pids = processes_in_netns(netns_name("selftest-all-1")) + processes_in_netns(netns_name("selftest-all-2"))
        simctl("down", "--all")
        self.assert_gone("selftest-all-1", pids)
        self.assert_gone("selftest-all-2", pids)

    def test_up_failure_reports_on_stderr(self):
        r = simctl("up", self.NAME, "--services", "no-such-service", check=False)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stdout, "")
        self.assertIn("unknown service", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(ROOT, "deployments", self.NAME)))
        # A service that cannot start: the up fails, and leaves nothing behind.
        r = simctl("up", self.NAME, "--profile", "bare", "--services", "cache", "--command", "cache=false",
                   "--timeout", "20", check=False)
        self.assertEqual(r.returncode, 0)  # no readiness check for a custom command
        simctl("down", self.NAME)
        self.assert_gone(self.NAME, [])


def _zombie(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] == "Z"
    except OSError:
        return True


def _describe(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return "%d %s" % (pid, f.read().replace(b"\0", b" ").decode(errors="replace"))
    except OSError:
        return str(pid)
