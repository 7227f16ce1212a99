"""A full deployment: real Redis, PostgreSQL and RabbitMQ, stand-ins for the rest."""

import json
import os
import tempfile
import time

from simtest import DeploymentCase, SIM_DIR, docker, invocations, secrets, simctl

EVENTS_SCRIPT = r'''
import json, os, httpx
base = (os.environ.get("PREFECT_API_URL") or "http://127.0.0.1:4200/api").rstrip("/")
with httpx.Client(timeout=30) as c:
    r = c.post(base + "/events/filter", json={"limit": 50})
    r.raise_for_status()
    page = r.json()
    total = page.get("total", 0)
    events = list(page.get("events") or [])
    pages = 1
    while len(events) < 200 and page.get("next_page") and pages < 20:
        r = c.get(page["next_page"])
        r.raise_for_status()
        page = r.json()
        if not page.get("events"):
            break
        events.extend(page["events"])
        pages += 1
print(json.dumps({"total": total, "collected": len(events), "events": events[:200]}, indent=2, default=str))
'''

GRAPHQL = r'''
import json, os, sys
try:
    from korvalen_sdk import Config, KorvalenClientSync
    tok = os.environ.get("KORVALEN_API_TOKEN") or os.environ.get("KORVALEN_INITIAL_ADMIN_TOKEN")
    cfg = Config(api_token=tok) if tok else Config()
    c = KorvalenClientSync(address=sys.argv[1], config=cfg)
    print(json.dumps({"data": c.execute_graphql(query=sys.argv[2], timeout=30)}, indent=2))
except Exception as e:
    print(json.dumps({"errors": [{"message": str(e)}]}, indent=2))
    sys.stderr.write("KorvalenStatus query failed: %s\n" % e)
    sys.exit(1)
'''

STATUS_QUERY = """{
  KorvalenStatus {
    summary {
      schema_hash_synced
    }
    workers {
      edges {
        node {
          id
          active
          schema_hash
        }
      }
    }
  }
}"""

FETCH = r'''
import sys, httpx
r = httpx.get(sys.argv[1], timeout=30)
sys.stdout.write(r.text)
if r.status_code >= 400:
    sys.stderr.write("\nHTTP %d\n" % r.status_code)
    sys.exit(1)
'''


