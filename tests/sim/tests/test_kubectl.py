"""The fake kubectl against a quick simulated namespace (Redis, PostgreSQL and RabbitMQ
replaced by idle processes): the argument forms and outputs the tool relies on,
pods in the same sandboxes as the docker side, scaling that really stops and starts
processes, and faults."""

import json
import os
import subprocess
import tempfile
import time
import unittest

from simtest import BIN, DeploymentCase, docker, env, simctl

NAME_QUERY = 'jsonpath={range .items[*]}{.metadata.name}{"\\n"}{end}'


def kubectl(*args, input=None, timeout=120):
    kw = {"input": input} if input is not None else {"stdin": subprocess.DEVNULL}
    return subprocess.run([os.path.join(BIN, "kubectl")] + list(args), env=env(), capture_output=True, text=True,
                          timeout=timeout, **kw)


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[1][0] != "Z"
    except OSError:
        return False


class KubectlTest(DeploymentCase):
    NAME = "selftest-kube"
    UP_ARGS = ("--platform", "kubernetes", "--project", "kvkube", "--profile", "bare",
               "--sidecar", "korvalen-server=log-shipper", "--standby", "task-manager-db=cnpg",
               "--pod-labels", "cache=app", "--pod-labels", "task-manager=template",
               "--pod-labels", "message-queue=none")

    def tearDown(self):
        simctl("fault", self.NAME, "clear")
        simctl("fault", "cluster-allowed")
        simctl("fault", "namespace-allowed", "kvkube")

    def ok(self, *args, **kw):
        r = kubectl(*args, **kw)
        self.assertEqual(r.returncode, 0, "kubectl %s: %s%s" % (" ".join(args), r.stdout, r.stderr))
        return r.stdout

    def pods(self, selector=None):
        args = ["get", "pods", "-n", "kvkube", "-o", NAME_QUERY]
        if selector:
            args[4:4] = ["-l", selector]
        return self.ok(*args).split()

    def pod_of(self, service):
        return [p for p in self.pods() if service in p and (service != "task-manager" or "-db" not in p
                                                            and "background" not in p)][0]

    def test_namespaces_are_listed_cluster_wide_and_hidden_from_docker(self):
        self.assertEqual(self.ok("version", "--client"), "Client Version: v1.32.4\nKustomize Version: v5.5.0\n")
        listed = self.ok("get", "pods", "-A", "-l", "app.kubernetes.io/name=korvalen", "-o",
                         'jsonpath={range .items[*]}{.metadata.namespace}{"\\n"}{end}').split()
        self.assertEqual(set(listed), {"kvkube"})
        self.assertEqual(len(listed), 9, "one line per pod")
        self.assertNotIn("kvkube", docker("compose", "ls", "-a").stdout)
        r = kubectl("get", "pods", "-n", "nowhere", "-l", "app.kubernetes.io/name=korvalen")
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", "No resources found in nowhere namespace.\n"))
        # The side container may still be starting on a busy machine.
        for _ in range(150):
            table = self.ok("get", "pods", "-n", "kvkube").splitlines()
            if any("2/2" in row and "korvalen-server-" in row for row in table):
                break
            time.sleep(0.2)
        self.assertEqual(table[0].split(), ["NAME", "READY", "STATUS", "RESTARTS", "AGE"])
        self.assertTrue(any("2/2" in row and "korvalen-server-" in row for row in table), table)

    def test_every_label_style_and_the_primary(self):
        self.assertEqual(self.pods("app.kubernetes.io/component=database"), ["korvalen-database-0"])
        self.assertEqual(self.pods("app.kubernetes.io/component=cache"), [])
        self.assertEqual(self.pods("app=cache"), ["korvalen-cache-0"])
        self.assertEqual(len(self.pods("app.kubernetes.io/component=task-manager")), 1)
        self.assertEqual(self.pods("app.kubernetes.io/component=message-queue"), [])
        self.assertEqual(self.ok("get", "deployment", "-n", "kvkube", "-l",
                                 "app.kubernetes.io/component=task-manager", "-o", NAME_QUERY), "")
        listed = json.loads(self.ok("get", "deployment", "-n", "kvkube", "-o", "json"))
        manager = [w for w in listed["items"] if w["metadata"]["name"] == "korvalen-task-manager"][0]
        self.assertEqual(manager["spec"]["template"]["metadata"]["labels"]["app.kubernetes.io/component"],
                         "task-manager")
        self.assertNotIn("app.kubernetes.io/component", manager["spec"]["selector"]["matchLabels"])
        db = self.pods("app.kubernetes.io/component=task-manager-db")
        self.assertEqual(db, ["korvalen-task-manager-db-0", "korvalen-task-manager-db-1"])
        roles = [self.ok("get", "pod", p, "-n", "kvkube", "-o", "jsonpath={.metadata.labels.cnpg\\.io/instanceRole}")
                 for p in db]
        self.assertEqual(roles, ["replica", "primary"])
        self.assertEqual(self.ok("get", "pod", db[0], "-n", "kvkube", "-o", "jsonpath={.metadata.labels.nope}"), "")
        self.assertEqual(self.ok("get", "statefulset", "korvalen-task-manager-db", "-n", "kvkube", "-o",
                                 "jsonpath={.spec.replicas}"), "2")
        charts = self.ok("get", "deployments,statefulsets", "-n", "kvkube", "-o",
                         'jsonpath={range .items[*]}{.metadata.labels.helm\\.sh/chart}{"\\t"}'
                         '{.metadata.annotations.meta\\.helm\\.sh/release-name}{"\\n"}{end}').splitlines()
        self.assertEqual(set(charts), {"korvalen-2.3.0\tkorvalen"})
        self.assertEqual(len(charts), 8)
        r = kubectl("get", "pod", "nope", "-n", "kvkube", "-o", "json")
        self.assertEqual((r.returncode, r.stderr), (1, 'Error from server (NotFound): pods "nope" not found\n'))

    def test_exec_runs_in_the_sandbox_with_kubectl_exit_codes_and_stdin(self):
        server = self.pod_of("korvalen-server")
        r = kubectl("exec", "-n", "kvkube", server, "--", "sh", "-c", "echo out; echo err >&2; exit 3")
        self.assertEqual((r.returncode, r.stdout), (3, "out\n"))
        self.assertEqual(r.stderr, 'Defaulted container "korvalen-server" out of: korvalen-server, log-shipper\n'
                                   "err\ncommand terminated with exit code 3\n")
        self.assertEqual(self.ok("exec", "-n", "kvkube", server, "-c", "korvalen-server", "--", "printenv",
                                 "KORVALEN_DB_USERNAME"), "neo4j\n")
        self.assertEqual(self.ok("exec", "-i", "-n", "kvkube", "korvalen-cache-0", "--", "sh", "-c",
                                 "IFS= read -r X; echo got $X", input="secret\n"), "got secret\n")
        self.assertEqual(self.ok("exec", "-n", "kvkube", "korvalen-database-0", "--", "su", "-", "neo4j", "-s",
                                 "/bin/sh", "-c", "env A=1 sh -c 'id -un; echo $A'"), "neo4j\n1\n")
        r = kubectl("exec", "-n", "kvkube", "korvalen-cache-0", "--", "no-such-program")
        self.assertEqual(r.returncode, 126)
        self.assertIn('executable file not found in $PATH', r.stderr)
        r = kubectl("exec", "-n", "kvkube", "korvalen-cache-0", "redis-cli")
        self.assertEqual(r.returncode, 1)
        self.assertIn("Use exec [POD] -- [COMMAND] instead", r.stderr)

    def test_logs_tail_previous_and_copies(self):
        server = self.pod_of("korvalen-server")
        r = kubectl("logs", "-n", "kvkube", server, "-c", "korvalen-server", "--tail=1", "--previous")
        self.assertEqual(r.returncode, 1)
        self.assertIn('previous terminated container "korvalen-server"', r.stderr)
        simctl("kill", self.NAME, "korvalen-server")
        deadline = time.time() + 20
        while time.time() < deadline:
            counts = self.ok("get", "pod", server, "-n", "kvkube", "-o",
                             'jsonpath={range .status.containerStatuses[*]}{.name}{" "}{.restartCount}{"\\n"}{end}')
            if counts.startswith("korvalen-server 1"):
                break
            time.sleep(0.2)
        self.assertEqual(counts, "korvalen-server 1\nlog-shipper 0\n")
        previous = self.ok("logs", "-n", "kvkube", server, "-c", "korvalen-server", "--tail=1000", "--previous")
        self.assertTrue(previous)
        self.assertEqual(self.ok("logs", "-n", "kvkube", server, "-c", "log-shipper", "--tail=0"), "")
        self.assertIn("log-shipper ready", self.ok("logs", "-n", "kvkube", server, "-c", "log-shipper", "--tail=5"))
        with tempfile.TemporaryDirectory() as tmp:
            local = os.path.join(tmp, "s.py")
            with open(local, "w") as f:
                f.write("print('copied')\n")
            self.ok("cp", local, "kvkube/%s:/tmp/s.py" % server)
            self.assertEqual(self.ok("exec", "-q", "-n", "kvkube", server, "--", "python", "/tmp/s.py"), "copied\n")
            r = kubectl("cp", "kvkube/korvalen-database-0:/logs", os.path.join(tmp, "logs"))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr, "tar: Removing leading `/' from member names\n")
            self.assertIn("neo4j.log", os.listdir(os.path.join(tmp, "logs")))
            r = kubectl("cp", "kvkube/korvalen-database-0:/logs/none.log", os.path.join(tmp, "none.log"))
            self.assertEqual(r.returncode, 1)
            self.assertFalse(os.path.exists(os.path.join(tmp, "none.log")))

    def test_a_forbidden_namespace_refuses_every_request_in_it(self):
        simctl("fault", "namespace-forbidden", "kvkube")
        for args, access in ((["get", "pods", "-n", "kvkube"], 'cannot list resource "pods" in API group ""'),
                             (["logs", "-n", "kvkube", "korvalen-cache-0"], 'cannot get resource "pods/log"'),
                             (["exec", "-n", "kvkube", "korvalen-cache-0", "--", "true"],
                              'cannot create resource "pods/exec"')):
            with self.subTest(args=args):
                r = kubectl(*args)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, "")
                self.assertIn('Error from server (Forbidden): pods is forbidden: User '
                              '"system:serviceaccount:korvalen:operator" ' + access, r.stderr)
                self.assertIn('in the namespace "kvkube"', r.stderr)
        # Elsewhere the account still works.
        self.assertIn("kvkube", self.ok("get", "pods", "-A"))
        simctl("fault", "namespace-allowed", "kvkube")
        self.assertIn("korvalen-cache-0", self.ok("get", "pods", "-n", "kvkube"))

    def test_logs_window_since_a_duration_or_a_time(self):
        # Eleven lines an hour apart, the last one now.
        simctl("seed-logs", self.NAME, "cache", "--lines", "11", "--span", "36000", "--width", "60")
        start = time.time() - 2.5 * 3600
        at_z = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(start))
        at_offset = time.strftime("%Y-%m-%dT%H:%M:%S+02:00", time.gmtime(start + 7200))
        base = ["logs", "-n", "kvkube", "korvalen-cache-0"]
        for window in (["--since=2h30m"], ["--since-time=" + at_z], ["--since-time=" + at_offset]):
            with self.subTest(window=window):
                text = self.ok(*(base + window))
                self.assertIn("seeded log line 0000008", text)
                self.assertIn("seeded log line 0000010", text)
                self.assertNotIn("seeded log line 0000007", text)
        text = self.ok(*(base + ["--tail=2", "--since-time=" + at_z]))
        self.assertEqual([l.split("seeded log line ")[1][:7] for l in text.splitlines()], ["0000009", "0000010"])
        for wrong, message in ((["--since=1d"], 'invalid argument "1d" for "--since" flag: time: unknown unit'),
                               (["--since-time=2026-03-14"], 'error: parsing time "2026-03-14"'),
                               (["--since=1h", "--since-time=" + at_z], "at most one of `sinceTime` or `sinceSeconds`")):
            with self.subTest(wrong=wrong):
                r = kubectl(*(base + wrong))
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr)
                self.assertEqual(r.stdout, "")

    def test_scaling_to_zero_stops_the_processes_and_back_starts_new_pods(self):
        status = json.loads(simctl("status", self.NAME, "--json").stdout)[0]
        pids = [c["pid"] for c in status["containers"] if c["service"] == "task-worker"]
        old = self.pods("app.kubernetes.io/component=task-worker")
        self.assertEqual(self.ok("scale", "-n", "kvkube", "deployment/korvalen-task-worker", "--replicas=0"),
                         "deployment.apps/korvalen-task-worker scaled\n")
        deadline = time.time() + 20
        while time.time() < deadline and (any(alive(p) for p in pids) or
                                          self.pods("app.kubernetes.io/component=task-worker")):
            time.sleep(0.2)
        self.assertFalse(any(alive(p) for p in pids), "the sandbox's processes are gone")
        self.assertEqual(self.pods("app.kubernetes.io/component=task-worker"), [])
        self.assertEqual(self.ok("get", "deployment", "korvalen-task-worker", "-n", "kvkube", "-o",
                                 "jsonpath={.spec.replicas}"), "0")
        self.ok("scale", "-n", "kvkube", "deployment/korvalen-task-worker", "--replicas=1")
        new = self.pods("app.kubernetes.io/component=task-worker")
        self.assertEqual(len(new), 1)
        self.assertNotEqual(new, old, "a Deployment's new pod has a new name")
        self.assertEqual(self.ok("exec", "-n", "kvkube", new[0], "--", "echo", "up"), "up\n")
        r = kubectl("scale", "-n", "kvkube", "deployment/nope", "--replicas=1")
        self.assertEqual((r.returncode, r.stderr),
                         (1, 'Error from server (NotFound): deployments.apps "nope" not found\n'))

    def test_benchmark_pod_and_faults(self):
        r = kubectl("run", "korvalen-benchmark-t", "-n", "kvkube", "--image=registry.example/tavrune/bench",
                    "--image-pull-policy=Always", "--restart=Never", "--attach", "--rm", "--quiet",
                    "--pod-running-timeout=5m")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Benchmark finished", r.stdout)
        r = kubectl("delete", "pod", "korvalen-benchmark-t", "-n", "kvkube", "--ignore-not-found=true", "--now")
        self.assertEqual((r.returncode, r.stdout), (0, ""))

        simctl("fault", "cluster-forbidden")
        r = kubectl("get", "pods", "-A", "-l", "app.kubernetes.io/name=korvalen")
        self.assertEqual(r.returncode, 1)
        self.assertIn("Error from server (Forbidden): pods is forbidden", r.stderr)
        self.assertEqual(len(self.pods()), 9, "a namespace's own pods can still be listed")
        simctl("fault", self.NAME, "kubectl", "--prefix", "top pods", "--stderr",
               "error: Metrics API not available\\n", "--exit", "1")
        self.assertEqual(kubectl("top", "pods", "-n", "kvkube").stderr, "error: Metrics API not available\n")
        simctl("fault", self.NAME, "exec", "--service", "cache", "--prefix", "redis-cli", "--exit", "7")
        self.assertEqual(kubectl("exec", "-n", "kvkube", "korvalen-cache-0", "--", "redis-cli", "info").returncode, 7)


