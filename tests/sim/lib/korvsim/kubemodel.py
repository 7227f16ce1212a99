"""The Kubernetes view of a simulated deployment: one namespace with Deployments,
StatefulSets and their pods, whose containers are the same sandboxes the docker side
runs (runtime.py).

A deployment brought up with platform "kubernetes" is a namespace named after its
project; the fake docker does not see it. Its record (deployment.json, key
"kubernetes") holds:

  release     Helm release name; chart: the helm.sh/chart label, or None
  workloads   {name: {kind, service, replicas, labels, annotations, selector,
                       template_labels, template_hash, uid, created,
                       slots: [[[container name, sandbox dir name], ...], ...],
                       slot_labels: [{label: value}, ...]}}
  pods        {name: {workload, slot, uid, created, terminating,
                       log_start: {sandbox: offset}, restart_base: {sandbox: n}}}

A workload's slot i holds the sandboxes of its i-th pod: the service's container
first, then side containers. Pods of slots below `replicas` exist; scaling down stops
their sandboxes (the pod shows as terminating until they are gone) and scaling up
starts them again as new pods (Deployments give them new names, StatefulSets keep
<workload>-<ordinal>), with the restart count and the log starting afresh. The
sandboxes' files survive, as a persistent volume would.

Pod labels come in styles (per service), to exercise every way the tool finds pods:
  component  app.kubernetes.io/component=<service> on pods and workloads (the default)
  app        app=<service> on pods and workloads
  template   app.kubernetes.io/component only on the pod template: the workload is
             found through its template labels
  none       no service label at all: pods and workloads are found by name
"""

import copy
import os
import random
import time

from . import catalog, deploy, runtime
from .runtime import Container
from .util import SimError

PLATFORM = "kubernetes"
STATEFUL = {"database", "task-manager-db", "cache", "message-queue"}
LABEL_STYLES = ("component", "app", "template", "none")
STANDBY_STYLES = ("cnpg", "role")
# The alphabet of generated Kubernetes names (no vowels, no look-alikes).
SAFE_ALPHABET = "bcdfghjklmnpqrstvwxz2456789"
CLUSTER_FORBIDDEN_FLAG = "kube-forbidden"
FORBIDDEN_NAMESPACES_FILE = "kube-forbidden-namespaces"


def is_kubernetes(dep):
    return dep.exists and dep.data.get("platform") == PLATFORM


def namespaces(root):
    """Deployments that are namespaces, by namespace name."""
    out = {}
    for d in deploy.all_deployments(root):
        if is_kubernetes(d):
            out[d.project] = d
    return out


def forbidden_flag(root):
    return os.path.join(root.engine, CLUSTER_FORBIDDEN_FLAG)


def cluster_listing_forbidden(root):
    return os.path.exists(forbidden_flag(root))


def forbidden_namespaces_file(root):
    return os.path.join(root.engine, FORBIDDEN_NAMESPACES_FILE)


def forbidden_namespaces(root):
    """Namespaces in which the operator's account may do nothing."""
    try:
        with open(forbidden_namespaces_file(root)) as f:
            return {line.strip() for line in f if line.strip()}
    except FileNotFoundError:
        return set()


def set_namespace_forbidden(root, namespace, forbidden):
    names = forbidden_namespaces(root)
    if forbidden:
        names.add(namespace)
    else:
        names.discard(namespace)
    os.makedirs(root.engine, exist_ok=True)
    with open(forbidden_namespaces_file(root), "w") as f:
        f.write("".join(n + "\n" for n in sorted(names)))


def safe_random(n):
    return "".join(random.choice(SAFE_ALPHABET) for _ in range(n))


def safe_hash(text, n=10):
    import hashlib
    digest = hashlib.sha256(text.encode()).digest()
    return "".join(SAFE_ALPHABET[b % len(SAFE_ALPHABET)] for b in digest[:n])


def workload_name(release, service):
    if service == release or service.startswith(release + "-"):
        return service
    return "%s-%s" % (release, service)


# ---------------------------------------------------------------- bring-up