class FullDeploymentTest(DeploymentCase):
    NAME = "selftest-full"
    UP_ARGS = ("--project", "kvfull")

    # -- listing ---------------------------------------------------------------------
    def test_ps_one_object_per_line(self):
        r = self.compose("ps", "--format", "json", "-a")
        lines = [line for line in r.stdout.splitlines() if line.strip()]
        self.assertEqual(len(lines), 9)
        rows = [json.loads(line) for line in lines]
        names = sorted(x["Name"] for x in rows)
        self.assertIn("kvfull-task-worker-1", names)
        self.assertIn("kvfull-task-worker-2", names)
        for row in rows:
            for key in ("Name", "Service", "State", "Image", "Labels", "ID", "Status", "Publishers"):
                self.assertIn(key, row)
            self.assertIsInstance(row["Labels"], str)
            self.assertIn("com.docker.compose.oneoff=False", row["Labels"])
            self.assertIn("com.docker.compose.project=kvfull", row["Labels"])
            self.assertEqual(row["State"], "running")
        server = [x for x in rows if x["Service"] == "korvalen-server"][0]
        self.assertEqual(server["Image"], "korvalen/korvalen:2.3.0")
        # Compact, as the Go encoder writes it.
        self.assertTrue(lines[0].startswith('{"Command":'))

    def test_ps_array_shape(self):
        simctl("set", self.NAME, "ps_format=array")
        try:
            r = self.compose("ps", "--format", "json", "-a", "task-worker")
            self.assertTrue(r.stdout.startswith("["))
            rows = json.loads(r.stdout)
            self.assertEqual(sorted(x["Name"] for x in rows), ["kvfull-task-worker-1", "kvfull-task-worker-2"])
            self.assertTrue(all(len(x["ID"]) == 64 for x in rows))
        finally:
            simctl("set", self.NAME, "ps_format=lines")

    def test_compose_ls_and_table_ps(self):
        r = docker("compose", "ls")
        self.assertEqual(r.returncode, 0)
        lines = r.stdout.splitlines()
        self.assertTrue(lines[0].startswith("NAME"))
        self.assertTrue(any(line.split()[0] == "kvfull" and "running(9)" in line for line in lines[1:]))
        r = self.compose("ps", "-a")
        self.assertIn("korvalen", r.stdout.lower())
        r = self.compose("ps", "cache")
        self.assertIn("Up", r.stdout)

    # -- exec ---------------------------------------------------------------------------
    def test_exec_env_user_and_workdir(self):
        out = self.exec_ok("database", "sh", "-c", 'id -un; echo "$A-$B"; pwd', *[], extra_env=None)
        self.assertEqual(out.split()[0], "root")
        r = self.compose("exec", "-T", "-u", "neo4j", "-e", "A=1", "-e", "B=2", "-w", "/tmp", "database",
                         "sh", "-c", 'id -un; echo "$A-$B"; pwd')
        self.assertEqual(r.stdout.split(), ["neo4j", "1-2", "/tmp"])
        r = self.compose("exec", "-T", "korvalen-server", "printenv", "KORVALEN_DB_PASSWORD")
        self.assertEqual(r.stdout.strip(), secrets(self.NAME)["neo4j-password"])
        r = self.compose("exec", "-T", "korvalen-server", "printenv", "NOT_SET_ANYWHERE")
        self.assertEqual(r.returncode, 1)
        r = self.compose("exec", "-T", "--index", "2", "task-worker", "hostname")
        self.assertEqual(r.returncode, 0)
        self.assertNotEqual(r.stdout, self.compose("exec", "-T", "task-worker", "hostname").stdout)

    def test_exec_exit_status_and_missing_command(self):
        r = self.compose("exec", "-T", "cache", "sh", "-c", "echo out; echo err >&2; exit 7")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (7, "out\n", "err\n"))
        r = self.compose("exec", "-T", "cache", "no-such-program")
        self.assertEqual(r.returncode, 126)
        self.assertIn('exec: "no-such-program": executable file not found in $PATH', r.stderr)
        r = self.compose("exec", "-T", "nope", "true")
        self.assertEqual((r.returncode, r.stderr.strip()), (1, "no such service: nope"))

    def test_stdin_forwarding(self):
        r = self.compose("exec", "-i", "-T", "cache", "sh", "-c", "IFS= read -r X; echo got:$X", input="hello\n")
        self.assertEqual(r.stdout, "got:hello\n")
        # docker exec without -i gives the command no input at all.
        r = docker("exec", "kvfull-cache-1", "sh", "-c", "cat; echo end", input="ignored\n")
        self.assertEqual(r.stdout, "end\n")
        r = docker("exec", "-i", "kvfull-cache-1", "cat", input="kept\n")
        self.assertEqual(r.stdout, "kept\n")

    def test_pg_dump_with_password_on_stdin(self):
        pw = secrets(self.NAME)["postgres-password"]
        prologue = 'IFS= read -r PGPASSWORD; export PGPASSWORD; exec "$@"'
        r = self.compose("exec", "-i", "-T", "task-manager-db", "sh", "-c", prologue, "sh", "pg_dump", "-Fc",
                         "-h", "localhost", "-U", "prefect", "-d", "prefect", "-f", "/tmp/korvalenops_prefect.dump",
                         input=pw + "\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        with tempfile.TemporaryDirectory() as d:
            r = self.compose("cp", "task-manager-db:/tmp/korvalenops_prefect.dump", os.path.join(d, "prefect.dump"))
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(d, "prefect.dump"), "rb") as f:
                self.assertEqual(f.read(5), b"PGDMP")
        # Streaming to standard output, with PGPASSWORD in the exec environment.
        r = self.compose("exec", "-T", "-e", "PGPASSWORD=" + pw, "task-manager-db", "pg_dump", "-Fc", "-Z0", "-h",
                         "localhost", "-U", "prefect", "-d", "prefect", binary=True)
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith(b"PGDMP"))
        self.assertIn(b"flow_run", r.stdout)
        r = self.compose("exec", "-T", "-e", "PGPASSWORD=wrong", "task-manager-db", "pg_dump", "-h", "localhost",
                         "-U", "prefect", "-d", "prefect")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("password authentication failed", r.stderr)

    # -- real programs ----------------------------------------------------------------------
    def test_redis_cli_with_default_connection(self):
        info = self.exec_ok("cache", "redis-cli", "info")
        self.assertIn("redis_version:7.0", info)
        clients = self.exec_ok("cache", "redis-cli", "client", "list")
        self.assertIn("name=korvalen-server", clients)
        cfg = self.exec_ok("cache", "redis-cli", "config", "get", "*").splitlines()
        self.assertEqual(cfg[cfg.index("requirepass") + 1], secrets(self.NAME)["redis-password"])
        self.assertGreater(int(self.exec_ok("cache", "redis-cli", "dbsize")), 0)
        self.exec_ok("cache", "redis-cli", "slowlog", "get")

    def test_rabbitmqctl(self):
        queues = self.exec_ok("message-queue", "rabbitmqctl", "list_queues")
        self.assertIn("korvalen.tasks", queues)
        status = self.exec_ok("message-queue", "rabbitmqctl", "status")
        self.assertIn("RabbitMQ version: 3.10", status)
        users = self.exec_ok("message-queue", "rabbitmqctl", "list_users")
        self.assertIn("korvalen", users)

    # -- Neo4j -----------------------------------------------------------------------------------
    def cypher(self, query, password=None, db="system"):
        pw = password if password is not None else secrets(self.NAME)["neo4j-password"]
        return self.compose("exec", "-T", "-e", "NEO4J_PASSWORD=" + pw, "database", "cypher-shell", "-u", "neo4j",
                            "-d", db, "--format", "plain", query)

    def test_cypher_shell(self):
        r = self.cypher("CALL dbms.components() YIELD edition")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, 'edition\n"community"\n')
        r = self.cypher("CALL dbms.components() YIELD edition", password="wrong")
        self.assertEqual(r.returncode, 1)
        self.assertIn("unauthorized", r.stderr)
        r = self.cypher("MATCH (n) RETURN count(n)", db="neo4j")
        self.assertEqual(r.stdout.splitlines()[0], "count(n)")

    def test_neo4j_offline_dump_protocol(self):
        """The Community backup: watchdog, SIGTERM, frozen process, dump, SIGCONT, restart."""
        self.assertIn("in use", self.compose("exec", "-T", "database", "neo4j-admin", "database", "dump",
                                             "--to-path=/tmp", "neo4j").stderr)
        pid = self.exec_ok("database", "cat", "/var/lib/neo4j/run/neo4j.pid").strip()
        self.assertTrue(pid.isdigit())
        self.exec_ok("database", "mkdir", "-p", "/tmp/korvalenops")
        self.assertEqual(self.compose("cp", "-a", os.path.join(SIM_DIR, "tests", "watchdog_standin.py"),
                                      "database:/tmp/korvalenops/neo4j_watchdog").returncode, 0)
        self.exec_ok("database", "chmod", "+x", "/tmp/korvalenops/neo4j_watchdog")
        self.exec_ok("database", "sh", "-c", "nohup /tmp/korvalenops/neo4j_watchdog --ready-file "
                     "/tmp/korvalenops/neo4j_watchdog.ready >/tmp/korvalenops/neo4j_watchdog.log 2>&1 &")
        for _ in range(50):
            if self.compose("exec", "-T", "database", "test", "-f", "/tmp/korvalenops/neo4j_watchdog.ready").returncode == 0:
                break
            time.sleep(0.1)
        self.exec_ok("database", "kill", pid)
        state = ""
        for _ in range(30):
            r = self.compose("exec", "-T", "database", "sh", "-c", "sed -n 's/^State:\t//p' /proc/%s/status" % pid)
            state = r.stdout.strip()
            if state.startswith("T"):
                break
            time.sleep(0.2)
        self.assertTrue(state.startswith("T"), state)
        # The container stays up while Neo4j is frozen.
        self.assertEqual(self.ps_rows("database")[0]["State"], "running")
        self.exec_ok("database", "neo4j-admin", "database", "dump", "--overwrite-destination=true",
                     "--to-path=/tmp/korvalenops", "neo4j")
        with tempfile.TemporaryDirectory() as d:
            self.assertEqual(self.compose("cp", "database:/tmp/korvalenops/neo4j.dump", d).returncode, 0)
            with open(os.path.join(d, "neo4j.dump"), "rb") as f:
                self.assertEqual(f.read(2), b"\x1f\x8b")
        r = self.compose("exec", "-T", "database", "neo4j-admin", "database", "dump", "--to-stdout", "neo4j",
                         binary=True)
        self.assertTrue(r.stdout.startswith(b"\x1f\x8b"))
        self.exec_ok("database", "rm", "-f", "/tmp/korvalenops/neo4j.dump", "/tmp/korvalenops/neo4j_watchdog",
                     "/tmp/korvalenops/neo4j_watchdog.ready", "/tmp/korvalenops/neo4j_watchdog.log")
        self.exec_ok("database", "kill", "-CONT", pid)
        # The restart policy brings the database back.
        for _ in range(50):
            if self.cypher("CALL dbms.components() YIELD edition").returncode == 0:
                break
            time.sleep(0.2)
        self.assertEqual(self.cypher("CALL dbms.components() YIELD edition").returncode, 0)
        newpid = self.exec_ok("database", "cat", "/var/lib/neo4j/run/neo4j.pid").strip()
        self.assertNotEqual(newpid, pid)
        logs = docker("logs", "--tail", "20", "kvfull-database-1").stdout
        self.assertIn("Stopped.", logs)

    # -- copying -------------------------------------------------------------------------------------
    def test_cp_both_ways(self):
        with tempfile.TemporaryDirectory() as d:
            r = self.compose("cp", "database:/logs/neo4j.log", os.path.join(d, "neo4j.log"))
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(os.path.join(d, "neo4j.log")) as f:
                self.assertIn("Started.", f.read())
            self.assertEqual(self.compose("cp", "database:/logs", os.path.join(d, "logs")).returncode, 0)
            self.assertTrue(os.path.isfile(os.path.join(d, "logs", "debug.log")))
            os.mkdir(os.path.join(d, "into"))
            self.assertEqual(self.compose("cp", "database:/logs", os.path.join(d, "into")).returncode, 0)
            self.assertTrue(os.path.isfile(os.path.join(d, "into", "logs", "neo4j.log")))
            r = self.compose("cp", "database:/no/such/file", d)
            self.assertEqual(r.returncode, 1)
            self.assertIn("Could not find the file /no/such/file", r.stderr)
            src = os.path.join(d, "script.py")
            with open(src, "w") as f:
                f.write("print('hi')\n")
            os.chown(src, 4321, 4321)
            self.assertEqual(self.compose("cp", "-a", src, "task-worker:/tmp/script.py").returncode, 0)
            self.assertEqual(self.exec_ok("task-worker", "stat", "-c", "%u", "/tmp/script.py").strip(), "4321")
            self.assertEqual(self.exec_ok("task-worker", "python", "-u", "/tmp/script.py"), "hi\n")
            # Without --index the copy reaches every replica of the service.
            r = self.compose("exec", "-T", "--index", "2", "task-worker", "cat", "/tmp/script.py")
            self.assertEqual(r.stdout, "print('hi')\n")
            self.assertEqual(self.compose("cp", src, "task-worker:/tmp/").returncode, 0)
            self.assertEqual(self.exec_ok("task-worker", "stat", "-c", "%u", "/tmp/script.py").strip(), "0")
            self.exec_ok("task-worker", "rm", "-f", "/tmp/script.py")

    # -- logs -------------------------------------------------------------------------------------------
    def test_logs_of_real_programs(self):
        r = docker("logs", "--tail", "100000", "kvfull-task-manager-db-1")
        self.assertIn("database system is ready to accept connections", r.stdout + r.stderr)
        r = docker("logs", "--tail", "5", "kvfull-cache-1")
        self.assertLessEqual(len((r.stdout + r.stderr).splitlines()), 5)
        r = docker("logs", "--tail", "0", "kvfull-cache-1")
        self.assertEqual(r.stdout + r.stderr, "")
        r = docker("logs", "--tail", "10", "kvfull-nothing-1")
        self.assertEqual(r.returncode, 1)
        self.assertIn("No such container: kvfull-nothing-1", r.stderr)

    def test_no_secret_in_container_logs(self):
        values = list(secrets(self.NAME).values())
        for row in self.ps_rows("-a"):
            r = docker("logs", "--tail", "100000", row["Name"])
            text = r.stdout + r.stderr
            for v in values:
                self.assertNotIn(v, text, "secret leaked into the log of %s" % row["Name"])

    # -- stop / start --------------------------------------------------------------------------------------
    def test_stop_and_start(self):
        self.exec_ok("cache", "redis-cli", "set", "persisted", "yes")
        r = self.compose("stop", "cache")
        self.assertEqual(r.returncode, 0)
        self.assertIn("Container kvfull-cache-1  Stopped", r.stderr)
        self.assertEqual(self.ps_rows("cache"), [])
        rows = self.ps_rows("-a", "cache")
        self.assertEqual(rows[0]["State"], "exited")
        self.assertTrue(rows[0]["Status"].startswith("Exited ("))
        self.assertNotIn("Up", self.compose("ps", "cache").stdout)
        r = self.compose("exec", "-T", "cache", "true")
        self.assertEqual((r.returncode, r.stderr.strip()), (1, 'service "cache" is not running'))
        # Files of a stopped container can still be copied.
        with tempfile.TemporaryDirectory() as d:
            self.assertEqual(self.compose("cp", "cache:/etc/redis/redis.conf", d).returncode, 0)
        r = self.compose("start", "cache")
        self.assertEqual(r.returncode, 0, r.stderr)
        # A loaded machine can take seconds to bring the new supervisor and
        # Redis up.
        for _ in range(300):
            if self.compose("exec", "-T", "cache", "redis-cli", "ping").stdout.strip() == "PONG":
                break
            time.sleep(0.1)
        self.assertEqual(self.exec_ok("cache", "redis-cli", "get", "persisted").strip(), "yes")

    # -- Korvalen and Prefect stand-ins ---------------------------------------------------------------------
    def test_korvalen_python_and_http_api(self):
        self.assertEqual(self.exec_ok("korvalen-server", "python", "-c",
                                      "import korvalen; print(korvalen.__version__)").strip(), "2.3.0")
        pk = self.exec_ok("korvalen-server", "python", "-c",
                          "import importlib.metadata as m\nfor d in m.distributions(): print(d.metadata['Name'], d.version)")
        self.assertIn("korvalen 2.3.0", pk)
        self.assertIn("korvalen-sdk 2.3.0", pk)
        info = json.loads(self.exec_ok("korvalen-server", "python", "-c", FETCH, "http://127.0.0.1:8000/api/info"))
        self.assertEqual(info["version"], "2.3.0")
        cfg = json.loads(self.exec_ok("korvalen-server", "python", "-c", FETCH, "http://korvalen-server:8000/api/config"))
        found = set()

        def walk(node, key=""):
            if isinstance(node, dict):
                for k, v in node.items():
                    # A name/value entry's secret sits under its name.
                    walk(v, node["name"] if k == "value" and "name" in node else k)
            elif isinstance(node, list):
                for v in node:
                    walk(v, key)
            elif isinstance(node, str) and node.startswith("sim-secret-"):
                self.assertTrue(any(m in key.lower() for m in ("pass", "secret", "token", "key")), key)
                found.add(node)
        walk(cfg)
        self.assertGreaterEqual(len(found), 4)
        json.loads(self.exec_ok("korvalen-server", "python", "-c", FETCH, "http://127.0.0.1:8000/api/schema"))
        out = json.loads(self.exec_ok("korvalen-server", "python", "-c", GRAPHQL, "http://127.0.0.1:8000", STATUS_QUERY))
        self.assertTrue(out["data"]["KorvalenStatus"]["summary"]["schema_hash_synced"])
        self.assertEqual(len(out["data"]["KorvalenStatus"]["workers"]["edges"]), 2)
        simctl("set", self.NAME, "http_faults=/api/info=500")
        try:
            r = self.compose("exec", "-T", "korvalen-server", "python", "-c", FETCH, "http://127.0.0.1:8000/api/info")
            self.assertEqual(r.returncode, 1)
            self.assertIn("HTTP 500", r.stderr)
            self.assertIn("<html>", r.stdout)
            # A JSON error body that dumps the configuration, secrets included.
            simctl("set", self.NAME, "http_fault_body=json")
            r = self.compose("exec", "-T", "korvalen-server", "python", "-c", FETCH, "http://127.0.0.1:8000/api/info")
            self.assertEqual(r.returncode, 1)
            body = json.loads(r.stdout)
            self.assertEqual(body["error"]["status"], 500)
            self.assertEqual(body["config"]["database"]["password"], secrets(self.NAME)["neo4j-password"])
        finally:
            simctl("set", self.NAME, "http_faults=", "http_fault_body=html")

    def test_internal_address_and_korvalenctl(self):
        addr = self.exec_ok("task-worker", "printenv", "KORVALEN_INTERNAL_ADDRESS").strip()
        self.assertEqual(addr, "http://korvalen-server:8000")
        self.assertEqual(json.loads(self.exec_ok("task-worker", "korvalenctl", "task", "list", "--json", "--state",
                                                 "running", "--state", "pending")), [])
        tid = simctl("tasks", self.NAME, "add", "--title", "nightly-sync").stdout.strip()
        try:
            tasks = json.loads(self.exec_ok("task-worker", "korvalenctl", "task", "list", "--json", "--state",
                                            "running", "--state", "pending"))
            self.assertEqual([(t["id"], t["title"]) for t in tasks], [(tid, "nightly-sync")])
            # The SDK listing (used when korvalenctl lacks the command) sees the same task.
            out = self.exec_ok("task-worker", "python", "-c", "import json; from korvalen_sdk import KorvalenClientSync; "
                               "print(json.dumps([t.model_dump() for t in KorvalenClientSync().list_tasks()]))")
            self.assertEqual(json.loads(out)[0]["title"], "nightly-sync")
        finally:
            simctl("tasks", self.NAME, "clear")
        # A page size above the task manager's cap is refused with Prefect's message.
        simctl("set", self.NAME, "prefect_api_default_limit=100")
        try:
            for _ in range(50):
                r = self.compose("exec", "-T", "-e", "KORVALEN_PAGINATION_SIZE=200", "task-worker", "korvalenctl",
                                 "task", "list", "--json")
                if "must be less than or equal to" in r.stderr:
                    break
                time.sleep(0.1)
            self.assertEqual(r.returncode, 1)
            self.assertIn("must be less than or equal to 100", r.stderr)
            r = self.compose("exec", "-T", "-e", "KORVALEN_PAGINATION_SIZE=100", "task-worker", "korvalenctl",
                             "task", "list", "--json")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(self.exec_ok("task-manager", "sh", "-c", 'printf %s "$PREFECT_API_DEFAULT_LIMIT"'), "100")
        finally:
            simctl("set", self.NAME, "prefect_api_default_limit=")

    def test_telemetry_export(self):
        r = self.compose("exec", "-T", "task-worker", "korvalenctl", "telemetry", "export", "--output",
                         "/tmp/korvalenops_telemetry_export.json", "--start-date", "2000-01-01")
        self.assertEqual(r.returncode, 0, r.stderr)
        doc = json.loads(self.exec_ok("task-worker", "cat", "/tmp/korvalenops_telemetry_export.json"))
        self.assertEqual(len(doc["snapshots"]), 5)
        self.exec_ok("task-worker", "rm", "-f", "/tmp/korvalenops_telemetry_export.json")
        simctl("set", self.NAME, "telemetry_snapshots=0")
        try:
            r = self.compose("exec", "-T", "task-worker", "korvalenctl", "telemetry", "export", "--output", "/tmp/x.json",
                             "--start-date", "2000-01-01")
            self.assertNotEqual(r.returncode, 0)
            self.assertIn("no telemetry snapshots", (r.stdout + r.stderr).lower())
        finally:
            simctl("set", self.NAME, "telemetry_snapshots=5")

    def test_prefect_cli_and_events(self):
        wrap = 'export PREFECT_API_URL="${PREFECT_API_URL:-http://127.0.0.1:4200/api}"; exec "$@"'
        pools = self.exec_ok("task-worker", "sh", "-c", wrap, "sh", "prefect", "work-pool", "ls")
        self.assertIn("korvalen-pool", pools)
        runs = json.loads(self.exec_ok("task-manager", "sh", "-c", wrap, "sh", "prefect", "flow-run", "ls", "--limit",
                                       "200", "--output", "json"))
        self.assertGreaterEqual(len(runs), 6)
        self.exec_ok("task-manager", "sh", "-c", wrap, "sh", "prefect", "task-run", "ls", "--state-type", "PENDING",
                     "--state-type", "RUNNING", "--limit", "200")
        self.exec_ok("task-manager", "sh", "-c", wrap, "sh", "prefect", "automation", "ls")
        self.exec_ok("task-manager", "sh", "-c", wrap, "sh", "prefect", "work-queue", "ls")
        self.assertIn("3.1.4", self.exec_ok("task-worker", "prefect", "version"))
        view = self.exec_ok("task-worker", "prefect", "config", "view")
        self.assertIn("PREFECT_API_KEY=", view)
        self.exec_ok("task-worker", "mkdir", "-p", "/tmp/ev")
        with tempfile.NamedTemporaryFile("w", suffix=".py") as f:
            f.write(EVENTS_SCRIPT)
            f.flush()
            self.assertEqual(self.compose("cp", f.name, "task-worker:/tmp/korvalenops_collect_prefect_events.py").returncode, 0)
        out = json.loads(self.exec_ok("task-worker", "python", "-u", "/tmp/korvalenops_collect_prefect_events.py"))
        self.assertEqual((out["total"], out["collected"], len(out["events"])), (120, 120, 120))
        simctl("set", self.NAME, "events_endless=true", "events_total=60")
        try:
            out = json.loads(self.exec_ok("task-worker", "python", "-u", "/tmp/korvalenops_collect_prefect_events.py"))
            self.assertEqual((out["collected"], len(out["events"])), (200, 200))
        finally:
            simctl("set", self.NAME, "events_endless=false", "events_total=120")
        self.exec_ok("task-worker", "rm", "-f", "/tmp/korvalenops_collect_prefect_events.py")

    # -- engine-level commands ----------------------------------------------------------------------------------
    def test_stats_network_and_benchmark(self):
        r = docker("stats", "--no-stream", "kvfull-cache-1", "kvfull-database-1")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertTrue(lines[0].startswith("CONTAINER ID"))
        self.assertIn("MEM USAGE / LIMIT", lines[0])
        self.assertEqual(len(lines), 3)
        r = docker("network", "ls", "--filter", "label=com.docker.compose.project=kvfull", "--format", "{{.Name}}")
        self.assertEqual(r.stdout, "kvfull_default\n")
        r = docker("run", "--pull", "always", "--rm", "--name", "korvalen-collect-benchmark-x", "--network",
                   "kvfull_default", "registry.example.com/tavrune/bench:latest")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stdout, r"Disk Write Speed: \d+ MB - Required: \d+ MB : \x1b\[\d+m(PASS|FAIL)")
        r = docker("rm", "-f", "korvalen-collect-benchmark-x")
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        r = docker("run", "--pull", "always", "--rm", "--name", "b2", "example.com/none/such:1")
        self.assertEqual(r.returncode, 125)
        self.assertIn("pull access denied", r.stderr)

    def test_invocation_log(self):
        before = len(invocations())
        self.compose("exec", "-i", "-T", "-e", "A=1", "cache", "true", input="x\n")
        rec = invocations()[before:]
        self.assertEqual(rec[0]["argv"], ["compose", "-p", "kvfull", "exec", "-i", "-T", "-e", "A=1", "cache", "true"])
        self.assertEqual(rec[0]["stdin"], "pipe")
        self.assertEqual(rec[0]["program"], "docker")
        self.assertIsInstance(rec[0]["time"], float)
        docker("--version")
        self.assertEqual(invocations()[-1]["argv"], ["--version"])
        self.assertEqual(invocations()[-1]["stdin"], "null")
