"""Deployments: bring a whole simulated Compose project up and down, scale services,
and stop/start them.

Layout of a deployment directory (ROOT/deployments/NAME):
  deployment.json   name, project, profile, settings, secrets, service sdefs, hidden services
  control/          read-only in every container at /run/korvsim: settings.json and the
                    stand-in Prefect database prefect.json
  images/NAME/      materialised stand-in images (bin/ -> /usr/local/bin, python/ -> /opt/python)
  containers/NAME/  one directory per container (runtime.py)
  lock              flock taken by every change of the deployment
"""

import base64
import datetime
import json
import os
import shutil
import signal
import threading
import time

from . import catalog, nsutil, runtime
from .runtime import Container
from .util import (IMAGES_DIR, NAME_RE, FileLock, SimError, load_json, random_hex, save_json, write_file)

SIM_USERS = [
    # name, uid, gid, home, shell: users the stand-in images have beside the host's.
    ("neo4j", 7474, 7474, "/var/lib/neo4j", "/bin/bash"),
    ("korvalen", 10001, 10001, "/app", "/bin/sh"),
    ("prefect", 10002, 10002, "/opt/prefect", "/bin/sh"),
]


class Deployment:
    def __init__(self, root, name):
        self.root = root
        self.name = name
        self.dir = root.deployment_dir(name)
        self.data = load_json(os.path.join(self.dir, "deployment.json"), None)

    @property
    def exists(self):
        return self.data is not None

    @property
    def project(self):
        return self.data["project"]

    @property
    def kind(self):
        return self.data.get("kind", "korvalen")

    @property
    def platform(self):
        """"compose" (seen by the fake docker) or "kubernetes" (by the fake kubectl)."""
        return self.data.get("platform", "compose")

    @property
    def settings(self):
        return self.data["settings"]

    @property
    def secrets(self):
        return self.data["secrets"]

    @property
    def netns(self):
        return self.root.netns_name(self.name)

    @property
    def hidden(self):
        return set(self.data.get("hidden", []))

    def lock(self):
        return FileLock(os.path.join(self.dir, "lock"))

    def save(self):
        save_json(os.path.join(self.dir, "deployment.json"), self.data)

    def control_dir(self):
        return os.path.join(self.dir, "control")

    def containers_dir(self):
        return os.path.join(self.dir, "containers")

    def containers(self, include_hidden=False, service=None):
        out = []
        try:
            names = os.listdir(self.containers_dir())
        except FileNotFoundError:
            return out
        hidden = self.hidden
        for n in names:
            cdir = os.path.join(self.containers_dir(), n)
            cfg = load_json(os.path.join(cdir, "config.json"))
            if not cfg:
                continue
            if not include_hidden and cfg.get("service") in hidden:
                continue
            if service is not None and cfg.get("service") != service:
                continue
            out.append(Container(cdir, cfg))
        out.sort(key=lambda c: (c.service, c.number, c.name))
        return out

    def services(self, include_hidden=False):
        svcs = list(self.data.get("services", {}).keys())
        if not include_hidden:
            svcs = [s for s in svcs if s not in self.hidden]
        return svcs

    def write_control_settings(self):
        data = dict(self.settings)
        data["project"] = self.project
        data["deployment"] = self.name
        data["services"] = self.services(include_hidden=True)
        data["replicas"] = {k: v.get("replicas", 1) for k, v in self.data.get("services", {}).items()}
        save_json(os.path.join(self.control_dir(), "settings.json"), data)


def network_names(dep):
    """The compose networks of a deployment (all share its one network namespace)."""
    raw = dep.settings.get("networks", "")
    if raw == "none":
        return []
    if raw:
        return [x for x in raw.split(",") if x]
    return ["%s_default" % dep.project]


def all_deployments(root):
    return [Deployment(root, n) for n in root.deployment_names()]


def find_by_project(root, project):
    for d in all_deployments(root):
        if d.exists and d.project == project:
            return d
    return None


# ---------------------------------------------------------------- images

IMAGE_CONTENT = {
    # sim image -> (bin directories, python package directories, simlib directories)
    "korvalen": (["common", "python", "korvalen", "prefect"], ["korvalen", "korvalen_sdk", "httpx", "prefect"],
                 ["common", "korvalen", "prefect"]),
    "prefect": (["common", "python", "prefect"], ["httpx", "prefect"], ["common", "prefect"]),
    "neo4j": (["common", "neo4j"], [], ["common", "neo4j"]),
    "postgres": (["common"], [], ["common"]),
    "redis": (["common"], [], ["common"]),
    "rabbitmq": (["common"], [], ["common"]),
    "generic": (["common", "generic"], [], ["common"]),
    "bench": (["common", "bench"], [], ["common"]),
}

