"""Fault injection, CLI error behaviour, several projects, scaling and logs, on quick
deployments (Redis, PostgreSQL and RabbitMQ replaced by idle processes)."""

import json
import os
import shutil
import subprocess
import time

from simtest import BIN, DeploymentCase, ROOT, docker, env, simctl


class FaultTest(DeploymentCase):
    NAME = "selftest-faults"
    UP_ARGS = ("--project", "kvfault", "--profile", "bare")

    def tearDown(self):
        simctl("fault", self.NAME, "clear")
        simctl("fault", "engine-up")

    def test_exec_fault_output_and_status(self):
        simctl("fault", self.NAME, "exec", "--service", "message-queue", "--prefix", "rabbitmqctl status",
               "--stdout", "partial output\\n", "--stderr", "Error: unable to perform an operation on node\\n",
               "--exit", "69")
        r = self.compose("exec", "-T", "message-queue", "rabbitmqctl", "status")
        self.assertEqual((r.returncode, r.stdout), (69, "partial output\n"))
        self.assertIn("unable to perform", r.stderr)
        # Other commands and other services are untouched.
        self.assertEqual(self.compose("exec", "-T", "message-queue", "echo", "ok").stdout, "ok\n")
        r = docker("exec", "kvfault-message-queue-1", "rabbitmqctl", "status")
        self.assertEqual(r.returncode, 69)

    def test_exec_fault_floods_stdout(self):
        simctl("fault", self.NAME, "exec", "--service", "cache", "--prefix", "redis-cli info",
               "--stdout", "# Server\\n", "--stdout-fill", "3000000", "--exit", "0")
        r = subprocess.run([os.path.join(BIN, "docker"), "compose", "-p", "kvfault", "exec", "-T", "cache",
                            "redis-cli", "info"], env=env(), capture_output=True, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith(b"# Server\nfiller line"))
        self.assertEqual(len(r.stdout), len("# Server\n") + 3000000)

    def test_exec_fault_times(self):
        simctl("fault", self.NAME, "exec", "--contains", "printenv", "--exit", "3", "--times", "1")
        self.assertEqual(self.compose("exec", "-T", "task-worker", "printenv", "PATH").returncode, 3)
        self.assertEqual(self.compose("exec", "-T", "task-worker", "printenv", "PATH").returncode, 0)

    def test_exec_fault_that_runs_the_command_then_fails(self):
        simctl("fault", self.NAME, "exec", "--service", "cache", "--prefix", "printenv PATH", "--run",
               "--stderr", "Error: Server closed the connection\\n", "--exit", "1")
        r = self.compose("exec", "-T", "cache", "printenv", "PATH")
        self.assertEqual(r.returncode, 1)
        self.assertIn("/usr/bin", r.stdout)
        self.assertEqual(r.stderr, "Error: Server closed the connection\n")
        self.assertEqual(self.compose("exec", "-T", "task-worker", "printenv", "PATH").returncode, 0)

    def test_secrets_of_every_form(self):
        values = json.loads(simctl("secrets", self.NAME, "--json").stdout)
        pem = values["tls-private-key"]
        self.assertTrue(pem.startswith("-----BEGIN PRIVATE KEY-----\n"), pem)
        self.assertTrue(pem.rstrip("-").endswith("==\n-----END PRIVATE KEY"), pem)
        for name in ("smtp-password", "s3-secret-key"):
            self.assertTrue("/" in values[name] and "@" in values[name] and "+" in values[name], values[name])
        # One line per secret, line breaks shown as \n.
        lines = simctl("secrets", self.NAME).stdout.splitlines()
        self.assertEqual(len(lines), len(values))
        self.assertTrue(any(line.startswith("tls-private-key=-----BEGIN PRIVATE KEY-----\\n") for line in lines))
        env_out = self.compose("exec", "-T", "korvalen-server", "env").stdout
        self.assertIn("KORVALEN_TLS_PRIVATE_KEY=" + pem + "\n", env_out)
        self.assertIn("KORVALEN_SMTP_URL=smtp://mailer:%s@smtp.korvalen.example:587\n" % values["smtp-password"],
                      env_out)
        self.assertIn("KORVALEN_WEBHOOK_URL=https://%s@hooks" % values["webhook-token"], env_out)

    def test_signal_to_the_caller(self):
        # The caller is the process that ran docker: here a shell that records what came.
        script = ('trap "echo got-usr1" USR1; "$@" & child=$!; wait "$child"; s=$?; '
                  'while [ "$s" -gt 128 ] && kill -0 "$child" 2>/dev/null; do wait "$child"; s=$?; done; '
                  'echo "status $s"')
        simctl("fault", self.NAME, "exec", "--service", "cache", "--prefix", "printenv PATH", "--run",
               "--signal-caller", "USR1", "--times", "1")
        r = subprocess.run(["sh", "-c", script, "sh", os.path.join(BIN, "docker"), "compose", "-p", "kvfault",
                            "exec", "-T", "cache", "printenv", "PATH"],
                           env=env(), capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
        self.assertIn("got-usr1\n", r.stdout)
        self.assertIn("/usr/bin", r.stdout, "with --run the command still runs")
        simctl("fault", self.NAME, "docker", "--prefix", "compose -p kvfault ps", "--signal-caller", "usr1",
               "--exit", "4")
        r = subprocess.run(["sh", "-c", script, "sh", os.path.join(BIN, "docker"), "compose", "-p", "kvfault",
                            "ps"], env=env(), capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
        self.assertIn("got-usr1\n", r.stdout)
        self.assertIn("status 4\n", r.stdout)
        r = simctl("fault", self.NAME, "exec", "--prefix", "true", "--signal-caller", "NOPE", check=False)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("unknown signal", r.stderr)

    def test_hang_is_killed_by_a_time_limit(self):
        simctl("fault", self.NAME, "exec", "--service", "cache", "--prefix", "redis-cli info", "--hang")
        t0 = time.time()
        with self.assertRaises(subprocess.TimeoutExpired):
            subprocess.run([os.path.join(BIN, "docker"), "compose", "-p", "kvfault", "exec", "-T", "cache",
                            "redis-cli", "info"], env=env(), capture_output=True, timeout=1.5,
                           stdin=subprocess.DEVNULL)
        self.assertLess(time.time() - t0, 5)

    def test_docker_level_fault(self):
        simctl("fault", self.NAME, "docker", "--prefix", "stats", "--stderr", "Error response from daemon: boom\\n",
               "--exit", "1")
        r = docker("stats", "--no-stream", "kvfault-cache-1")
        self.assertEqual((r.returncode, r.stderr), (1, "Error response from daemon: boom\n"))

    def test_planted_files_are_copied_as_they_are_and_cleared(self):
        logs = simctl("path", self.NAME, "database", "/logs").stdout.strip()
        with open(os.path.join(logs, "neo4j.log"), "a") as f:
            f.write("original\n")
        with open(os.path.join(logs, "neo4j.log")) as f:
            original = f.read()
        simctl("fault", self.NAME, "file", "database", "/logs/neo4j.log", "--symlink", "/dev/stdout")
        simctl("fault", self.NAME, "file", "database", "/deep/new/dir/note", "--content", "a\\nb")
        simctl("fault", self.NAME, "file", "database", "/logs/huge.log", "--sparse", "1T")
        out = os.path.join(ROOT, "planted-copies")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        try:
            for src, name in (("/logs/neo4j.log", "link"), ("/deep/new/dir/note", "note"),
                              ("/logs/huge.log", "huge")):
                r = self.compose("cp", "database:" + src, os.path.join(out, name))
                self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(os.readlink(os.path.join(out, "link")), "/dev/stdout")
            with open(os.path.join(out, "note")) as f:
                self.assertEqual(f.read(), "a\nb")
            huge = os.stat(os.path.join(out, "huge"))
            self.assertEqual(huge.st_size, 1 << 40)
            self.assertLess(huge.st_blocks * 512, 1 << 20, "the copy keeps the holes")
        finally:
            shutil.rmtree(out, ignore_errors=True)
        simctl("fault", self.NAME, "clear")
        self.assertFalse(os.path.islink(os.path.join(logs, "neo4j.log")))
        with open(os.path.join(logs, "neo4j.log")) as f:
            self.assertTrue(f.read().startswith(original))
        self.assertFalse(os.path.lexists(os.path.join(logs, "huge.log")))
        note = simctl("path", self.NAME, "database", "/deep/new/dir/note").stdout.strip()
        self.assertFalse(os.path.lexists(note))

    def test_missing_service(self):
        simctl("fault", self.NAME, "missing-service", "cache")
        r = self.compose("ps", "--format", "json", "-a", "cache")
        self.assertEqual((r.returncode, r.stderr.strip()), (1, "no such service: cache"))
        services = self.compose("ps", "--services", "-a").stdout.split()
        self.assertNotIn("cache", services)
        self.assertIn("database", services)
        self.assertEqual(self.compose("exec", "-T", "cache", "true").returncode, 1)
        simctl("fault", self.NAME, "restore-service", "cache")
        self.assertEqual(self.compose("exec", "-T", "cache", "true").returncode, 0)

    def test_engine_unreachable(self):
        simctl("fault", "engine-down")
        r = docker("compose", "ls")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "Cannot connect to the Docker daemon at unix:///var/run/docker.sock. "
                                   "Is the docker daemon running?\n")
        self.assertEqual(docker("compose", "-p", "kvfault", "ps").returncode, 1)
        r = docker("--version")
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith("Docker version "))

    def test_docker_missing_from_path(self):
        lines = simctl("env", self.NAME, "--no-docker").stdout.splitlines()
        path = dict(line.split("=", 1) for line in lines)["PATH"]
        self.assertIsNone(shutil.which("docker", path=path))
        lines = simctl("env", self.NAME).stdout.splitlines()
        values = dict(line.split("=", 1) for line in lines)
        self.assertEqual(shutil.which("docker", path=values["PATH"]), os.path.join(BIN, "docker"))
        self.assertEqual(values["KORVALEN_SIM_ROOT"], ROOT)
        self.assertEqual(values["KORVALEN_SIM_PROJECT"], "kvfault")

    def test_usage_errors(self):
        r = docker("logs", "--xyz", "c")
        self.assertEqual(r.returncode, 125)
        self.assertTrue(r.stderr.startswith("unknown flag: --xyz\n\nUsage:  docker logs [OPTIONS] CONTAINER"))
        r = docker("--xyz")
        self.assertEqual(r.returncode, 125)
        r = docker("exec", "-Z", "c", "true")
        self.assertEqual(r.returncode, 125)
        self.assertIn("unknown shorthand flag: 'Z' in -Z", r.stderr)
        r = docker("frobnicate")
        self.assertEqual(r.returncode, 1)
        self.assertIn("unknown command: docker frobnicate", r.stderr)
        r = docker("compose", "-p", "kvfault", "ps", "--bogus")
        self.assertEqual((r.returncode, r.stderr), (16, "unknown flag: --bogus\n"))
        r = docker("compose", "ps")
        self.assertEqual((r.returncode, r.stderr.strip()), (1, "no configuration file provided: not found"))
        r = docker("logs", "--tail", "3", "kvfault-cache-1", "--timestamps")
        self.assertEqual(r.returncode, 0)

    def test_unknown_project_lists_nothing(self):
        r = docker("compose", "-p", "nosuchproject", "ps", "-a")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout.splitlines()[0].split()[0], "NAME")
        self.assertEqual(len(r.stdout.splitlines()), 1)

    def test_scale_and_oneoff(self):
        simctl("scale", self.NAME, "task-worker", "3")
        rows = self.ps_rows("task-worker")
        self.assertEqual(sorted(r["Name"] for r in rows),
                         ["kvfault-task-worker-1", "kvfault-task-worker-2", "kvfault-task-worker-3"])
        simctl("scale", self.NAME, "task-worker", "1")
        self.assertEqual([r["Name"] for r in self.ps_rows("-a", "task-worker")], ["kvfault-task-worker-1"])
        name = simctl("oneoff", self.NAME, "korvalen-server").stdout.strip()
        rows = self.ps_rows("-a", "korvalen-server")
        oneoff = [r for r in rows if r["Name"] == name][0]
        self.assertIn("com.docker.compose.oneoff=True", oneoff["Labels"])
        docker("rm", "-f", name)
        self.assertEqual(len(self.ps_rows("-a", "korvalen-server")), 1)

    def test_crash_and_restart_policy(self):
        before = self.compose("exec", "-T", "korvalen-server", "true").returncode
        self.assertEqual(before, 0)
        simctl("kill", self.NAME, "task-manager-background-svc")
        for _ in range(50):
            st = json.loads(simctl("status", self.NAME, "--json").stdout)[0]
            c = [x for x in st["containers"] if x["service"] == "task-manager-background-svc"][0]
            if c["restarts"] >= 1 and c["status"] == "running":
                break
            time.sleep(0.1)
        self.assertGreaterEqual(c["restarts"], 1)
        self.assertEqual(c["status"], "running")

    def test_seeded_logs(self):
        simctl("seed-logs", self.NAME, "task-manager", "--lines", "100000", "--width", "200")
        t0 = time.time()
        r = docker("logs", "--tail", "100000", "kvfault-task-manager-1")
        took = time.time() - t0
        self.assertEqual(len(r.stdout.splitlines()) + len(r.stderr.splitlines()), 100000)
        self.assertLess(took, 20)
        line = r.stdout.splitlines()[-1]
        self.assertGreaterEqual(len(line), 200)
        r = docker("logs", "--tail", "10", "kvfault-task-manager-1")
        self.assertEqual(len(r.stdout.splitlines()) + len(r.stderr.splitlines()), 10)


