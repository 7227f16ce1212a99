"""What a simulated deployment consists of: profiles, services, settings and secrets.

A service definition is a plain dict; deploy.py turns it into one container per replica.
Its keys:
  image          image reference shown by docker (drives the edition detection)
  sim_image      which stand-in image under images/ provides /usr/local/bin and /opt/python
  command        argv of the container's main process
  display        the command as docker shows it (entrypoint + args)
  user           user of the main process ("" = root)
  workdir        working directory of the main process and of exec
  env            ordered list of [NAME, VALUE]
  ports          container ports (shown, never published on the host)
  stop_signal    signal sent by "stop" (docker's STOPSIGNAL)
  ready          how "up" decides the service is ready: {"tcp": port} | {"pg": True} | None
  replicas       number of containers
  dirs           [container path, owner, mode] created in the container root
  volumes        container paths shown as named volumes in "ps"
  program        which real or stand-in program runs ("real" services can be stubbed)
"""

import base64
import copy
import json
import os

from .util import SimError, random_hex

KORVALEN_SERVICES = [
    "korvalen-server",
    "task-worker",
    "task-manager",
    "task-manager-background-svc",
    "task-manager-db",
    "database",
    "cache",
    "message-queue",
]

OTHER_SERVICES = ["web", "db", "worker"]

PROFILES = {
    # Every service with its real or stand-in program; RabbitMQ makes it the slowest.
    "full": {"services": KORVALEN_SERVICES, "replicas": {"task-worker": 2}, "stub": []},
    # No message queue and no background service: starts in a few seconds.
    "minimal": {"services": ["korvalen-server", "task-worker", "task-manager", "task-manager-db",
                             "database", "cache"], "replicas": {}, "stub": []},
    # All eight services, but Redis, PostgreSQL and RabbitMQ replaced by idle processes:
    # enough for detection, listing, ps, logs, cp and exec of plain commands.
    "bare": {"services": KORVALEN_SERVICES, "replicas": {}, "stub": ["cache", "task-manager-db", "message-queue"]},
    # A Compose project that is not a Korvalen deployment.
    "other": {"services": OTHER_SERVICES, "replicas": {}, "stub": [], "kind": "other"},
}

# Secrets carried by a deployment; their values are "sim-secret-<name>-<8 hex>" unless set.
SECRET_NAMES = [
    "neo4j-password",
    "postgres-password",
    "redis-password",
    "rabbitmq-password",
    "erlang-cookie",
    "admin-token",
    "api-token",
    "jwt-secret",
    "prefect-api-key",
    "telemetry-key",
    "tls-private-key",
    "smtp-password",
    "s3-secret-key",
    "webhook-token",
]

DEFAULT_SETTINGS = {
    "edition": "community",              # community | enterprise (server image and Neo4j)
    "korvalen_version": "2.3.0",
    "neo4j_version": "5.26.0",
    "prefect_version": "3.1.4",
    "ps_format": "lines",                # lines (Compose >= 2.21) | array (older Compose)
    "internal_address": "http://korvalen-server:8000",  # "" leaves KORVALEN_INTERNAL_ADDRESS unset
    "prefect_api_default_limit": "",     # PREFECT_API_DEFAULT_LIMIT of task-manager; "" = unset (200)
    "redis_requirepass": True,
    "telemetry_snapshots": 5,            # snapshots the server holds, one per day back from today
    "events_total": 120,                 # Prefect events the API serves
    "events_endless": False,             # every events page carries a next_page
    "neo4j_exit_delay": 1.0,             # seconds between pid-file removal and exit on SIGTERM
    "stop_grace": 10,                    # seconds between the stop signal and SIGKILL
    "restart_policy": "unless-stopped",
    "http_faults": {},                   # {"/api/info": 500} answered by the server stand-in
    "http_fault_body": "html",           # html: an error page | json: a JSON error that dumps the configuration
    "graphql_require_token": True,
    "neo4j_graph_nodes": 40,             # size of the seeded graph
    "seed_flow_runs": 6,                 # completed flow runs the Prefect stand-in starts with
    "networks": "",                      # compose networks of the project ("" = PROJECT_default, "none")
    "env_overrides": {},                 # {service: {NAME: value, or None to remove}}
    "readonly_paths": {},                # {service: [container paths mounted read-only]} (at up only)
}

SETTING_TYPES = {k: type(v) for k, v in DEFAULT_SETTINGS.items()}


