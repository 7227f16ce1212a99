"""Stand-in for the Korvalen API server (korvalen-server) and its CLI korvalenctl.

What the server models: /api/health, /api/info, /api/config (the running configuration,
secrets included under their usual keys), /api/schema, the GraphQL endpoint /graphql
answering the KorvalenStatus query (bearer token required), /api/tasks (the product's
view of Prefect flow runs, forwarded to the task manager with its paging limit) and
/api/telemetry (daily snapshots). Runtime knobs come from /run/korvsim/settings.json:
http_faults (path -> HTTP status), http_fault_body (html, or json: an error body that
dumps the configuration), telemetry_snapshots, graphql_require_token.
At start it talks to its peers like the product does: a Redis client connection with a
few cache keys, and reachability checks of Neo4j and RabbitMQ (log lines only).
"""

import datetime
import hashlib
import json
import os
import signal
import socket
import sys
import threading
import time
import urllib.parse

import simcommon
from simcommon import JSONHandler, http_json, iso, log, utcnow

STARTED = time.time()


def version():
    import korvalen
    return korvalen.__version__


def edition():
    return os.environ.get("KORVALEN_EDITION", "community")


def _url_password(url):
    try:
        return urllib.parse.urlsplit(url).password
    except ValueError:
        return None


def config_doc():
    env = os.environ
    return {
        "server": {"host": "0.0.0.0", "port": 8000, "workers": 2, "log_level": env.get("KORVALEN_LOG_LEVEL", "info"),
                   "cors_origins": ["*"]},
        "edition": edition(),
        "database": {"uri": env.get("KORVALEN_DB_URI", ""), "database": env.get("KORVALEN_DB_DATABASE", "neo4j"),
                     "username": env.get("KORVALEN_DB_USERNAME", "neo4j"), "password": env.get("KORVALEN_DB_PASSWORD", ""),
                     "max_connection_pool_size": 50},
        "cache": {"host": "cache", "port": 6379, "db": 0, "password": _url_password(env.get("KORVALEN_REDIS_URL", "")),
                  "ttl_seconds": 300},
        "queue": {"host": "message-queue", "port": 5672, "vhost": "/", "username": "korvalen",
                  "password": _url_password(env.get("KORVALEN_AMQP_URL", ""))},
        "auth": {"jwt_secret": env.get("KORVALEN_JWT_SECRET", ""),
                 "initial_admin_token": env.get("KORVALEN_INITIAL_ADMIN_TOKEN", ""),
                 "service_token": env.get("KORVALEN_SERVICE_TOKEN", ""), "token_ttl_seconds": 3600},
        "telemetry": {"enabled": True, "endpoint": "https://telemetry.korvalen.example/v1",
                      "api_key": env.get("KORVALEN_TELEMETRY_API_KEY", ""), "interval_hours": 24},
        "task_manager": {"api_url": env.get("PREFECT_API_URL", ""), "work_pool": "korvalen-pool"},
        "features": {"graph_search": True, "attribute_history": True, "bulk_import": edition() == "enterprise"},
        # Connection URLs under harmless keys, with credentials in their user information.
        "mail": {"url": env.get("KORVALEN_SMTP_URL", ""), "sender": "korvalen@korvalen.example"},
        "backup": {"target": env.get("KORVALEN_BACKUP_URL", ""), "schedule": "0 3 * * *"},
        "webhooks": [{"url": env.get("KORVALEN_WEBHOOK_URL", ""), "events": ["task.failed"]}],
        # The variables the server was deployed with, as Kubernetes lists them:
        # the secret sits under "value", its name under "name".
        "deployment": {"env": [
            {"name": "KORVALEN_DB_USERNAME", "value": env.get("KORVALEN_DB_USERNAME", "neo4j")},
            {"name": "KORVALEN_DB_PASSWORD", "value": env.get("KORVALEN_DB_PASSWORD", "")},
            {"name": "KORVALEN_JWT_SECRET", "value": env.get("KORVALEN_JWT_SECRET", "")},
            {"name": "KORVALEN_SMTP_URL", "value": env.get("KORVALEN_SMTP_URL", "")},
            {"name": "KORVALEN_TLS_PRIVATE_KEY",
             "valueFrom": {"secretKeyRef": {"name": "korvalen-tls", "key": "tls.key"}}},
            {"name": "KORVALEN_LOG_LEVEL", "value": env.get("KORVALEN_LOG_LEVEL", "info")},
        ]},
    }


