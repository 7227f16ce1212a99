"""simctl: control the simulated Korvalen deployments (see tests/sim/README.md)."""

import argparse
import json
import os
import shlex
import signal
import sys

from . import catalog, deploy, faults, kubemodel, logs, nsutil
from .util import BIN_DIR, Root, SimError, load_json, save_json


def _kv_list(items, what):
    out = {}
    for item in items or []:
        for part in item.split(","):
            if not part:
                continue
            k, eq, v = part.partition("=")
            if not eq:
                raise SimError("%s wants NAME=VALUE, got %r" % (what, part))
            out[k.strip()] = v
    return out


def _dep(root, name):
    d = deploy.Deployment(root, name)
    if not d.exists:
        raise SimError("no deployment named %s under %s" % (name, root.path))
    return d


def cmd_up(root, a):
    settings = {}
    for pair in a.set or []:
        k, eq, v = pair.partition("=")
        if not eq:
            raise SimError("--set wants KEY=VALUE, got %r" % pair)
        settings[k] = catalog.parse_setting(k, v)
    if a.edition:
        settings["edition"] = a.edition
    if a.ps_format:
        settings["ps_format"] = a.ps_format
    overrides = _env_overrides(a.env, a.unset_env)
    if overrides:
        settings["env_overrides"] = overrides
    readonly = {}
    for item in a.readonly or []:
        svc, colon, path = item.partition(":")
        if not colon or not path.startswith("/"):
            raise SimError("--readonly wants SERVICE:/PATH, got %r" % item)
        readonly.setdefault(svc, []).append(path)
    if readonly:
        settings["readonly_paths"] = readonly
    replicas = {k: int(v) for k, v in _kv_list(a.replicas, "--replicas").items()}
    services = [s for s in (a.services or "").split(",") if s] or None
    stub = [s for s in (a.stub or "").split(",") if s]
    commands = {}
    for item in a.command or []:
        svc, eq, cmd = item.partition("=")
        if not eq or not cmd.strip():
            raise SimError("--command wants SERVICE=COMMAND, got %r" % item)
        commands[svc] = shlex.split(cmd)
    up_args = dict(project=a.project, profile=a.profile, services=services, replicas=replicas,
                   stub=stub, settings=settings, secrets=_kv_list(a.secret, "--secret"), wait=not a.no_wait,
                   timeout=a.timeout, commands=commands)
    if a.platform == "kubernetes":
        up_args["namespace"] = up_args.pop("project")
        kubemodel.up(root, a.name, sidecars=_kv_list(a.sidecar, "--sidecar"),
                     standby=_kv_list(a.standby, "--standby"), label_styles=_kv_list(a.pod_labels, "--pod-labels"),
                     chart=None if a.helm_chart == "none" else a.helm_chart, release=a.release, **up_args)
        return 0
    if a.sidecar or a.standby or a.pod_labels:
        raise SimError("--sidecar, --standby and --pod-labels need --platform kubernetes")
    deploy.up(root, a.name, **up_args)
    return 0


def _env_overrides(sets, unsets, base=None):
    out = {k: dict(v) for k, v in (base or {}).items()}
    for item in sets or []:
        svc, colon, kv = item.partition(":")
        key, eq, value = kv.partition("=")
        if not colon or not eq or not key:
            raise SimError("--env wants SERVICE:NAME=VALUE, got %r" % item)
        out.setdefault(svc, {})[key] = value
    for item in unsets or []:
        svc, colon, key = item.partition(":")
        if not colon or not key:
            raise SimError("--unset-env wants SERVICE:NAME, got %r" % item)
        out.setdefault(svc, {})[key] = None
    return out


def cmd_setenv(root, a):
    d = _dep(root, a.name)
    sets = ["%s:%s" % (a.service, kv) for kv in a.pairs]
    unsets = ["%s:%s" % (a.service, k) for k in (a.unset or [])]
    merged = _env_overrides(sets, unsets, d.settings.get("env_overrides"))
    deploy.set_settings(d, {"env_overrides": merged})
    return 0


def cmd_down(root, a):
    if a.all:
        deploy.down_all(root, grace=a.grace, purge=a.purge)
        return 0
    if not a.name:
        raise SimError("down needs a deployment name or --all")
    deploy.down(root, a.name, grace=a.grace)
    return 0


