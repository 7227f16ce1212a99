"""Runs the embedded Python programs of src/internal/app/scripts for real.

Each test starts an HTTP server on the loopback interface, runs one program
with the system Python (python3 -S, so nothing outside the standard library
and the given PYTHONPATH is importable) in a clean environment, and checks
its standard output, standard error, exit status and the requests the
server received. The `python -c` programs are given as one -c argument, as
the tool passes them.

Usage: embedded_scripts_test.py [unittest arguments]; the source tree is
KORVALEN_SOURCE_DIR, or the tree this file sits in.
"""

import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse

SOURCE_DIR = os.environ.get("KORVALEN_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPTS_DIR = os.path.join(SOURCE_DIR, "src", "internal", "app", "scripts")
SIM_SITE_DIR = os.path.join(SOURCE_DIR, "tests", "sim", "images", "site")
PYTHON = os.environ.get("KORVALEN_TEST_PYTHON") or "/usr/bin/python3"
RUN_LIMIT_SECONDS = 60  # guards against a hanging program, not a timing check


def script_path(name):
    return os.path.join(SCRIPTS_DIR, name)


def script_text(name):
    with open(script_path(name), encoding="utf-8") as f:
        return f.read()


class Recorded:
    def __init__(self, method, path, headers, body):
        self.method = method
        self.path = path
        self.headers = headers
        self.body = body

    def json(self):
        return json.loads(self.body)

    def query(self):
        return urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)


class LoopbackServer:
    """An HTTP server on 127.0.0.1 whose answers come from `respond`.

    respond(request) returns (status, body); body is bytes, or any other
    value sent as JSON. Every request is recorded in `requests`.
    """

    def __init__(self, respond):
        self.respond = respond
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def handle_one(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                request = Recorded(self.command, self.path, dict(self.headers), body)
                outer.requests.append(request)
                status, payload = outer.respond(request)
                if not isinstance(payload, bytes):
                    payload = json.dumps(payload).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

            do_GET = handle_one
            do_POST = handle_one

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05},
                                       daemon=True)

    @property
    def address(self):
        return "http://127.0.0.1:%d" % self.server.server_address[1]

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


class ProgramTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="korvalen_scripts_test_")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def run_python(self, args, env=None, pythonpath=None):
        """Runs PYTHON -S args in a clean environment; no proxy settings and
        none of the caller's variables reach the program."""
        clean = {"PATH": "/usr/bin:/bin", "HOME": self.tmp, "LC_ALL": "C.UTF-8",
                 "PYTHONDONTWRITEBYTECODE": "1"}
        if pythonpath:
            clean["PYTHONPATH"] = os.pathsep.join(pythonpath)
        clean.update(env or {})
        return subprocess.run([PYTHON, "-S"] + args, env=clean, cwd=self.tmp,
                              capture_output=True, timeout=RUN_LIMIT_SECONDS)

    def write_file(self, relative, content):
        path = os.path.join(self.tmp, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(content)
        return path


def event(i):
    return {"id": "event-%d" % i, "event": "prefect.flow-run.Completed", "payload": {"n": i}}


class PagedEvents:
    """An events API: pages of `page_size` from a stream of `available`
    events (endless when None), linked by absolute next_page addresses."""

    def __init__(self, page_size=50, available=None, total=None, next_link=True):
        self.page_size = page_size
        self.available = available
        self.total = total
        self.next_link = next_link
        self.base = None

    def page(self, offset):
        end = offset + self.page_size
        if self.available is not None:
            end = min(end, self.available)
        answer = {"events": [event(i) for i in range(offset, end)]}
        if self.total is not None:
            answer["total"] = self.total
        more = self.available is None or end < self.available
        if self.next_link and more:
            answer["next_page"] = "%s/api/events/filter/next?page-token=%d" % (self.base, end)
        else:
            answer["next_page"] = None
        return answer

    def __call__(self, request):
        if request.method == "POST" and request.path == "/api/events/filter":
            return 200, self.page(0)
        if request.method == "GET" and request.path.startswith("/api/events/filter/next"):
            return 200, self.page(int(request.query()["page-token"][0]))
        return 404, {"detail": "Not Found"}


class CollectPrefectEventsTest(ProgramTest):
    def run_events(self, respond, api_suffix="/api"):
        with LoopbackServer(respond) as server:
            if isinstance(respond, PagedEvents):
                respond.base = server.address
            result = self.run_python(
                ["-u", script_path("collect_prefect_events.py")],
                env={"PREFECT_API_URL": server.address + api_suffix})
        return result, server.requests

    def expected_output(self, total, collected, events):
        return (json.dumps({"total": total, "collected": collected, "events": events},
                           indent=2) + "\n").encode()

    def test_paging(self):
        cases = [
            # label, api, requests, total, collected, events written
            ("three pages until no next_page",
             PagedEvents(page_size=50, available=120, total=120), 3, 120, 120, 120),
            ("endless next_page stops after 20 pages",
             PagedEvents(page_size=5, total=100000), 20, 100000, 100, 100),
            ("200 events end the paging",
             PagedEvents(page_size=50, total=100000), 4, 100000, 200, 200),
            ("collected counts the events before truncation",
             PagedEvents(page_size=30, total=100000), 7, 100000, 210, 200),
            ("an empty page stops at once",
             PagedEvents(page_size=50, available=50, total=999, next_link=True), 1, 999, 50, 50),
            ("no next_page: one page",
             PagedEvents(page_size=50, total=7, next_link=False), 1, 7, 50, 50),
            ("a missing total counts as 0",
             PagedEvents(page_size=10, available=10), 1, 0, 10, 10),
        ]
        for label, api, requests, total, collected, written in cases:
            with self.subTest(label):
                result, seen = self.run_events(api)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout,
                                 self.expected_output(total, collected,
                                                      [event(i) for i in range(written)]))
                self.assertEqual(len(seen), requests)
                self.assertEqual(seen[0].method, "POST")
                self.assertEqual(seen[0].path, "/api/events/filter")
                self.assertEqual(seen[0].json(), {"limit": 50})
                self.assertEqual(seen[0].headers.get("Content-Type"), "application/json")
                self.assertTrue(all(r.method == "GET" for r in seen[1:]))

    def test_empty_next_page_ends_after_the_second_request(self):
        def respond(request):
            if request.method == "POST":
                return 200, {"total": 3, "events": [event(0)], "next_page": base[0] + "/next"}
            return 200, {"total": 3, "events": [], "next_page": base[0] + "/next"}
        base = [None]
        with LoopbackServer(respond) as server:
            base[0] = server.address
            result = self.run_python(["-u", script_path("collect_prefect_events.py")],
                                     env={"PREFECT_API_URL": server.address + "/api/"})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, self.expected_output(3, 1, [event(0)]))
        self.assertEqual([(r.method, r.path) for r in server.requests],
                         [("POST", "/api/events/filter"), ("GET", "/next")])

    def test_missing_members_and_empty_next_page(self):
        cases = [
            ("empty object", {}, self.expected_output(0, 0, [])),
            ("null members", {"total": None, "events": None, "next_page": None},
             self.expected_output(0, 0, [])),
            ("empty next_page text", {"total": 4, "events": [event(1)], "next_page": ""},
             self.expected_output(4, 1, [event(1)])),
        ]
        for label, answer, want in cases:
            with self.subTest(label):
                result, seen = self.run_events(lambda request, a=answer: (200, a))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, want)
                self.assertEqual(len(seen), 1)

    def test_failed_requests_end_the_script(self):
        def failing_post(request):
            return 500, {"detail": "boom"}

        def failing_next_page(request):
            if request.method == "POST":
                return 200, {"total": 9, "events": [event(0)], "next_page": "/api/events/filter/next?x=1"}
            return 403, {"detail": "Invalid page token"}

        cases = [
            ("status 500 on the first page", failing_post, 1, "HTTP 500"),
            ("status 403 on a next page", failing_next_page, 2, "HTTP 403"),
            ("not JSON", lambda request: (200, b"<html>"), 1, "not JSON"),
        ]
        for label, respond, requests, text in cases:
            with self.subTest(label):
                result, seen = self.run_events(respond)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(result.stdout, b"")
                self.assertIn(text, result.stderr.decode())
                self.assertEqual(len(seen), requests)

    def test_unreachable_api_fails(self):
        with LoopbackServer(lambda request: (200, {})) as server:
            address = server.address
        result = self.run_python(["-u", script_path("collect_prefect_events.py")],
                                 env={"PREFECT_API_URL": address + "/api"})
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(result.stdout, b"")
        self.assertIn(address, result.stderr.decode())


