"""Stand-in for Neo4j 5: the server process, cypher-shell and neo4j-admin.

What it models:
  * a long-running server process that writes /var/lib/neo4j/run/neo4j.pid, holds a lock
    on its store while running, logs to stdout and /logs (neo4j.log, debug.log, query.log,
    security.log, http.log), listens on 7687 (queries), 7474 (discovery) and, on the
    Enterprise edition, 6362 (online backup); on SIGTERM it shuts down cleanly: closes the
    store, removes the pid file, lingers a moment (a JVM does not vanish at once) and
    exits 0. SIGSTOP/SIGCONT freeze and resume it like any process.
  * the store: a small graph in /data/databases/<db>/graph.json (entities and
    AttributeValue nodes with repeated values).
  * cypher-shell: user/password/database options (NEO4J_USERNAME, NEO4J_PASSWORD), plain
    and verbose output, and the queries the Korvalen tooling sends: dbms.components(),
    SHOW DATABASES, counts, property listings, simple RETURNs and the attribute-value
    redaction. Anything else is reported as a syntax error.
  * neo4j-admin database dump (offline only: refuses while the store is locked) and
    database backup (Enterprise only, needs the running server).
The wire protocol between cypher-shell and the server is the simulator's own (JSON
lines), not Bolt.
"""

import datetime
import fcntl
import gzip
import json
import os
import re
import signal
import socket
import sys
import threading
import time
import uuid

NEO4J_HOME = "/var/lib/neo4j"
PID_FILE = NEO4J_HOME + "/run/neo4j.pid"
DATA = "/data"
LOGS = "/logs"


def version():
    return _settings().get("neo4j_version", "5.26.0")


def edition():
    return os.environ.get("NEO4J_EDITION") or _settings().get("edition", "community")


