"""The fake docker CLI.

Implements the part of the docker CLI (28.x) and its compose plugin (2.29) that
korvalen-collect uses, with the real argument forms, output formats, messages and exit
statuses, against the simulated deployments under KORVALEN_SIM_ROOT.
"""

import datetime
import json
import os
import signal
import stat
import subprocess
import sys
import threading
import time

from . import catalog, deploy, faults, logs, nsutil, runtime
from .containerops import OpError, copy_from, copy_to, proxy, sample_stats, _drain_stdin_async
from .flags import Flag, FlagError, parse
from .runtime import Container
from .util import (FileLock, Root, SimError, bytes_size, go_table, human_duration, human_size, load_json,
                   pid_start_time, random_hex)

DOCKER_VERSION = "28.2.2"
DOCKER_BUILD = "e6534b4"
COMPOSE_VERSION = "2.29.7"
DAEMON_DOWN = "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?"


class Exit(Exception):
    def __init__(self, code):
        self.code = code


def go_json(obj):
    """JSON as Go's encoding/json writes it: compact, UTF-8, with <, > and & escaped."""
    text = json.dumps(obj, separators=(",", ":"), ensure_ascii=False)
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def sorted_top(d):
    return {k: d[k] for k in sorted(d)}


def out(text):
    sys.stdout.buffer.write(text.encode() if isinstance(text, str) else text)


def err(text):
    sys.stderr.buffer.write(text.encode() if isinstance(text, str) else text)


def fail(msg, code=1):
    err(msg.rstrip("\n") + "\n")
    raise Exit(code)


def daemon_error(msg, code=1):
    fail("Error response from daemon: " + msg, code)


def stdin_kind():
    try:
        st = os.fstat(0)
    except OSError:
        return "closed"
    if stat.S_ISFIFO(st.st_mode):
        return "pipe"
    if stat.S_ISREG(st.st_mode):
        return "file"
    if stat.S_ISSOCK(st.st_mode):
        return "socket"
    if stat.S_ISCHR(st.st_mode):
        if os.isatty(0):
            return "tty"
        if os.major(st.st_rdev) == 1 and os.minor(st.st_rdev) == 3:
            return "null"
        return "char"
    return "other"


def log_invocation(root, argv, program="docker"):
    try:
        cwd = os.getcwd()
    except OSError:
        cwd = ""
    rec = {"program": program, "argv": list(argv), "time": time.time(), "pid": os.getpid(),
           "stdin": stdin_kind(), "cwd": cwd}
    tag = os.environ.get("KORVALEN_SIM_TAG")
    if tag:
        rec["tag"] = tag
    try:
        os.makedirs(root.path, exist_ok=True)
        fd = os.open(root.invocations, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o644)
        try:
            os.write(fd, (json.dumps(rec) + "\n").encode())
        finally:
            os.close(fd)
    except OSError:
        pass


# ---------------------------------------------------------------- usage errors

class Cmd:
    def __init__(self, path, usage, flags, interspersed=True, see="Run", compose=False):
        self.path = path
        self.usage = usage
        self.flags = flags
        self.interspersed = interspersed
        self.see = see
        self.compose = compose

    def parse(self, args):
        flags = self.flags + [Flag("help", "h")]
        try:
            vals, pos = parse(args, flags, self.interspersed)
        except FlagError as e:
            self.flag_error(str(e))
        if vals.get("help"):
            out("Usage:  %s\n\n(simulated docker CLI)\n" % self.usage)
            raise Exit(0)
        return vals, pos

    def flag_error(self, msg):
        if self.compose:
            # The compose plugin reports syntax errors with its own status.
            fail(msg, 16)
        fail("%s\n\nUsage:  %s\n\nRun '%s --help' for more information" % (msg, self.usage, self.path), 125)

    def args_error(self, msg):
        if self.compose:
            fail(msg, 1)
        fail("docker: '%s' %s\n\nUsage:  %s\n\nSee '%s --help' for more information"
             % (self.path, msg, self.usage, self.path), 1)


# ---------------------------------------------------------------- main

