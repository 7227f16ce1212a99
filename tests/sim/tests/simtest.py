"""Shared helpers of the simulator's own tests."""

import json
import os
import subprocess
import unittest

SIM_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIMCTL = os.path.join(SIM_DIR, "simctl")
BIN = os.path.join(SIM_DIR, "bin")
ROOT = os.environ.get("KORVALEN_SIM_ROOT") or "/tmp/korvalen-sim-selftest"


def env(extra=None):
    e = dict(os.environ)
    e["KORVALEN_SIM_ROOT"] = ROOT
    e["PATH"] = BIN + ":" + e.get("PATH", "/usr/bin:/bin")
    e.update(extra or {})
    return e


def simctl(*args, check=True, timeout=180):
    r = subprocess.run([SIMCTL] + list(args), env=env(), capture_output=True, text=True, timeout=timeout)
    if check and r.returncode != 0:
        raise AssertionError("simctl %s failed (%d): %s%s" % (" ".join(args), r.returncode, r.stdout, r.stderr))
    return r


def docker(*args, input=None, timeout=120, extra_env=None, binary=False, stdin=None):
    kw = {}
    if input is not None:
        kw["input"] = input if binary or isinstance(input, bytes) else input
    elif stdin is not None:
        kw["stdin"] = stdin
    else:
        kw["stdin"] = subprocess.DEVNULL
    return subprocess.run([os.path.join(BIN, "docker")] + list(args), env=env(extra_env), capture_output=True,
                          text=not binary, timeout=timeout, **kw)


def secrets(name):
    return json.loads(simctl("secrets", name, "--json").stdout)


def invocations():
    path = os.path.join(ROOT, "invocations.jsonl")
    try:
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


class DeploymentCase(unittest.TestCase):
    """Brings one deployment up for the whole class and removes it afterwards."""

    NAME = None
    UP_ARGS = ()

    @classmethod
    def setUpClass(cls):
        simctl("up", cls.NAME, *cls.UP_ARGS)
        cls.project = cls.NAME
        for a, b in zip(cls.UP_ARGS, cls.UP_ARGS[1:]):
            if a == "--project":
                cls.project = b

    @classmethod
    def tearDownClass(cls):
        simctl("down", cls.NAME, check=False)

    def compose(self, *args, **kw):
        return docker("compose", "-p", self.project, *args, **kw)

    def exec_ok(self, service, *cmd, **kw):
        r = self.compose("exec", "-T", service, *cmd, **kw)
        self.assertEqual(r.returncode, 0, "exec %s %s: %s%s" % (service, cmd, r.stdout, r.stderr))
        return r.stdout

    def ps_rows(self, *args):
        r = self.compose("ps", "--format", "json", *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        text = r.stdout.strip()
        if not text:
            return []
        if text.startswith("["):
            return json.loads(text)
        return [json.loads(line) for line in text.splitlines() if line.strip()]