class JSONPathTest(unittest.TestCase):
    def test_templates_the_tool_sends(self):
        import sys
        sys.path.insert(0, os.path.join(os.path.dirname(BIN), "lib"))
        from korvsim import kubejsonpath
        obj = {"items": [{"metadata": {"name": "a", "labels": {"cnpg.io/instanceRole": "primary"}},
                          "status": {"phase": "Running", "containerStatuses": [
                              {"name": "c1", "restartCount": 2}, {"name": "c2", "restartCount": 0}]}},
                         {"metadata": {"name": "b"}, "status": {}}]}
        render = kubejsonpath.render
        self.assertEqual(render('{range .items[*]}{.metadata.name}{";"}{.status.phase}{"\\n"}{end}', obj),
                         "a;Running\nb;\n")
        self.assertEqual(render("{.items[0].metadata.labels.cnpg\\.io/instanceRole}", obj), "primary")
        self.assertEqual(render('{range .items[0].status.containerStatuses[*]}{.name}{" "}{.restartCount}'
                                '{"\\n"}{end}', obj), "c1 2\nc2 0\n")
        self.assertEqual(render("{.items[*].metadata.name}", obj), "a b")
        self.assertEqual(render("x{.nope.deeper}y", obj), "xy")
        for bad in ("{.items[*}", "{range .items[*]}", "{end}", "{.a"):
            with self.assertRaises(kubejsonpath.JSONPathError):
                kubejsonpath.check(bad)


if __name__ == "__main__":
    unittest.main()
