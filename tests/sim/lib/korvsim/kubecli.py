"""The fake kubectl.

Implements the part of kubectl (1.32) that korvalen-collect uses, with the real
argument forms, output formats, messages and exit statuses, against the simulated
namespaces under KORVALEN_SIM_ROOT (kubemodel.py). Commands in pods run in the same
sandboxes as the docker side, through runtime.py and containerops.py.
"""

import datetime
import json
import os
import signal
import subprocess
import sys
import time

from . import containerops, deploy, faults, gotime, kubejsonpath, kubemodel, logs, runtime
from .containerops import OpError, copy_from, copy_to, proxy, sample_stats, _drain_stdin_async
from .dockercli import log_invocation, known_image, run_engine_container
from .flags import Flag, FlagError, parse
from .util import Root, SimError, go_table

CLIENT_VERSION = "v1.32.4"
KUSTOMIZE_VERSION = "v5.5.0"
SERVER_VERSION = "v1.32.4+sim"
DEFAULT_NAMESPACE = "default"
FORBIDDEN_USER = "system:serviceaccount:korvalen:operator"

GLOBAL_FLAGS = [
    Flag("namespace", "n", "string"), Flag("context", kind="string"), Flag("kubeconfig", kind="string"),
    Flag("cluster", kind="string"), Flag("user", kind="string"), Flag("request-timeout", kind="string"),
    Flag("v", "v", "string"), Flag("server", "s", "string"), Flag("token", kind="string"),
]

RESOURCES = {
    # name as typed -> (kind, group-qualified plural for messages)
    "pod": ("Pod", "pods"), "pods": ("Pod", "pods"), "po": ("Pod", "pods"),
    "deployment": ("Deployment", "deployments.apps"), "deployments": ("Deployment", "deployments.apps"),
    "deploy": ("Deployment", "deployments.apps"), "deployment.apps": ("Deployment", "deployments.apps"),
    "statefulset": ("StatefulSet", "statefulsets.apps"), "statefulsets": ("StatefulSet", "statefulsets.apps"),
    "sts": ("StatefulSet", "statefulsets.apps"), "statefulset.apps": ("StatefulSet", "statefulsets.apps"),
}
SCALED_NAMES = {"Deployment": "deployment.apps", "StatefulSet": "statefulset.apps"}


class Exit(Exception):
    def __init__(self, code):
        self.code = code


def out(text):
    sys.stdout.buffer.write(text.encode() if isinstance(text, str) else text)


def err(text):
    # Unbuffered as kubectl's: a notice goes before whatever the command writes.
    sys.stderr.buffer.write(text.encode() if isinstance(text, str) else text)
    sys.stderr.buffer.flush()


def fail(msg, code=1):
    err(msg.rstrip("\n") + "\n")
    raise Exit(code)


def not_found(plural, name):
    fail('Error from server (NotFound): %s "%s" not found' % (plural, name))


def forbidden(plural, verb="list"):
    fail('Error from server (Forbidden): %s is forbidden: User "%s" cannot %s resource "%s" in API group "%s" '
         "at the cluster scope" % (plural, FORBIDDEN_USER, verb, plural.split(".")[0],
                                   plural.split(".", 1)[1] if "." in plural else ""))


# What each command asks of the API server: verb, resource and API group, for the
# Forbidden answer in a namespace the account may not use.
NAMESPACED_ACCESS = {
    "get": ("list", "pods", ""), "logs": ("get", "pods/log", ""), "exec": ("create", "pods/exec", ""),
    "cp": ("create", "pods/exec", ""), "top": ("list", "pods", "metrics.k8s.io"),
    "scale": ("patch", "deployments/scale", "apps"), "run": ("create", "pods", ""),
    "delete": ("delete", "pods", ""),
}


def namespace_in(argv):
    """The -n/--namespace value of a command line, or None."""
    for i, a in enumerate(argv):
        if a in ("-n", "--namespace") and i + 1 < len(argv):
            return argv[i + 1]
        if a.startswith("--namespace="):
            return a.split("=", 1)[1]
        if a.startswith("-n") and len(a) > 2 and not a.startswith("--"):
            return a[2:]
    return None


def forbidden_in_namespace(cmd, namespace):
    verb, resource, group = NAMESPACED_ACCESS[cmd]
    fail('Error from server (Forbidden): %s is forbidden: User "%s" cannot %s resource "%s" in API group "%s" '
         'in the namespace "%s"' % (resource.split("/")[0], FORBIDDEN_USER, verb, resource, group, namespace))