PKG_VERSIONS = {
    "korvalen": ("korvalen", None),
    "korvalen_sdk": ("korvalen-sdk", None),
    "httpx": ("httpx", "0.27.2+sim"),
    "prefect": ("prefect", None),
}


def materialize_image(dest, sim_image, settings):
    """Copy the stand-in programs of one image into dest/{bin,python/site,python/simlib}."""
    bins, pkgs, libs = IMAGE_CONTENT[sim_image]
    if os.path.exists(dest):
        shutil.rmtree(dest)
    bindir = os.path.join(dest, "bin")
    site = os.path.join(dest, "python", "site")
    simlib = os.path.join(dest, "python", "simlib")
    for d in (bindir, site, simlib):
        os.makedirs(d)
    for b in bins:
        src = os.path.join(IMAGES_DIR, b, "bin")
        if os.path.isdir(src):
            for f in os.listdir(src):
                shutil.copy2(os.path.join(src, f), os.path.join(bindir, f))
                os.chmod(os.path.join(bindir, f), 0o755)
    for lib in libs:
        src = os.path.join(IMAGES_DIR, lib, "simlib")
        if os.path.isdir(src):
            for f in os.listdir(src):
                if f.endswith(".py"):
                    shutil.copy2(os.path.join(src, f), os.path.join(simlib, f))
    versions = {
        "korvalen": settings["korvalen_version"],
        "korvalen_sdk": settings["korvalen_version"],
        "prefect": settings["prefect_version"],
    }
    for pkg in pkgs:
        shutil.copytree(os.path.join(IMAGES_DIR, "site", pkg), os.path.join(site, pkg),
                        ignore=shutil.ignore_patterns("__pycache__"))
        dist, ver = PKG_VERSIONS[pkg]
        ver = ver or versions[pkg]
        if pkg in versions:
            write_file(os.path.join(site, pkg, "_version.py"), "__version__ = %r\n" % ver)
        info = os.path.join(site, "%s-%s.dist-info" % (dist.replace("-", "_"), ver))
        write_file(os.path.join(info, "METADATA"),
                   "Metadata-Version: 2.1\nName: %s\nVersion: %s\nSummary: %s (simulated)\n" % (dist, ver, dist))
        write_file(os.path.join(info, "INSTALLER"), "pip\n")
        write_file(os.path.join(info, "top_level.txt"), pkg + "\n")
    # The image's Python files are mounted read-only, where the interpreter
    # cannot cache their compiled form: without this every command run in a
    # container would compile them again.
    import compileall
    compileall.compile_dir(os.path.join(dest, "python"), ddir="/opt/python", quiet=2)
    for root_, dirs, files in os.walk(dest):
        for d in dirs:
            os.chmod(os.path.join(root_, d), 0o755)
        for f in files:
            p = os.path.join(root_, f)
            os.chmod(p, 0o755 if root_ == bindir else 0o644)


# ---------------------------------------------------------------- containers

def _etc_files(overlay, hostname, names, extra_hosts=()):
    hosts = ["127.0.0.1\tlocalhost", "::1\tlocalhost ip6-localhost ip6-loopback",
             "fe00::0\tip6-localnet", "ff00::0\tip6-mcastprefix", "ff02::1\tip6-allnodes",
             "ff02::2\tip6-allrouters", "127.0.0.1\t%s" % hostname]
    # Every peer of the deployment shares the loopback interface of its network namespace.
    hosts.append("127.0.0.1\t" + " ".join(names))
    hosts.extend(extra_hosts)
    write_file(os.path.join(overlay, "etc/hosts"), "\n".join(hosts) + "\n")
    write_file(os.path.join(overlay, "etc/hostname"), hostname + "\n")
    with open("/etc/passwd") as f:
        passwd = f.read()
    with open("/etc/group") as f:
        group = f.read()
    have_users = {line.split(":")[0] for line in passwd.splitlines() if line}
    have_groups = {line.split(":")[0] for line in group.splitlines() if line}
    for name, uid, gid, home, shell in SIM_USERS:
        if name not in have_users:
            passwd += "%s:x:%d:%d::%s:%s\n" % (name, uid, gid, home, shell)
        if name not in have_groups:
            group += "%s:x:%d:\n" % (name, gid)
    write_file(os.path.join(overlay, "etc/passwd"), passwd)
    write_file(os.path.join(overlay, "etc/group"), group)
    # Locked entries for every user, so that PAM (su - USER as root, as the
    # Kubernetes side runs commands as a user) knows the image's users too; no
    # password hash of the host is copied.
    shadow = "".join("%s:*:19000:0:99999:7:::\n" % line.split(":")[0] for line in passwd.splitlines() if line)
    write_file(os.path.join(overlay, "etc/shadow"), shadow, 0o600)
    return [(os.path.join(overlay, "etc", f), "/etc/" + f, False)
            for f in ("hosts", "hostname", "passwd", "group", "shadow")]


