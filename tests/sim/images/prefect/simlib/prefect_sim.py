"""Stand-in for Prefect 3: the API server (task-manager), the background services, the
worker (task-worker) and the `prefect` command line.

What it models: the read endpoints the Korvalen tooling uses (work pools, work queues,
flows, flow runs, task runs, automations, events with paging), Prefect's limit check
("Invalid limit: must be less than or equal to N.") driven by PREFECT_API_DEFAULT_LIMIT,
and the CLI listings as rich tables or JSON. Its "database" is /run/korvsim/prefect.json,
kept by the simulator (simctl tasks ...); nothing is ever written by the API.
"""

import base64
import datetime
import json
import os
import signal
import socket
import sys
import threading
import time
import uuid

import simcommon
from simcommon import JSONHandler, box_table, http_json, iso, log, utcnow

API_VERSION = "0.8.4"


def prefect_version():
    try:
        import prefect
        return prefect.__version__
    except Exception:  # noqa: BLE001
        return "3.1.4"


def load_db():
    try:
        with open(simcommon.control_path("prefect.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def default_limit():
    raw = os.environ.get("PREFECT_API_DEFAULT_LIMIT", "")
    try:
        v = int(raw)
        return v if v > 0 else 200
    except ValueError:
        return 200


# ---------------------------------------------------------------- API objects

def _state(r):
    return {"type": r.get("state_type"), "name": r.get("state_name"), "timestamp": r.get("end_time") or r.get("start_time") or r.get("created"),
            "message": None}


def flow_run_obj(r):
    return {
        "id": r["id"], "name": r["name"], "flow_id": r.get("flow_id"), "flow_name": r.get("flow_name"),
        "state_type": r.get("state_type"), "state_name": r.get("state_name"), "state": _state(r),
        "created": r.get("created"), "updated": r.get("end_time") or r.get("created"),
        "expected_start_time": r.get("start_time") or r.get("created"), "start_time": r.get("start_time"),
        "end_time": r.get("end_time"), "run_count": 1, "total_run_time": 180.0 if r.get("end_time") else 0.0,
        "parameters": r.get("parameters", {}), "job_variables": r.get("job_variables", {}),
        "tags": r.get("tags", []), "work_pool_name": r.get("work_pool_name"),
        "work_queue_name": r.get("work_queue_name"), "deployment_id": None, "infrastructure_pid": None,
    }


def task_run_obj(r):
    return {"id": r["id"], "name": r["name"], "flow_run_id": r.get("flow_run_id"), "task_key": r.get("task_key"),
            "state_type": r.get("state_type"), "state_name": r.get("state_name"), "state": _state(r),
            "created": r.get("created"), "start_time": r.get("start_time"), "end_time": r.get("end_time"),
            "tags": [], "run_count": 1}


def _state_types(body, key):
    try:
        return body[key]["state"]["type"]["any_"]
    except (KeyError, TypeError):
        return None


def events(total):
    """Deterministic events, newest first."""
    now = utcnow().replace(microsecond=0)
    kinds = ["prefect.flow-run.Completed", "prefect.flow-run.Running", "prefect.flow-run.Pending",
             "prefect.task-run.Completed", "prefect.work-pool.ready", "prefect.worker.heartbeat"]
    out = []
    for i in range(total):
        occurred = now - datetime.timedelta(minutes=7 * i)
        rid = uuid.uuid5(uuid.NAMESPACE_DNS, "resource-%d" % (i // 3))
        out.append({
            "id": str(uuid.uuid5(uuid.NAMESPACE_DNS, "event-%d" % i)), "occurred": iso(occurred),
            "received": iso(occurred + datetime.timedelta(milliseconds=40)),
            "event": kinds[i % len(kinds)],
            "resource": {"prefect.resource.id": "prefect.flow-run.%s" % rid,
                         "prefect.resource.name": "seeded-run-%d" % (i // 3)},
            "related": [{"prefect.resource.id": "prefect.flow.0b6f58f4-2f5e-4a4e-8f1e-5d8b2f0c1a01",
                         "prefect.resource.role": "flow", "prefect.resource.name": "korvalen-sync"}],
            "payload": {"intended": {"from": "RUNNING", "to": "COMPLETED"}} if i % 6 == 0 else {},
            "follows": None,
        })
    return out


class PrefectAPI(JSONHandler):
    routes = {}
    prefix_routes = []


def _limit(body, default_cap=None):
    cap = default_cap or default_limit()
    limit = (body or {}).get("limit")
    if limit is None:
        return cap, None
    if not isinstance(limit, int) or limit < 0:
        return None, (422, {"exception_message": "Invalid request received.",
                            "exception_detail": [{"loc": ["body", "limit"], "msg": "Input should be a valid integer",
                                                  "type": "int_parsing"}]})
    if limit > cap:
        return None, (422, {"detail": "Invalid limit: must be less than or equal to %d." % cap})
    return limit, None


def _route(method, path):
    def deco(fn):
        PrefectAPI.routes[(method, path)] = fn
        return fn
    return deco


@_route("GET", "/api/health")
def _health(h, q, b, p):
    return 200, True


@_route("GET", "/api/version")
def _api_version(h, q, b, p):
    return 200, API_VERSION


@_route("GET", "/api/admin/version")
def _admin_version(h, q, b, p):
    return 200, prefect_version()


@_route("GET", "/api/admin/settings")
def _admin_settings(h, q, b, p):
    return 200, {"server": {"api": {"host": "0.0.0.0", "port": 4200, "default_limit": default_limit()}}}


def _filter_list(key, conv=lambda x: x):
    def fn(h, q, body, p):
        limit, error = _limit(body)
        if error:
            return error
        items = [conv(x) for x in load_db().get(key, [])]
        offset = (body or {}).get("offset") or 0
        return 200, items[offset:offset + limit]
    return fn


PrefectAPI.routes[("POST", "/api/work_pools/filter")] = _filter_list("work_pools")
PrefectAPI.routes[("POST", "/api/work_queues/filter")] = _filter_list("work_queues")
PrefectAPI.routes[("POST", "/api/flows/filter")] = _filter_list("flows")
PrefectAPI.routes[("POST", "/api/automations/filter")] = _filter_list("automations")
PrefectAPI.routes[("POST", "/api/deployments/filter")] = _filter_list("deployments")


@_route("POST", "/api/flow_runs/filter")
def _flow_runs(h, q, body, p):
    limit, error = _limit(body)
    if error:
        return error
    types = _state_types(body or {}, "flow_runs")
    runs = load_db().get("flow_runs", [])
    if types:
        runs = [r for r in runs if r.get("state_type") in types]
    offset = (body or {}).get("offset") or 0
    return 200, [flow_run_obj(r) for r in runs[offset:offset + limit]]


@_route("POST", "/api/task_runs/filter")
def _task_runs(h, q, body, p):
    limit, error = _limit(body)
    if error:
        return error
    types = _state_types(body or {}, "task_runs")
    runs = load_db().get("task_runs", [])
    if types:
        runs = [r for r in runs if r.get("state_type") in types]
    offset = (body or {}).get("offset") or 0
    return 200, [task_run_obj(r) for r in runs[offset:offset + limit]]


def _events_page(h, offset, limit):
    s = simcommon.settings()
    total = int(s.get("events_total", 120))
    all_events = events(total)
    page = all_events[offset:offset + limit]
    nxt = None
    if offset + limit < total or (s.get("events_endless") and total > 0):
        token = base64.urlsafe_b64encode(json.dumps({"o": (offset + limit) % max(total, 1), "l": limit}).encode()).decode()
        host = h.headers.get("Host") or "127.0.0.1:4200"
        nxt = "http://%s/api/events/filter/next?page-token=%s" % (host, token)
    return 200, {"events": page, "total": total, "next_page": nxt}


@_route("POST", "/api/events/filter")
def _events(h, q, body, p):
    limit = (body or {}).get("limit", 50)
    if not isinstance(limit, int) or limit > 50 or limit < 0:
        return 422, {"exception_message": "Invalid request received.",
                     "exception_detail": [{"loc": ["body", "limit"], "msg": "Input should be less than or equal to 50",
                                           "type": "less_than_equal", "input": limit, "ctx": {"le": 50}}],
                     "request_body": body}
    return _events_page(h, 0, limit)


@_route("GET", "/api/events/filter/next")
def _events_next(h, q, body, p):
    try:
        tok = json.loads(base64.urlsafe_b64decode(q.get("page-token", [""])[0].encode()))
    except ValueError:
        return 403, {"detail": "Invalid page token"}
    return _events_page(h, int(tok["o"]), int(tok["l"]))


BANNER = r"""
 ___ ___ ___ ___ ___ ___ _____
| _ \ _ \ __| __| __/ __|_   _|
|  _/   / _|| _|| _| (__  | |
|_| |_|_\___|_| |___\___| |_|

Configure Prefect to communicate with the server with:

    prefect config set PREFECT_API_URL=http://0.0.0.0:4200/api

View the API reference documentation at http://0.0.0.0:4200/docs

Check out the dashboard at http://0.0.0.0:4200
"""


def run_server(args):
    port = int(os.environ.get("PREFECT_SERVER_API_PORT", "4200"))
    host = "0.0.0.0"
    if "--port" in args:
        port = int(args[args.index("--port") + 1])
    log(sys.stdout, BANNER)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda s, f: stop.set())
    signal.signal(signal.SIGINT, lambda s, f: stop.set())
    log(sys.stderr, "INFO:     Started server process [%d]" % os.getpid())
    log(sys.stderr, "INFO:     Waiting for application startup.")
    srv = simcommon.serve(PrefectAPI, port, host)
    log(sys.stderr, "INFO:     Application startup complete.")
    log(sys.stderr, "INFO:     Uvicorn running on http://%s:%d (Press CTRL+C to quit)" % (host, port))
    simcommon.wait_forever(stop)
    log(sys.stderr, "INFO:     Shutting down")
    srv.shutdown()
    log(sys.stderr, "INFO:     Waiting for application shutdown.")
    log(sys.stderr, "INFO:     Application shutdown complete.")
    log(sys.stderr, "INFO:     Finished server process [%d]" % os.getpid())
    return 0


def _ts():
    return datetime.datetime.now().strftime("%H:%M:%S.%f")[:-3]


def run_services(args):
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda s, f: stop.set())
    signal.signal(signal.SIGINT, lambda s, f: stop.set())
    log(sys.stdout, "Starting services... Press CTRL+C to stop")
    names = ["MarkLateRuns", "FailExpiredPauses", "RecentDeploymentsScheduler", "Scheduler", "CancellationCleanup",
             "Foreman", "TaskRunRecorder", "EventPersister", "ProactiveTriggers", "ReactiveTriggers", "Actions"]
    for n in names:
        log(sys.stdout, "%s | INFO    | prefect.server.services.%s - Starting %s" % (_ts(), n.lower(), n))
    while not stop.wait(60):
        log(sys.stdout, "%s | INFO    | prefect.server.services.marklateruns - Finished monitoring for late runs."
            % _ts())
    log(sys.stdout, "Stopping services...")
    return 0


def run_worker(args):
    pool = args[args.index("--pool") + 1] if "--pool" in args else "default"
    wtype = args[args.index("--type") + 1] if "--type" in args else "process"
    name = "ProcessWorker %s" % uuid.uuid4()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda s, f: stop.set())
    signal.signal(signal.SIGINT, lambda s, f: stop.set())
    log(sys.stdout, "Discovered type %r for work pool %r." % (wtype, pool))
    log(sys.stdout, "Worker %r started!" % name)
    redis = None
    api_ok = None
    last = 0.0
    while not stop.is_set():
        if time.time() - last >= 15:
            last = time.time()
            url = os.environ.get("PREFECT_API_URL", "")
            try:
                status, _ = http_json("GET", url.rstrip("/") + "/health", timeout=3)
                ok = status == 200
            except OSError:
                ok = False
            if ok != api_ok:
                if ok:
                    log(sys.stdout, "%s | INFO    | prefect.worker.process.%s - Worker pool %r is ready." %
                        (_ts(), name.split()[1][:8], pool))
                else:
                    log(sys.stderr, "%s | WARNING | prefect.worker.process.%s - Unable to reach the Prefect API; "
                        "retrying in 15 seconds." % (_ts(), name.split()[1][:8]))
                api_ok = ok
            # Keep a client connection to the cache like the product's workers do.
            if redis is None and os.environ.get("KORVALEN_REDIS_URL"):
                try:
                    host, port, pw = simcommon.redis_from_url(os.environ["KORVALEN_REDIS_URL"])
                    redis = simcommon.Resp(host, port, pw)
                    redis.call("CLIENT", "SETNAME", "korvalen-worker-%s" % socket.gethostname())
                except OSError:
                    redis = None
            if redis is not None:
                try:
                    redis.call("SET", "korvalen:worker:%s:heartbeat" % socket.gethostname(), str(int(time.time())))
                except OSError:
                    redis.close()
                    redis = None
        stop.wait(1.0)
    log(sys.stdout, "Worker %r stopped!" % name)
    if redis is not None:
        redis.close()
    return 0


# ---------------------------------------------------------------- CLI

def api_url():
    return os.environ.get("PREFECT_API_URL", "").rstrip("/")


class CLIError(Exception):
    pass


def api_post(path, body):
    url = api_url()
    if not url:
        # No API configured: Prefect would start a temporary local server with an empty
        # database; model the empty answer.
        return []
    try:
        status, data = http_json("POST", url + path, body, timeout=30)
    except OSError:
        raise CLIError("Unable to connect to %r. Please check your network settings and ensure the Prefect API "
                       "is running." % url)
    if status >= 400:
        if isinstance(data, dict) and "detail" in data:
            raise CLIError(str(data["detail"]))
        raise CLIError("Client error '%d' for url '%s%s'\nResponse: %s" % (status, url, path, json.dumps(data)))
    return data


def _opts(args, multi=("--state-type", "--state", "--tag")):
    vals = {}
    rest = []
    i = 0
    while i < len(args):
        a = args[i]
        if a.startswith("--") or a in ("-o", "-l"):
            name, eq, v = a.partition("=")
            name = {"-o": "--output", "-l": "--limit"}.get(name, name)
            if not eq:
                if i + 1 < len(args) and not args[i + 1].startswith("-"):
                    v = args[i + 1]
                    i += 1
                else:
                    v = True
            if name in multi:
                vals.setdefault(name, []).append(v)
            else:
                vals[name] = v
        else:
            rest.append(a)
        i += 1
    return vals, rest


def _when(ts):
    if not ts:
        return ""
    try:
        t = datetime.datetime.fromisoformat(ts.replace("Z", "+00:00"))
    except ValueError:
        return ts
    d = utcnow() - t
    s = int(d.total_seconds())
    if s < 60:
        return "%d seconds ago" % s
    if s < 3600:
        return "%d minutes ago" % (s // 60)
    if s < 86400:
        return "%d hours ago" % (s // 3600)
    return "%d days ago" % (s // 86400)


def cli(argv):
    if not argv or argv[0] in ("--help", "-h"):
        print("Usage: prefect [OPTIONS] COMMAND [ARGS]...\n\n(simulated Prefect %s)" % prefect_version())
        return 0
    cmd, rest = argv[0], argv[1:]
    try:
        if cmd == "version":
            url = api_url()
            print("Version:             %s" % prefect_version())
            print("API version:         %s" % API_VERSION)
            print("Python version:      %s" % sys.version.split()[0])
            print("Git commit:          a8e62d4c")
            print("Built:               Fri, Nov 15, 2024 11:11 AM")
            print("OS/Arch:             linux/%s" % os.uname().machine)
            print("Profile:             %s" % ("ephemeral" if not url else "local"))
            print("Server type:         %s" % ("ephemeral" if not url else "server"))
            print("Pydantic version:    2.9.2")
            return 0
        if cmd == "config" and rest[:1] == ["view"]:
            url = api_url()
            if url:
                print("\U0001F680 you are connected to:")
                print(url[:-4] if url.endswith("/api") else url)
            print("PREFECT_PROFILE='%s'" % ("ephemeral" if not url else "local"))
            for k in sorted(os.environ):
                if k.startswith("PREFECT_"):
                    print("%s='%s' (from env)" % (k, os.environ[k]))
            return 0
        if cmd == "work-pool" and rest[:1] in (["ls"], ["list"]):
            pools = api_post("/work_pools/filter", {})
            rows = [(p["name"], p["type"], p["id"], str(p.get("concurrency_limit"))) for p in pools]
            print(box_table("Work Pools", ["Name", "Type", "ID", "Concurrency Limit"], rows, right=(2,)))
            print("(**) denotes a paused pool".center(60).rstrip())
            return 0
        if cmd == "work-queue" and rest[:1] in (["ls"], ["list"]):
            queues = api_post("/work_queues/filter", {})
            rows = [(q["name"], q.get("work_pool_name") or "", q["id"], str(q.get("concurrency_limit"))) for q in queues]
            print(box_table("Work Queues", ["Name", "Pool", "ID", "Concurrency Limit"], rows, right=(2,)))
            print("(**) denotes a paused queue".center(60).rstrip())
            return 0
        if cmd == "automation" and rest[:1] in (["ls"], ["list"]):
            autos = api_post("/automations/filter", {})
            rows = [(a["name"], a["id"], str(a.get("enabled")),
                     a.get("trigger", ""), ", ".join(a.get("actions", []))) for a in autos]
            print(box_table("Automations", ["Automation", "ID", "Enabled", "Trigger", "Actions"], rows))
            return 0
        if cmd in ("flow-run", "task-run") and rest[:1] in (["ls"], ["list"]):
            vals, _ = _opts(rest[1:])
            limit = int(vals.get("--limit", 15))
            key = "flow_runs" if cmd == "flow-run" else "task_runs"
            body = {"limit": limit, "sort": "EXPECTED_START_TIME_DESC" if cmd == "flow-run" else "EXPECTED_START_TIME_DESC"}
            types = vals.get("--state-type")
            if types:
                body[key] = {"state": {"type": {"any_": [t.upper() for t in types]}}}
            runs = api_post("/%s/filter" % key, body)
            if vals.get("--output") == "json":
                print(json.dumps(runs, indent=2))
                return 0
            if vals.get("--output") not in (None, True):
                raise CLIError("Invalid value for '--output' / '-o': %r is not 'json'." % vals.get("--output"))
            if cmd == "flow-run":
                rows = [(r["id"], r.get("flow_name") or "", r["name"], r.get("state_type") or "",
                         _when(r.get("start_time") or r.get("created"))) for r in runs]
                print(box_table("Flow Runs", ["ID", "Flow", "Name", "State", "When"], rows, right=(0,)))
            else:
                rows = [(r["id"], r.get("task_key") or "", r["name"], r.get("state_type") or "",
                         _when(r.get("start_time") or r.get("created"))) for r in runs]
                print(box_table("Task Runs", ["ID", "Task", "Name", "State", "When"], rows, right=(0,)))
            return 0
        if cmd == "server" and rest[:1] == ["start"]:
            return run_server(rest[1:])
        if cmd == "server" and rest[:2] == ["services", "start"]:
            return run_services(rest[2:])
        if cmd == "worker" and rest[:1] == ["start"]:
            return run_worker(rest[1:])
    except CLIError as e:
        print(str(e), file=sys.stderr)
        return 1
    print("Usage: prefect [OPTIONS] COMMAND [ARGS]...\nTry 'prefect --help' for help.\n\n"
          "Error: No such command %r." % " ".join(argv[:2]), file=sys.stderr)
    return 2