def cmd_status(root, a):
    deps = [deploy.Deployment(root, a.name)] if a.name else deploy.all_deployments(root)
    report = []
    for d in deps:
        if not d.exists:
            if a.name:
                raise SimError("no deployment named %s" % a.name)
            continue
        conts = []
        for c in d.containers(include_hidden=True):
            st = c.live()
            conts.append({"name": c.name, "service": c.service, "status": st["status"], "pid": st.get("pid"),
                          "exit_code": st.get("exit_code"), "restarts": st.get("restart_count", 0),
                          "hidden": c.service in d.hidden})
        report.append({"name": d.name, "project": d.project, "profile": d.data.get("profile"),
                       "netns": d.netns, "netns_exists": nsutil.netns_exists(d.netns),
                       "cgroup": d.data.get("cgroup"), "containers": conts})
    if a.json:
        print(json.dumps(report, indent=2))
        return 0
    engine_down = os.path.exists(root.engine_down_flag())
    print("root %s%s" % (root.path, "  (engine down)" if engine_down else ""))
    for r in report:
        print("%s  project=%s profile=%s netns=%s" % (r["name"], r["project"], r["profile"], r["netns"]))
        for c in r["containers"]:
            print("  %-45s %-10s pid=%s restarts=%s%s" % (c["name"], c["status"], c["pid"], c["restarts"],
                                                          " hidden" if c["hidden"] else ""))
    return 0


def cmd_secrets(root, a):
    d = _dep(root, a.name)
    if a.json:
        print(json.dumps(d.secrets, indent=2))
        return 0
    # One line per secret: a multi-line value (the PEM key) shows its line
    # breaks as \n; --json gives the exact values.
    for k, v in d.secrets.items():
        v = v.replace("\n", "\\n")
        print(v if a.values else "%s=%s" % (k, v))
    return 0


def _path_without_docker(path):
    keep = []
    for p in path.split(":"):
        if not p or os.path.realpath(p) == os.path.realpath(BIN_DIR):
            continue
        cand = os.path.join(p, "docker")
        if os.path.exists(cand) and os.access(cand, os.X_OK):
            continue
        keep.append(p)
    return ":".join(keep)


def cmd_env(root, a):
    base = os.environ.get("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin")
    rest = ":".join(p for p in base.split(":") if p and os.path.realpath(p) != os.path.realpath(BIN_DIR))
    if a.no_docker:
        path = _path_without_docker(rest)
    else:
        path = BIN_DIR + ":" + rest
    env = [("PATH", path), ("KORVALEN_SIM_ROOT", root.path), ("KORVALEN_SIM_INVOCATIONS", root.invocations),
           ("KORVALEN_SIM_BIN", BIN_DIR)]
    if a.name:
        d = _dep(root, a.name)
        env += [("KORVALEN_SIM_DEPLOYMENT", d.name), ("KORVALEN_SIM_PROJECT", d.project)]
    for k, v in env:
        if a.shell:
            print("export %s=%s" % (k, shlex.quote(v)))
        else:
            print("%s=%s" % (k, v))
    return 0