def _owner(user):
    if not user:
        return 0, 0
    for name, uid, gid, home, shell in SIM_USERS:
        if name == user:
            try:
                import pwd
                pw = pwd.getpwnam(user)
                return pw.pw_uid, pw.pw_gid
            except KeyError:
                return uid, gid
    import pwd
    pw = pwd.getpwnam(user)
    return pw.pw_uid, pw.pw_gid


def _compose_labels(dep, service, number, sdef, oneoff=False):
    import hashlib
    project = dep.project
    cfg_hash = hashlib.sha256(json.dumps(sdef, sort_keys=True).encode()).hexdigest()
    image_id = "sha256:" + hashlib.sha256(sdef["image"].encode()).hexdigest()
    labels = {
        "com.docker.compose.config-hash": cfg_hash,
        "com.docker.compose.container-number": str(number),
        "com.docker.compose.depends_on": "",
        "com.docker.compose.image": image_id,
        "com.docker.compose.oneoff": "True" if oneoff else "False",
        "com.docker.compose.project": project,
        "com.docker.compose.project.config_files": "/srv/%s/compose.yaml" % project,
        "com.docker.compose.project.working_dir": "/srv/%s" % project,
        "com.docker.compose.service": service,
        "com.docker.compose.version": "2.29.7",
    }
    if sdef["image"].startswith("korvalen/"):
        labels["org.opencontainers.image.title"] = sdef["image"].split(":")[0].split("/")[-1]
        labels["org.opencontainers.image.vendor"] = "Korvalen"
    return labels


def create_container(dep, service, number, sdef, oneoff=False, suffix=None):
    import hashlib
    project = dep.project
    name = "%s-%s-%s" % (project, service, suffix if suffix else number)
    if oneoff and not suffix:
        name = "%s-%s-run-%s" % (project, service, random_hex(12))
    cdir = os.path.join(dep.containers_dir(), name)
    if os.path.exists(cdir):
        runtime.remove(Container(cdir))
    os.makedirs(cdir)
    cid = random_hex(64)
    hostname = cid[:12]
    rootfs = os.path.join(cdir, "rootfs")
    nsutil.prepare_rootfs(rootfs)
    overlay = os.path.join(cdir, "overlay")
    names = sorted(set(dep.services(include_hidden=True)) | {name, "%s-%s-%d" % (project, service, number)})
    mounts = _etc_files(overlay, hostname, names)
    img = os.path.join(dep.dir, "images", sdef["sim_image"])
    mounts.append((os.path.join(img, "bin"), "/usr/local/bin", True))
    mounts.append((os.path.join(img, "python"), "/opt/python", True))
    os.makedirs(os.path.join(rootfs, "run/korvsim"), exist_ok=True)
    mounts.append((dep.control_dir(), "/run/korvsim", True))
    for path, owner, mode in sdef.get("dirs", []):
        p = rootfs + path
        os.makedirs(p, exist_ok=True)
        os.chmod(p, mode)
        uid, gid = _owner(owner)
        os.chown(p, uid, gid)
    mounts.extend(prepare_service_files(dep, service, sdef, cdir, rootfs, overlay))
    for path in (dep.settings.get("readonly_paths") or {}).get(service, []):
        # A read-only file system at this path (for example /tmp), as a tmpfs-less image has.
        os.makedirs(rootfs + path, exist_ok=True)
        mounts.append((rootfs + path, path, True))
    cg_root = dep.data.get("cgroup")
    image_id = "sha256:" + hashlib.sha256(sdef["image"].encode()).hexdigest()
    cfg = {
        "name": name,
        "id": cid,
        "hostname": hostname,
        "service": service,
        "number": number,
        "project": project,
        "deployment": dep.name,
        "netns": dep.netns,
        "cgroup": os.path.join(cg_root, name) if cg_root else None,
        "image": sdef["image"],
        "image_id": image_id,
        "command": sdef["command"],
        "display": sdef["display"],
        "user": sdef.get("user", ""),
        "workdir": sdef.get("workdir", "/"),
        "env": sdef["env"],
        "mounts": [list(m) for m in mounts],
        "labels": _compose_labels(dep, service, number, sdef, oneoff),
        "ports": sdef.get("ports", []),
        "volumes": sdef.get("volumes", []),
        "networks": network_names(dep),
        "stop_signal": sdef.get("stop_signal", "SIGTERM"),
        "stop_grace": dep.settings.get("stop_grace", 10),
        "restart": "no" if oneoff else dep.settings.get("restart_policy", "unless-stopped"),
        "created": time.time(),
        "oneoff": oneoff,
        "ready": sdef.get("ready"),
        "program": sdef.get("program"),
    }
    c = Container(cdir, cfg)
    c.save_config()
    c.save_state({"status": "created", "restart_count": 0})
    open(c.logfile, "ab").close()
    return c


