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
Matching: "prefix" is a list of words the vector must start with; "contains" a text the
vector joined by spaces must contain; both optional. "times" limits how often a rule
fires (None = always). Rules are tried in the order they were added.
"""

import os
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
            rules = []
        elif rule_id is not None:
            rules = [r for r in rules if r.get("id") != rule_id]
        else:
            rules = [r for r in rules if r.get("deployment") != deployment]
        data["rules"] = rules
        save_json(_path(root), data)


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


def perform(rule, stdout=None, stderr=None):
    """Act out a rule: print, wait or hang, return the exit status. For a "run" rule
    this comes after the command ran."""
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