def parse_setting(key, text):
    if key not in DEFAULT_SETTINGS:
        raise SimError("unknown setting %r (known: %s)" % (key, ", ".join(sorted(DEFAULT_SETTINGS))))
    t = SETTING_TYPES[key]
    if t is bool:
        low = text.lower()
        if low in ("1", "true", "yes", "on"):
            return True
        if low in ("0", "false", "no", "off"):
            return False
        raise SimError("setting %s wants true or false, got %r" % (key, text))
    if t is int:
        return int(text)
    if t is float:
        return float(text)
    if key in ("env_overrides", "readonly_paths"):
        return json.loads(text or "{}")
    if t is dict:
        out = {}
        for part in filter(None, text.split(",")):
            k, _, v = part.partition("=")
            out[k] = int(v) if v.isdigit() else v
        return out
    if key == "ps_format" and text not in ("lines", "array"):
        raise SimError("ps_format is lines or array")
    if key == "edition" and text not in ("community", "enterprise"):
        raise SimError("edition is community or enterprise")
    if key == "http_fault_body" and text not in ("html", "json"):
        raise SimError("http_fault_body is html or json")
    return text


def _private_key_pem():
    # 298 random bytes: six full lines of 64 characters and a short last line
    # ending in "==" padding, which `env` prints like a line of its own.
    body = base64.b64encode(os.urandom(298)).decode()
    lines = [body[i:i + 64] for i in range(0, len(body), 64)]
    return "-----BEGIN PRIVATE KEY-----\n%s\n-----END PRIVATE KEY-----" % "\n".join(lines)


# Secrets whose form matters to the tool's masks; the others are plain
# "sim-secret-<name>-<8 hex>" texts. Every part between "/", "@" and line
# breaks is at least 10 characters long and unique, so a test can check that
# no part of a value leaked, not just the whole value.
SPECIAL_SECRETS = {
    # multi-line: a PEM private key in the server's environment
    "tls-private-key": _private_key_pem,
    # URL passwords with "/", "@" and "+" (KORVALEN_SMTP_URL, KORVALEN_BACKUP_URL)
    "smtp-password": lambda: "smtp-%s/secret-%s@mail+%s" % (random_hex(8), random_hex(6), random_hex(6)),
    "s3-secret-key": lambda: "s3key%s/sim-%s@x+%s" % (random_hex(8), random_hex(6), random_hex(8)),
    # token-only user information of a URL (KORVALEN_WEBHOOK_URL)
    "webhook-token": lambda: "simtoken%s" % random_hex(16),
}


def make_secrets(overrides=None):
    out = {}
    for name in SECRET_NAMES:
        make = SPECIAL_SECRETS.get(name)
        out[name] = make() if make else "sim-secret-%s-%s" % (name, random_hex(8))
    for k, v in (overrides or {}).items():
        if k not in out:
            raise SimError("unknown secret %r (known: %s)" % (k, ", ".join(SECRET_NAMES)))
        out[k] = v
    return out


BASE_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"