def cmd_fault(root, a):
    args = a.rest
    if not args:
        raise SimError("fault needs an action (see simctl fault --help)")
    if args[0] == "engine-down":
        os.makedirs(root.engine, exist_ok=True)
        open(root.engine_down_flag(), "w").close()
        return 0
    if args[0] == "engine-up":
        try:
            os.unlink(root.engine_down_flag())
        except FileNotFoundError:
            pass
        return 0
    if args[0] in ("namespace-forbidden", "namespace-allowed"):
        if len(args) != 2:
            raise SimError("usage: simctl fault namespace-forbidden|namespace-allowed NAMESPACE")
        kubemodel.set_namespace_forbidden(root, args[1], args[0] == "namespace-forbidden")
        return 0
    if args[0] in ("cluster-forbidden", "cluster-allowed"):
        os.makedirs(root.engine, exist_ok=True)
        if args[0] == "cluster-forbidden":
            open(kubemodel.forbidden_flag(root), "w").close()
        else:
            try:
                os.unlink(kubemodel.forbidden_flag(root))
            except FileNotFoundError:
                pass
        return 0
    if args[0] == "list":
        print(json.dumps(faults.load(root), indent=2))
        return 0
    if args[0] == "clear-all":
        faults.clear(root, None, everything=True)
        return 0
    if len(args) < 2:
        raise SimError("usage: simctl fault NAME exec|docker|kubectl|file|missing-service|restore-service|clear ...")
    name, action, rest = args[0], args[1], args[2:]
    d = _dep(root, name)
    if action in ("missing-service", "restore-service"):
        if len(rest) != 1:
            raise SimError("usage: simctl fault NAME %s SERVICE" % action)
        deploy.set_hidden(d, rest[0], action == "missing-service")
        return 0
    if action == "clear":
        p = argparse.ArgumentParser(prog="simctl fault NAME clear")
        p.add_argument("--id", type=int)
        o = p.parse_args(rest)
        faults.clear(root, d.name, rule_id=o.id)
        if o.id is None and d.hidden:
            for svc in sorted(d.hidden):
                deploy.set_hidden(d, svc, False)
        return 0
    if action == "file":
        return _plant_file(root, d, rest)
    if action not in ("exec", "docker", "kubectl"):
        raise SimError("unknown fault action %r" % action)
    p = argparse.ArgumentParser(prog="simctl fault NAME %s" % action)
    if action == "exec":
        p.add_argument("--service", default="*")
        p.add_argument("--container")
    p.add_argument("--prefix", help="words the argument vector starts with (shell-quoted)")
    p.add_argument("--contains", help="text the space-joined argument vector contains")
    p.add_argument("--stdout", default="")
    p.add_argument("--stdout-fill", type=int, default=0,
                   help="then this many bytes of filler lines on stdout (floods)")
    p.add_argument("--stderr", default="")
    p.add_argument("--exit", type=int, default=1)
    p.add_argument("--hang", action="store_true")
    p.add_argument("--seconds", type=float, help="with --hang: hang this long, then exit")
    p.add_argument("--delay", type=float, default=0.0)
    p.add_argument("--times", type=int)
    p.add_argument("--signal-caller", metavar="SIG",
                   help="send SIG (INT, TERM, HUP, ... or a number) to the program that ran the "
                        "CLI when the rule fires")
    if action == "exec":
        p.add_argument("--run", action="store_true",
                       help="run the command, then print the given output and exit with --exit")
    o = p.parse_args(rest)
    rule = {"kind": action, "deployment": d.name, "prefix": shlex.split(o.prefix) if o.prefix else None,
            "contains": o.contains, "stdout": _unescape(o.stdout), "stdout_fill": o.stdout_fill,
            "stderr": _unescape(o.stderr), "exit": o.exit,
            "hang": o.hang, "hang_seconds": o.seconds, "delay": o.delay, "times": o.times,
            "signal_caller": _signal_number(o.signal_caller) if o.signal_caller else None}
    if action == "exec":
        rule["service"] = o.service
        rule["container"] = o.container
        rule["run"] = o.run
    print(faults.add(root, rule))
    return 0


def _signal_number(name):
    if name.isdigit():
        return int(name)
    upper = name.upper()
    try:
        return int(signal.Signals[upper if upper.startswith("SIG") else "SIG" + upper])
    except (KeyError, ValueError):
        raise SimError("unknown signal %r" % name)


_SIZE_UNITS = {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30, "T": 1 << 40}


def _size(text):
    unit = text[-1:].upper() if text[-1:].isalpha() else ""
    try:
        return int(text[:len(text) - len(unit)]) * _SIZE_UNITS[unit]
    except (KeyError, ValueError):
        raise SimError("--sparse wants a size such as 4096, 64G or 1T, got %r" % text)