def prepare_service_files(dep, service, sdef, cdir, rootfs, overlay):
    """Configuration and data a service needs before its first start; returns extra mounts."""
    import hashlib
    mounts = []
    program = sdef.get("program")
    sec = dep.secrets
    s = dep.settings
    if sdef.get("sim_image") == "redis":
        conf = ["bind 127.0.0.1 -::1", "protected-mode no", "port 6379", "dir /data",
                "logfile \"\"", "daemonize no", "save 3600 1 300 100", "appendonly no",
                "loglevel notice", "databases 16"]
        if s.get("redis_requirepass"):
            conf.append("requirepass %s" % sec["redis-password"])
        uid, gid = _owner("redis")
        write_file(os.path.join(overlay, "etc/redis/redis.conf"), "\n".join(conf) + "\n", 0o640, uid, gid)
        os.chown(os.path.join(overlay, "etc/redis"), uid, gid)
        mounts.append((os.path.join(overlay, "etc/redis"), "/etc/redis", False))
    if sdef.get("sim_image") == "rabbitmq":
        uid, gid = _owner("rabbitmq")
        conf = [
            "loopback_users = none",
            "listeners.tcp.default = 5672",
            "default_vhost = /",
            "default_user = korvalen",
            "default_pass = %s" % sec["rabbitmq-password"],
            "log.console = true",
            "log.console.level = info",
            "log.file = false",
            "load_definitions = /etc/rabbitmq/definitions.json",
            "cluster_name = %s-rabbit" % dep.project,
        ]
        etc = os.path.join(overlay, "etc/rabbitmq")
        write_file(os.path.join(etc, "rabbitmq.conf"), "\n".join(conf) + "\n", 0o644, uid, gid)
        write_file(os.path.join(etc, "enabled_plugins"), "[].\n", 0o644, uid, gid)
        salt = os.urandom(4)
        pw_hash = base64.b64encode(salt + hashlib.sha256(salt + sec["rabbitmq-password"].encode()).digest()).decode()
        defs = {
            "users": [{"name": "korvalen", "password_hash": pw_hash,
                       "hashing_algorithm": "rabbit_password_hashing_sha256", "tags": ["administrator"]}],
            "permissions": [{"user": "korvalen", "vhost": "/", "configure": ".*", "write": ".*", "read": ".*"}],
            "vhosts": [{"name": "/"}],
            "queues": [
                {"name": q, "vhost": "/", "durable": True, "auto_delete": False, "arguments": {}}
                for q in ("korvalen.tasks", "korvalen.events", "korvalen.notifications", "korvalen.dead-letter")
            ],
            "exchanges": [
                {"name": "korvalen", "vhost": "/", "type": "topic", "durable": True, "auto_delete": False,
                 "internal": False, "arguments": {}},
                {"name": "korvalen.dlx", "vhost": "/", "type": "fanout", "durable": True, "auto_delete": False,
                 "internal": False, "arguments": {}},
            ],
            "bindings": [
                {"source": "korvalen", "vhost": "/", "destination": "korvalen.tasks", "destination_type": "queue",
                 "routing_key": "task.#", "arguments": {}},
                {"source": "korvalen", "vhost": "/", "destination": "korvalen.events", "destination_type": "queue",
                 "routing_key": "event.#", "arguments": {}},
                {"source": "korvalen.dlx", "vhost": "/", "destination": "korvalen.dead-letter",
                 "destination_type": "queue", "routing_key": "", "arguments": {}},
            ],
        }
        write_file(os.path.join(etc, "definitions.json"), json.dumps(defs, indent=2) + "\n", 0o644, uid, gid)
        os.chown(etc, uid, gid)
        mounts.append((etc, "/etc/rabbitmq", False))
        write_file(os.path.join(rootfs, "var/lib/rabbitmq/.erlang.cookie"), sec["erlang-cookie"], 0o400, uid, gid)
    if program == "postgres":
        from . import pgtemplate
        pgtemplate.install(dep.root, rootfs + "/var/lib/postgresql/data", "prefect",
                           sec["postgres-password"], "prefect")
    if sdef.get("sim_image") == "neo4j":
        uid, gid = _owner("neo4j")
        base = rootfs + "/var/lib/neo4j"
        for link, target in (("data", "/data"), ("logs", "/logs")):
            p = os.path.join(base, link)
            if not os.path.lexists(p):
                os.symlink(target, p)
        conf = [
            "server.default_listen_address=0.0.0.0",
            "server.bolt.listen_address=:7687",
            "server.http.listen_address=:7474",
            "server.directories.logs=/logs",
            "server.directories.data=/data",
            "server.memory.heap.max_size=1G",
            "db.logs.query.enabled=INFO",
        ]
        if s["edition"] == "enterprise":
            conf.append("server.backup.listen_address=0.0.0.0:6362")
        write_file(os.path.join(base, "conf/neo4j.conf"), "\n".join(conf) + "\n", 0o644, uid, gid)
    return mounts