def korvalen_services(settings, secrets):
    s = settings
    sec = secrets
    enterprise = s["edition"] == "enterprise"
    server_repo = "korvalen/korvalen-enterprise" if enterprise else "korvalen/korvalen"
    version = s["korvalen_version"]
    redis_url = "redis://:%s@cache:6379/0" % sec["redis-password"] if s["redis_requirepass"] else "redis://cache:6379/0"
    amqp_url = "amqp://korvalen:%s@message-queue:5672/" % sec["rabbitmq-password"]
    pg_url = "postgresql+asyncpg://prefect:%s@task-manager-db:5432/prefect" % sec["postgres-password"]
    # Deliberately unencoded, as operators paste them: the masks must find the
    # end of the password at the last "@".
    smtp_url = "smtp://mailer:%s@smtp.korvalen.example:587" % sec["smtp-password"]
    backup_url = "s3://backup-writer:%s@minio:9000/korvalen-backups" % sec["s3-secret-key"]
    webhook_url = "https://%s@hooks.korvalen.example/notify" % sec["webhook-token"]
    py_env = [["PYTHONUNBUFFERED", "1"], ["LANG", "C.UTF-8"]]

    sdefs = {}
    sdefs["korvalen-server"] = {
        "image": "%s:%s" % (server_repo, version),
        "sim_image": "korvalen",
        "command": ["korvalen-server", "--host", "0.0.0.0", "--port", "8000"],
        "display": "korvalen-server --host 0.0.0.0 --port 8000",
        "user": "",
        "workdir": "/app",
        "env": [["PATH", BASE_PATH]] + py_env + [
            ["KORVALEN_EDITION", s["edition"]],
            ["KORVALEN_DB_URI", "bolt://database:7687"],
            ["KORVALEN_DB_DATABASE", "neo4j"],
            ["KORVALEN_DB_USERNAME", "neo4j"],
            ["KORVALEN_DB_PASSWORD", sec["neo4j-password"]],
            ["KORVALEN_REDIS_URL", redis_url],
            ["KORVALEN_AMQP_URL", amqp_url],
            ["KORVALEN_INITIAL_ADMIN_TOKEN", sec["admin-token"]],
            ["KORVALEN_SERVICE_TOKEN", sec["api-token"]],
            ["KORVALEN_JWT_SECRET", sec["jwt-secret"]],
            ["KORVALEN_TELEMETRY_API_KEY", sec["telemetry-key"]],
            ["KORVALEN_TLS_PRIVATE_KEY", sec["tls-private-key"]],
            ["KORVALEN_SMTP_URL", smtp_url],
            ["KORVALEN_BACKUP_URL", backup_url],
            ["KORVALEN_WEBHOOK_URL", webhook_url],
            ["PREFECT_API_URL", "http://task-manager:4200/api"],
            ["KORVALEN_LOG_LEVEL", "info"],
        ],
        "ports": [8000],
        "stop_signal": "SIGTERM",
        "ready": {"tcp": 8000},
        "dirs": [["/app", "", 0o755], ["/app/data", "", 0o755]],
        "volumes": ["/app/data"],
        "program": "korvalen-server",
    }
    worker_env = [["PATH", BASE_PATH]] + py_env + [
        ["PREFECT_API_URL", "http://task-manager:4200/api"],
        ["PREFECT_API_KEY", sec["prefect-api-key"]],
        ["KORVALEN_API_TOKEN", sec["api-token"]],
        ["KORVALEN_REDIS_URL", redis_url],
        ["KORVALEN_AMQP_URL", amqp_url],
        ["KORVALEN_WORK_POOL", "korvalen-pool"],
    ]
    if s["internal_address"]:
        worker_env.insert(3, ["KORVALEN_INTERNAL_ADDRESS", s["internal_address"]])
    sdefs["task-worker"] = {
        "image": "%s:%s" % (server_repo, version),
        "sim_image": "korvalen",
        "command": ["prefect", "worker", "start", "--pool", "korvalen-pool", "--type", "process"],
        "display": "prefect worker start --pool korvalen-pool --type process",
        "user": "",
        "workdir": "/app",
        "env": worker_env,
        "ports": [],
        "stop_signal": "SIGTERM",
        "ready": None,
        "dirs": [["/app", "", 0o755]],
        "volumes": [],
        "program": "prefect-worker",
    }
    tm_env = [["PATH", BASE_PATH]] + py_env + [
        ["PREFECT_API_DATABASE_CONNECTION_URL", pg_url],
        ["PREFECT_SERVER_API_HOST", "0.0.0.0"],
        ["PREFECT_SERVER_API_PORT", "4200"],
        ["PREFECT_UI_ENABLED", "false"],
    ]
    if s["prefect_api_default_limit"] != "":
        tm_env.append(["PREFECT_API_DEFAULT_LIMIT", str(s["prefect_api_default_limit"])])
    prefect_image = "prefecthq/prefect:%s-python3.11" % s["prefect_version"]
    sdefs["task-manager"] = {
        "image": prefect_image,
        "sim_image": "prefect",
        "command": ["prefect", "server", "start", "--host", "0.0.0.0"],
        "display": "/usr/bin/tini -g -- /opt/prefect/entrypoint.sh prefect server start --host 0.0.0.0",
        "user": "",
        "workdir": "/opt/prefect",
        "env": tm_env,
        "ports": [4200],
        "stop_signal": "SIGTERM",
        "ready": {"tcp": 4200},
        "dirs": [["/opt/prefect", "", 0o755]],
        "volumes": [],
        "program": "prefect-server",
    }
    sdefs["task-manager-background-svc"] = {
        "image": prefect_image,
        "sim_image": "prefect",
        "command": ["prefect", "server", "services", "start"],
        "display": "/usr/bin/tini -g -- /opt/prefect/entrypoint.sh prefect server services start",
        "user": "",
        "workdir": "/opt/prefect",
        "env": [["PATH", BASE_PATH]] + py_env + [["PREFECT_API_DATABASE_CONNECTION_URL", pg_url],
                                                  ["PREFECT_API_URL", "http://task-manager:4200/api"]],
        "ports": [],
        "stop_signal": "SIGTERM",
        "ready": None,
        "dirs": [["/opt/prefect", "", 0o755]],
        "volumes": [],
        "program": "prefect-services",
    }
    sdefs["task-manager-db"] = {
        "image": "postgres:15",
        "sim_image": "postgres",
        "command": ["postgres"],
        "display": "docker-entrypoint.sh postgres",
        "user": "postgres",
        "workdir": "/",
        "env": [["PATH", "/usr/lib/postgresql/15/bin:" + BASE_PATH], ["LANG", "C.UTF-8"],
                ["PG_MAJOR", "15"],
                ["PGDATA", "/var/lib/postgresql/data"],
                ["POSTGRES_USER", "prefect"],
                ["POSTGRES_PASSWORD", sec["postgres-password"]],
                ["POSTGRES_DB", "prefect"]],
        "ports": [5432],
        "stop_signal": "SIGINT",
        "ready": {"pg": True},
        "dirs": [["/var/lib/postgresql", "postgres", 0o755], ["/var/lib/postgresql/data", "postgres", 0o700],
                 ["/run/postgresql", "postgres", 0o2775]],
        "volumes": ["/var/lib/postgresql/data"],
        "program": "postgres",
    }
    neo_image = "neo4j:%s-%s" % (s["neo4j_version"], "enterprise" if enterprise else "community")
    neo_env = [["PATH", "/var/lib/neo4j/bin:" + BASE_PATH], ["LANG", "C.UTF-8"],
               ["NEO4J_HOME", "/var/lib/neo4j"],
               ["NEO4J_AUTH", "neo4j/%s" % sec["neo4j-password"]],
               ["NEO4J_EDITION", "enterprise" if enterprise else "community"],
               ["NEO4J_server_memory_heap_max__size", "1G"]]
    if enterprise:
        neo_env.append(["NEO4J_ACCEPT_LICENSE_AGREEMENT", "yes"])
    sdefs["database"] = {
        "image": neo_image,
        "sim_image": "neo4j",
        "command": ["neo4j"],
        "display": "tini -g -- /startup/docker-entrypoint.sh neo4j",
        "user": "neo4j",
        "workdir": "/var/lib/neo4j",
        "env": neo_env,
        "ports": [7473, 7474, 7687] + ([6362] if enterprise else []),
        "stop_signal": "SIGTERM",
        "ready": {"tcp": 7687},
        "dirs": [["/var/lib/neo4j", "neo4j", 0o755], ["/var/lib/neo4j/run", "neo4j", 0o755],
                 ["/var/lib/neo4j/conf", "neo4j", 0o755], ["/var/lib/neo4j/import", "neo4j", 0o755],
                 ["/var/lib/neo4j/plugins", "neo4j", 0o755],
                 ["/data", "neo4j", 0o755], ["/logs", "neo4j", 0o755]],
        "volumes": ["/data", "/logs"],
        "program": "neo4j",
    }
    cache_env = [["PATH", BASE_PATH], ["REDIS_VERSION", "7.0.15"]]
    if s["redis_requirepass"]:
        cache_env.append(["REDISCLI_AUTH", sec["redis-password"]])
    sdefs["cache"] = {
        "image": "redis:7.0",
        "sim_image": "redis",
        "command": ["redis-server", "/etc/redis/redis.conf"],
        "display": "docker-entrypoint.sh redis-server /etc/redis/redis.conf",
        "user": "redis",
        "workdir": "/data",
        "env": cache_env,
        "ports": [6379],
        "stop_signal": "SIGTERM",
        "ready": {"tcp": 6379},
        "dirs": [["/data", "redis", 0o755]],
        "volumes": ["/data"],
        "program": "redis",
    }
    sdefs["message-queue"] = {
        "image": "rabbitmq:3.10",
        "sim_image": "rabbitmq",
        "command": ["rabbitmq-server"],
        "display": "docker-entrypoint.sh rabbitmq-server",
        "user": "rabbitmq",
        "workdir": "/var/lib/rabbitmq",
        "env": [["PATH", "/usr/lib/rabbitmq/bin:" + BASE_PATH], ["LANG", "C.UTF-8"],
                ["HOME", "/var/lib/rabbitmq"],
                ["RABBITMQ_DATA_DIR", "/var/lib/rabbitmq"],
                ["RABBITMQ_CONFIG_FILE", "/etc/rabbitmq/rabbitmq.conf"],
                ["RABBITMQ_ENABLED_PLUGINS_FILE", "/etc/rabbitmq/enabled_plugins"],
                ["RABBITMQ_LOG_BASE", "/var/log/rabbitmq"],
                ["RABBITMQ_MNESIA_BASE", "/var/lib/rabbitmq/mnesia"],
                ["RABBITMQ_DEFAULT_USER", "korvalen"],
                ["RABBITMQ_DEFAULT_PASS", sec["rabbitmq-password"]]],
        "ports": [4369, 5671, 5672, 15691, 15692, 25672],
        "stop_signal": "SIGTERM",
        "ready": {"tcp": 5672},
        "dirs": [["/var/lib/rabbitmq", "rabbitmq", 0o755], ["/var/log/rabbitmq", "rabbitmq", 0o755]],
        "volumes": ["/var/lib/rabbitmq"],
        "program": "rabbitmq",
    }
    return sdefs