def up(root, name, namespace=None, sidecars=None, standby=None, label_styles=None, chart="default",
       release="korvalen", **up_args):
    """Bring a deployment up as a Kubernetes namespace.

    sidecars     {service: container name}: a side container in each of the service's pods
    standby      {service: "cnpg" | "role"}: an extra pod listed before the service's
                 primary, running an idle stand-in, with the primary/replica role labels
    label_styles {service: style} (see the module text)
    chart        the helm.sh/chart label; "default" derives it from the edition and the
                 Korvalen version, None leaves the workloads without Helm metadata
    """
    sidecars = dict(sidecars or {})
    standby = dict(standby or {})
    label_styles = dict(label_styles or {})
    for svc, style in label_styles.items():
        if style not in LABEL_STYLES:
            raise SimError("label style of %s must be one of %s" % (svc, ", ".join(LABEL_STYLES)))
    for svc, style in standby.items():
        if style not in STANDBY_STYLES:
            raise SimError("standby of %s must be one of %s" % (svc, ", ".join(STANDBY_STYLES)))
    dep = deploy.up(root, name, project=namespace, platform=PLATFORM, **up_args)
    try:
        with dep.lock():
            unknown = [s for s in list(sidecars) + list(standby) + list(label_styles) if s not in dep.services()]
            if unknown:
                raise SimError("no such service(s) in the deployment: %s" % ", ".join(unknown))
            st = dep.settings
            if chart == "default":
                base = "korvalen-enterprise" if st["edition"] == "enterprise" else "korvalen"
                chart = "%s-%s" % (base, st["korvalen_version"])
            model = {"release": release, "chart": chart, "workloads": {}, "pods": {},
                     "sidecars": sidecars, "standby": standby, "label_styles": label_styles}
            dep.data["kubernetes"] = model
            started = []
            for service in dep.services():
                started += _add_workload(dep, model, service)
            deploy.start_many(started)
            for pod in model["pods"].values():
                _mark_incarnation(dep, model, pod)
            dep.save()
    except BaseException:
        if not os.environ.get("KORVALEN_SIM_KEEP_FAILED"):
            deploy.down(root, name, grace=0.5)
        raise
    return dep


def _labels_for(model, service, kind):
    release = model["release"]
    style = model["label_styles"].get(service, "component")
    base = {"app.kubernetes.io/name": "korvalen", "app.kubernetes.io/instance": release}
    group = {"korvalen.example/pod-group": safe_hash(service, 8)}
    if style == "component":
        selector = dict(base, **{"app.kubernetes.io/component": service})
        template = dict(selector)
        meta = dict(selector)
    elif style == "app":
        selector = dict(base, app=service)
        template = dict(selector)
        meta = dict(selector)
    elif style == "template":
        selector = dict(base, **group)
        template = dict(selector, **{"app.kubernetes.io/component": service})
        meta = dict(base)
    else:
        selector = dict(base, **group)
        template = dict(selector)
        meta = dict(base)
    meta["app.kubernetes.io/managed-by"] = "Helm"
    if model.get("chart"):
        meta["helm.sh/chart"] = model["chart"]
    return meta, selector, template


def _add_workload(dep, model, service):
    """Record the workload of a service around the sandboxes `up` made; create the
    side containers and the standby. Returns the sandboxes still to be started."""
    import uuid
    kind = "StatefulSet" if service in STATEFUL else "Deployment"
    name = workload_name(model["release"], service)
    meta, selector, template = _labels_for(model, service, kind)
    annotations = {}
    if model.get("chart"):
        annotations = {"meta.helm.sh/release-name": model["release"],
                       "meta.helm.sh/release-namespace": dep.project}
    mains = [c for c in dep.containers(service=service) if not c.config.get("oneoff")]
    mains.sort(key=lambda c: c.number)
    created = []
    slots = [[[service, c.name]] for c in mains]
    slot_labels = [{} for _ in mains]
    style = model["standby"].get(service)
    if style:
        stub = _standby_container(dep, service, len(mains) + 1)
        created.append(stub)
        slots.insert(0, [[service, stub.name]])
        slot_labels = [_role_labels(style, "replica")] + [_role_labels(style, "primary") for _ in mains]
    sidecar = model["sidecars"].get(service)
    if sidecar:
        for slot in slots:
            number = sandbox_container(dep, slot[0][1]).number
            side = _side_container(dep, service, sidecar, number)
            created.append(side)
            slot.append([sidecar, side.name])
    model["workloads"][name] = {
        "kind": kind, "name": name, "service": service, "replicas": len(slots),
        "labels": meta, "annotations": annotations, "selector": selector,
        "template_labels": template, "template_hash": safe_hash(name + dep.name),
        "uid": str(uuid.uuid4()), "created": time.time(), "slots": slots, "slot_labels": slot_labels,
    }
    for i in range(len(slots)):
        _new_pod(model, name, i)
    return created


