"""What the benchmarks that run the tool against a simulated deployment
share: simctl, the deployment's environment, and a wrapper placed first on
PATH that times each docker or kubectl call.

The wrapper appends one line per call to its log: start and end (seconds,
from EPOCHREALTIME, which needs no extra process, so the timing costs next
to nothing), then the call's words.
"""

import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIMCTL = os.path.join(ROOT, "tests", "sim", "simctl")

WRAPPER = """#!/bin/bash
# Times one {program} call for a benchmark, then passes its status on.
start=$EPOCHREALTIME
"{real}" "$@"
status=$?
end=$EPOCHREALTIME
echo "$start $end $*" >> "{log}"
exit $status
"""


def simctl(*args, env=None):
    subprocess.run([SIMCTL, *args], check=True, env=env, stdout=subprocess.DEVNULL)


def sim_environment(name, base):
    out = subprocess.run([SIMCTL, "env", name], check=True, capture_output=True,
                         text=True, env=base).stdout
    env = dict(base)
    for line in out.splitlines():
        key, _, value = line.partition("=")
        env[key] = value
    return env


def write_wrapper(path, real, log, program="docker"):
    with open(path, "w") as f:
        f.write(WRAPPER.format(program=program, real=real, log=log))
    os.chmod(path, 0o755)


def wrap_program(env, workdir, program, log):
    """Puts the timing wrapper of `program` first on env's PATH."""
    real = subprocess.run(["sh", "-c", "command -v " + program], env=env, check=True,
                          capture_output=True, text=True).stdout.strip()
    shim = os.path.join(workdir, "shim")
    os.makedirs(shim, exist_ok=True)
    write_wrapper(os.path.join(shim, program), real, log, program)
    env["PATH"] = shim + ":" + env["PATH"]


def read_calls(log):
    """The logged calls as (start, end, words)."""
    calls = []
    with open(log) as f:
        for line in f:
            fields = line.rstrip("\n").split(" ")
            calls.append((float(fields[0]), float(fields[1]), fields[2:]))
    return calls