# ---------------------------------------------------------------- Prefect data

def seed_prefect(dep):
    import uuid
    now = datetime.datetime.now(datetime.timezone.utc)
    flows = [{"id": str(uuid.uuid4()), "name": n, "created": (now - datetime.timedelta(days=30)).isoformat()}
             for n in ("korvalen-sync", "korvalen-ingest", "korvalen-maintenance")]
    runs = []
    for i in range(int(dep.settings.get("seed_flow_runs", 6))):
        f = flows[i % len(flows)]
        start = now - datetime.timedelta(hours=6 * (i + 1))
        runs.append({
            "id": str(uuid.uuid4()), "name": "%s-%s" % (["brisk", "calm", "eager", "gentle", "lucky", "quiet"][i % 6], ["otter", "heron", "lynx", "ibis"][i % 4]),
            "flow_id": f["id"], "flow_name": f["name"], "state_type": "COMPLETED", "state_name": "Completed",
            "created": start.isoformat(), "start_time": start.isoformat(),
            "end_time": (start + datetime.timedelta(minutes=3)).isoformat(),
            "work_pool_name": "korvalen-pool", "work_queue_name": "default", "tags": ["korvalen"],
        })
    if runs:
        # Flow-run parameters and job variables carry credentials in real
        # deployments: a connection URL under a harmless name and a token.
        sec = dep.secrets
        runs[0]["parameters"] = {
            "source_url": "postgresql://reader:%s@task-manager-db:5432/prefect" % sec["postgres-password"],
            "batch_size": 500}
        runs[0]["job_variables"] = {"env": {"KORVALEN_API_TOKEN": sec["api-token"]}}
    data = {
        "work_pools": [{"id": str(uuid.uuid4()), "name": "korvalen-pool", "type": "process", "is_paused": False,
                        "concurrency_limit": None, "created": (now - datetime.timedelta(days=30)).isoformat()}],
        "work_queues": [{"id": str(uuid.uuid4()), "name": "default", "work_pool_name": "korvalen-pool",
                         "is_paused": False, "concurrency_limit": None, "priority": 1}],
        "flows": flows,
        "flow_runs": runs,
        "task_runs": [],
        "automations": [{"id": str(uuid.uuid4()), "name": "notify-on-failure", "enabled": True,
                         "trigger": "prefect.flow-run.Failed", "actions": ["send-notification"]}],
    }
    save_json(os.path.join(dep.control_dir(), "prefect.json"), data)


def add_task(dep, title, state="RUNNING"):
    import uuid
    path = os.path.join(dep.control_dir(), "prefect.json")
    with FileLock(path + ".lock"):
        data = load_json(path, {})
        now = datetime.datetime.now(datetime.timezone.utc).isoformat()
        flows = data.get("flows") or [{"id": str(uuid.uuid4()), "name": "korvalen-sync"}]
        run = {"id": str(uuid.uuid4()), "name": title, "flow_id": flows[0]["id"], "flow_name": flows[0]["name"],
               "state_type": state.upper(), "state_name": state.capitalize(), "created": now,
               "start_time": now if state.upper() == "RUNNING" else None, "end_time": None,
               "work_pool_name": "korvalen-pool", "work_queue_name": "default", "tags": ["korvalen"]}
        data.setdefault("flow_runs", []).insert(0, run)
        data.setdefault("task_runs", []).insert(0, {
            "id": str(uuid.uuid4()), "name": "%s-task-0" % title, "flow_run_id": run["id"],
            "state_type": state.upper(), "state_name": state.capitalize(), "created": now,
            "start_time": run["start_time"], "end_time": None, "task_key": "korvalen.%s" % title})
        save_json(path, data)
        return run["id"]