def _role_labels(style, role):
    if style == "cnpg":
        return {"cnpg.io/instanceRole": role, "role": role}
    return {"role": role}


def _standby_container(dep, service, number):
    sdef = copy.deepcopy(dep.data["services"][service])
    sdef["command"] = ["idle", catalog.STUB_MESSAGES.get(service, "standby ready")]
    sdef["program"] = "idle"
    sdef["ready"] = None
    c = deploy.create_container(dep, service, number, sdef)
    # Settings changes recreate a service's containers; the standby stays a stand-in.
    c.config["standby"] = True
    c.save_config()
    return c


def _side_container(dep, service, sidecar, number):
    sdef = copy.deepcopy(dep.data["services"][service])
    sdef["command"] = ["idle", "%s ready" % sidecar]
    sdef["display"] = sidecar
    sdef["program"] = "idle"
    sdef["ready"] = None
    sdef["ports"] = []
    # A service name of its own keeps `simctl kill SERVICE` to the service's container.
    return deploy.create_container(dep, "%s.%s" % (service, sidecar), number, sdef)


def _new_pod(model, workload, slot):
    import uuid
    w = model["workloads"][workload]
    if w["kind"] == "StatefulSet":
        name = "%s-%d" % (workload, slot)
    else:
        name = "%s-%s-%s" % (workload, w["template_hash"], safe_random(5))
        while name in model["pods"]:
            name = "%s-%s-%s" % (workload, w["template_hash"], safe_random(5))
    model["pods"][name] = {"workload": workload, "slot": slot, "uid": str(uuid.uuid4()),
                           "created": time.time(), "terminating": False, "log_start": {}, "restart_base": {}}
    return name


def _mark_incarnation(dep, model, pod):
    """A new pod: its containers' logs and restart counts start from here."""
    for _, sandbox in model["workloads"][pod["workload"]]["slots"][pod["slot"]]:
        c = sandbox_container(dep, sandbox)
        st = c.state()
        offsets = st.get("log_offsets") or [0]
        pod["log_start"][sandbox] = offsets[-1] if c.running() else _log_size(c)
        pod["restart_base"][sandbox] = int(st.get("restart_count", 0))


def _log_size(c):
    try:
        return os.path.getsize(c.logfile)
    except OSError:
        return 0


def sandbox_container(dep, sandbox):
    return Container(os.path.join(dep.containers_dir(), sandbox))


# ---------------------------------------------------------------- reading the model

class PodView:
    """One pod as kubectl shows it."""

    def __init__(self, dep, model, name, rec):
        self.dep = dep
        self.name = name
        self.rec = rec
        self.workload = model["workloads"][rec["workload"]]
        self.namespace = dep.project
        self.containers = []  # (container name, Container)
        for cname, sandbox in self.workload["slots"][rec["slot"]]:
            self.containers.append((cname, sandbox_container(dep, sandbox)))

    @property
    def labels(self):
        labels = dict(self.workload["template_labels"])
        labels.update(self.workload["slot_labels"][self.rec["slot"]] if self.rec["slot"] < len(
            self.workload["slot_labels"]) else {})
        if self.workload["kind"] == "Deployment":
            labels["pod-template-hash"] = self.workload["template_hash"]
        else:
            labels["statefulset.kubernetes.io/pod-name"] = self.name
            labels["controller-revision-hash"] = "%s-%s" % (self.workload["name"], self.workload["template_hash"])
            labels["apps.kubernetes.io/pod-index"] = str(self.rec["slot"])
        return labels

    def container(self, cname):
        for n, c in self.containers:
            if n == cname:
                return c
        return None

    def default_container(self):
        return self.containers[0]

    def restart_count(self, cname):
        c = self.container(cname)
        base = self.rec.get("restart_base", {}).get(os.path.basename(c.dir), 0)
        return max(0, int(c.state().get("restart_count", 0)) - base)

    def log_start(self, c):
        return self.rec.get("log_start", {}).get(os.path.basename(c.dir), 0)

    def alive(self):
        return any(c.running() for _, c in self.containers)

    def phase(self):
        if self.alive():
            return "Running"
        states = [c.live()["status"] for _, c in self.containers]
        if all(s == "created" for s in states):
            return "Pending"
        codes = [c.live().get("exit_code") or 0 for _, c in self.containers]
        return "Succeeded" if all(code == 0 for code in codes) else "Failed"

    def listed(self):
        """Terminated pods of a scaled-down workload are gone."""
        return not self.rec.get("terminating") or self.alive()