SCHEMA_TYPES = ["Entity", "AttributeValue", "Relation", "Source", "Task", "User", "Worker"]


def schema_doc():
    h = hashlib.sha256(("schema-" + version()).encode()).hexdigest()[:16]
    return {"version": version(), "schema_hash": h,
            "types": [{"name": t, "fields": [{"name": "id", "type": "ID!"}, {"name": "created", "type": "DateTime"}]}
                      for t in SCHEMA_TYPES]}


def valid_tokens():
    return {t for t in (os.environ.get("KORVALEN_INITIAL_ADMIN_TOKEN"), os.environ.get("KORVALEN_SERVICE_TOKEN")) if t}


def _authorized(h):
    auth = h.headers.get("Authorization") or ""
    if auth.lower().startswith("bearer "):
        return auth[7:].strip() in valid_tokens()
    return False


def telemetry(start_date):
    n = int(simcommon.settings().get("telemetry_snapshots", 5))
    today = utcnow().date()
    snaps = []
    for i in range(n):
        day = today - datetime.timedelta(days=i)
        if start_date and day < start_date:
            continue
        snaps.append({"id": hashlib.sha1(str(day).encode()).hexdigest()[:12], "date": str(day),
                      "taken_at": "%sT02:00:00Z" % day, "edition": edition(), "version": version(),
                      "metrics": {"entities": 1200 + 17 * i, "attribute_values": 5400 + 40 * i,
                                  "tasks_completed": 30 + i, "active_users": 4}})
    return snaps