class InterleavedLogTest(DeploymentCase):
    NAME = "selftest-logs"
    UP_ARGS = ("--project", "kvlogs", "--profile", "other", "--command", "worker=emit 12 0.03")

    def test_stdout_and_stderr_interleaved_as_written(self):
        for _ in range(100):
            r = docker("logs", "kvlogs-worker-1")
            if "emitted" in r.stdout:
                break
            time.sleep(0.1)
        combined = subprocess.run([os.path.join(BIN, "docker"), "logs", "kvlogs-worker-1"], env=env(),
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
        lines = combined.splitlines()
        self.assertEqual(lines[:12], ["line %d %s" % (i, "stdout" if i % 2 else "stderr") for i in range(1, 13)])
        self.assertEqual(lines[12], "partial line without newline")
        r = docker("logs", "kvlogs-worker-1")
        self.assertEqual(r.stderr.splitlines(), ["line %d stderr" % i for i in range(2, 13, 2)])
        r = docker("logs", "--tail", "2", "-t", "kvlogs-worker-1")
        self.assertRegex(r.stdout.splitlines()[-1], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z ")

    def test_logs_window_as_the_docker_client_reads_it(self):
        # Eleven lines an hour apart, the last one now.
        simctl("seed-logs", self.NAME, "web", "--lines", "11", "--span", "36000", "--width", "60")
        start = time.time() - 2.5 * 3600
        at_z = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(start))
        at_offset = time.strftime("%Y-%m-%dT%H:%M:%S-05:00", time.gmtime(start - 5 * 3600))
        for since in ("2h30m", "150m", at_z, at_offset, "%.3f" % start):
            with self.subTest(since=since):
                r = docker("logs", "--since", since, "kvlogs-web-1")
                self.assertEqual(r.returncode, 0, r.stderr)
                text = r.stdout + r.stderr
                self.assertIn("seeded log line 0000008", text)
                self.assertIn("seeded log line 0000010", text)
                self.assertNotIn("seeded log line 0000007", text)
        r = docker("logs", "--tail", "2", "--since", at_z, "kvlogs-web-1")
        lines = (r.stdout + r.stderr).splitlines()
        self.assertEqual(sorted(l.split("seeded log line ")[1][:7] for l in lines), ["0000009", "0000010"])
        r = docker("logs", "--since", "yesterday", "kvlogs-web-1")
        self.assertEqual(r.returncode, 1)
        self.assertIn('invalid value for "since": failed to parse value as time or duration: "yesterday"', r.stderr)

    def test_other_project_is_not_korvalen(self):
        r = docker("compose", "-p", "kvlogs", "ps", "-a")
        self.assertEqual(r.returncode, 0)
        self.assertNotIn("korvalen", r.stdout.lower())
        self.assertIn("kvlogs-web-1", r.stdout)


class SeveralProjectsTest(DeploymentCase):
    NAME = "selftest-multi-a"
    UP_ARGS = ("--project", "kva", "--profile", "bare", "--services", "korvalen-server,database",
               "--edition", "enterprise")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        simctl("up", "selftest-multi-b", "--project", "kvb", "--profile", "bare", "--services", "korvalen-server")
        simctl("up", "selftest-multi-c", "--project", "plainweb", "--profile", "other")

    @classmethod
    def tearDownClass(cls):
        simctl("down", "selftest-multi-b", check=False)
        simctl("down", "selftest-multi-c", check=False)
        super().tearDownClass()

    def test_compose_ls_lists_all(self):
        names = [line.split()[0] for line in docker("compose", "ls").stdout.splitlines()[1:]]
        for p in ("kva", "kvb", "plainweb"):
            self.assertIn(p, names)
        korvalen = [p for p in ("kva", "kvb", "plainweb")
                    if "korvalen" in docker("compose", "-p", p, "ps", "-a").stdout.lower()]
        self.assertEqual(korvalen, ["kva", "kvb"])

    def test_enterprise_edition(self):
        row = self.ps_rows("-a", "korvalen-server")[0]
        self.assertEqual(row["Image"], "korvalen/korvalen-enterprise:2.3.0")
        pw = json.loads(simctl("secrets", self.NAME, "--json").stdout)["neo4j-password"]
        r = self.compose("exec", "-T", "-e", "NEO4J_PASSWORD=" + pw, "database", "cypher-shell", "-u", "neo4j", "-d",
                         "system", "--format", "plain", "CALL dbms.components() YIELD edition")
        self.assertEqual(r.stdout, 'edition\n"enterprise"\n')
        self.assertEqual(self.compose("exec", "-T", "database", "mkdir", "-p", "/tmp/korvalenops").returncode, 0)
        r = self.compose("exec", "-T", "database", "neo4j-admin", "database", "backup", "--expand-commands",
                         "--include-metadata=all", "--to-path=/tmp/korvalenops", "neo4j")
        self.assertEqual(r.returncode, 0, r.stderr)
        files = self.compose("exec", "-T", "database", "ls", "/tmp/korvalenops").stdout.split()
        self.assertEqual(len(files), 1)
        self.assertRegex(files[0], r"^neo4j-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.backup$")
        r = self.compose("exec", "-T", "database", "tar", "cf", "-", "-C", "/tmp", "korvalenops", binary=True)
        self.assertEqual(r.returncode, 0)
        self.assertIn(b"korvalenops/neo4j-", r.stdout)

    def test_edition_switch_recreates_the_server(self):
        simctl("set", "selftest-multi-b", "edition=enterprise")
        rows = [json.loads(x) for x in docker("compose", "-p", "kvb", "ps", "--format", "json").stdout.splitlines()]
        self.assertEqual(rows[0]["Image"], "korvalen/korvalen-enterprise:2.3.0")
        self.assertEqual(rows[0]["State"], "running")
        r = docker("compose", "-p", "kvb", "exec", "-T", "korvalen-server", "printenv", "KORVALEN_EDITION")
        self.assertEqual(r.stdout.strip(), "enterprise")


class EnvironmentKnobsTest(DeploymentCase):
    NAME = "selftest-knobs"
    UP_ARGS = ("--project", "kvknobs", "--profile", "bare", "--services", "korvalen-server,task-worker,task-manager-db",
               "--readonly", "task-manager-db:/tmp", "--unset-env", "korvalen-server:KORVALEN_DB_PASSWORD",
               "--env", "korvalen-server:KORVALEN_DB_USERNAME=", "--set", "internal_address=")

    def test_read_only_tmp(self):
        r = self.compose("exec", "-T", "task-manager-db", "touch", "/tmp/.korvalenops_write_test")
        self.assertEqual(r.returncode, 1)
        self.assertIn("Read-only file system", r.stderr)
        self.assertEqual(self.compose("exec", "-T", "task-manager-db", "touch", "/run/.korvalenops_write_test").returncode, 0)

    def test_environment_overrides(self):
        lines = self.compose("exec", "-T", "korvalen-server", "env").stdout.splitlines()
        self.assertIn("KORVALEN_DB_USERNAME=", lines)
        self.assertFalse(any(x.startswith("KORVALEN_DB_PASSWORD=") for x in lines))
        self.assertEqual(self.compose("exec", "-T", "task-worker", "printenv", "KORVALEN_INTERNAL_ADDRESS").returncode, 1)
        simctl("setenv", self.NAME, "task-worker", "KORVALEN_INTERNAL_ADDRESS=http://server.internal:8000")
        r = self.compose("exec", "-T", "task-worker", "printenv", "KORVALEN_INTERNAL_ADDRESS")
        self.assertEqual(r.stdout.strip(), "http://server.internal:8000")