class ServerFetchTest(ProgramTest):
    BODY = b"\x00\xff binary \r\n\xe2\x82 body\n"

    def test_status_decides_the_exit(self):
        cases = [
            # status, exit status, standard error
            (200, 0, b""),
            (204, 0, b""),
            (404, 1, b"\nHTTP 404\n"),
            (500, 1, b"\nHTTP 500\n"),
        ]
        for status, code, stderr in cases:
            with self.subTest(status=status):
                body = b"" if status == 204 else self.BODY
                with LoopbackServer(lambda request: (status, body)) as server:
                    result = self.run_python(
                        ["-c", script_text("server_fetch.py"), server.address + "/api/info?x=1"])
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(result.stdout, body)
                self.assertEqual(result.stderr, stderr)
                self.assertEqual([(r.method, r.path) for r in server.requests],
                                 [("GET", "/api/info?x=1")])

    def test_sends_no_credentials(self):
        self.write_file(".netrc", "machine 127.0.0.1 login admin password netrc-secret\n")
        os.chmod(os.path.join(self.tmp, ".netrc"), 0o600)
        with LoopbackServer(lambda request: (200, b"{}")) as server:
            result = self.run_python(["-c", script_text("server_fetch.py"), server.address + "/api/config"],
                                     env={"KORVALEN_API_TOKEN": "env-secret"})
        self.assertEqual(result.returncode, 0, result.stderr)
        headers = {k.lower() for k in server.requests[0].headers}
        self.assertNotIn("authorization", headers)
        self.assertNotIn("cookie", headers)

    def test_unreachable_address_fails(self):
        with LoopbackServer(lambda request: (200, b"")) as server:
            address = server.address
        result = self.run_python(["-c", script_text("server_fetch.py"), address + "/api/info"])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        self.assertIn(address, result.stderr.decode())


class ServerPackagesTest(ProgramTest):
    def dist(self, root, directory, metadata):
        if metadata is None:
            os.makedirs(os.path.join(self.tmp, root, directory), exist_ok=True)
        else:
            self.write_file(os.path.join(root, directory, "METADATA"), metadata)

    def test_sorted_and_one_line_per_lower_cased_name(self):
        self.dist("first", "Zed-1.0.dist-info", "Metadata-Version: 2.1\nName: Zed\nVersion: 1.0\n")
        self.dist("first", "apple-2.0.dist-info", "Metadata-Version: 2.1\nName: apple\nVersion: 2.0\n")
        self.dist("first", "Foo_Bar-1.0.dist-info", "Metadata-Version: 2.1\nName: Foo_Bar\nVersion: 1.0\n")
        self.dist("first", "broken-1.0.dist-info", None)  # no metadata file
        self.dist("first", "noname-1.0.dist-info", "Metadata-Version: 2.1\nName: \nVersion: 1.0\n")
        self.dist("first", "mango-0.1.egg-info", "Metadata-Version: 1.0\nName: Mango\nVersion: 0.1\n")
        self.dist("second", "FOO_BAR-2.5.dist-info", "Metadata-Version: 2.1\nName: FOO_BAR\nVersion: 2.5\n")
        self.dist("second", "banana-3.dist-info", "Metadata-Version: 2.1\nName: banana\nVersion: 3\n")
        result = self.run_python(["-c", script_text("server_packages.py")],
                                 pythonpath=[os.path.join(self.tmp, "first"),
                                             os.path.join(self.tmp, "second")])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.stdout.decode().splitlines(),
                         ["apple==2.0", "banana==3", "FOO_BAR==2.5", "Mango==0.1", "Zed==1.0"])

    def test_no_distributions(self):
        result = self.run_python(["-c", script_text("server_packages.py")])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"")