def clear_tasks(dep):
    path = os.path.join(dep.control_dir(), "prefect.json")
    with FileLock(path + ".lock"):
        data = load_json(path, {})
        for r in data.get("flow_runs", []):
            if r.get("state_type") in ("RUNNING", "PENDING", "SCHEDULED"):
                r["state_type"], r["state_name"] = "COMPLETED", "Completed"
                r["end_time"] = datetime.datetime.now(datetime.timezone.utc).isoformat()
        for r in data.get("task_runs", []):
            if r.get("state_type") in ("RUNNING", "PENDING", "SCHEDULED"):
                r["state_type"], r["state_name"] = "COMPLETED", "Completed"
        save_json(path, data)


# ---------------------------------------------------------------- up / down

def validate_name(kind, name):
    if not NAME_RE.match(name or ""):
        raise SimError("invalid %s name %r: use lower-case letters, digits, '-' and '_' (max 40)" % (kind, name))


def up(root, name, project=None, profile="full", services=None, replicas=None, stub=None,
       settings=None, secrets=None, wait=True, timeout=90.0, commands=None, platform="compose"):
    validate_name("deployment", name)
    project = project or name
    validate_name("project", project)
    root.ensure()
    with FileLock(os.path.join(root.path, "up.lock")):
        old = Deployment(root, name)
        if os.path.exists(old.dir):
            down(root, name, grace=1.0)
        other = find_by_project(root, project)
        if other is not None:
            raise SimError("project %s is already used by deployment %s" % (project, other.name))
        st = dict(catalog.DEFAULT_SETTINGS)
        st.update(settings or {})
        sec = catalog.make_secrets(secrets)
        kind, sdefs = catalog.build_services(profile, st, sec, services, replicas, stub, commands)
        dep = Deployment(root, name)
        os.makedirs(dep.containers_dir())
        os.makedirs(dep.control_dir())
        cg_mount = nsutil.cgroup2_mount()
        cg = None
        if cg_mount:
            cg = os.path.join(cg_mount, "korvalen-sim", root.tag, name)
            if not nsutil.cgroup_create(cg):
                cg = None
        dep.data = {
            "name": name, "project": project, "profile": profile, "kind": kind, "platform": platform,
            "root": root.path, "netns": dep.netns, "cgroup": cg, "created": time.time(),
            "settings": st, "secrets": sec, "services": sdefs, "hidden": [],
            "up_args": {"services": services, "stub": stub, "commands": commands},
            "networks": ["%s_default" % project],
        }
        dep.save()
    try:
        with dep.lock():
            dep.write_control_settings()
            if kind == "korvalen":
                seed_prefect(dep)
            nsutil.netns_create(dep.netns)
            for img in sorted({sp["sim_image"] for sp in sdefs.values()}):
                materialize_image(os.path.join(dep.dir, "images", img), img, st)
            containers = []
            for svc, sdef in sdefs.items():
                for n in range(1, sdef["replicas"] + 1):
                    containers.append(create_container(dep, svc, n, sdef))
            start_many(containers)
        if wait:
            wait_ready(dep, containers, timeout)
    except BaseException:
        if not os.environ.get("KORVALEN_SIM_KEEP_FAILED"):
            down(root, name, grace=0.5)
        raise
    return dep