def _plant_file(root, d, rest):
    p = argparse.ArgumentParser(prog="simctl fault NAME file")
    p.add_argument("service")
    p.add_argument("cpath", help="absolute path inside the container")
    p.add_argument("--replica", type=int)
    what = p.add_mutually_exclusive_group(required=True)
    what.add_argument("--symlink", metavar="TARGET", help="a symbolic link to TARGET (not resolved)")
    what.add_argument("--content", help="a regular file holding this text (\\n is a line feed)")
    what.add_argument("--sparse", metavar="SIZE", help="a regular file of SIZE zero bytes taking no disk space")
    o = p.parse_args(rest)
    if not o.cpath.startswith("/"):
        raise SimError("the container path must be absolute, got %r" % o.cpath)
    c = _containers(d, o.service, o.replica)[0]
    print(faults.plant(root, d.name, c.dir, c.host_path(o.cpath), os.path.join(d.dir, "planted"),
                       symlink=o.symlink, content=_unescape(o.content) if o.content is not None else None,
                       sparse=_size(o.sparse) if o.sparse else None))
    return 0


def _unescape(text):
    return text.replace("\\n", "\n").replace("\\t", "\t") if text else text


def cmd_set(root, a):
    d = _dep(root, a.name)
    changes = {}
    for pair in a.pairs:
        k, eq, v = pair.partition("=")
        if not eq:
            raise SimError("set wants KEY=VALUE, got %r" % pair)
        changes[k] = catalog.parse_setting(k, v)
    deploy.set_settings(d, changes)
    return 0


def cmd_scale(root, a):
    d = _dep(root, a.name)
    if kubemodel.is_kubernetes(d):
        kubemodel.scale(d, kubemodel.workload_of_service(d, a.service), a.count)
        return 0
    deploy.scale(d, a.service, a.count)
    return 0


def _containers(d, service, replica=None):
    conts = [c for c in d.containers(include_hidden=True, service=service) if not c.config.get("oneoff")]
    if not conts:
        raise SimError("deployment %s has no service %s" % (d.name, service))
    if replica:
        conts = [c for c in conts if c.number == replica]
        if not conts:
            raise SimError("service %s has no replica %d" % (service, replica))
    return conts


def cmd_seed_logs(root, a):
    d = _dep(root, a.name)
    texts = [line for text in (a.text or []) for line in text.split("\n")]
    for c in _containers(d, a.service, a.replica):
        if a.lines:
            logs.seed(c.logfile, a.lines, a.width, a.stream, a.service, a.span)
        if texts:
            logs.seed_text(c.logfile, texts, a.stream)
    return 0


def cmd_tasks(root, a):
    d = _dep(root, a.name)
    if a.action == "add":
        print(deploy.add_task(d, a.title or "sim-task", a.state))
    elif a.action == "clear":
        deploy.clear_tasks(d)
    else:
        data = load_json(os.path.join(d.control_dir(), "prefect.json"), {})
        for r in data.get("flow_runs", []):
            print("%s %s %s" % (r["id"], r["state_type"], r["name"]))
    return 0


def cmd_oneoff(root, a):
    c = deploy.add_oneoff(_dep(root, a.name), a.service)
    print(c.name)
    return 0


def cmd_kill(root, a):
    import signal as _signal
    d = _dep(root, a.name)
    sig = getattr(_signal, a.signal if a.signal.startswith("SIG") else "SIG" + a.signal)
    for c in _containers(d, a.service, a.replica):
        pid = c.main_pid()
        if pid:
            nsutil.kill_quiet(pid, sig)
    return 0


def cmd_path(root, a):
    d = _dep(root, a.name)
    c = _containers(d, a.service, a.replica)[0]
    print(c.host_path(a.cpath) if a.cpath else c.dir)
    return 0


def cmd_invocations(root, a):
    if a.clear:
        try:
            os.unlink(root.invocations)
        except FileNotFoundError:
            pass
        return 0
    try:
        with open(root.invocations) as f:
            sys.stdout.write(f.read())
    except FileNotFoundError:
        pass
    return 0


def cmd_image(root, a):
    path = root.engine_settings_path()
    os.makedirs(root.engine, exist_ok=True)
    data = load_json(path, {}) or {}
    if a.action == "add":
        data.setdefault("images", []).append({"image": a.image, "program": a.program})
    elif a.action == "bench-missing":
        data["bench_missing"] = True
    elif a.action == "bench-present":
        data["bench_missing"] = False
    save_json(path, data)
    return 0