def _settings():
    try:
        with open("/run/korvsim/settings.json") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def stamp():
    now = datetime.datetime.now(datetime.timezone.utc)
    return now.strftime("%Y-%m-%d %H:%M:%S.") + "%03d+0000" % (now.microsecond // 1000)


def store_dir(db):
    return os.path.join(DATA, "databases", db)


def lock_path():
    return os.path.join(DATA, "databases", "store_lock")


def load_store(db):
    with open(os.path.join(store_dir(db), "graph.json")) as f:
        return json.load(f)


def save_store(db, store):
    path = os.path.join(store_dir(db), "graph.json")
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump(store, f)
    os.replace(tmp, path)


def seed_store(db, n):
    values = ["alpha", "beta", "gamma", "delta", "alpha", "beta", "omega"]
    nodes = []
    for i in range(n):
        nodes.append({"id": i, "labels": ["Entity"], "props": {"name": "entity-%d" % i, "kind": ["person", "place", "org"][i % 3]}})
    for i in range(n):
        nodes.append({"id": n + i, "labels": ["AttributeValue"], "props": {"value": "%s-%d" % (values[i % len(values)], i % 5)}})
    return {"database": db, "created": datetime.datetime.now(datetime.timezone.utc).isoformat(),
            "store_id": str(uuid.uuid4()), "nodes": nodes, "relationships": n * 2}


# ---------------------------------------------------------------- logging

class Logs:
    def __init__(self):
        os.makedirs(LOGS, exist_ok=True)
        self.files = {}

    def _f(self, name):
        if name not in self.files:
            self.files[name] = open(os.path.join(LOGS, name), "a", buffering=1)
        return self.files[name]

    def user(self, level, msg):
        line = "%s %-5s %s" % (stamp(), level, msg)
        print(line, flush=True)
        self._f("neo4j.log").write(line + "\n")
        self._f("debug.log").write("%s %-5s [o.n.s.CommunityNeoWebServer] %s\n" % (stamp(), level, msg))

    def debug(self, msg):
        self._f("debug.log").write("%s INFO  [o.n.k.i.DatabaseHealth] %s\n" % (stamp(), msg))

    def query(self, ms, user, db, q):
        self._f("query.log").write("%s INFO  id:%d - %d ms: (planning: 0, waiting: 0) - 0 B - bolt-session\tbolt\t"
                                   "neo4j-cypher-shell/v%s\tclient/127.0.0.1:0\tserver/127.0.0.1:7687>\t%s - %s - %s - {}\n"
                                   % (stamp(), int(time.time() * 1000) % 100000, ms, version(), db, user,
                                      q.replace("\n", " ")))

    def security(self, msg):
        self._f("security.log").write("%s INFO  %s\n" % (stamp(), msg))

    def http(self, msg):
        self._f("http.log").write("%s INFO  %s\n" % (stamp(), msg))


# ---------------------------------------------------------------- query engine

class QueryError(Exception):
    def __init__(self, code, message):
        super().__init__(message)
        self.code = code


def _literal(text):
    text = text.strip()
    if re.fullmatch(r"-?\d+", text):
        return int(text)
    if re.fullmatch(r"-?\d+\.\d+", text):
        return float(text)
    if len(text) >= 2 and text[0] == text[-1] and text[0] in "'\"":
        return text[1:-1]
    if text.lower() in ("true", "false"):
        return text.lower() == "true"
    if text.lower() == "null":
        return None
    raise QueryError("Neo.ClientError.Statement.SyntaxError", "Invalid input '%s'" % text)


def execute(store, db, query, edition_name):
    """Return (columns, rows, counters, changed)."""
    q = " ".join(query.strip().rstrip(";").split())
    ql = q.lower()
    m = re.fullmatch(r"call dbms\.components\(\)(?: yield (.+?))?(?: return (.+))?", ql)
    if m:
        full = {"name": "Neo4j Kernel", "versions": [version()], "edition": edition_name}
        cols = ["name", "versions", "edition"]
        if m.group(1):
            cols = [c.strip() for c in m.group(1).split(",")]
        if m.group(2):
            cols = [c.strip() for c in m.group(2).split(",")]
        for c in cols:
            if c not in full:
                raise QueryError("Neo.ClientError.Statement.SyntaxError", "Unknown procedure output: `%s`" % c)
        return cols, [[full[c] for c in cols]], {}, False
    if ql in ("show databases", "show database neo4j", "show default database", "show home database"):
        cols = ["name", "type", "aliases", "access", "address", "role", "writer", "requestedStatus",
                "currentStatus", "statusMessage", "default", "home", "constituents"]
        rows = []
        for name in ("neo4j", "system"):
            if ql.endswith("neo4j") and name != "neo4j":
                continue
            rows.append([name, "system" if name == "system" else "standard", [], "read-write", "localhost:7687",
                         "primary", True, "online", "online", "", name == "neo4j", name == "neo4j", []])
        return cols, rows, {}, False
    m = re.fullmatch(r"return (.+?)(?: as (\w+))?", q, re.I)
    if m and "(" not in m.group(1):
        return [m.group(2) or m.group(1)], [[_literal(m.group(1))]], {}, False
    m = re.fullmatch(r"match \((\w+)(?::(\w+))?\) return count\(\s*\1\s*\)(?: as (\w+))?", ql)
    if m:
        label = None
        mo = re.fullmatch(r"match \((\w+)(?::(\w+))?\)", q[:q.lower().index(" return")], re.I)
        if mo and mo.group(2):
            label = mo.group(2)
        n = sum(1 for node in store["nodes"] if label is None or label in node["labels"])
        return [m.group(3) or "count(%s)" % m.group(1)], [[n]], {}, False
    m = re.fullmatch(r"match \(\)-\[(\w+)\]->\(\) return count\(\s*\1\s*\)(?: as (\w+))?", ql)
    if m:
        return [m.group(2) or "count(%s)" % m.group(1)], [[store.get("relationships", 0)]], {}, False
    m = re.fullmatch(r"match \((\w+):(\w+)\) return \1\.(\w+)(?: as (\w+))?(?: order by .+)?", q, re.I)
    if m:
        label, prop = m.group(2), m.group(3)
        rows = [[node["props"].get(prop)] for node in store["nodes"] if label in node["labels"]]
        return [m.group(4) or "%s.%s" % (m.group(1), prop)], rows, {}, False
    if re.fullmatch(r"match \(av:attributevalue\) with av\.value as av_value, collect\(av\) as av_verts with av_value, "
                    r"av_verts, randomuuid\(\) as new_value call \(av_value, new_value, av_verts\) \{ unwind av_verts "
                    r"as av set av\.value = new_value \} in transactions", ql):
        groups = {}
        for node in store["nodes"]:
            if "AttributeValue" in node["labels"]:
                groups.setdefault(node["props"].get("value"), []).append(node)
        changed = 0
        for value, nodes in groups.items():
            new = str(uuid.uuid4())
            for node in nodes:
                node["props"]["value"] = new
                changed += 1
        return [], [], {"properties-set": changed}, True
    raise QueryError("Neo.ClientError.Statement.SyntaxError",
                     "Invalid input: the simulated Neo4j does not understand this query: %s" % q[:200])


# ---------------------------------------------------------------- server

class Server:
    def __init__(self):
        self.log = Logs()
        self.stop = threading.Event()
        self.lock_fd = None
        self.stores = {}
        self.mutex = threading.Lock()
        self.sockets = []
        auth = os.environ.get("NEO4J_AUTH", "neo4j/neo4j")
        if auth == "none":
            self.user, self.password = None, None
        else:
            self.user, _, self.password = auth.partition("/")

    def listen(self, port, handler):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("0.0.0.0", port))
        s.listen(64)
        self.sockets.append(s)

        def loop():
            while not self.stop.is_set():
                try:
                    conn, addr = s.accept()
                except OSError:
                    return
                threading.Thread(target=handler, args=(conn,), daemon=True).start()
        threading.Thread(target=loop, daemon=True).start()

    def handle_query(self, conn):
        try:
            f = conn.makefile("rwb")
            line = f.readline()
            if not line:
                return
            req = json.loads(line)
            resp = self.answer(req)
            f.write((json.dumps(resp) + "\n").encode())
            f.flush()
        except (OSError, ValueError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def answer(self, req):
        user = req.get("user") or "neo4j"
        if self.password is not None and (user != self.user or req.get("password") != self.password):
            self.log.security("[%s]: failed to log in: invalid principal or credentials" % user)
            return {"ok": False, "code": "Neo.ClientError.Security.Unauthorized",
                    "message": "The client is unauthorized due to authentication failure."}
        db = req.get("database") or "neo4j"
        if db == "system":
            store = {"nodes": [], "relationships": 0}
        elif db not in self.stores:
            return {"ok": False, "code": "Neo.ClientError.Database.DatabaseNotFound",
                    "message": "Database does not exist. Database name: '%s'." % db}
        else:
            store = self.stores[db]
        t0 = time.time()
        try:
            with self.mutex:
                cols, rows, counters, changed = execute(store, db, req.get("query", ""), edition())
                if changed:
                    save_store(db, store)
        except QueryError as e:
            return {"ok": False, "code": e.code, "message": str(e)}
        ms = int((time.time() - t0) * 1000)
        self.log.query(ms, user, db, req.get("query", ""))
        return {"ok": True, "columns": cols, "rows": rows, "counters": counters, "ms": ms}

    def handle_http(self, conn):
        try:
            conn.recv(65536)
            body = json.dumps({"bolt_routing": "neo4j://localhost:7687", "transaction": "http://localhost:7474/db/{databaseName}/tx",
                               "bolt_direct": "bolt://localhost:7687", "neo4j_version": version(),
                               "neo4j_edition": edition()}).encode()
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                         b"Connection: close\r\n\r\n%s" % (len(body), body))
            self.log.http("127.0.0.1 - GET / HTTP/1.1 200")
        except OSError:
            pass
        finally:
            conn.close()

    def handle_backup(self, conn):
        try:
            f = conn.makefile("rwb")
            req = json.loads(f.readline() or b"{}")
            db = req.get("database", "neo4j")
            if db not in self.stores:
                f.write(b'{"ok": false, "message": "Database does not exist"}\n')
            else:
                with self.mutex:
                    payload = json.dumps({"ok": True, "store": self.stores[db]})
                f.write(payload.encode() + b"\n")
            f.flush()
        except (OSError, ValueError):
            pass
        finally:
            conn.close()

    def run(self):
        signal.signal(signal.SIGTERM, lambda s, fr: self.stop.set())
        signal.signal(signal.SIGINT, lambda s, fr: self.stop.set())
        self.log.user("INFO", "Logging config in use: File '%s/conf/user-logs.xml'" % NEO4J_HOME)
        self.log.user("INFO", "Starting...")
        os.makedirs(os.path.join(DATA, "databases"), exist_ok=True)
        os.makedirs(os.path.join(DATA, "transactions"), exist_ok=True)
        self.lock_fd = os.open(lock_path(), os.O_RDWR | os.O_CREAT, 0o644)
        try:
            fcntl.flock(self.lock_fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            self.log.user("ERROR", "Failed to start Neo4j: the store is locked by another process")
            return 1
        for db in ("neo4j",):
            os.makedirs(store_dir(db), exist_ok=True)
            if not os.path.exists(os.path.join(store_dir(db), "graph.json")):
                save_store(db, seed_store(db, int(_settings().get("neo4j_graph_nodes", 40))))
                self.log.debug("Created database '%s'" % db)
            self.stores[db] = load_store(db)
        os.makedirs(os.path.dirname(PID_FILE), exist_ok=True)
        with open(PID_FILE, "w") as f:
            f.write("%d\n" % os.getpid())
        sid = uuid.uuid4()
        self.log.user("INFO", "This instance is ServerId{%s} (%s)" % (str(sid)[:8], sid))
        self.log.user("INFO", "======== Neo4j %s ========" % version())
        self.listen(7687, self.handle_query)
        self.listen(7474, self.handle_http)
        if edition() == "enterprise":
            self.listen(6362, self.handle_backup)
            self.log.user("INFO", "Backup server started on 0.0.0.0:6362.")
        self.log.user("INFO", "Bolt enabled on 0.0.0.0:7687.")
        self.log.user("INFO", "HTTP enabled on 0.0.0.0:7474.")
        self.log.user("INFO", "Remote interface available at http://localhost:7474/")
        self.log.user("INFO", "id: %s" % self.stores["neo4j"]["store_id"])
        self.log.user("INFO", "name: system")
        self.log.user("INFO", "creationDate: %s" % self.stores["neo4j"]["created"])
        self.log.user("INFO", "Started.")
        while not self.stop.wait(1.0):
            pass
        # Clean shutdown: stop serving, close the store, remove the pid file.
        self.log.user("INFO", "Neo4j Server shutdown initiated by request")
        self.log.user("INFO", "Stopping...")
        for s in self.sockets:
            try:
                s.close()
            except OSError:
                pass
        with self.mutex:
            for db, store in self.stores.items():
                save_store(db, store)
        fcntl.flock(self.lock_fd, fcntl.LOCK_UN)
        os.close(self.lock_fd)
        self.log.user("INFO", "Stopped.")
        try:
            os.unlink(PID_FILE)
        except FileNotFoundError:
            pass
        time.sleep(float(_settings().get("neo4j_exit_delay", 1.0)))
        return 0


def server_main(argv):
    if argv and argv[0] in ("version", "--version"):
        print("neo4j %s" % version())
        return 0
    if argv and argv[0] == "status":
        try:
            with open(PID_FILE) as f:
                pid = int(f.read().strip())
            os.kill(pid, 0)
            print("Neo4j is running at pid %d" % pid)
            return 0
        except (OSError, ValueError):
            print("Neo4j is not running.")
            return 3
    return Server().run()


# ---------------------------------------------------------------- cypher-shell

def _fmt_value(v):
    if v is None:
        return "NULL"
    if v is True:
        return "TRUE"
    if v is False:
        return "FALSE"
    if isinstance(v, str):
        return json.dumps(v)
    if isinstance(v, list):
        return "[" + ", ".join(_fmt_value(x) for x in v) + "]"
    return str(v)


def _address(addr):
    a = addr or "neo4j://localhost:7687"
    m = re.fullmatch(r"(?:(?:neo4j|bolt)(?:\+s|\+ssc)?://)?([^:/]+)(?::(\d+))?/?", a)
    if not m:
        raise ValueError(a)
    return m.group(1), int(m.group(2) or 7687)


def cypher_shell(argv):
    opts = {"format": "auto", "database": os.environ.get("NEO4J_DATABASE"), "address": os.environ.get("NEO4J_ADDRESS"),
            "username": os.environ.get("NEO4J_USERNAME", "neo4j"), "password": os.environ.get("NEO4J_PASSWORD"),
            "file": None}
    queries = []
    i = 0
    longs = {"-a": "address", "--address": "address", "--uri": "address", "-u": "username", "--username": "username",
             "-p": "password", "--password": "password", "-d": "database", "--database": "database",
             "--format": "format", "-f": "file", "--file": "file"}
    while i < len(argv):
        a = argv[i]
        name, eq, val = a.partition("=")
        if name in longs:
            if not eq:
                if i + 1 >= len(argv):
                    print("cypher-shell: error: argument %s: expected one argument" % name, file=sys.stderr)
                    return 1
                val = argv[i + 1]
                i += 1
            opts[longs[name]] = val
        elif a in ("-v", "--version"):
            print("Cypher-Shell %s" % version())
            return 0
        elif a in ("--driver-version",):
            print("Neo4j Driver %s" % version())
            return 0
        elif a in ("--non-interactive", "--fail-fast", "--fail-at-end", "--debug", "--sample-rows", "--wrap"):
            pass
        elif a in ("-P", "--param", "--encryption"):
            i += 1
        elif a.startswith("-") and a != "-":
            print("cypher-shell: error: unrecognized arguments: '%s'" % a, file=sys.stderr)
            return 1
        else:
            queries.append(a)
        i += 1
    if opts["format"] not in ("auto", "verbose", "plain"):
        print("cypher-shell: error: argument --format: invalid choice: '%s' (choose from 'auto', 'verbose', 'plain')"
              % opts["format"], file=sys.stderr)
        return 1
    if opts["file"]:
        try:
            with open(opts["file"]) as f:
                queries.extend(_split(f.read()))
        except OSError:
            print("%s (No such file or directory)" % opts["file"], file=sys.stderr)
            return 1
    elif not queries and not sys.stdin.isatty():
        queries.extend(_split(sys.stdin.read()))
    if not queries:
        print("cypher-shell: error: no query given and standard input is a terminal (interactive mode is not "
              "simulated)", file=sys.stderr)
        return 1
    plain = opts["format"] == "plain" or (opts["format"] == "auto" and not sys.stdout.isatty())
    try:
        host, port = _address(opts["address"])
    except ValueError:
        print("Unable to parse address %s" % opts["address"], file=sys.stderr)
        return 1
    code = 0
    for q in queries:
        t0 = time.time()
        try:
            with socket.create_connection((host, port), timeout=5) as s:
                s.settimeout(30)
                f = s.makefile("rwb")
                f.write((json.dumps({"user": opts["username"], "password": opts["password"] or "",
                                     "database": opts["database"], "query": q}) + "\n").encode())
                f.flush()
                line = f.readline()
        except socket.timeout:
            print("Connection to the database terminated. Please ensure that your database is listening on the "
                  "correct host and port and that you have compatible encryption settings both on Neo4j server "
                  "and driver. Note that the default encryption setting has changed in Neo4j 4.0.", file=sys.stderr)
            return 1
        except OSError:
            print("Unable to connect to %s:%d, ensure the database is running and that there is a working network "
                  "connection to it." % (host, port), file=sys.stderr)
            return 1
        if not line:
            print("Connection to the database terminated.", file=sys.stderr)
            return 1
        resp = json.loads(line)
        if not resp.get("ok"):
            print(resp.get("message"), file=sys.stderr)
            code = 1
            break
        cols, rows = resp["columns"], resp["rows"]
        if plain:
            if cols:
                print(", ".join(cols))
                for r in rows:
                    print(", ".join(_fmt_value(v) for v in r))
        else:
            if cols:
                cells = [[_fmt_value(v) for v in r] for r in rows]
                widths = [max([len(c)] + [len(r[j]) for r in cells]) for j, c in enumerate(cols)]
                bar = "+" + "+".join("-" * (w + 2) for w in widths) + "+"
                print(bar)
                print("|" + "|".join(" %s " % c.ljust(widths[j]) for j, c in enumerate(cols)) + "|")
                print(bar)
                for r in cells:
                    print("|" + "|".join(" %s " % v.ljust(widths[j]) for j, v in enumerate(r)) + "|")
                print(bar)
                print()
                print("%d row%s" % (len(rows), "" if len(rows) == 1 else "s"))
            counters = resp.get("counters") or {}
            if counters.get("properties-set"):
                print("Set %d properties" % counters["properties-set"])
            ms = int((time.time() - t0) * 1000)
            print("ready to start consuming query after %d ms, results consumed after another 0 ms" % ms)
    return code


def _split(text):
    parts = [p.strip() for p in re.split(r";\s*(?:\n|$)", text)]
    return [p for p in parts if p and not p.startswith("//")]


# ---------------------------------------------------------------- neo4j-admin

def _admin_log(stream, msg):
    print("%s INFO  [o.n.c.d.DumpCommand] %s" % (stamp(), msg), file=stream, flush=True)


def _store_locked():
    try:
        fd = os.open(lock_path(), os.O_RDWR | os.O_CREAT, 0o644)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        fcntl.flock(fd, fcntl.LOCK_UN)
        return False
    except OSError:
        return True
    finally:
        os.close(fd)


def _admin_opts(argv, known_bool, known_val):
    opts, pos = {}, []
    i = 0
    while i < len(argv):
        a = argv[i]
        if a.startswith("--"):
            name, eq, val = a.partition("=")
            key = name[2:]
            if key in known_bool:
                opts[key] = (val.lower() != "false") if eq else True
            elif key in known_val:
                if not eq:
                    if i + 1 >= len(argv):
                        raise ValueError("Missing required parameter for option '%s'" % name)
                    val = argv[i + 1]
                    i += 1
                opts[key] = val
            else:
                raise ValueError("Unknown option: '%s'" % a)
        else:
            pos.append(a)
        i += 1
    return opts, pos


def neo4j_admin(argv):
    if argv[:1] in (["--version"], ["version"]) or argv[:2] == ["server", "version"]:
        print(version())
        return 0
    if argv[:1] in ([], ["--help"], ["help"]):
        print("Usage: neo4j-admin [-hV] [--expand-commands] [--verbose] [COMMAND]\n"
              "Commands:\n  dbms      General DBMS administration tasks.\n"
              "  server    Server administration tasks.\n  database  Database administration tasks.")
        return 0
    if argv[0] != "database" or len(argv) < 2:
        print("Unmatched argument at index 0: '%s'" % argv[0], file=sys.stderr)
        return 2
    sub = argv[1]
    rest = argv[2:]
    ent = edition() == "enterprise"
    if sub == "backup" and not ent:
        print("Unmatched argument at index 1: 'backup'\nDid you mean: neo4j-admin database dump or neo4j-admin "
              "database load?\n(online backup is available in Neo4j Enterprise Edition only)", file=sys.stderr)
        return 2
    if sub == "dump":
        try:
            opts, pos = _admin_opts(rest, {"expand-commands", "verbose", "overwrite-destination", "to-stdout"},
                                    {"to-path", "additional-config"})
        except ValueError as e:
            print(e, file=sys.stderr)
            return 2
        if len(pos) != 1:
            print("Missing required parameter: '<database>'", file=sys.stderr)
            return 2
        db = pos[0]
        stream = sys.stderr if opts.get("to-stdout") else sys.stdout
        print("Selecting JVM - Version:17.0.13, Name:OpenJDK 64-Bit Server VM, Vendor:Eclipse Adoptium", file=stream)
        if not os.path.exists(os.path.join(store_dir(db), "graph.json")):
            print("Database does not exist: %s" % db, file=sys.stderr)
            return 1
        if _store_locked():
            print("The database is in use. Stop database '%s' and try again." % db, file=sys.stderr)
            return 1
        if not opts.get("to-stdout") and not opts.get("to-path"):
            print("Error: Missing required argument (give one of these): (--to-path=<path> | --to-stdout)",
                  file=sys.stderr)
            return 2
        with open(os.path.join(store_dir(db), "graph.json"), "rb") as f:
            raw = f.read()
        doc = json.dumps({"format": "neo4j-sim-dump/1", "database": db, "neo4j_version": version(),
                          "created": datetime.datetime.now(datetime.timezone.utc).isoformat(),
                          "store": json.loads(raw)}).encode()
        data = gzip.compress(doc)
        _admin_log(stream, "Starting dump of database '%s'" % db)
        if opts.get("to-stdout"):
            sys.stdout.buffer.write(data)
            sys.stdout.buffer.flush()
        else:
            target_dir = opts["to-path"]
            if not os.path.isdir(target_dir):
                print("Path '%s' does not exist or is not a directory" % target_dir, file=sys.stderr)
                return 1
            target = os.path.join(target_dir, db + ".dump")
            if os.path.exists(target) and not opts.get("overwrite-destination"):
                print("Archive already exists: %s" % target, file=sys.stderr)
                return 1
            with open(target, "wb") as f:
                f.write(data)
        _admin_log(stream, "Dump completed successfully")
        return 0
    if sub == "backup":
        try:
            opts, pos = _admin_opts(rest, {"expand-commands", "verbose", "compress", "keep-failed", "parallel-recovery",
                                           "check-consistency"},
                                    {"to-path", "include-metadata", "from", "type", "pagecache", "additional-config"})
        except ValueError as e:
            print(e, file=sys.stderr)
            return 2
        if len(pos) != 1 or not opts.get("to-path"):
            print("Missing required option: '--to-path=<path>'" if not opts.get("to-path")
                  else "Missing required parameter: '<database>'", file=sys.stderr)
            return 2
        db = pos[0]
        if opts.get("include-metadata") not in (None, "all", "users", "roles"):
            print("Invalid value for option '--include-metadata': expected one of [all, users, roles] but was '%s'"
                  % opts["include-metadata"], file=sys.stderr)
            return 2
        if not os.path.isdir(opts["to-path"]):
            print("Path '%s' does not exist or is not a directory" % opts["to-path"], file=sys.stderr)
            return 1
        print("Selecting JVM - Version:17.0.13, Name:OpenJDK 64-Bit Server VM, Vendor:Eclipse Adoptium")
        host, _, port = (opts.get("from") or "localhost:6362").partition(":")
        try:
            with socket.create_connection((host, int(port or 6362)), timeout=5) as s:
                s.settimeout(60)
                f = s.makefile("rwb")
                f.write((json.dumps({"database": db}) + "\n").encode())
                f.flush()
                resp = json.loads(f.readline() or b"{}")
        except OSError as e:
            print("Backup command failed: Failed to run a backup for database '%s': Remote server is not "
                  "reachable at %s:%s (%s)" % (db, host, port or 6362, e), file=sys.stderr)
            return 1
        if not resp.get("ok"):
            print("Backup command failed: %s" % resp.get("message"), file=sys.stderr)
            return 1
        name = "%s-%s.backup" % (db, datetime.datetime.now().strftime("%Y-%m-%dT%H-%M-%S"))
        doc = json.dumps({"format": "neo4j-sim-backup/1", "database": db, "metadata": opts.get("include-metadata"),
                          "store": resp["store"]}).encode()
        with open(os.path.join(opts["to-path"], name), "wb") as f:
            f.write(gzip.compress(doc) if opts.get("compress", True) else doc)
        print("%s INFO  [o.n.b.BackupOutputMonitor] Starting backup of database '%s'" % (stamp(), db))
        print("%s INFO  [o.n.b.BackupOutputMonitor] Finished artifact creation '%s' for database '%s'"
              % (stamp(), name, db))
        print("Backup command completed.")
        return 0
    if sub == "info":
        print("Database name:                neo4j\nDatabase in use:              %s" % ("true" if _store_locked() else "false"))
        return 0
    print("Unmatched argument at index 1: '%s'" % sub, file=sys.stderr)
    return 2