STATUS_QUERY = "query {\n  KorvalenStatus {\n    summary {\n      schema_hash_synced\n    }\n  }\n}"
STATUS_DATA = {"KorvalenStatus": {"summary": {"schema_hash_synced": True}}}

# A korvalen_sdk that records how it is called: the query result is the
# record, so the program's output shows it.
RECORDING_SDK = '''
class Config:
    def __init__(self, **kwargs):
        self.kwargs = kwargs

class KorvalenClientSync:
    def __init__(self, *args, **kwargs):
        self.args = args
        self.kwargs = kwargs

    def execute_graphql(self, *args, **kwargs):
        return {"client_args": list(self.args),
                "address": self.kwargs.get("address"),
                "config": self.kwargs["config"].kwargs,
                "call_args": list(args),
                "call": kwargs}
'''


class ServerGraphQLTest(ProgramTest):
    def run_graphql(self, base, env, pythonpath):
        return self.run_python(["-c", script_text("server_graphql.py"), base, STATUS_QUERY],
                               env=env, pythonpath=pythonpath)

    def assert_failure(self, result, message):
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.decode(),
                         json.dumps({"errors": [{"message": message}]}, indent=2) + "\n")
        self.assertEqual(result.stderr.decode(), "KorvalenStatus query failed: %s\n" % message)

    def test_calls_the_sdk_with_the_environment_token(self):
        self.write_file("recording/korvalen_sdk/__init__.py", RECORDING_SDK)
        cases = [
            ("api token", {"KORVALEN_API_TOKEN": "tok-api"}, {"api_token": "tok-api"}),
            ("api token first", {"KORVALEN_API_TOKEN": "tok-api",
                                 "KORVALEN_INITIAL_ADMIN_TOKEN": "tok-admin"},
             {"api_token": "tok-api"}),
            ("admin token", {"KORVALEN_INITIAL_ADMIN_TOKEN": "tok-admin"},
             {"api_token": "tok-admin"}),
            ("empty api token", {"KORVALEN_API_TOKEN": "",
                                 "KORVALEN_INITIAL_ADMIN_TOKEN": "tok-admin"},
             {"api_token": "tok-admin"}),
            ("no token", {}, {}),
        ]
        for label, env, config in cases:
            with self.subTest(label):
                result = self.run_graphql("http://korvalen-server:8000", env,
                                          [os.path.join(self.tmp, "recording")])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, b"")
                want = {"data": {"client_args": [], "address": "http://korvalen-server:8000",
                                 "config": config, "call_args": [],
                                 "call": {"query": STATUS_QUERY, "timeout": 30}}}
                self.assertEqual(result.stdout.decode(), json.dumps(want, indent=2) + "\n")

    def test_against_the_server_with_the_deployment_sdk(self):
        def respond(request):
            if request.path != "/graphql":
                return 404, {"detail": "Not Found"}
            if request.headers.get("Authorization") != "Bearer tok-secret-1":
                return 401, {"errors": [{"message": "Unauthorized: a valid API token is required"}]}
            if request.json().get("query") != STATUS_QUERY:
                return 200, {"errors": [{"message": "unexpected query"}]}
            return 200, {"data": STATUS_DATA}

        cases = [("accepted token", "tok-secret-1", True), ("rejected token", "tok-other", False)]
        for label, token, ok in cases:
            with self.subTest(label):
                with LoopbackServer(respond) as server:
                    result = self.run_graphql(server.address,
                                              {"KORVALEN_INITIAL_ADMIN_TOKEN": token},
                                              [SIM_SITE_DIR])
                if ok:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stdout.decode(),
                                     json.dumps({"data": STATUS_DATA}, indent=2) + "\n")
                    self.assertEqual(result.stderr, b"")
                else:
                    self.assert_failure(
                        result, "HTTP 401: Unauthorized: a valid API token is required")
                self.assertNotIn(token.encode(), result.stdout + result.stderr)
                self.assertEqual(len(server.requests), 1)
                self.assertEqual(server.requests[0].method, "POST")

    def test_graphql_errors_fail(self):
        with LoopbackServer(lambda request: (200, {"errors": [{"message": "no such field"}]})) as server:
            result = self.run_graphql(server.address, {"KORVALEN_API_TOKEN": "t"}, [SIM_SITE_DIR])
        self.assert_failure(result, "no such field")

    def test_missing_sdk_fails(self):
        result = self.run_graphql("http://127.0.0.1:9", {}, [])
        self.assert_failure(result, "No module named 'korvalen_sdk'")