def build_parser():
    p = argparse.ArgumentParser(prog="simctl", description="Simulated Korvalen deployments for korvalen-collect tests.")
    p.add_argument("--root", help="state root (default: $KORVALEN_SIM_ROOT or /tmp/korvalen-sim)")
    sub = p.add_subparsers(dest="cmd", required=True)

    s = sub.add_parser("up", help="bring a deployment up (replaces one of the same name)")
    s.add_argument("name")
    s.add_argument("--project", help="Compose project name (default: NAME)")
    s.add_argument("--profile", default="full", choices=sorted(catalog.PROFILES))
    s.add_argument("--services", help="comma-separated subset of the profile's services")
    s.add_argument("--replicas", action="append", help="SERVICE=N[,SERVICE=N]")
    s.add_argument("--stub", help="services whose real server is replaced by an idle process")
    s.add_argument("--command", action="append",
                   help="SERVICE=COMMAND: run COMMAND (shell words) as the service's main process")
    s.add_argument("--set", action="append", help="KEY=VALUE setting (repeatable)")
    s.add_argument("--secret", action="append", help="NAME=VALUE secret (repeatable)")
    s.add_argument("--env", action="append", help="SERVICE:NAME=VALUE added to (or replacing in) a service's env")
    s.add_argument("--unset-env", action="append", help="SERVICE:NAME removed from a service's environment")
    s.add_argument("--readonly", action="append", help="SERVICE:/PATH mounted read-only (e.g. task-manager-db:/tmp)")
    s.add_argument("--edition", choices=["community", "enterprise"])
    s.add_argument("--ps-format", choices=["lines", "array"])
    s.add_argument("--no-wait", action="store_true", help="do not wait for the services to accept connections")
    s.add_argument("--timeout", type=float, default=90.0)
    s.add_argument("--platform", choices=["compose", "kubernetes"], default="compose",
                   help="a Compose project (fake docker) or a Kubernetes namespace (fake kubectl)")
    s.add_argument("--sidecar", action="append", help="SERVICE=NAME: a side container in each pod (kubernetes)")
    s.add_argument("--standby", action="append",
                   help="SERVICE=cnpg|role: a stand-in pod listed before the primary (kubernetes)")
    s.add_argument("--pod-labels", action="append",
                   help="SERVICE=component|app|template|none: how pods and workloads are labelled (kubernetes)")
    s.add_argument("--helm-chart", default="default",
                   help="helm.sh/chart label of the workloads, or none (kubernetes)")
    s.add_argument("--release", default="korvalen", help="Helm release name (kubernetes)")
    s.set_defaults(fn=cmd_up)

    s = sub.add_parser("down", help="remove a deployment and everything it started")
    s.add_argument("name", nargs="?")
    s.add_argument("--all", action="store_true", help="every deployment and leftover of this root")
    s.add_argument("--purge", action="store_true", help="with --all: also delete the root directory")
    s.add_argument("--grace", type=float, default=2.0, help="seconds services get to stop before SIGKILL")
    s.set_defaults(fn=cmd_down)

    s = sub.add_parser("status", help="deployments and containers")
    s.add_argument("name", nargs="?")
    s.add_argument("--json", action="store_true")
    s.set_defaults(fn=cmd_status)

    s = sub.add_parser("secrets", help="the secret values a deployment carries")
    s.add_argument("name")
    s.add_argument("--values", action="store_true", help="values only, one per line")
    s.add_argument("--json", action="store_true")
    s.set_defaults(fn=cmd_secrets)

    s = sub.add_parser("env", help="KEY=VALUE lines for a test's environment")
    s.add_argument("name", nargs="?")
    s.add_argument("--no-docker", action="store_true", help="PATH without any docker executable")
    s.add_argument("--shell", action="store_true", help="print export statements")
    s.set_defaults(fn=cmd_env)

    s = sub.add_parser("fault", help="inject or clear faults", description=(
        "simctl fault NAME exec [--service S] [--container C] [--prefix WORDS] [--contains TEXT] "
        "[--stdout T] [--stdout-fill BYTES] [--stderr T] [--exit N] [--hang [--seconds S]] [--delay S] "
        "[--times N] [--signal-caller SIG] [--run] | "
        "simctl fault NAME docker [...same matching and effects] | "
        "simctl fault NAME kubectl [...same matching and effects] | simctl fault cluster-forbidden|cluster-allowed | "
        "simctl fault namespace-forbidden|namespace-allowed NAMESPACE | "
        "simctl fault NAME file SERVICE PATH (--symlink TARGET | --content TEXT | --sparse SIZE) [--replica K] | "
        "simctl fault NAME missing-service SERVICE | simctl fault NAME restore-service SERVICE | "
        "simctl fault NAME clear [--id N] | simctl fault engine-down | simctl fault engine-up | "
        "simctl fault list | simctl fault clear-all"))
    s.add_argument("rest", nargs=argparse.REMAINDER)
    s.set_defaults(fn=cmd_fault)

    s = sub.add_parser("set", help="change settings of a running deployment")
    s.add_argument("name")
    s.add_argument("pairs", nargs="+", help="KEY=VALUE")
    s.set_defaults(fn=cmd_set)

    s = sub.add_parser("setenv", help="change a service's environment (its containers are recreated)")
    s.add_argument("name")
    s.add_argument("service")
    s.add_argument("pairs", nargs="*", help="NAME=VALUE")
    s.add_argument("--unset", action="append", help="NAME to remove")
    s.set_defaults(fn=cmd_setenv)

    s = sub.add_parser("scale", help="set the number of containers of a service")
    s.add_argument("name")
    s.add_argument("service")
    s.add_argument("count", type=int)
    s.set_defaults(fn=cmd_scale)

    s = sub.add_parser("seed-logs", help="append generated lines to a service's container log")
    s.add_argument("name")
    s.add_argument("service")
    s.add_argument("--lines", type=int, default=0)
    s.add_argument("--text", action="append",
                   help="a line to append as it is (repeatable; a line break in it starts another)")
    s.add_argument("--width", type=int, default=200)
    s.add_argument("--replica", type=int)
    s.add_argument("--stream", choices=["both", "stdout", "stderr"], default="both")
    s.add_argument("--span", type=float, help="spread the lines over this many seconds up to now")
    s.set_defaults(fn=cmd_seed_logs)

    s = sub.add_parser("tasks", help="Prefect flow runs seen by korvalenctl and the SDK")
    s.add_argument("name")
    s.add_argument("action", choices=["add", "clear", "list"])
    s.add_argument("--title")
    s.add_argument("--state", default="RUNNING", choices=["RUNNING", "PENDING"])
    s.set_defaults(fn=cmd_tasks)

    s = sub.add_parser("oneoff", help="add a one-off (compose run) container to a service")
    s.add_argument("name")
    s.add_argument("service")
    s.set_defaults(fn=cmd_oneoff)

    s = sub.add_parser("kill", help="signal the main process of a service (a crash when SIGKILL)")
    s.add_argument("name")
    s.add_argument("service")
    s.add_argument("--signal", default="SIGKILL")
    s.add_argument("--replica", type=int)
    s.set_defaults(fn=cmd_kill)

    s = sub.add_parser("path", help="host path of a container path (or of the container directory)")
    s.add_argument("name")
    s.add_argument("service")
    s.add_argument("cpath", nargs="?")
    s.add_argument("--replica", type=int)
    s.set_defaults(fn=cmd_path)

    s = sub.add_parser("invocations", help="print (or clear) the docker and kubectl invocation log")
    s.add_argument("--clear", action="store_true")
    s.set_defaults(fn=cmd_invocations)

    s = sub.add_parser("image", help="images of the simulated registry (for docker run)")
    s.add_argument("action", choices=["add", "bench-missing", "bench-present"])
    s.add_argument("image", nargs="?")
    s.add_argument("--program", default="shell")
    s.set_defaults(fn=cmd_image)
    return p


def main(argv=None):
    parser = build_parser()
    a = parser.parse_args(argv)
    if os.geteuid() != 0:
        print("simctl: error: must run as root (namespaces, mounts and cgroups)", file=sys.stderr)
        return 1
    root = Root(a.root)
    try:
        return a.fn(root, a) or 0
    except SimError as e:
        print("simctl: error: %s" % e, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