def other_services(settings, secrets):
    return {
        "web": {
            "image": "nginx:1.25-alpine", "sim_image": "generic",
            "command": ["webserver", "80"], "display": "/docker-entrypoint.sh nginx -g 'daemon off;'",
            "user": "", "workdir": "/", "env": [["PATH", BASE_PATH], ["NGINX_VERSION", "1.25.5"]],
            "ports": [80], "stop_signal": "SIGQUIT", "ready": {"tcp": 80},
            "dirs": [], "volumes": [], "program": "webserver",
        },
        "db": {
            "image": "postgres:16-alpine", "sim_image": "generic",
            "command": ["idle", "database system is ready to accept connections"],
            "display": "docker-entrypoint.sh postgres", "user": "", "workdir": "/",
            "env": [["PATH", BASE_PATH], ["POSTGRES_PASSWORD", "example"]],
            "ports": [5432], "stop_signal": "SIGINT", "ready": None,
            "dirs": [], "volumes": [], "program": "idle",
        },
        "worker": {
            "image": "busybox:1.36", "sim_image": "generic",
            "command": ["idle", "worker waiting for jobs"], "display": "sh -c 'while true; do sleep 3600; done'",
            "user": "", "workdir": "/", "env": [["PATH", BASE_PATH]],
            "ports": [], "stop_signal": "SIGTERM", "ready": None,
            "dirs": [], "volumes": [], "program": "idle",
        },
    }