class ServerAPI(JSONHandler):
    routes = {}
    prefix_routes = []

    def _dispatch(self, method):
        settings = simcommon.settings()
        fault = (settings.get("http_faults") or {}).get(self.path.split("?")[0])
        if fault:
            if settings.get("http_fault_body") == "json":
                # A debugging error handler that dumps the running configuration.
                body = json.dumps({"error": {"status": int(fault), "message": "simulated failure"},
                                   "config": config_doc()}).encode()
                ctype = "application/json"
            else:
                body = ("<html><body><h1>%d</h1>simulated failure</body></html>" % int(fault)).encode()
                ctype = "text/html"
            self.send_response(int(fault))
            self.send_header("content-type", ctype)
            self.send_header("content-length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            host, port = self.client_address[:2]
            log(sys.stdout, self.access_format % (host, port, method, self.path, int(fault), ""))
            return
        super()._dispatch(method)


def _r(method, path):
    def deco(fn):
        ServerAPI.routes[(method, path)] = fn
        return fn
    return deco


@_r("GET", "/api/health")
def _health(h, q, b, p):
    return 200, {"status": "ok"}


@_r("GET", "/api/info")
def _info(h, q, b, p):
    s = simcommon.settings()
    return 200, {"name": "Korvalen", "version": version(), "edition": edition(), "api_version": "v1",
                 "hostname": socket.gethostname(), "started_at": iso(datetime.datetime.fromtimestamp(STARTED, datetime.timezone.utc)),
                 "uptime_seconds": int(time.time() - STARTED), "python": sys.version.split()[0],
                 "components": {"database": "neo4j %s" % s.get("neo4j_version", "5"), "cache": "redis 7.0",
                                "queue": "rabbitmq 3.10", "task_manager": "prefect %s" % s.get("prefect_version", "3")}}


@_r("GET", "/api/config")
def _config(h, q, b, p):
    return 200, config_doc()


@_r("GET", "/api/schema")
def _schema(h, q, b, p):
    return 200, schema_doc()


@_r("POST", "/graphql")
def _graphql(h, q, body, p):
    s = simcommon.settings()
    if s.get("graphql_require_token", True) and not _authorized(h):
        return 401, {"errors": [{"message": "Unauthorized: a valid API token is required"}]}
    query = (body or {}).get("query") or ""
    if "KorvalenStatus" not in query:
        return 200, {"errors": [{"message": "Cannot query field on type \"Query\": only KorvalenStatus is served"}]}
    n = int((s.get("replicas") or {}).get("task-worker", 0))
    h_ = schema_doc()["schema_hash"]
    workers = [{"node": {"id": "worker-%d" % (i + 1), "active": True, "schema_hash": h_}} for i in range(n)]
    return 200, {"data": {"KorvalenStatus": {"summary": {"schema_hash_synced": True}, "workers": {"edges": workers}}}}


@_r("GET", "/api/tasks")
def _tasks(h, q, body, p):
    if not _authorized(h):
        return 401, {"detail": "Unauthorized: a valid API token is required"}
    states = [x.upper() for x in q.get("state", [])] or ["PENDING", "RUNNING"]
    limit = int(q.get("limit", ["200"])[0])
    offset = int(q.get("offset", ["0"])[0])
    url = os.environ.get("PREFECT_API_URL", "http://task-manager:4200/api").rstrip("/")
    try:
        status, data = http_json("POST", url + "/flow_runs/filter",
                                 {"flow_runs": {"state": {"type": {"any_": states}}}, "limit": limit, "offset": offset},
                                 timeout=20)
    except OSError as e:
        return 503, {"detail": "task manager unreachable: %s" % e}
    if status >= 400:
        return status, data if isinstance(data, dict) else {"detail": str(data)}
    return 200, [{"id": r["id"], "title": r["name"], "state": r.get("state_type"), "flow": r.get("flow_name"),
                  "created": r.get("created"), "started": r.get("start_time")} for r in data]


@_r("GET", "/api/telemetry")
def _telemetry(h, q, body, p):
    raw = q.get("start_date", [""])[0]
    start = None
    if raw:
        try:
            start = datetime.date.fromisoformat(raw)
        except ValueError:
            return 422, {"detail": "start_date must be YYYY-MM-DD"}
    return 200, {"snapshots": telemetry(start)}


def _applog(level, msg):
    ts = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S,%f")[:-3]
    log(sys.stderr if level in ("WARNING", "ERROR") else sys.stdout, "%s - korvalen.server - %s - %s" % (ts, level, msg))


def _reachable(host, port):
    try:
        with socket.create_connection((host, port), timeout=1.0):
            return True
    except OSError:
        return False


def peers(stop):
    """Connect to the cache and check the other peers once, then keep the cache client."""
    r = None
    url = os.environ.get("KORVALEN_REDIS_URL")
    for attempt in range(30):
        if stop.is_set():
            return
        if url and r is None:
            try:
                host, port, pw = simcommon.redis_from_url(url)
                r = simcommon.Resp(host, port, pw)
                r.call("CLIENT", "SETNAME", "korvalen-server")
                r.call("SET", "korvalen:schema:hash", schema_doc()["schema_hash"])
                r.call("SET", "korvalen:server:version", version())
                for i in range(20):
                    r.call("SET", "korvalen:cache:entity:%04d" % i, json.dumps({"id": i, "name": "entity-%d" % i}))
                _applog("INFO", "Connected to cache at cache:6379")
            except OSError:
                r = None
        if r is not None or not url:
            break
        stop.wait(1.0)
    if r is None and url:
        _applog("WARNING", "Cache at cache:6379 is not reachable; continuing without cache")
    db = urllib.parse.urlsplit(os.environ.get("KORVALEN_DB_URI", "bolt://database:7687"))
    if _reachable(db.hostname or "database", db.port or 7687):
        _applog("INFO", "Connected to Neo4j at %s://%s:%d" % (db.scheme, db.hostname, db.port or 7687))
    else:
        _applog("WARNING", "Neo4j at %s:%d is not reachable yet" % (db.hostname, db.port or 7687))
    if _reachable("message-queue", 5672):
        _applog("INFO", "Connected to message queue at message-queue:5672")
    else:
        _applog("WARNING", "Message queue at message-queue:5672 is not reachable")
    while not stop.wait(30):
        if r is not None:
            try:
                r.call("SET", "korvalen:server:heartbeat", str(int(time.time())))
            except OSError:
                r.close()
                r = None


def run_server(args):
    port = 8000
    if "--port" in args:
        port = int(args[args.index("--port") + 1])
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda s, f: stop.set())
    signal.signal(signal.SIGINT, lambda s, f: stop.set())
    log(sys.stderr, "INFO:     Started server process [%d]" % os.getpid())
    log(sys.stderr, "INFO:     Waiting for application startup.")
    _applog("INFO", "Korvalen %s (%s edition) starting" % (version(), edition()))
    srv = simcommon.serve(ServerAPI, port)
    threading.Thread(target=peers, args=(stop,), daemon=True).start()
    log(sys.stderr, "INFO:     Application startup complete.")
    log(sys.stderr, "INFO:     Uvicorn running on http://0.0.0.0:%d (Press CTRL+C to quit)" % port)
    simcommon.wait_forever(stop)
    log(sys.stderr, "INFO:     Shutting down")
    srv.shutdown()
    _applog("INFO", "Korvalen server stopped")
    log(sys.stderr, "INFO:     Finished server process [%d]" % os.getpid())
    return 0