def task(i, state="RUNNING"):
    return {"id": "task-%d" % i, "title": "Task %d" % i, "state": state,
            "flow_run_id": "run-%d" % i, "created": "2026-01-01T00:00:00Z"}


class TasksAPI:
    """The server's /api/tasks: `tasks` paged by limit and offset, or a
    rejection of limits above `max_limit`."""

    def __init__(self, tasks, max_limit=200):
        self.tasks = tasks
        self.max_limit = max_limit

    def __call__(self, request):
        if not request.path.startswith("/api/tasks"):
            return 404, {"detail": "Not Found"}
        q = request.query()
        limit, offset = int(q["limit"][0]), int(q["offset"][0])
        if limit > self.max_limit:
            return 422, {"detail": "Invalid limit: must be less than or equal to %d." % self.max_limit}
        wanted = set(q.get("state", []))
        matching = [t for t in self.tasks if t["state"] in wanted]
        return 200, matching[offset:offset + limit]


class GetRunningTasksTest(ProgramTest):
    def run_tasks(self, api, env, pythonpath=None):
        with LoopbackServer(api) as server:
            full_env = {"KORVALEN_ADDRESS": server.address}
            full_env.update(env)
            result = self.run_python(["-u", script_path("get_running_tasks.py")], env=full_env,
                                     pythonpath=[SIM_SITE_DIR] if pythonpath is None else pythonpath)
        return result, server.requests

    def test_lists_pending_and_running_tasks(self):
        tasks = [task(1), task(2, "PENDING"), task(3, "COMPLETED"), task(4)]
        cases = [
            # label, page size variable, limit asked for, requests
            ("default page size", None, 200, 1),
            ("page size from the environment", "50", 50, 1),
            ("small pages", "2", 2, 2),
            ("not a number", "abc", 200, 1),
            ("zero", "0", 200, 1),
            ("too large", "500", 200, 1),
        ]
        for label, size, limit, requests in cases:
            with self.subTest(label):
                env = {"KORVALEN_API_TOKEN": "tok-1"}
                if size is not None:
                    env["KORVALEN_PAGINATION_SIZE"] = size
                result, seen = self.run_tasks(TasksAPI(tasks), env)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.decode(),
                                 json.dumps([task(1), task(2, "PENDING"), task(4)], indent=2) + "\n")
                self.assertEqual(len(seen), requests)
                for request in seen:
                    self.assertEqual(request.method, "GET")
                    self.assertEqual(sorted(request.query()["state"]), ["PENDING", "RUNNING"])
                    self.assertEqual(request.query()["limit"], [str(limit)])
                    self.assertEqual(request.headers.get("Authorization"), "Bearer tok-1")

    def test_no_tasks(self):
        result, _ = self.run_tasks(TasksAPI([task(1, "COMPLETED")]), {})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"[]\n")

    def test_failures(self):
        cases = [
            ("page size above the server's limit", TasksAPI([task(1)], max_limit=100), {},
             [SIM_SITE_DIR], "must be less than or equal to 100"),
            ("server error", lambda request: (500, {"detail": "database down"}), {},
             [SIM_SITE_DIR], "database down"),
            ("no SDK", TasksAPI([]), {}, [], "No module named 'korvalen_sdk'"),
        ]
        for label, api, env, pythonpath, text in cases:
            with self.subTest(label):
                result, _ = self.run_tasks(api, env, pythonpath)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"")
                self.assertIn(text, result.stderr.decode())


if __name__ == "__main__":
    unittest.main()