STUB_MESSAGES = {
    "cache": "Ready to accept connections tcp",
    "task-manager-db": "database system is ready to accept connections",
    "message-queue": "Server startup complete",
}


def build_services(profile, settings, secrets, services=None, replicas=None, stub=None, commands=None):
    if profile not in PROFILES:
        raise SimError("unknown profile %r (known: %s)" % (profile, ", ".join(sorted(PROFILES))))
    prof = PROFILES[profile]
    kind = prof.get("kind", "korvalen")
    all_defs = korvalen_services(settings, secrets) if kind == "korvalen" else other_services(settings, secrets)
    chosen = list(prof["services"])
    if services:
        unknown = [x for x in services if x not in all_defs]
        if unknown:
            raise SimError("unknown service(s) %s for profile %s" % (", ".join(unknown), profile))
        chosen = list(services)
    stubbed = set(prof.get("stub", [])) | set(stub or [])
    reps = dict(prof.get("replicas", {}))
    reps.update(replicas or {})
    out = {}
    for name in chosen:
        sdef = copy.deepcopy(all_defs[name])
        sdef["replicas"] = int(reps.get(name, 1))
        if name in stubbed:
            # The container keeps its image, environment and files but runs an idle
            # process instead of the real server.
            sdef["command"] = ["idle", STUB_MESSAGES.get(name, "started")]
            sdef["program"] = "idle"
            sdef["ready"] = None
            sdef["stubbed"] = True
        for key, value in (settings.get("env_overrides") or {}).get(name, {}).items():
            sdef["env"] = [kv for kv in sdef["env"] if kv[0] != key]
            if value is not None:
                sdef["env"].append([key, value])
        if commands and name in commands:
            # A test-chosen main program (for example "emit 20"), run with the service's image.
            sdef["command"] = list(commands[name])
            sdef["program"] = "custom"
            sdef["ready"] = None
        out[name] = sdef
    unknown = [x for x in (commands or {}) if x not in out]
    if unknown:
        raise SimError("--command for unknown service(s): %s" % ", ".join(unknown))
    return kind, out