def rfc3339(ts):
    return datetime.datetime.fromtimestamp(ts, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def age(ts):
    """k8s.io/apimachinery/pkg/util/duration.HumanDuration"""
    s = max(0, int(time.time() - ts))
    if s < 120:
        return "%ds" % s
    m = s // 60
    if m < 10:
        return "%dm%ds" % (m, s % 60) if s % 60 else "%dm" % m
    if m < 180:
        return "%dm" % m
    h = s // 3600
    if h < 8:
        return "%dh%dm" % (h, m % 60) if m % 60 else "%dh" % h
    if h < 48:
        return "%dh" % h
    if h < 24 * 8:
        return "%dd%dh" % (h // 24, h % 24) if h % 24 else "%dd" % (h // 24)
    return "%dd" % (h // 24)


class Command:
    def __init__(self, path, flags):
        self.path = path
        self.flags = GLOBAL_FLAGS + flags + [Flag("help", "h")]

    def parse(self, args):
        try:
            vals, pos = parse(args, self.flags, True)
        except FlagError as e:
            fail("error: %s\nSee '%s --help' for usage." % (e, self.path))
        if vals.get("help"):
            out("Usage:\n  %s [options]\n\n(simulated kubectl)\n" % self.path)
            raise Exit(0)
        return vals, pos


def split_dash(args):
    """Arguments before and after the first "--" (None when there is none)."""
    if "--" in args:
        i = args.index("--")
        return args[:i], args[i + 1:]
    return args, None


# ---------------------------------------------------------------- label selectors

def parse_selector(text):
    reqs = []
    for term in (t.strip() for t in (text or "").split(",")):
        if not term:
            continue
        if "!=" in term:
            k, _, v = term.partition("!=")
            reqs.append(("ne", k.strip(), v.strip()))
        elif "==" in term:
            k, _, v = term.partition("==")
            reqs.append(("eq", k.strip(), v.strip()))
        elif "=" in term:
            k, _, v = term.partition("=")
            reqs.append(("eq", k.strip(), v.strip()))
        elif term.startswith("!"):
            reqs.append(("absent", term[1:].strip(), None))
        else:
            reqs.append(("present", term, None))
        key = reqs[-1][1]
        if not key or " " in key:
            fail("error: unable to parse requirement: found '%s', expected: identifier" % term)
    return reqs


def selector_matches(reqs, labels):
    for op, k, v in reqs:
        if op == "eq" and labels.get(k) != v:
            return False
        if op == "ne" and labels.get(k) == v:
            return False
        if op == "present" and k not in labels:
            return False
        if op == "absent" and k in labels:
            return False
    return True


# ---------------------------------------------------------------- API objects

def container_status(view, cname, c):
    st = c.live()
    restarts = view.restart_count(cname)
    status = {"name": cname, "image": c.config.get("image", ""), "imageID": c.config.get("image_id", ""),
              "containerID": "containerd://" + c.id, "restartCount": restarts, "started": False, "ready": False}
    if st["status"] == "running":
        status.update(ready=True, started=True,
                      state={"running": {"startedAt": rfc3339(st.get("started_at") or time.time())}})
    elif st["status"] == "restarting":
        status["state"] = {"waiting": {"reason": "CrashLoopBackOff",
                                       "message": "back-off restarting failed container %s" % cname}}
    elif st["status"] == "exited":
        code = int(st.get("exit_code") or 0)
        status["state"] = {"terminated": {"exitCode": code, "reason": "Completed" if code == 0 else "Error",
                                          "finishedAt": rfc3339(st.get("finished_at") or time.time())}}
    else:
        status["state"] = {"waiting": {"reason": "ContainerCreating"}}
    if restarts > 0:
        status["lastState"] = {"terminated": {"exitCode": 137, "reason": "Error"}}
    else:
        status["lastState"] = {}
    return status


def pod_object(view):
    w = view.workload
    owner_kind = "ReplicaSet" if w["kind"] == "Deployment" else "StatefulSet"
    owner_name = "%s-%s" % (w["name"], w["template_hash"]) if w["kind"] == "Deployment" else w["name"]
    meta = {"name": view.name, "namespace": view.namespace, "uid": view.rec["uid"],
            "creationTimestamp": rfc3339(view.rec["created"]), "labels": view.labels,
            "ownerReferences": [{"apiVersion": "apps/v1", "kind": owner_kind, "name": owner_name,
                                 "controller": True, "blockOwnerDeletion": True}]}
    if view.rec.get("terminating"):
        meta["deletionTimestamp"] = rfc3339(time.time())
        meta["deletionGracePeriodSeconds"] = 30
    statuses = [container_status(view, cname, c) for cname, c in view.containers]
    phase = view.phase()
    return {
        "apiVersion": "v1", "kind": "Pod", "metadata": meta,
        "spec": {"containers": [{"name": cname, "image": c.config.get("image", ""),
                                 "imagePullPolicy": "IfNotPresent"} for cname, c in view.containers],
                 "nodeName": "sim-node-1", "restartPolicy": "Always", "hostname": view.name},
        "status": {"phase": phase, "podIP": "127.0.0.1", "hostIP": "127.0.0.1", "qosClass": "BestEffort",
                   "startTime": rfc3339(view.rec["created"]),
                   "conditions": [{"type": "Ready", "status": "True" if all(s["ready"] for s in statuses)
                                   else "False"}],
                   "containerStatuses": statuses},
    }


def workload_object(dep, w):
    live = kubemodel.live_pods_of(dep, w["name"])
    ready = sum(1 for p in live if all(c.running() for _, c in p.containers))
    spec = {"replicas": w["replicas"], "selector": {"matchLabels": dict(w["selector"])},
            "template": {"metadata": {"labels": dict(w["template_labels"])},
                         "spec": {"containers": [{"name": cname} for cname, _ in w["slots"][0]] if w["slots"] else []}}}
    if w["kind"] == "StatefulSet":
        spec["serviceName"] = w["name"]
        spec["podManagementPolicy"] = "OrderedReady"
    meta = {"name": w["name"], "namespace": dep.project, "uid": w["uid"], "generation": 1,
            "creationTimestamp": rfc3339(w["created"]), "labels": dict(w["labels"])}
    if w["annotations"]:
        meta["annotations"] = dict(w["annotations"])
    status = {"replicas": len(live), "readyReplicas": ready, "availableReplicas": ready,
              "observedGeneration": 1}
    return {"apiVersion": "apps/v1", "kind": w["kind"], "metadata": meta, "spec": spec, "status": status}


def as_list(items):
    return {"apiVersion": "v1", "items": items, "kind": "List", "metadata": {"resourceVersion": ""}}


# ---------------------------------------------------------------- the CLI

class Kubectl:
    def __init__(self, root):
        self.root = root

    def run(self, argv):
        rule = faults.match_kubectl(self.root, argv)
        if rule:
            raise Exit(faults.perform(rule))
        top = Command("kubectl", [])
        # Global flags may come before the command; the command is the first word.
        try:
            vals, pos = parse(argv, top.flags, False)
        except FlagError as e:
            fail("error: %s\nSee 'kubectl --help' for usage." % e)
        if not pos:
            out("kubectl controls the Kubernetes cluster manager (simulated).\n")
            return 0
        cmd = pos[0]
        rest = argv[:len(argv) - len(pos)] + pos[1:]
        handler = {"version": self.version, "get": self.get, "exec": self.exec_, "logs": self.logs,
                   "cp": self.cp, "top": self.top, "scale": self.scale, "run": self.run_,
                   "delete": self.delete}.get(cmd)
        if cmd in NAMESPACED_ACCESS:
            namespace = namespace_in(rest)
            if namespace is not None and namespace in kubemodel.forbidden_namespaces(self.root):
                forbidden_in_namespace(cmd, namespace)
        if handler is None:
            known = ("create", "expose", "set", "explain", "edit", "rollout", "autoscale", "certificate",
                     "cluster-info", "cordon", "uncordon", "drain", "taint", "describe", "attach",
                     "port-forward", "proxy", "auth", "debug", "events", "diff", "apply", "patch", "replace",
                     "wait", "kustomize", "label", "annotate", "completion", "api-resources", "api-versions",
                     "config", "plugin", "options")
            if cmd in known:
                fail("error: kubectl %s is not implemented by the simulated cluster" % cmd)
            fail('error: unknown command "%s" for "kubectl"\n\nDid you mean this?\n\nRun \'kubectl --help\' '
                 "for usage." % cmd)
        return handler(rest) or 0

    def namespace_of(self, vals):
        return vals.get("namespace") or DEFAULT_NAMESPACE

    def deployment(self, namespace):
        return kubemodel.namespaces(self.root).get(namespace)

    def find_pod(self, namespace, name):
        if name.startswith("pod/") or name.startswith("pods/"):
            name = name.split("/", 1)[1]
        dep = self.deployment(namespace)
        if dep is not None:
            for view in kubemodel.pods(dep):
                if view.name == name:
                    return view
        not_found("pods", name)

    # -- version ----------------------------------------------------------------
    def version(self, args):
        c = Command("kubectl version", [Flag("client"), Flag("output", "o", "string")])
        vals, pos = c.parse(args)
        if vals["output"] == "json":
            data = {"clientVersion": {"gitVersion": CLIENT_VERSION, "major": "1", "minor": "32"},
                    "kustomizeVersion": KUSTOMIZE_VERSION}
            if not vals["client"]:
                data["serverVersion"] = {"gitVersion": SERVER_VERSION, "major": "1", "minor": "32"}
            out(json.dumps(data, indent=2) + "\n")
            return 0
        out("Client Version: %s\nKustomize Version: %s\n" % (CLIENT_VERSION, KUSTOMIZE_VERSION))
        if not vals["client"]:
            out("Server Version: %s\n" % SERVER_VERSION)
        return 0

    # -- get ----------------------------------------------------------------------
    def get(self, args):
        c = Command("kubectl get", [
            Flag("all-namespaces", "A"), Flag("selector", "l", "string"), Flag("output", "o", "string"),
            Flag("no-headers"), Flag("show-labels"), Flag("ignore-not-found"), Flag("watch", "w"),
            Flag("allow-missing-template-keys", kind="string"), Flag("sort-by", kind="string")])
        vals, pos = c.parse(args)
        if not pos:
            fail('You must specify the type of resource to get. Use "kubectl api-resources" for a complete list '
                 "of supported resources.\n\nerror: Required resource not specified.\nUse \"kubectl explain "
                 "<resource>\" for a detailed description of that resource (e.g. kubectl explain pods).\n"
                 "See 'kubectl get -h' for help and examples")
        types, names = self.resource_args(pos)
        output = vals["output"] or ""
        template = None
        if output.startswith("jsonpath="):
            template = output[len("jsonpath="):]
            try:
                kubejsonpath.check(template)
            except kubejsonpath.JSONPathError as e:
                fail("error: error parsing jsonpath %s, %s" % (template, e))
        elif output not in ("", "json", "name", "wide"):
            fail('error: unable to match a printer suitable for the output format "%s", allowed formats are: '
                 "custom-columns,custom-columns-file,go-template,go-template-file,json,jsonpath,jsonpath-as-json,"
                 "jsonpath-file,name,template,templatefile,wide,yaml" % output)
        all_ns = vals["all-namespaces"]
        namespace = self.namespace_of(vals)
        if all_ns and names:
            fail("error: a resource cannot be retrieved by name across all namespaces")
        if all_ns and kubemodel.cluster_listing_forbidden(self.root):
            forbidden(RESOURCES[types[0]][1])
        selector = parse_selector(vals["selector"]) if vals["selector"] else []
        deps = list(kubemodel.namespaces(self.root).items()) if all_ns else [
            (namespace, self.deployment(namespace))]
        objects = []  # (kind, object)
        for rtype in types:
            kind, plural = RESOURCES[rtype]
            found = []
            for ns, dep in sorted(deps, key=lambda x: x[0]):
                if dep is None:
                    continue
                if kind == "Pod":
                    found += [pod_object(v) for v in kubemodel.pods(dep)]
                else:
                    found += [workload_object(dep, w) for w in kubemodel.workloads(dep, kind)]
            if selector:
                found = [o for o in found if selector_matches(selector, o["metadata"].get("labels") or {})]
            if names:
                by_name = {o["metadata"]["name"]: o for o in found}
                for n in names:
                    if n in by_name:
                        objects.append((kind, by_name[n]))
                    elif not vals["ignore-not-found"]:
                        self.print_objects(objects, output, template, all_ns, single=False)
                        not_found(plural, n)
            else:
                objects += [(kind, o) for o in found]
        single = len(names) == 1 and len(types) == 1
        return self.print_objects(objects, output, template, all_ns, single, namespace, bool(names))

    def resource_args(self, pos):
        first = pos[0]
        if "/" in first:
            types, names = [], []
            for p in pos:
                t, _, n = p.partition("/")
                if t not in RESOURCES:
                    fail('error: the server doesn\'t have a resource type "%s"' % t)
                types.append(t)
                names.append(n)
            if len(set(types)) > 1:
                fail("error: resources of several types by name are not implemented by the simulated cluster")
            return types[:1], names
        types = [t for t in first.split(",") if t]
        for t in types:
            if t not in RESOURCES:
                fail('error: the server doesn\'t have a resource type "%s"' % t)
        return types, pos[1:]

    def print_objects(self, objects, output, template, all_ns, single, namespace=DEFAULT_NAMESPACE, by_name=False):
        if template is not None or output == "json":
            obj = objects[0][1] if single and objects else as_list([o for _, o in objects])
            if template is not None:
                try:
                    out(kubejsonpath.render(template, obj))
                except kubejsonpath.JSONPathError as e:
                    fail("error: error executing jsonpath %s: %s" % (json.dumps(template), e))
            else:
                out(json.dumps(obj, indent=4) + "\n")
            return 0
        if output == "name":
            for kind, o in objects:
                prefix = "pod" if kind == "Pod" else SCALED_NAMES[kind]
                out("%s/%s\n" % (prefix, o["metadata"]["name"]))
            return 0
        if not objects:
            if not by_name:
                err("No resources found\n" if all_ns else "No resources found in %s namespace.\n" % namespace)
            return 0
        kinds = []
        for kind, _ in objects:
            if kind not in kinds:
                kinds.append(kind)
        blocks = []
        for kind in kinds:
            rows = [self.table_row(kind, o, all_ns) for k, o in objects if k == kind]
            head = {"Pod": ["NAME", "READY", "STATUS", "RESTARTS", "AGE"],
                    "Deployment": ["NAME", "READY", "UP-TO-DATE", "AVAILABLE", "AGE"],
                    "StatefulSet": ["NAME", "READY", "AGE"]}[kind]
            if all_ns:
                head = ["NAMESPACE"] + head
            if len(kinds) > 1:
                prefix = "pod/" if kind == "Pod" else SCALED_NAMES[kind] + "/"
                rows = [[r[0], prefix + r[1]] + r[2:] if all_ns else [prefix + r[0]] + r[1:] for r in rows]
            blocks.append(go_table([tuple(head)] + [tuple(r) for r in rows], min_width=6, padding=3))
        out("\n".join(blocks))
        return 0

    def table_row(self, kind, o, all_ns):
        meta = o["metadata"]
        if kind == "Pod":
            statuses = o["status"]["containerStatuses"]
            ready = sum(1 for s in statuses if s["ready"])
            restarts = sum(s["restartCount"] for s in statuses)
            status = "Terminating" if meta.get("deletionTimestamp") else o["status"]["phase"]
            for s in statuses:
                waiting = s.get("state", {}).get("waiting")
                if waiting and status == "Running":
                    status = waiting["reason"]
            row = [meta["name"], "%d/%d" % (ready, len(statuses)), status, str(restarts),
                   age(_parse_time(meta["creationTimestamp"]))]
        elif kind == "Deployment":
            st = o["status"]
            row = [meta["name"], "%d/%d" % (st["readyReplicas"], o["spec"]["replicas"]),
                   str(st["replicas"]), str(st["availableReplicas"]), age(_parse_time(meta["creationTimestamp"]))]
        else:
            st = o["status"]
            row = [meta["name"], "%d/%d" % (st["readyReplicas"], o["spec"]["replicas"]),
                   age(_parse_time(meta["creationTimestamp"]))]
        return ([meta["namespace"]] + row) if all_ns else row

    # -- exec ----------------------------------------------------------------------
    def exec_(self, args):
        c = Command("kubectl exec", [Flag("stdin", "i"), Flag("tty", "t"), Flag("container", "c", "string"),
                                     Flag("quiet", "q"), Flag("pod-running-timeout", kind="string"),
                                     Flag("filename", "f", "list")])
        before, cmd = split_dash(args)
        vals, pos = c.parse(before)
        if not pos:
            fail("error: pod, type/name or --filename must be specified")
        if cmd is None:
            if len(pos) > 1:
                fail("error: exec [POD] [COMMAND] is not supported anymore. Use exec [POD] -- [COMMAND] instead\n"
                     "See 'kubectl exec -h' for help and examples")
            fail("error: you must specify at least one command for the container")
        if len(pos) > 1:
            fail("error: exec [POD] [COMMAND] is not supported anymore. Use exec [POD] -- [COMMAND] instead\n"
                 "See 'kubectl exec -h' for help and examples")
        if not cmd:
            fail("error: you must specify at least one command for the container")
        namespace = self.namespace_of(vals)
        view = self.find_pod(namespace, pos[0])
        cname, cont = self.pick_container(view, vals["container"], vals["quiet"])
        if vals["tty"] and not os.isatty(0):
            err("Unable to use a TTY - input is not a terminal or the right kind of file\n")
        phase = view.phase()
        if phase in ("Succeeded", "Failed"):
            fail("error: cannot exec into a container in a completed pod; current phase is %s" % phase)
        if cont.live()["status"] != "running":
            fail('error: unable to upgrade connection: container not found ("%s")' % cname)
        interactive = vals["stdin"]
        rule = faults.match_exec(self.root, cont, cmd)
        if rule:
            if interactive and not rule.get("keep_stdin"):
                _drain_stdin_async()
            return self.remote_status(faults.perform(rule))
        env, uid, gid, groups = runtime.exec_env(cont, None, [("HOSTNAME", view.name)])
        sdef = runtime.ExecRequest(cmd, env, uid, gid, groups, cont.config.get("workdir") or "/")
        try:
            p = runtime.popen_in(cont, sdef, stdin=subprocess.PIPE if interactive else subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        except OSError as e:
            if isinstance(e, FileNotFoundError):
                why = 'exec: "%s": executable file not found in $PATH' % cmd[0] if "/" not in cmd[0] else \
                      'exec: "%s": stat %s: no such file or directory' % (cmd[0], cmd[0])
            elif isinstance(e, PermissionError):
                why = 'exec: "%s": permission denied' % cmd[0]
            else:
                why = str(e)
            err("error: Internal error occurred: error executing command in container: failed to exec in "
                "container: failed to start exec \"%s\": OCI runtime exec failed: exec failed: unable to start "
                "container process: %s: unknown\n" % (cont.id, why))
            return self.remote_status(126, printed=True)
        return self.remote_status(proxy(p, interactive))

    def remote_status(self, code, printed=False):
        if code != 0:
            sys.stdout.flush()
            if not printed:
                err("command terminated with exit code %d\n" % code)
        return code

    def pick_container(self, view, wanted, quiet=False):
        if wanted:
            cont = view.container(wanted)
            if cont is None:
                fail('error: container %s is not valid for pod %s' % (wanted, view.name))
            return wanted, cont
        cname, cont = view.default_container()
        if len(view.containers) > 1 and not quiet:
            err('Defaulted container "%s" out of: %s\n' % (cname, ", ".join(n for n, _ in view.containers)))
        return cname, cont

    # -- logs ----------------------------------------------------------------------
    def logs(self, args):
        c = Command("kubectl logs", [Flag("container", "c", "string"), Flag("tail", kind="int", default=-1),
                                     Flag("previous", "p"), Flag("follow", "f"), Flag("timestamps"),
                                     Flag("since", kind="string"), Flag("since-time", kind="string"),
                                     Flag("all-containers"), Flag("prefix")])
        vals, pos = c.parse(args)
        since = self.logs_since(vals)
        if len(pos) != 1:
            fail("error: expected 'logs [-f] [-p] (POD | TYPE/NAME) [-c CONTAINER]'.\nPOD or TYPE/NAME is a "
                 "required argument for the logs command\nSee 'kubectl logs -h' for help and examples")
        namespace = self.namespace_of(vals)
        view = self.find_pod(namespace, pos[0])
        cname, cont = self.pick_container(view, vals["container"])
        offsets = [o for o in (cont.state().get("log_offsets") or [0]) if o >= view.log_start(cont)]
        if vals["previous"]:
            if view.restart_count(cname) == 0 or len(offsets) < 2:
                fail('Error from server (BadRequest): previous terminated container "%s" in pod "%s" not found'
                     % (cname, view.name))
            start, end = offsets[-2], offsets[-1]
        else:
            start = offsets[-1] if offsets else view.log_start(cont)
            end = None
        tail = vals["tail"]
        if tail is not None and tail < -1:
            fail("error: --tail must be greater than or equal to -1")
        recs = logs.read_records(cont.logfile, tail=None if tail == -1 else tail, start=start, end=end)
        if since is not None:
            recs = (r for r in recs if gotime.record_time(r[1]) >= since)
        try:
            # kubectl prints both streams of the container on its own standard output.
            logs.write_out(recs, 1, 1, vals["timestamps"])
        except BrokenPipeError:
            raise Exit(0)
        return 0

    @staticmethod
    def logs_since(vals):
        """The start of the window of --since (a Go duration) or --since-time
        (RFC 3339), read and refused as kubectl does before it connects."""
        since_text, time_text = vals["since"], vals["since-time"]
        if since_text is not None and time_text is not None:
            fail("error: at most one of `sinceTime` or `sinceSeconds` may be specified")
        if since_text is not None:
            try:
                seconds = gotime.parse_duration(since_text)
            except ValueError as e:
                fail('Error: invalid argument "%s" for "--since" flag: %s\n'
                     "See 'kubectl logs --help' for usage." % (since_text, e))
            # The API server takes whole seconds, at least one.
            return time.time() - max(1, int(seconds)) if seconds > 0 else None
        if time_text is not None:
            try:
                return gotime.parse_rfc3339(time_text)
            except ValueError as e:
                fail("error: %s" % e)
        return None

    # -- cp ------------------------------------------------------------------------
    def cp(self, args):
        c = Command("kubectl cp", [Flag("container", "c", "string"), Flag("no-preserve"),
                                   Flag("retries", kind="int", default=0)])
        vals, pos = c.parse(args)
        if len(pos) != 2:
            fail("error: source and destination are required")
        src, dst = pos
        s_ref, d_ref = self.pod_path(src, vals), self.pod_path(dst, vals)
        if s_ref and d_ref:
            fail("error: one of src or dest must be a local file specification")
        if not s_ref and not d_ref:
            fail("error: one of src or dest must be a remote file specification")
        namespace, pod, path = s_ref or d_ref
        if not path:
            fail("error: remote path cannot be empty")
        view = self.find_pod(namespace, pod)
        _, cont = self.pick_container(view, vals["container"])
        try:
            if s_ref:
                self.copy_from_pod(cont, path, dst)
            else:
                if not os.path.lexists(src):
                    fail("error: %s doesn't exist in local filesystem" % src)
                copy_to(cont, src, path, archive=False, follow=False)
        except OpError as e:
            fail("error: %s" % e.message.replace("Error response from daemon: ", ""))
        return 0

    def pod_path(self, spec, vals):
        """"ns/pod:/path" or "pod:/path" -> (namespace, pod, path); local paths -> None."""
        if ":" not in spec or spec.startswith("/") or spec.startswith("."):
            return None
        ref, _, path = spec.partition(":")
        if "/" in ref:
            namespace, _, pod = ref.partition("/")
        else:
            namespace, pod = self.namespace_of(vals), ref
        return namespace, pod, path

    def copy_from_pod(self, cont, path, dest):
        # kubectl runs `tar cf - PATH` in the container; GNU tar notes the absolute path.
        if path.startswith("/"):
            err("tar: Removing leading `/' from member names\n")
        kind = containerops._container_stat(cont, path)
        if kind is None:
            err("tar: %s: Cannot stat: No such file or directory\ntar: Exiting with failure status due to "
                "previous errors\n" % path.lstrip("/"))
            fail("command terminated with exit code 2")
        if kind == "directory":
            # The directory's contents land in dest, whether or not it exists.
            copy_from(cont, path.rstrip("/") + "/.", dest)
        else:
            copy_from(cont, path, dest)

    # -- top -----------------------------------------------------------------------
    def top(self, args):
        c = Command("kubectl top pod", [Flag("all-namespaces", "A"), Flag("selector", "l", "string"),
                                        Flag("containers"), Flag("no-headers"), Flag("sort-by", kind="string")])
        vals, pos = c.parse(args)
        if not pos or pos[0] not in ("pod", "pods", "po"):
            fail("error: kubectl top %s is not implemented by the simulated cluster" % (pos[0] if pos else ""))
        names = pos[1:]
        namespace = self.namespace_of(vals)
        dep = self.deployment(namespace)
        views = kubemodel.pods(dep) if dep else []
        if vals["selector"]:
            reqs = parse_selector(vals["selector"])
            views = [v for v in views if selector_matches(reqs, v.labels)]
        if names:
            views = [v for v in views if v.name in names]
            if not views:
                not_found("pods", names[0])
        views = [v for v in views if v.alive()]
        if not views:
            if names:
                fail("error: Metrics not available for pod %s/%s, age: 0s" % (namespace, names[0]))
            fail("No resources found in %s namespace." % namespace)
        conts = [c for v in views for _, c in v.containers]
        stats = {r["c"].name: r for r in sample_stats(conts)}
        rows = [("NAME", "CPU(cores)", "MEMORY(bytes)")]
        for v in views:
            running = [stats[c.name] for _, c in v.containers if stats[c.name]["running"]]
            cpu = sum(r["cpu"] for r in running)
            mem = sum(r["mem"] for r in running)
            # CPU in millicores: 100 % of one core is 1000m.
            rows.append((v.name, "%dm" % int(round(cpu * 10)), "%dMi" % (mem // (1024 * 1024))))
        if vals["no-headers"]:
            rows = rows[1:]
        out(go_table(rows, min_width=6, padding=3))
        return 0

    # -- scale ---------------------------------------------------------------------
    def scale(self, args):
        c = Command("kubectl scale", [Flag("replicas", kind="int", default=None),
                                      Flag("current-replicas", kind="int", default=None)])
        vals, pos = c.parse(args)
        if vals["replicas"] is None:
            fail('error: required flag(s) "replicas" not set')
        if vals["replicas"] < 0:
            fail("error: The --replicas=COUNT flag is required, and COUNT must be greater than or equal to 0")
        if not pos:
            fail("error: resource(s) were provided, but no name was specified")
        if "/" in pos[0]:
            refs = [p.partition("/")[::2] for p in pos]
        elif len(pos) >= 2:
            refs = [(pos[0], n) for n in pos[1:]]
        else:
            fail("error: resource(s) were provided, but no name was specified")
        namespace = self.namespace_of(vals)
        dep = self.deployment(namespace)
        for rtype, name in refs:
            if rtype not in RESOURCES or RESOURCES[rtype][0] == "Pod":
                fail('error: the server doesn\'t have a resource type "%s"' % rtype
                     if rtype not in RESOURCES else "error: cannot scale pods")
            kind, plural = RESOURCES[rtype]
            w = kubemodel.model_of(dep)["workloads"].get(name) if dep else None
            if w is None or w["kind"] != kind or w["service"] in dep.hidden:
                not_found(plural, name)
            if vals["current-replicas"] is not None and vals["current-replicas"] != w["replicas"]:
                fail("error: Expected replicas to be %d, was %d" % (vals["current-replicas"], w["replicas"]))
            kubemodel.scale(dep, name, vals["replicas"])
            out("%s/%s scaled\n" % (SCALED_NAMES[kind], name))
        return 0

    # -- run / delete ------------------------------------------------------------------
    def run_(self, args):
        c = Command("kubectl run", [
            Flag("image", kind="string"), Flag("image-pull-policy", kind="string"),
            Flag("restart", kind="string", default="Always"), Flag("attach"), Flag("rm"), Flag("quiet", "q"),
            Flag("stdin", "i"), Flag("tty", "t"), Flag("pod-running-timeout", kind="string"),
            Flag("command"), Flag("env", kind="list"), Flag("labels", "l", "string"), Flag("port", kind="string")])
        before, cmd = split_dash(args)
        vals, pos = c.parse(before)
        if not vals["image"]:
            fail('error: required flag(s) "image" not set')
        if len(pos) != 1:
            fail("error: NAME is required for run\nSee 'kubectl run -h' for help and examples")
        name = pos[0]
        if vals["rm"] and not (vals["attach"] or vals["stdin"]):
            fail("error: --rm should only be used for attached containers")
        if vals["image-pull-policy"] not in (None, "Always", "IfNotPresent", "Never"):
            fail("error: invalid image pull policy: %s" % vals["image-pull-policy"])
        namespace = self.namespace_of(vals)
        dep = self.deployment(namespace)
        netns = dep.netns if dep is not None else None
        if any(cont.name == name for cont in deploy.engine_containers(self.root)) or (
                dep is not None and any(v.name == name for v in kubemodel.pods(dep))):
            fail('Error from server (AlreadyExists): pods "%s" already exists' % name)
        known = known_image(self.root, vals["image"])
        if known is None:
            # A pod whose image cannot be pulled never runs; kubectl gives up after
            # --pod-running-timeout. The simulated cluster does not make the caller wait.
            fail("error: timed out waiting for the condition")
        if not vals["attach"]:
            fail("error: detached pods are not implemented by the simulated cluster")
        run_vals = {"env": vals["env"], "user": "", "workdir": "/", "label": [], "network": None,
                    "interactive": vals["stdin"], "detach": False, "rm": vals["rm"]}
        code = run_engine_container(self.root, name, vals["image"], known, cmd or [], netns, run_vals)
        if code != 0:
            fail("pod %s/%s terminated (Error)" % (namespace, name))
        if vals["rm"] and not vals["quiet"]:
            out('pod "%s" deleted\n' % name)
        return 0

    def delete(self, args):
        c = Command("kubectl delete", [Flag("ignore-not-found"), Flag("now"), Flag("force"),
                                       Flag("grace-period", kind="int"), Flag("wait")])
        vals, pos = c.parse(args)
        if len(pos) < 2 or pos[0] not in ("pod", "pods", "po"):
            fail("error: kubectl delete %s is not implemented by the simulated cluster" % " ".join(pos[:1]))
        namespace = self.namespace_of(vals)
        dep = self.deployment(namespace)
        code = 0
        for name in pos[1:]:
            engine = [x for x in deploy.engine_containers(self.root) if x.name == name]
            if engine:
                runtime.remove(engine[0])
                out('pod "%s" deleted\n' % name)
                continue
            if dep is not None and any(v.name == name for v in kubemodel.pods(dep)):
                fail("error: deleting pods of workloads is not implemented by the simulated cluster")
            if not vals["ignore-not-found"]:
                err('Error from server (NotFound): pods "%s" not found\n' % name)
                code = 1
        return code


def _parse_time(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc).timestamp()


def main(argv):
    root = Root()
    log_invocation(root, argv, program="kubectl")
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    try:
        code = Kubectl(root).run(argv)
    except Exit as e:
        code = e.code
    except SimError as e:
        err("error: %s\n" % e)
        code = 1
    try:
        sys.stdout.flush()
    except BrokenPipeError:
        pass
    return code