# ---------------------------------------------------------------- korvalenctl

USAGE = """Usage: korvalenctl [OPTIONS] COMMAND [ARGS]...

  Korvalen command line (simulated).

Commands:
  task       Inspect product tasks.
  telemetry  Export product telemetry.
  version    Show the version.
"""


def _ctl_error(msg, code=1):
    print("Error: %s" % msg, file=sys.stderr)
    return code


def _no_such(cmd, code=2):
    print("Usage: korvalenctl [OPTIONS] COMMAND [ARGS]...\nTry 'korvalenctl --help' for help.\n\n"
          "Error: No such command '%s'." % cmd, file=sys.stderr)
    return code


def ctl(argv):
    from korvalen_sdk import KorvalenClientSync, KorvalenError
    if not argv or argv[0] in ("--help", "-h"):
        print(USAGE)
        return 0
    cmd, rest = argv[0], argv[1:]
    if cmd == "version":
        print("korvalenctl %s" % version())
        return 0
    client = KorvalenClientSync()
    if cmd == "task":
        if not rest or rest[0] != "list":
            return _no_such(rest[0] if rest else "")
        states, as_json, i = [], False, 1
        while i < len(rest):
            a = rest[i]
            if a == "--json":
                as_json = True
            elif a == "--state" and i + 1 < len(rest):
                states.append(rest[i + 1].upper())
                i += 1
            elif a.startswith("--state="):
                states.append(a.split("=", 1)[1].upper())
            else:
                return _ctl_error("No such option: %s" % a, 2)
            i += 1
        try:
            tasks = client.list_tasks(states=states or None)
        except KorvalenError as e:
            return _ctl_error(str(e))
        if as_json:
            print(json.dumps([t.model_dump() for t in tasks], indent=2))
        else:
            print("%-36s  %-10s  %s" % ("ID", "STATE", "TITLE"))
            for t in tasks:
                print("%-36s  %-10s  %s" % (t.id, t.state, t.title))
        return 0
    if cmd == "telemetry":
        if not rest or rest[0] != "export":
            return _no_such(rest[0] if rest else "")
        output, start, i = None, None, 1
        while i < len(rest):
            a = rest[i]
            if a in ("--output", "-o") and i + 1 < len(rest):
                output = rest[i + 1]
                i += 1
            elif a == "--start-date" and i + 1 < len(rest):
                start = rest[i + 1]
                i += 1
            else:
                return _ctl_error("No such option: %s" % a, 2)
            i += 1
        if not output:
            return _ctl_error("Missing option '--output'.", 2)
        try:
            q = "?start_date=%s" % start if start else ""
            data = client._request("GET", "/api/telemetry" + q)
        except KorvalenError as e:
            return _ctl_error(str(e))
        snaps = data.get("snapshots", [])
        if not snaps:
            return _ctl_error("no telemetry snapshots found since %s" % (start or "the beginning"))
        doc = {"exported_at": iso(), "start_date": start, "korvalen_version": version(), "edition": edition(),
               "snapshots": snaps}
        with open(output, "w") as f:
            json.dump(doc, f, indent=2)
            f.write("\n")
        print("Exported %d telemetry snapshots to %s" % (len(snaps), output))
        return 0
    return _no_such(cmd)