class Docker:
    def __init__(self, root):
        self.root = root

    def engine_settings(self):
        return load_json(self.root.engine_settings_path(), {}) or {}

    def require_daemon(self):
        if os.path.exists(self.root.engine_down_flag()):
            fail(DAEMON_DOWN, 1)

    def run(self, argv):
        rule = faults.match_docker(self.root, argv)
        if rule:
            raise Exit(faults.perform(rule))
        root_cmd = Cmd("docker", "docker [OPTIONS] COMMAND", [
            Flag("config"), Flag("context", "c", "string"), Flag("debug", "D"), Flag("host", "H", "list"),
            Flag("log-level", "l", "string"), Flag("tls"), Flag("tlscacert", kind="string"),
            Flag("tlscert", kind="string"), Flag("tlskey", kind="string"), Flag("tlsverify"),
            Flag("version", "v")], interspersed=False)
        root_cmd.flags[0].kind = "string"
        vals, pos = root_cmd.parse(argv)
        if vals["version"]:
            out("Docker version %s, build %s\n" % (DOCKER_VERSION, DOCKER_BUILD))
            return 0
        if not pos:
            out("Usage:  docker [OPTIONS] COMMAND\n\nA self-sufficient runtime for containers (simulated)\n")
            return 0
        cmd, rest = pos[0], pos[1:]
        handler = {
            "compose": self.compose, "exec": self.exec_, "logs": self.logs, "stats": self.stats,
            "network": self.network, "run": self.run_, "rm": self.rm, "cp": self.cp, "version": self.version,
            "ps": self.ps,
        }.get(cmd)
        if handler is None:
            known = ("attach", "build", "commit", "create", "diff", "events", "export", "history", "image",
                     "images", "import", "info", "inspect", "kill", "load", "login", "logout", "pause",
                     "port", "pull", "push", "rename", "restart", "rmi", "save", "search", "start", "stop",
                     "tag", "top", "unpause", "update", "volume", "wait", "container", "system", "context",
                     "builder", "buildx", "swarm", "node", "service", "stack", "secret", "config", "trust",
                     "manifest", "plugin", "checkpoint")
            if cmd in known:
                fail("docker: '%s' is not implemented by the simulated docker engine" % cmd, 1)
            fail("docker: unknown command: docker %s\n\nRun 'docker --help' for more information" % cmd, 1)
        return handler(rest) or 0

    # -- version -----------------------------------------------------------
    def version(self, args):
        c = Cmd("docker version", "docker version [OPTIONS]", [Flag("format", "f", "string")])
        vals, pos = c.parse(args)
        out("Client:\n Version:           %s\n API version:       1.50\n Go version:        go1.24.3\n"
            " Git commit:        %s\n OS/Arch:           linux/amd64\n Context:           default\n\n"
            % (DOCKER_VERSION, DOCKER_BUILD))
        if os.path.exists(self.root.engine_down_flag()):
            fail(DAEMON_DOWN, 1)
        out("Server: Docker Engine - Community (simulated)\n Engine:\n  Version:          %s\n"
            "  API version:      1.50 (minimum version 1.24)\n" % DOCKER_VERSION)
        return 0

    # -- container lookup ------------------------------------------------------
    def all_containers(self):
        conts = []
        for d in deploy.all_deployments(self.root):
            if d.exists and d.platform == "compose":
                conts.extend(d.containers())
        conts.extend(deploy.engine_containers(self.root))
        return conts

    def find_container(self, ref):
        ref = ref.lstrip("/")
        conts = self.all_containers()
        for c in conts:
            if c.name == ref or c.id == ref:
                return c
        matches = [c for c in conts if len(ref) >= 1 and c.id.startswith(ref)]
        if len(matches) == 1:
            return matches[0]
        return None

    # ==================================================================== compose
    def compose(self, args):
        c = Cmd("docker compose", "docker compose [OPTIONS] COMMAND", [
            Flag("project-name", "p", "string"), Flag("file", "f", "list"), Flag("project-directory", kind="string"),
            Flag("env-file", kind="list"), Flag("profile", kind="list"), Flag("ansi", kind="string"),
            Flag("progress", kind="string"), Flag("parallel", kind="int"), Flag("dry-run"),
            Flag("compatibility"), Flag("all-resources"), Flag("version", "v")], interspersed=False, compose=True)
        vals, pos = c.parse(args)
        if vals["version"]:
            out("Docker Compose version v%s\n" % COMPOSE_VERSION)
            return 0
        if not pos:
            out("Usage:  docker compose [OPTIONS] COMMAND\n\nDefine and run multi-container applications with Docker\n")
            return 0
        sub, rest = pos[0], pos[1:]
        if sub == "version":
            cv = Cmd("docker compose version", "docker compose version [OPTIONS]",
                     [Flag("format", "f", "string"), Flag("short")], compose=True)
            v, _ = cv.parse(rest)
            if v["short"]:
                out(COMPOSE_VERSION + "\n")
            elif v["format"] == "json":
                out(json.dumps({"version": "v" + COMPOSE_VERSION}) + "\n")
            else:
                out("Docker Compose version v%s\n" % COMPOSE_VERSION)
            return 0
        handler = {"ls": self.compose_ls, "ps": self.compose_ps, "exec": self.compose_exec,
                   "cp": self.compose_cp, "start": self.compose_start, "stop": self.compose_stop,
                   "restart": self.compose_restart}.get(sub)
        if handler is None:
            real = ("attach", "build", "config", "create", "down", "events", "images", "kill", "logs", "pause",
                    "port", "pull", "push", "rm", "run", "scale", "top", "unpause", "up", "wait", "watch", "stats")
            if sub in real:
                fail("docker compose %s is not implemented by the simulated docker engine" % sub, 1)
            fail('unknown docker command: "compose %s"' % sub, 1)
        self.require_daemon()
        project = vals["project-name"] or os.environ.get("COMPOSE_PROJECT_NAME") or ""
        return handler(project, rest)

    def project_deployment(self, project, required=True):
        if not project:
            fail("no configuration file provided: not found", 1)
        dep = deploy.find_by_project(self.root, project)
        return dep if dep is not None and dep.platform == "compose" else None

    def service_containers(self, dep, service, all_=True, oneoff=False):
        if dep is None:
            return []
        out_ = []
        for c in dep.containers():
            if c.service != service:
                continue
            if c.config.get("oneoff") and not oneoff:
                continue
            if not all_ and not c.running():
                continue
            out_.append(c)
        return out_

    def check_services(self, dep, services):
        known = dep.services() if dep else []
        for s in services:
            if s not in known:
                fail("no such service: %s" % s, 1)

    # -- compose ls --------------------------------------------------------------
    def compose_ls(self, project, args):
        c = Cmd("docker compose ls", "docker compose ls [OPTIONS]", [
            Flag("all", "a"), Flag("filter", kind="string"), Flag("format", kind="string"), Flag("quiet", "q"),
            Flag("dry-run")], compose=True)
        vals, pos = c.parse(args)
        if pos:
            c.args_error('accepts 0 arg(s), received %d' % len(pos))
        rows = []
        for d in sorted(deploy.all_deployments(self.root), key=lambda d: d.project if d.exists else ""):
            if not d.exists or d.platform != "compose":
                continue
            counts = {}
            for cont in d.containers():
                st = cont.live()["status"]
                counts[st] = counts.get(st, 0) + 1
            if not counts:
                continue
            if not vals["all"] and not counts.get("running") and not counts.get("restarting"):
                continue
            if vals["filter"]:
                k, _, v = vals["filter"].partition("=")
                if k == "name" and v not in d.project:
                    continue
            status = ", ".join("%s(%d)" % (k, counts[k]) for k in sorted(counts))
            rows.append((d.project, status, "/srv/%s/compose.yaml" % d.project))
        fmt = vals["format"] or "table"
        if vals["quiet"]:
            for r in rows:
                out(r[0] + "\n")
        elif fmt == "json":
            out(go_json([{"Name": r[0], "Status": r[1], "ConfigFiles": r[2]} for r in rows]) + "\n")
        else:
            out(go_table([("NAME", "STATUS", "CONFIG FILES")] + rows))
        return 0

    # -- compose ps ----------------------------------------------------------------
    def compose_ps(self, project, args):
        c = Cmd("docker compose ps", "docker compose ps [OPTIONS] [SERVICE...]", [
            Flag("all", "a"), Flag("filter", kind="string"), Flag("format", kind="string"), Flag("no-trunc"),
            Flag("orphans"), Flag("quiet", "q"), Flag("services"), Flag("status", kind="list"),
            Flag("dry-run")], compose=True)
        vals, pos = c.parse(args)
        dep = self.project_deployment(project)
        if dep is not None:
            self.check_services(dep, pos)
        elif pos:
            fail("no such service: %s" % pos[0], 1)
        rows = []
        if dep is not None:
            for cont in dep.containers():
                if pos and cont.service not in pos:
                    continue
                st = cont.live()
                if not vals["all"] and st["status"] not in ("running", "restarting") and not vals["status"]:
                    continue
                if vals["status"] and st["status"] not in vals["status"]:
                    continue
                if vals["filter"]:
                    k, _, v = vals["filter"].partition("=")
                    if k == "status" and st["status"] != v:
                        continue
                rows.append((cont, st))
        rows.sort(key=lambda r: r[0].name)
        if vals["services"]:
            seen = []
            for cont, st in rows:
                if cont.service not in seen:
                    seen.append(cont.service)
            for s in seen:
                out(s + "\n")
            return 0
        if vals["quiet"]:
            for cont, st in rows:
                out((cont.id if vals["no-trunc"] else cont.id[:12]) + "\n")
            return 0
        fmt = vals["format"] or "table"
        shape = dep.settings.get("ps_format", "lines") if dep is not None else "lines"
        if fmt == "json":
            if shape == "array":
                out(go_json([ps_row_legacy(cont, st) for cont, st in rows]) + "\n")
            else:
                for cont, st in rows:
                    out(go_json(sorted_top(ps_row(cont, st, vals["no-trunc"]))) + "\n")
            return 0
        if fmt != "table":
            for cont, st in rows:
                out(go_template(fmt, ps_row(cont, st, vals["no-trunc"])) + "\n")
            return 0
        table = [("NAME", "IMAGE", "COMMAND", "SERVICE", "CREATED", "STATUS", "PORTS")]
        for cont, st in rows:
            r = ps_row(cont, st, vals["no-trunc"])
            table.append((r["Name"], r["Image"], r["Command"], r["Service"], r["RunningFor"], r["Status"], r["Ports"]))
        out(go_table(table))
        return 0

    # -- compose exec --------------------------------------------------------------
    def compose_exec(self, project, args):
        c = Cmd("docker compose exec", "docker compose exec [OPTIONS] SERVICE COMMAND [ARGS...]", [
            Flag("detach", "d"), Flag("env", "e", "list"), Flag("index", kind="int", default=1),
            Flag("no-TTY", "T"), Flag("privileged"), Flag("user", "u", "string"), Flag("workdir", "w", "string"),
            Flag("interactive", "i", default=True), Flag("tty", "t"), Flag("dry-run")],
            interspersed=False, compose=True)
        vals, pos = c.parse(args)
        if len(pos) < 2:
            c.args_error("requires at least 2 arg(s), only received %d" % len(pos))
        service, cmd = pos[0], pos[1:]
        dep = self.project_deployment(project)
        if dep is None or service not in dep.services():
            fail("no such service: %s" % service, 1)
        target = None
        for cont in self.service_containers(dep, service):
            if cont.number == vals["index"]:
                target = cont
        if target is None or not target.running():
            fail('service "%s" is not running' % service, 1)
        if target.live()["status"] == "restarting":
            daemon_error("Container %s is restarting, wait until the container is running" % target.id)
        interactive = vals["interactive"]
        return self.exec_in(target, cmd, vals["env"], vals["user"], vals["workdir"], interactive, vals["detach"])

    # -- docker exec ---------------------------------------------------------------
    def exec_(self, args):
        c = Cmd("docker exec", "docker exec [OPTIONS] CONTAINER COMMAND [ARG...]", [
            Flag("detach", "d"), Flag("detach-keys", kind="string"), Flag("env", "e", "list"),
            Flag("env-file", kind="list"), Flag("interactive", "i"), Flag("privileged"), Flag("tty", "t"),
            Flag("user", "u", "string"), Flag("workdir", "w", "string")], interspersed=False, see="See")
        vals, pos = c.parse(args)
        if len(pos) < 2:
            c.args_error("requires at least 2 arguments")
        self.require_daemon()
        if vals["tty"] and not os.isatty(0):
            fail("the input device is not a TTY", 1)
        cont = self.find_container(pos[0])
        if cont is None:
            daemon_error("No such container: %s" % pos[0])
        if not cont.running():
            daemon_error("container %s is not running" % cont.id)
        if cont.live()["status"] == "restarting":
            daemon_error("Container %s is restarting, wait until the container is running" % cont.id)
        envs = list(vals["env"])
        for path in vals["env-file"]:
            try:
                with open(path) as f:
                    for line in f:
                        line = line.strip()
                        if line and not line.startswith("#"):
                            envs.append(line)
            except OSError as e:
                fail("open %s: %s" % (path, e.strerror.lower()), 125)
        return self.exec_in(cont, pos[1:], envs, vals["user"], vals["workdir"], vals["interactive"], vals["detach"])

    def exec_in(self, cont, cmd, env_args, user, workdir, interactive, detach=False):
        rule = faults.match_exec(self.root, cont, cmd)
        if rule and not rule.get("run"):
            if interactive and not rule.get("keep_stdin"):
                _drain_stdin_async()
            raise Exit(faults.perform(rule))
        if rule:
            faults.signal_caller(rule)
        extra = []
        for e in env_args:
            k, eq, v = e.partition("=")
            if eq:
                extra.append((k, v))
            elif k in os.environ:
                extra.append((k, os.environ[k]))
        try:
            env, uid, gid, groups = runtime.exec_env(cont, user or None, extra)
        except SimError as e:
            fail("unable to find user %s: no matching entries in passwd file" % (user or "root")
                 if "passwd" in str(e) else str(e), 126)
        sdef = runtime.ExecRequest(cmd, env, uid, gid, groups, workdir or cont.config.get("workdir") or "/")
        if detach:
            try:
                runtime.popen_in(cont, sdef, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            except OSError as e:
                return self.oci_error(cmd, e)
            return 0
        try:
            p = runtime.popen_in(cont, sdef, stdin=subprocess.PIPE if interactive else subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        except OSError as e:
            return self.oci_error(cmd, e)
        code = proxy(p, interactive)
        if rule:
            return faults.perform(rule)
        return code

    def oci_error(self, cmd, e):
        if isinstance(e, FileNotFoundError):
            why = 'exec: "%s": executable file not found in $PATH' % cmd[0] if "/" not in cmd[0] else \
                  'exec: "%s": stat %s: no such file or directory' % (cmd[0], cmd[0])
        elif isinstance(e, PermissionError):
            why = 'exec: "%s": permission denied' % cmd[0]
        else:
            why = str(e)
        fail("OCI runtime exec failed: exec failed: unable to start container process: %s: unknown" % why, 126)

    # -- compose cp / docker cp ----------------------------------------------------------
    def compose_cp(self, project, args):
        c = Cmd("docker compose cp", "docker compose cp [OPTIONS] SERVICE:SRC_PATH DEST_PATH|-\n\t"
                "docker compose cp [OPTIONS] SRC_PATH|- SERVICE:DEST_PATH", [
                    Flag("all"), Flag("archive", "a"), Flag("follow-link", "L"), Flag("index", kind="int", default=0),
                    Flag("dry-run")], compose=True)
        vals, pos = c.parse(args)
        if len(pos) != 2:
            c.args_error("requires 2 arg(s), only received %d" % len(pos))
        dep = self.project_deployment(project)
        src, dst = pos
        s_ref, s_path = split_ref(src)
        d_ref, d_path = split_ref(dst)
        if s_ref and d_ref:
            fail("copying between services is not supported", 1)
        if not s_ref and not d_ref:
            fail("unknown copy direction", 1)
        svc = s_ref or d_ref
        if dep is None or svc not in dep.services():
            fail("no such service: %s" % svc, 1)
        conts = self.service_containers(dep, svc)
        if vals["index"]:
            conts = [x for x in conts if x.number == vals["index"]]
            if not conts:
                fail('service "%s" is not running container #%d' % (svc, vals["index"]), 1)
        if not conts:
            fail('no container found for service "%s"' % svc, 1)
        try:
            if s_ref:
                conts = sorted(conts, key=lambda x: x.number)[:1]
                copy_from(conts[0], s_path, dst, vals["follow-link"])
            else:
                for cont in conts:
                    copy_to(cont, src, d_path, vals["archive"], vals["follow-link"])
        except OpError as e:
            fail(e.message, e.code)
        return 0

    def cp(self, args):
        c = Cmd("docker cp", "docker cp [OPTIONS] CONTAINER:SRC_PATH DEST_PATH|-\n\t"
                "docker cp [OPTIONS] SRC_PATH|- CONTAINER:DEST_PATH", [
                    Flag("archive", "a"), Flag("follow-link", "L"), Flag("quiet", "q")], see="See")
        vals, pos = c.parse(args)
        if len(pos) != 2:
            c.args_error("requires 2 arguments")
        self.require_daemon()
        src, dst = pos
        s_ref, s_path = split_ref(src)
        d_ref, d_path = split_ref(dst)
        if s_ref and d_ref:
            fail("copying between containers is not supported", 1)
        if not s_ref and not d_ref:
            fail("must name at least one container source", 1)
        cont = self.find_container(s_ref or d_ref)
        if cont is None:
            daemon_error("No such container: %s" % (s_ref or d_ref))
        try:
            if s_ref:
                copy_from(cont, s_path, dst, vals["follow-link"])
            else:
                copy_to(cont, src, d_path, vals["archive"], vals["follow-link"])
        except OpError as e:
            fail(e.message, e.code)
        return 0

    # -- compose start / stop / restart ----------------------------------------------------
    def _lifecycle_targets(self, project, services):
        dep = self.project_deployment(project)
        if dep is None:
            if services:
                fail("no such service: %s" % services[0], 1)
            return None, []
        self.check_services(dep, services)
        wanted = services or dep.services()
        conts = [c for c in dep.containers() if c.service in wanted and not c.config.get("oneoff")]
        return dep, conts

    def compose_stop(self, project, args):
        c = Cmd("docker compose stop", "docker compose stop [OPTIONS] [SERVICE...]", [
            Flag("timeout", "t", "int"), Flag("dry-run")], compose=True)
        vals, pos = c.parse(args)
        dep, conts = self._lifecycle_targets(project, pos)
        if dep is None:
            return 0
        grace = vals["timeout"] if "timeout" in vals["_set"] else None
        with dep.lock():
            shims = []
            for cont in conts:
                err(" Container %s  Stopping\n" % cont.name)
                g = cont.config.get("stop_grace", 10) if grace is None else grace
                shim = runtime.request_stop(cont, g)
                shims.append((cont, shim, g))
            for cont, shim, g in shims:
                if shim:
                    runtime.wait_stopped(cont, shim, g)
                err(" Container %s  Stopped\n" % cont.name)
        return 0

    def compose_start(self, project, args):
        c = Cmd("docker compose start", "docker compose start [SERVICE...]", [
            Flag("dry-run"), Flag("wait"), Flag("wait-timeout", kind="int")], compose=True)
        vals, pos = c.parse(args)
        dep, conts = self._lifecycle_targets(project, pos)
        if dep is None:
            return 0
        with dep.lock():
            failed = []
            for cont in conts:
                err(" Container %s  Starting\n" % cont.name)
            errors = []

            def one(cont):
                try:
                    runtime.start(cont)
                except SimError as e:
                    errors.append(str(e))
            threads = [threading.Thread(target=one, args=(x,)) for x in conts]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            for cont in conts:
                if cont.running():
                    err(" Container %s  Started\n" % cont.name)
                else:
                    failed.append(cont.name)
            if errors:
                fail("Error response from daemon: " + "; ".join(errors), 1)
        return 0

    def compose_restart(self, project, args):
        c = Cmd("docker compose restart", "docker compose restart [OPTIONS] [SERVICE...]", [
            Flag("timeout", "t", "int"), Flag("no-deps"), Flag("dry-run")], compose=True)
        vals, pos = c.parse(args)
        dep, conts = self._lifecycle_targets(project, pos)
        if dep is None:
            return 0
        with dep.lock():
            for cont in conts:
                err(" Container %s  Restarting\n" % cont.name)
            deploy.stop_many(conts, vals["timeout"] if "timeout" in vals["_set"] else None)
            deploy.start_many(conts)
            for cont in conts:
                err(" Container %s  Started\n" % cont.name)
        return 0

    # ==================================================================== logs
    def logs(self, args):
        c = Cmd("docker logs", "docker logs [OPTIONS] CONTAINER", [
            Flag("details"), Flag("follow", "f"), Flag("since", kind="string"), Flag("timestamps", "t"),
            Flag("until", kind="string"), Flag("tail", "n", "string", default="all")])
        vals, pos = c.parse(args)
        if len(pos) != 1:
            fail("docker: 'docker logs' requires 1 argument\n\nUsage:  docker logs [OPTIONS] CONTAINER\n\n"
                 "Run 'docker logs --help' for more information", 1)
        self.require_daemon()
        cont = self.find_container(pos[0])
        if cont is None:
            daemon_error("No such container: %s" % pos[0])
        tail_s = vals["tail"]
        tail = None
        if tail_s not in ("all", ""):
            try:
                tail = int(tail_s)
            except ValueError:
                tail = None  # the engine treats an unparsable tail as "all"
            if tail is not None and tail < 0:
                tail = None
        since = parse_time(vals["since"]) if vals["since"] else None
        until = parse_time(vals["until"], "until") if vals["until"] else None
        recs = logs.read_records(cont.logfile, tail=tail if since is None and until is None else None)
        if since is not None or until is not None:
            recs = [r for r in recs if _in_window(r[1], since, until)]
            if tail is not None:
                recs = recs[-tail:] if tail else []
        try:
            logs.write_out(recs, 1, 2, vals["timestamps"])
            if vals["follow"]:
                pos_ = logs.size(cont.logfile)
                while True:
                    time.sleep(0.2)
                    size = logs.size(cont.logfile)
                    if size > pos_:
                        logs.write_out(logs.read_records(cont.logfile, start=pos_, end=size), 1, 2, vals["timestamps"])
                        pos_ = size
                    elif not cont.running():
                        break
        except BrokenPipeError:
            raise Exit(0)
        return 0

    # ==================================================================== stats
    def stats(self, args):
        c = Cmd("docker stats", "docker stats [OPTIONS] [CONTAINER...]", [
            Flag("all", "a"), Flag("format", kind="string"), Flag("no-stream"), Flag("no-trunc")])
        vals, pos = c.parse(args)
        self.require_daemon()
        targets = []
        for ref in pos:
            cont = self.find_container(ref)
            if cont is None:
                daemon_error("No such container: %s" % ref)
            targets.append(cont)
        if not pos:
            targets = [x for x in self.all_containers() if vals["all"] or x.running()]
        while True:
            rows = sample_stats(targets)
            fmt = vals["format"] or "table"
            text = render_stats(rows, fmt, vals["no-trunc"])
            if not vals["no-stream"]:
                out("\x1b[2J\x1b[H")
            out(text)
            sys.stdout.flush()
            if vals["no-stream"]:
                return 0
            time.sleep(0.5)

    # ==================================================================== network
    def network(self, args):
        c = Cmd("docker network", "docker network", [], interspersed=False)
        vals, pos = c.parse(args)
        if not pos:
            out("Usage:  docker network COMMAND\n\nManage networks\n")
            return 0
        if pos[0] != "ls" and pos[0] != "list":
            fail("docker network %s is not implemented by the simulated docker engine" % pos[0], 1)
        lc = Cmd("docker network ls", "docker network ls [OPTIONS]", [
            Flag("filter", "f", "list"), Flag("format", kind="string"), Flag("no-trunc"), Flag("quiet", "q")])
        v, p = lc.parse(pos[1:])
        if p:
            fail('"docker network ls" accepts no arguments.\n\nUsage:  docker network ls [OPTIONS]\n\n'
                 "List networks", 1)
        self.require_daemon()
        nets = self.networks()
        for f in v["filter"]:
            key, eq, val = f.partition("=")
            if not eq:
                fail("Error response from daemon: invalid filter '%s'" % f, 1)
            if key == "label":
                lk, leq, lv = val.partition("=")
                nets = [n for n in nets if lk in n["Labels"] and (not leq or n["Labels"][lk] == lv)]
            elif key == "name":
                nets = [n for n in nets if val in n["Name"]]
            elif key == "driver":
                nets = [n for n in nets if n["Driver"] == val]
            elif key == "id":
                nets = [n for n in nets if n["ID"].startswith(val)]
            elif key == "scope":
                nets = [n for n in nets if n["Scope"] == val]
            elif key == "type":
                builtin = ("bridge", "host", "none")
                nets = [n for n in nets if (n["Name"] in builtin) == (val == "builtin")]
            else:
                fail("Error response from daemon: invalid filter '%s'" % key, 1)
        nets.sort(key=lambda n: n["Name"])
        if v["quiet"]:
            for n in nets:
                out((n["ID"] if v["no-trunc"] else n["ID"][:12]) + "\n")
            return 0
        fmt = v["format"] or "table"
        if fmt == "table":
            rows = [("NETWORK ID", "NAME", "DRIVER", "SCOPE")]
            rows += [(n["ID"][:12], n["Name"], n["Driver"], n["Scope"]) for n in nets]
            out(go_table(rows, min_width=10))
            return 0
        if fmt == "json":
            for n in nets:
                out(go_json(sorted_top(net_row(n))) + "\n")
            return 0
        table = fmt.startswith("table ")
        body = fmt[6:] if table else fmt
        if table:
            out(go_template(body, {k: k.upper() for k in ("ID", "Name", "Driver", "Scope")}) + "\n")
        for n in nets:
            out(go_template(body, net_row(n)) + "\n")
        return 0

    def networks(self):
        import hashlib
        nets = []
        for name, drv in (("bridge", "bridge"), ("host", "host"), ("none", "null")):
            nets.append({"Name": name, "ID": hashlib.sha256(("net" + name + self.root.tag).encode()).hexdigest(),
                         "Driver": drv, "Scope": "local", "Labels": {}, "netns": None})
        for d in deploy.all_deployments(self.root):
            if not d.exists or d.platform != "compose":
                continue
            names = deploy.network_names(d)
            for n in names:
                short = n[len(d.project) + 1:] if n.startswith(d.project + "_") else n
                nets.append({"Name": n, "ID": hashlib.sha256(("net" + n + d.dir).encode()).hexdigest(),
                             "Driver": "bridge", "Scope": "local",
                             "Labels": {"com.docker.compose.network": short,
                                        "com.docker.compose.project": d.project,
                                        "com.docker.compose.version": COMPOSE_VERSION},
                             "netns": d.netns})
        return nets

    # ==================================================================== run / rm
    def run_(self, args):
        c = Cmd("docker run", "docker run [OPTIONS] IMAGE [COMMAND] [ARG...]", [
            Flag("pull", kind="string", default="missing"), Flag("rm"), Flag("name", kind="string"),
            Flag("network", kind="string"), Flag("net", kind="string"), Flag("detach", "d"), Flag("env", "e", "list"),
            Flag("interactive", "i"), Flag("tty", "t"), Flag("entrypoint", kind="string"), Flag("user", "u", "string"),
            Flag("workdir", "w", "string"), Flag("label", "l", "list"), Flag("quiet", "q")], interspersed=False)
        vals, pos = c.parse(args)
        if not pos:
            fail("docker: 'docker run' requires at least 1 argument\n\nUsage:  docker run [OPTIONS] IMAGE [COMMAND] "
                 "[ARG...]\n\nSee 'docker run --help' for more information", 1)
        self.require_daemon()
        image, cmd = pos[0], pos[1:]
        if vals["pull"] not in ("always", "missing", "never"):
            fail('docker: invalid pull option: \'%s\': must be one of "always", "missing" or "never"\n\n'
                 "Run 'docker run --help' for more information" % vals["pull"], 125)
        name = vals["name"] or "sim_%s" % random_hex(8)
        # Names conflict only with names: a short name such as "b2" is no
        # clash with a container whose id happens to start with it.
        existing = next((c for c in self.all_containers() if c.name == name), None)
        if existing is not None:
            fail('docker: Error response from daemon: Conflict. The container name "/%s" is already in use by '
                 'container "%s". You have to remove (or rename) that container to be able to reuse that name.\n\n'
                 "Run 'docker run --help' for more information" % (name, existing.id), 125)
        known = known_image(self.root, image)
        repo, tag = split_image(image)
        if known is None:
            if vals["pull"] == "never":
                fail("docker: Error response from daemon: No such image: %s\n\nRun 'docker run --help' for more "
                     "information" % image, 125)
            if vals["pull"] == "missing":
                err("Unable to find image '%s' locally\n" % image)
            fail("docker: Error response from daemon: pull access denied for %s, repository does not exist or "
                 "may require 'docker login': denied: requested access to the resource is denied\n\n"
                 "Run 'docker run --help' for more information" % repo, 125)
        if vals["pull"] == "always" and not vals["quiet"]:
            digest = "sha256:" + __import__("hashlib").sha256(image.encode()).hexdigest()
            shown = image if "@" in image or image.rsplit("/", 1)[-1].count(":") else image + ":latest"
            err("%s: Pulling from %s\nDigest: %s\nStatus: Image is up to date for %s\n"
                % (tag, repo.split("/", 1)[-1] if "." in repo.split("/")[0] else repo, digest, shown))
        network = vals["network"] or vals["net"]
        netns = None
        if network and network not in ("bridge", "host", "none", "default"):
            match = [n for n in self.networks() if n["Name"] == network]
            if not match:
                fail("docker: Error response from daemon: network %s not found\n\nRun 'docker run --help' for "
                     "more information" % network, 125)
            netns = match[0]["netns"]
        return run_engine_container(self.root, name, image, known, cmd, netns, vals)

    def rm(self, args):
        c = Cmd("docker rm", "docker rm [OPTIONS] CONTAINER [CONTAINER...]", [
            Flag("force", "f"), Flag("link", "l"), Flag("volumes", "v")], see="See")
        vals, pos = c.parse(args)
        if not pos:
            c.args_error("requires at least 1 argument")
        self.require_daemon()
        code = 0
        for ref in pos:
            cont = self.find_container(ref)
            if cont is None:
                if vals["force"]:
                    continue
                err("Error response from daemon: No such container: %s\n" % ref)
                code = 1
                continue
            if cont.running() and not vals["force"]:
                err('Error response from daemon: cannot remove container "/%s": container is running: stop the '
                    "container before removing or force remove\n" % cont.name)
                code = 1
                continue
            runtime.remove(cont)
            out(ref + "\n")
        return code

    # ==================================================================== ps (plain)
    def ps(self, args):
        c = Cmd("docker ps", "docker ps [OPTIONS]", [
            Flag("all", "a"), Flag("filter", "f", "list"), Flag("format", kind="string"), Flag("last", "n", "int"),
            Flag("latest", "l"), Flag("no-trunc"), Flag("quiet", "q"), Flag("size", "s")])
        vals, pos = c.parse(args)
        self.require_daemon()
        rows = []
        for cont in self.all_containers():
            st = cont.live()
            if not vals["all"] and st["status"] not in ("running", "restarting"):
                continue
            ok = True
            for f in vals["filter"]:
                key, _, val = f.partition("=")
                labels = cont.config.get("labels", {})
                if key == "label":
                    lk, leq, lv = val.partition("=")
                    ok = ok and lk in labels and (not leq or labels[lk] == lv)
                elif key == "name":
                    ok = ok and val in cont.name
                elif key == "status":
                    ok = ok and st["status"] == val
            if ok:
                rows.append((cont, st))
        rows.sort(key=lambda r: -r[0].config.get("created", 0))
        if vals["quiet"]:
            for cont, st in rows:
                out(cont.id[:12] + "\n")
            return 0
        fmt = vals["format"] or "table"
        if fmt == "json":
            for cont, st in rows:
                r = ps_row(cont, st, vals["no-trunc"])
                r.pop("Service", None)
                r.pop("Project", None)
                r.pop("Publishers", None)
                r.pop("Name", None)
                out(go_json(sorted_top(r)) + "\n")
            return 0
        table = [("CONTAINER ID", "IMAGE", "COMMAND", "CREATED", "STATUS", "PORTS", "NAMES")]
        for cont, st in rows:
            r = ps_row(cont, st, vals["no-trunc"])
            table.append((r["ID"], r["Image"], r["Command"], r["RunningFor"], r["Status"], r["Ports"], r["Names"]))
        out(go_table(table, min_width=10))
        return 0


# ---------------------------------------------------------------- ps rows

def port_text(ports):
    """Docker's compact form: consecutive unpublished ports become ranges."""
    ports = sorted(set(ports))
    parts = []
    i = 0
    while i < len(ports):
        j = i
        while j + 1 < len(ports) and ports[j + 1] == ports[j] + 1:
            j += 1
        parts.append("%d/tcp" % ports[i] if i == j else "%d-%d/tcp" % (ports[i], ports[j]))
        i = j + 1
    return ", ".join(parts)


def status_text(st, now=None):
    now = now or time.time()
    s = st["status"]
    if s == "running":
        return "Up " + human_duration(now - (st.get("started_at") or now))
    if s == "restarting":
        return "Restarting (%d) %s ago" % (st.get("exit_code") or 0, human_duration(now - (st.get("finished_at") or now)))
    if s == "exited":
        fin = st.get("finished_at")
        if not fin:
            return "Created"
        return "Exited (%d) %s ago" % (st.get("exit_code") or 0, human_duration(now - fin))
    return "Created"


def state_word(st):
    return {"running": "running", "restarting": "restarting", "exited": "exited"}.get(st["status"], "created")


def ellipsis(text, n):
    return text if len(text) <= n else text[:n - 1] + "\u2026"


def ps_row(cont, st, no_trunc=False):
    cfg = cont.config
    created = cfg.get("created", time.time())
    labels = cfg.get("labels", {})
    cmd = cfg.get("display") or " ".join(cfg.get("command", []))
    vols = ["%s_%s-%s" % (cfg.get("project") or "sim", cfg.get("service") or "c", v.strip("/").replace("/", "-"))
            for v in cfg.get("volumes", [])]
    return {
        "Command": '"%s"' % (cmd if no_trunc else ellipsis(cmd, 20)),
        "CreatedAt": datetime.datetime.fromtimestamp(created, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S +0000 UTC"),
        "ExitCode": int(st.get("exit_code") or 0) if st["status"] == "exited" else 0,
        "Health": "",
        "ID": cont.id if no_trunc else cont.id[:12],
        "Image": cfg.get("image", ""),
        "Labels": ",".join("%s=%s" % (k, labels[k]) for k in sorted(labels)),
        "LocalVolumes": str(len(vols)),
        "Mounts": ",".join(v if no_trunc else ellipsis(v, 15) for v in vols),
        "Name": cont.name,
        "Names": cont.name,
        "Networks": ",".join(cfg.get("networks", [])),
        "Ports": port_text(cfg.get("ports", [])),
        "Project": cfg.get("project", ""),
        "Publishers": [{"URL": "", "TargetPort": p, "PublishedPort": 0, "Protocol": "tcp"}
                       for p in sorted(cfg.get("ports", []))],
        "RunningFor": human_duration(time.time() - created) + " ago",
        "Service": cfg.get("service", ""),
        "Size": "0B",
        "State": state_word(st),
        "Status": status_text(st),
    }


def ps_row_legacy(cont, st):
    """The member set of Compose before 2.21, which printed one JSON array."""
    cfg = cont.config
    labels = cfg.get("labels", {})
    return {
        "ID": cont.id,
        "Name": cont.name,
        "Image": cfg.get("image", ""),
        "Command": cfg.get("display") or " ".join(cfg.get("command", [])),
        "Project": cfg.get("project", ""),
        "Service": cfg.get("service", ""),
        "Created": int(cfg.get("created", 0)),
        "State": state_word(st),
        "Status": status_text(st),
        "Health": "",
        "ExitCode": int(st.get("exit_code") or 0) if st["status"] == "exited" else 0,
        "Publishers": [{"URL": "", "TargetPort": p, "PublishedPort": 0, "Protocol": "tcp"}
                       for p in sorted(cfg.get("ports", []))],
        "Labels": ",".join("%s=%s" % (k, labels[k]) for k in sorted(labels)),
    }


def net_row(n):
    return {"CreatedAt": "2025-01-01 00:00:00 +0000 UTC", "Driver": n["Driver"], "ID": n["ID"][:12],
            "IPv6": "false", "Internal": "false",
            "Labels": ",".join("%s=%s" % (k, n["Labels"][k]) for k in sorted(n["Labels"])),
            "Name": n["Name"], "Scope": n["Scope"]}


def go_template(fmt, row):
    """The subset of Go templates the tool passes: {{.Field}} and {{json .}}."""
    import re

    def sub(m):
        expr = m.group(1).strip()
        if expr == "json .":
            return json.dumps(row, sort_keys=True)
        if expr.startswith("json ."):
            return json.dumps(row.get(expr[6:]))
        if expr.startswith("."):
            v = row.get(expr[1:], "")
            return v if isinstance(v, str) else json.dumps(v)
        return ""
    return re.sub(r"\{\{(.*?)\}\}", sub, fmt.replace("\\t", "\t").replace("\\n", "\n"))


# ---------------------------------------------------------------- exec proxy

def split_ref(arg):
    """"svc:/path" -> ("svc", "/path"); local paths (with "/" before any ":") -> (None, arg)."""
    if arg.startswith("/") or arg.startswith(".") or ":" not in arg:
        return None, arg
    ref, _, path = arg.partition(":")
    if "/" in ref or not ref:
        return None, arg
    return ref, path


def render_stats(rows, fmt, no_trunc):
    recs = []
    for r in rows:
        c = r["c"]
        if r["running"]:
            rec = {"BlockIO": "%s / %s" % (_dsize(r["rb"]), _dsize(r["wb"])), "CPUPerc": "%.2f%%" % r["cpu"],
                   "Container": c.name, "ID": c.id if no_trunc else c.id[:12],
                   "MemPerc": "%.2f%%" % (100.0 * r["mem"] / r["limit"]),
                   "MemUsage": "%s / %s" % (bytes_size(r["mem"]), bytes_size(r["limit"])),
                   "Name": c.name, "NetIO": "0B / 0B", "PIDs": str(r["pids"])}
        else:
            rec = {"BlockIO": "--", "CPUPerc": "--", "Container": c.name, "ID": c.id if no_trunc else c.id[:12],
                   "MemPerc": "--", "MemUsage": "-- / --", "Name": c.name, "NetIO": "--", "PIDs": "--"}
        recs.append(rec)
    if fmt == "json":
        return "".join(go_json(sorted_top(r)) + "\n" for r in recs)
    if fmt == "table":
        table = [("CONTAINER ID", "NAME", "CPU %", "MEM USAGE / LIMIT", "MEM %", "NET I/O", "BLOCK I/O", "PIDS")]
        for r in recs:
            table.append((r["ID"], r["Name"], r["CPUPerc"], r["MemUsage"], r["MemPerc"], r["NetIO"], r["BlockIO"], r["PIDs"]))
        return go_table(table, min_width=10)
    table = fmt.startswith("table ")
    body = fmt[6:] if table else fmt
    lines = []
    if table:
        heads = {"ID": "CONTAINER ID", "Name": "NAME", "Container": "CONTAINER", "CPUPerc": "CPU %",
                 "MemUsage": "MEM USAGE / LIMIT", "MemPerc": "MEM %", "NetIO": "NET I/O", "BlockIO": "BLOCK I/O",
                 "PIDs": "PIDS"}
        lines.append(go_template(body, heads))
    lines += [go_template(body, r) for r in recs]
    return "\n".join(lines) + "\n"


def _dsize(n):
    return human_size(n)


# ---------------------------------------------------------------- time parsing for logs

def parse_time(text, name="since"):
    """A --since/--until value as the docker client reads it (gotime.docker_timestamp)."""
    from . import gotime
    try:
        return gotime.docker_timestamp(text)
    except ValueError as e:
        message = str(e)
        if not message.startswith("failed to parse"):
            fail(message, 1)
        fail('invalid value for "%s": %s' % (name, message), 1)


def _in_window(ts, since, until):
    """The engine keeps a record at or after since and at or before until,
    to the nanosecond of its timestamp."""
    from . import gotime
    try:
        t = gotime.record_time(ts)
    except ValueError:
        return True
    if since is not None and t < since:
        return False
    if until is not None and t > until:
        return False
    return True


# ---------------------------------------------------------------- engine images and docker run

def split_image(image):
    ref = image.split("@")[0]
    last = ref.rsplit("/", 1)[-1]
    if ":" in last:
        repo, tag = ref.rsplit(":", 1)
    else:
        repo, tag = ref, "latest"
    return repo, tag


def known_image(root, image):
    """The stand-in program of an image the simulated registry has, or None."""
    repo, tag = split_image(image)
    settings = load_json(root.engine_settings_path(), {}) or {}
    for entry in settings.get("images", []):
        if entry.get("image") in (image, repo):
            return entry
    if repo.endswith("tavrune/bench") and not settings.get("bench_missing"):
        return {"image": image, "program": "bench"}
    if repo in ("busybox", "alpine", "debian", "library/busybox"):
        return {"image": image, "program": "shell"}
    return None


def run_engine_container(root, name, image, known, cmd, netns, vals):
    root.ensure()
    cdir = os.path.join(root.engine_containers, name)
    os.makedirs(cdir)
    cid = random_hex(64)
    rootfs = os.path.join(cdir, "rootfs")
    nsutil.prepare_rootfs(rootfs)
    overlay = os.path.join(cdir, "overlay")
    mounts = deploy._etc_files(overlay, cid[:12], [name])
    img_dir = os.path.join(root.engine, "images", "bench")
    with FileLock(os.path.join(root.engine, "images.lock")):
        if not os.path.isdir(img_dir):
            deploy.materialize_image(img_dir, "bench", dict(catalog.DEFAULT_SETTINGS))
    mounts.append((os.path.join(img_dir, "bin"), "/usr/local/bin", True))
    mounts.append((os.path.join(img_dir, "python"), "/opt/python", True))
    if netns is None:
        netns = root.netns_prefix() + "bridge"
        if not nsutil.netns_exists(netns):
            nsutil.netns_create(netns)
    if known.get("program") == "bench":
        command = cmd or ["korvalen-bench"]
    else:
        command = cmd or ["sh"]
    env = [["PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"]]
    for e in vals["env"]:
        k, _, v = e.partition("=")
        env.append([k, v])
    cg_mount = nsutil.cgroup2_mount()
    cfg = {"name": name, "id": cid, "hostname": cid[:12], "service": "", "number": 1, "project": "",
           "deployment": None, "netns": netns,
           "cgroup": os.path.join(cg_mount, "korvalen-sim", root.tag, "_engine", name) if cg_mount else None,
           "image": image, "command": command, "display": " ".join(command), "user": vals["user"] or "",
           "workdir": vals["workdir"] or "/", "env": env, "mounts": [list(m) for m in mounts],
           "labels": {k: v for k, _, v in (x.partition("=") for x in vals["label"])}, "ports": [], "volumes": [],
           "networks": [vals["network"] or "bridge"], "stop_signal": "SIGTERM", "stop_grace": 10, "restart": "no",
           "created": time.time(), "oneoff": False}
    cont = Container(cdir, cfg)
    cont.save_config()
    if cfg["cgroup"]:
        nsutil.cgroup_create(cfg["cgroup"])
    env_d, uid, gid, groups = runtime.exec_env(cont, vals["user"] or None)
    sdef = runtime.ExecRequest(command, env_d, uid, gid, groups, cfg["workdir"])
    try:
        p = runtime.popen_in(cont, sdef, fresh=True, stdin=subprocess.PIPE if vals["interactive"] else subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except OSError:
        runtime.remove(cont)
        fail("docker: Error response from daemon: failed to create task for container: failed to create shim task: "
             "OCI runtime create failed: runc create failed: unable to start container process: exec: \"%s\": "
             "executable file not found in $PATH: unknown\n\nRun 'docker run --help' for more information" % command[0], 127)
    cont.save_state({"status": "running", "pid": p.pid, "shim_pid": os.getpid(),
                     "shim_start": pid_start_time(os.getpid()),
                     "started_at": time.time(), "restart_count": 0})
    if vals["detach"]:
        out(cid + "\n")
        return 0
    code = proxy(p, vals["interactive"])
    st = cont.state()
    st.update({"status": "exited", "exit_code": code, "finished_at": time.time(), "pid": None})
    cont.save_state(st)
    if vals["rm"]:
        runtime.remove(cont)
    return code


def main(argv):
    root = Root()
    log_invocation(root, argv)
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    try:
        code = Docker(root).run(argv)
    except Exit as e:
        code = e.code
    except SimError as e:
        err("Error response from daemon: %s\n" % e)
        code = 1
    try:
        sys.stdout.flush()
    except BrokenPipeError:
        pass
    return code