def start_many(containers):
    errors = []

    def one(c):
        try:
            runtime.start(c)
        except Exception as e:  # noqa: BLE001
            errors.append(str(e))
    threads = [threading.Thread(target=one, args=(c,)) for c in containers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise SimError("; ".join(errors))


def stop_many(containers, grace=None):
    shims = []
    for c in containers:
        g = c.config.get("stop_grace", 10) if grace is None else grace
        shim = runtime.request_stop(c, g)
        if shim:
            shims.append((c, shim, g))
    for c, shim, g in shims:
        runtime.wait_stopped(c, shim, g)


def _probe_child(checks, timeout, netns):
    """Runs in a forked child inside the deployment's network namespace."""
    import socket
    fd = os.open(nsutil.netns_path(netns), os.O_RDONLY)
    nsutil.setns(fd, nsutil.CLONE_NEWNET)
    os.close(fd)
    deadline = time.time() + timeout
    pending = dict(checks)
    while pending and time.time() < deadline:
        for key, (kind, arg) in list(pending.items()):
            ok = False
            if kind == "tcp":
                try:
                    with socket.create_connection(("127.0.0.1", arg), timeout=0.5):
                        ok = True
                except OSError:
                    ok = False
            elif kind == "pg":
                try:
                    with open(arg) as f:
                        lines = f.read().splitlines()
                    ok = len(lines) >= 8 and lines[7].strip() == "ready"
                except OSError:
                    ok = False
            if ok:
                del pending[key]
        if pending:
            time.sleep(0.1)
    return pending


def wait_ready(dep, containers, timeout):
    checks = {}
    for c in containers:
        r = c.config.get("ready")
        if not r:
            continue
        if "tcp" in r:
            checks[c.name] = ("tcp", r["tcp"])
        elif r.get("pg"):
            checks[c.name] = ("pg", c.rootfs + "/var/lib/postgresql/data/postmaster.pid")
    deadline = time.time() + timeout
    r_fd, w_fd = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r_fd)
        try:
            pending = _probe_child(checks, timeout, dep.netns)
            os.write(w_fd, json.dumps(sorted(pending)).encode())
            os._exit(0)
        except BaseException as e:  # noqa: BLE001
            os.write(w_fd, json.dumps(["probe failed: %s" % e]).encode())
            os._exit(1)
    os.close(w_fd)
    chunks = []
    while True:
        # Watch for containers that died while we wait.
        # Containers that died, or whose real server keeps crashing, fail the start early.
        dead = [c for c in containers if c.live()["status"] == "exited" or c.state().get("status") == "failed"
                or (c.config.get("ready") and c.state().get("restart_count", 0) >= 2)]
        if dead:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            os.close(r_fd)
            raise SimError("container(s) exited during start: " + "; ".join(
                "%s (exit %s): %s" % (c.name, c.live().get("exit_code"), _log_tail(c)) for c in dead))
        import select
        ready, _, _ = select.select([r_fd], [], [], 0.2)
        if ready:
            data = os.read(r_fd, 65536)
            if not data:
                break
            chunks.append(data)
        if time.time() > deadline + 5:
            os.kill(pid, signal.SIGKILL)
            break
    os.waitpid(pid, 0)
    os.close(r_fd)
    try:
        pending = json.loads(b"".join(chunks).decode() or "[]")
    except ValueError:
        pending = ["readiness probe"]
    if pending:
        raise SimError("not ready after %.0fs: %s" % (timeout, "; ".join(
            "%s: %s" % (n, _log_tail(Container(os.path.join(dep.containers_dir(), n)))) for n in pending)))


def _log_tail(c, n=3):
    from . import logs
    recs = list(logs.read_records(c.logfile, tail=n))
    return " | ".join(r[2].decode(errors="replace") for r in recs) or "(no output)"


def down(root, name, grace=2.0):
    """Remove a deployment completely; works from any partial state."""
    dep = Deployment(root, name)
    netns = root.netns_name(name)
    lockpath = os.path.join(dep.dir, "lock")
    have_dir = os.path.isdir(dep.dir)
    lock = FileLock(lockpath) if have_dir else None
    if lock:
        lock.__enter__()
    try:
        conts = dep.containers(include_hidden=True) if have_dir else []
        if grace and grace > 0:
            try:
                stop_many(conts, grace)
            except Exception:  # noqa: BLE001 - the kill below makes sure
                pass
        for c in conts:
            runtime.force_kill(c)
        # Engine containers (docker run) attached to this deployment's network.
        for c in engine_containers(root):
            if c.netns == netns:
                runtime.remove(c)
        cg = (dep.data or {}).get("cgroup")
        cg_mount = nsutil.cgroup2_mount()
        if not cg and cg_mount:
            cg = os.path.join(cg_mount, "korvalen-sim", root.tag, name)
        if cg:
            nsutil.cgroup_kill_and_remove(cg)
            # Parents (root tag, then korvalen-sim) go when nothing else uses them.
            for parent in (os.path.dirname(cg), os.path.dirname(os.path.dirname(cg))):
                try:
                    os.rmdir(parent)
                except OSError:
                    break
        inode = nsutil.netns_inode(netns)
        for _ in range(50):
            pids = nsutil.pids_in_netns(inode)
            if not pids:
                break
            for p in pids:
                nsutil.kill_quiet(p, signal.SIGKILL)
            nsutil.wait_gone(pids, 1.0)
        nsutil.netns_delete(netns)
        from . import faults
        faults.clear(root, name)
    finally:
        if lock:
            lock.__exit__(None, None, None)
    if have_dir:
        runtime.safe_rmtree(dep.dir)