def model_of(dep):
    return dep.data.get("kubernetes") or {"workloads": {}, "pods": {}}


def pods(dep):
    """The pods of a namespace, sorted by name as the API server lists them."""
    model = model_of(dep)
    hidden = dep.hidden
    out = []
    for name in sorted(model["pods"]):
        rec = model["pods"][name]
        w = model["workloads"].get(rec["workload"])
        if w is None or w["service"] in hidden:
            continue
        view = PodView(dep, model, name, rec)
        if view.listed():
            out.append(view)
    return out


def workloads(dep, kind=None):
    model = model_of(dep)
    hidden = dep.hidden
    out = []
    for name in sorted(model["workloads"]):
        w = model["workloads"][name]
        if w["service"] in hidden or (kind and w["kind"] != kind):
            continue
        out.append(w)
    return out


def live_pods_of(dep, workload):
    return [p for p in pods(dep) if p.rec["workload"] == workload and not p.rec.get("terminating")]


# ---------------------------------------------------------------- scaling

def scale(dep, workload, count):
    """Set a workload's replicas: pods of slots >= count stop (asynchronously, like a
    pod's termination), missing pods start as new pods."""
    if count < 0:
        raise SimError("replicas must not be negative")
    with dep.lock():
        dep.data = deploy.Deployment(dep.root, dep.name).data
        model = dep.data["kubernetes"]
        w = model["workloads"].get(workload)
        if w is None:
            raise SimError("no such workload %s" % workload)
        # Forget pods whose termination finished.
        for name, rec in list(model["pods"].items()):
            if rec["workload"] == workload and rec.get("terminating"):
                if not PodView(dep, model, name, rec).alive():
                    del model["pods"][name]
        current = {rec["slot"]: name for name, rec in model["pods"].items()
                   if rec["workload"] == workload and not rec.get("terminating")}
        for slot, name in sorted(current.items()):
            if slot >= count:
                model["pods"][name]["terminating"] = True
                for _, sandbox in w["slots"][slot]:
                    runtime.request_stop(sandbox_container(dep, sandbox))
        to_start = []
        new_pods = []
        for slot in range(count):
            if slot in current:
                continue
            while slot >= len(w["slots"]):
                w["slots"].append(_extra_slot(dep, model, w))
                w["slot_labels"].append({})
            # A pod of the same slot still terminating goes first.
            for name, rec in list(model["pods"].items()):
                if rec["workload"] == workload and rec["slot"] == slot and rec.get("terminating"):
                    for _, sandbox in w["slots"][slot]:
                        c = sandbox_container(dep, sandbox)
                        runtime.stop(c)
                    del model["pods"][name]
            to_start += [sandbox_container(dep, sandbox) for _, sandbox in w["slots"][slot]]
            new_pods.append(_new_pod(model, workload, slot))
        w["replicas"] = count
        deploy.start_many(to_start)
        for name in new_pods:
            _mark_incarnation(dep, model, model["pods"][name])
        dep.save()


def _extra_slot(dep, model, w):
    service = w["service"]
    sdef = dep.data["services"][service]
    numbers = {c.number for c in dep.containers(include_hidden=True, service=service)}
    n = 1
    while n in numbers:
        n += 1
    slot = [[service, deploy.create_container(dep, service, n, sdef).name]]
    sidecar = model["sidecars"].get(service)
    if sidecar:
        slot.append([sidecar, _side_container(dep, service, sidecar, n).name])
    return slot


def workload_of_service(dep, service):
    for w in model_of(dep)["workloads"].values():
        if w["service"] == service:
            return w["name"]
    raise SimError("no workload runs service %s" % service)
