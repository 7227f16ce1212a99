"""Fault rules consulted by the fake docker CLI.

Rules live in ROOT/engine/faults.json. Three kinds:
  docker  matches the docker argument vector itself (words after "docker"): the
          invocation prints the given output and exits with the given status, or hangs,
          before anything else happens.
  kubectl the same for the fake kubectl's argument vector.
  exec    matches a command run in a container of one deployment (compose exec, exec,
          kubectl exec):
          the command is not run; the given output and status are returned, or the call
          hangs (for time-limit tests). With "run" the command does run, and the given
          output follows its own and the given status replaces its own (a command that
          printed its answer and then failed).
  file    a file planted in a container's file system (a symbolic link, a text, a
          sparse file of a given size), as a container may hold anything at any path;
          clearing the rule removes it and puts back what it replaced.
Any rule may also send a signal to the program that ran the fake CLI (its parent
process) the moment it fires ("signal_caller"), so that a test can interrupt the tool
at exactly that step; with "hang" the call then waits to be killed, with "run" the
command runs after the signal.
Matching: "prefix" is a list of words the vector must start with; "contains" a text the
vector joined by spaces must contain; both optional. "times" limits how often a rule
fires (None = always). Rules are tried in the order they were added.
"""

import os
import shutil
import sys
import time

from .util import FileLock, load_json, save_json


def _path(root):
    return os.path.join(root.engine, "faults.json")


def load(root):
    return (load_json(_path(root), {}) or {}).get("rules", [])


def add(root, rule):
    os.makedirs(root.engine, exist_ok=True)
    with FileLock(_path(root) + ".lock"):
        data = load_json(_path(root), {}) or {}
        rules = data.get("rules", [])
        rule["id"] = max([r.get("id", 0) for r in rules] + [0]) + 1
        rules.append(rule)
        data["rules"] = rules
        save_json(_path(root), data)
    return rule["id"]


def clear(root, deployment, everything=False, rule_id=None):
    if not os.path.exists(_path(root)):
        return
    with FileLock(_path(root) + ".lock"):
        data = load_json(_path(root), {}) or {}
        rules = data.get("rules", [])
        if everything:
            gone, rules = rules, []
        elif rule_id is not None:
            gone = [r for r in rules if r.get("id") == rule_id]
            rules = [r for r in rules if r.get("id") != rule_id]
        else:
            gone = [r for r in rules if r.get("deployment") == deployment]
            rules = [r for r in rules if r.get("deployment") != deployment]
        # Newest first, so that two plants at one path unwind in order.
        for r in reversed(gone):
            if r.get("kind") == "file":
                _unplant(r)
        data["rules"] = rules
        save_json(_path(root), data)


def _remove_entry(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.unlink(path)


def plant(root, deployment, container_dir, host_path, aside_dir, symlink=None, content=None, sparse=None):
    """Put a symbolic link, a text or a sparse file at host_path (a path inside a container's
    file system), creating missing parents; what was there is moved into aside_dir and comes
    back when the rule is cleared."""
    os.makedirs(aside_dir, exist_ok=True)
    aside = None
    if os.path.lexists(host_path):
        aside = os.path.join(aside_dir, "%d-%s" % (time.time_ns(), os.path.basename(host_path)))
        os.rename(host_path, aside)
    os.makedirs(os.path.dirname(host_path), exist_ok=True)
    if symlink is not None:
        os.symlink(symlink, host_path)
    else:
        with open(host_path, "wb") as f:
            if content:
                f.write(content.encode())
            if sparse:
                f.truncate(sparse)
    return add(root, {"kind": "file", "deployment": deployment, "container_dir": container_dir,
                      "host_path": host_path, "aside": aside})


def _unplant(rule):
    # A deployment that is gone took its files with it.
    if not os.path.isdir(rule.get("container_dir", "")):
        return
    path = rule["host_path"]
    _remove_entry(path)
    aside = rule.get("aside")
    if aside and os.path.lexists(aside):
        os.rename(aside, path)


def _matches(rule, words):
    prefix = rule.get("prefix")
    if prefix and words[:len(prefix)] != prefix:
        return False
    contains = rule.get("contains")
    if contains and contains not in " ".join(words):
        return False
    return True


def _take(root, pred):
    path = _path(root)
    if not os.path.exists(path):
        return None
    with FileLock(path + ".lock"):
        data = load_json(path, {}) or {}
        rules = data.get("rules", [])
        for r in rules:
            if pred(r):
                if r.get("times") is not None:
                    if r["times"] <= 0:
                        continue
                    r["times"] -= 1
                    r["fired"] = r.get("fired", 0) + 1
                    save_json(path, data)
                else:
                    r["fired"] = r.get("fired", 0) + 1
                    save_json(path, data)
                return r
    return None


def match_docker(root, argv):
    return _take(root, lambda r: r.get("kind") == "docker" and _matches(r, argv))


def match_kubectl(root, argv):
    return _take(root, lambda r: r.get("kind") == "kubectl" and _matches(r, argv))


def match_exec(root, container, argv):
    def pred(r):
        if r.get("kind") != "exec":
            return False
        if r.get("deployment") and r["deployment"] != container.config.get("deployment"):
            return False
        svc = r.get("service") or "*"
        if svc != "*" and svc != container.service:
            return False
        if r.get("container") and r["container"] != container.name:
            return False
        return _matches(r, argv)
    return _take(root, pred)


def _fill(out, size):
    """Write `size` bytes of filler lines, as a command that floods its output."""
    line = b"filler line of a flooding command " + b"x" * 90 + b"\n"
    block = line * 512
    written = 0
    try:
        while written < size:
            chunk = block[:size - written]
            out.write(chunk)
            written += len(chunk)
        out.flush()
    except BrokenPipeError:
        pass


def signal_caller(rule):
    """Send the rule's signal, if any, to the process that ran the fake CLI, once."""
    signum = rule.get("signal_caller")
    if signum and not rule.get("_signalled"):
        rule["_signalled"] = True
        try:
            os.kill(os.getppid(), int(signum))
        except ProcessLookupError:
            pass


def perform(rule, stdout=None, stderr=None):
    """Act out a rule: signal the caller, print, wait or hang, return the exit status.
    For a "run" rule this comes after the command ran (the signal before it)."""
    signal_caller(rule)
    out = stdout or sys.stdout.buffer
    err = stderr or sys.stderr.buffer
    if rule.get("stdout"):
        out.write(rule["stdout"].encode())
        out.flush()
    if rule.get("stdout_fill"):
        _fill(out, int(rule["stdout_fill"]))
    if rule.get("stderr"):
        err.write(rule["stderr"].encode())
        err.flush()
    if rule.get("delay"):
        time.sleep(float(rule["delay"]))
    if rule.get("hang"):
        secs = rule.get("hang_seconds")
        end = time.time() + float(secs) if secs else None
        while end is None or time.time() < end:
            time.sleep(0.5 if end is None else max(0.0, min(0.5, end - time.time())))
    return int(rule.get("exit", 1))