def down_all(root, grace=2.0, purge=False):
    for n in root.deployment_names():
        down(root, n, grace)
    # Leftovers of interrupted runs: directories without a record, namespaces, cgroups.
    if os.path.isdir(root.deployments):
        for n in os.listdir(root.deployments):
            down(root, n, 0)
    for ns in nsutil.netns_list(root.netns_prefix()):
        down(root, ns[len(root.netns_prefix()):], 0)
    for c in engine_containers(root):
        runtime.remove(c)
    cg_mount = nsutil.cgroup2_mount()
    if cg_mount:
        nsutil.cgroup_kill_and_remove(os.path.join(cg_mount, "korvalen-sim", root.tag))
        try:
            os.rmdir(os.path.join(cg_mount, "korvalen-sim"))
        except OSError:
            pass
    from . import faults
    faults.clear(root, None, everything=True)
    try:
        os.unlink(root.engine_down_flag())
    except FileNotFoundError:
        pass
    from .kubemodel import forbidden_flag, forbidden_namespaces_file
    for flag in (forbidden_flag(root), forbidden_namespaces_file(root)):
        try:
            os.unlink(flag)
        except FileNotFoundError:
            pass
    if purge and os.path.isdir(root.path):
        runtime.safe_rmtree(root.path)


def engine_containers(root):
    out = []
    try:
        names = os.listdir(root.engine_containers)
    except FileNotFoundError:
        return out
    for n in sorted(names):
        cdir = os.path.join(root.engine_containers, n)
        cfg = load_json(os.path.join(cdir, "config.json"))
        if cfg:
            out.append(Container(cdir, cfg))
    return out


# ---------------------------------------------------------------- changes of a running deployment

def scale(dep, service, count):
    if service not in dep.data["services"]:
        raise SimError("no such service: %s" % service)
    sdef = dep.data["services"][service]
    with dep.lock():
        existing = [c for c in dep.containers(include_hidden=True, service=service) if not c.config.get("oneoff")]
        numbers = sorted(c.number for c in existing)
        if count < len(existing):
            extra = sorted(existing, key=lambda c: c.number)[count:]
            stop_many(extra)
            for c in extra:
                runtime.remove(c)
        else:
            new = []
            n = 1
            while len(existing) + len(new) < count:
                if n not in numbers:
                    new.append(create_container(dep, service, n, sdef))
                n += 1
            start_many(new)
        sdef["replicas"] = count
        dep.save()
        dep.write_control_settings()


def add_oneoff(dep, service):
    sdef = dict(dep.data["services"][service])
    sdef["command"] = ["idle", "one-off container started"]
    with dep.lock():
        c = create_container(dep, service, 1, sdef, oneoff=True)
        runtime.start(c)
    return c


def set_hidden(dep, service, hidden):
    if service not in dep.data["services"]:
        raise SimError("no such service: %s" % service)
    with dep.lock():
        conts = dep.containers(include_hidden=True, service=service)
        cur = set(dep.data.get("hidden", []))
        if hidden:
            stop_many(conts, 1.0)
            cur.add(service)
        else:
            cur.discard(service)
        dep.data["hidden"] = sorted(cur)
        dep.save()
    if not hidden:
        start_many(conts)


def set_settings(dep, changes):
    """Change settings. Containers whose configuration depends on them (environment,
    image) are recreated like "compose up" does: stopped, given the new configuration
    and started again when they were running."""
    with dep.lock():
        dep.data["settings"].update(changes)
        ua = dep.data.get("up_args") or {}
        replicas = {k: v.get("replicas", 1) for k, v in dep.data["services"].items()}
        kind, sdefs = catalog.build_services(dep.data.get("profile", "full"), dep.settings, dep.secrets,
                                          ua.get("services"), replicas, ua.get("stub"), ua.get("commands"))
        changed = []
        for c in dep.containers(include_hidden=True):
            sdef = sdefs.get(c.service)
            if sdef is None or c.config.get("oneoff") or c.config.get("standby"):
                continue
            new = {"env": sdef["env"], "image": sdef["image"], "command": sdef["command"],
                   "display": sdef["display"], "ports": sdef.get("ports", []),
                   "stop_grace": dep.settings.get("stop_grace", 10),
                   "restart": dep.settings.get("restart_policy", "unless-stopped")}
            if any(c.config.get(k) != v for k, v in new.items()):
                changed.append((c, new))
        for svc, sdef in sdefs.items():
            sdef["replicas"] = replicas.get(svc, sdef["replicas"])
        dep.data["services"] = sdefs
        dep.save()
        dep.write_control_settings()
        running = [c for c, new in changed if c.running()]
        stop_many(running)
        for c in dep.containers(include_hidden=True):
            if c.config.get("networks") != network_names(dep):
                c.config["networks"] = network_names(dep)
                c.save_config()
        for c, new in changed:
            c.config = load_json(os.path.join(c.dir, "config.json"), c.config)
            c.config.update(new)
            c.config["labels"] = _compose_labels(dep, c.service, c.number, sdefs[c.service])
            c.save_config()
        start_many(running)
