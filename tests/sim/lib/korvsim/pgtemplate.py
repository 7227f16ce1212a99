"""PostgreSQL data directories for task-manager-db.

initdb and the first start cost a few seconds, so an initialised cluster (superuser,
password, the Prefect database and a few Prefect tables) is built once per
user/password/database and copied into each new container. The build runs the server
with TCP disabled and a private socket directory, so nothing listens outside a
deployment even for a moment.
"""

import hashlib
import os
import pwd
import shutil
import subprocess
import tempfile
import time

from .util import FileLock, SimError

PG_BIN = "/usr/lib/postgresql/15/bin"
SEED_VERSION = "3"

SEED_SQL = r"""
CREATE TABLE flow (
    id uuid PRIMARY KEY, created timestamptz NOT NULL DEFAULT now(), name varchar NOT NULL UNIQUE,
    tags jsonb NOT NULL DEFAULT '[]');
CREATE TABLE work_pool (
    id uuid PRIMARY KEY, created timestamptz NOT NULL DEFAULT now(), name varchar NOT NULL UNIQUE,
    type varchar NOT NULL, is_paused boolean NOT NULL DEFAULT false, concurrency_limit integer);
CREATE TABLE flow_run (
    id uuid PRIMARY KEY, created timestamptz NOT NULL DEFAULT now(), name varchar NOT NULL,
    flow_id uuid NOT NULL REFERENCES flow(id), state_type varchar, state_name varchar,
    start_time timestamptz, end_time timestamptz, work_pool_id uuid REFERENCES work_pool(id));
CREATE TABLE task_run (
    id uuid PRIMARY KEY, created timestamptz NOT NULL DEFAULT now(), name varchar NOT NULL,
    flow_run_id uuid REFERENCES flow_run(id), task_key varchar NOT NULL, state_type varchar,
    state_name varchar);
CREATE TABLE alembic_version (version_num varchar(32) PRIMARY KEY);
INSERT INTO alembic_version VALUES ('a8e62d4c72cf');
INSERT INTO work_pool (id, name, type) VALUES ('6f0d3c52-1c59-4a53-9a0b-0c3f3f5d8a11', 'korvalen-pool', 'process');
INSERT INTO flow (id, name) VALUES
  ('0b6f58f4-2f5e-4a4e-8f1e-5d8b2f0c1a01', 'korvalen-sync'),
  ('0b6f58f4-2f5e-4a4e-8f1e-5d8b2f0c1a02', 'korvalen-ingest'),
  ('0b6f58f4-2f5e-4a4e-8f1e-5d8b2f0c1a03', 'korvalen-maintenance');
INSERT INTO flow_run (id, name, flow_id, state_type, state_name, start_time, end_time, work_pool_id)
SELECT md5('run' || g)::uuid, 'seeded-run-' || g,
       ('0b6f58f4-2f5e-4a4e-8f1e-5d8b2f0c1a0' || (1 + g % 3))::uuid, 'COMPLETED', 'Completed',
       now() - (g || ' hours')::interval, now() - (g || ' hours')::interval + interval '3 minutes',
       '6f0d3c52-1c59-4a53-9a0b-0c3f3f5d8a11'
FROM generate_series(1, 50) AS g;
INSERT INTO task_run (id, name, flow_run_id, task_key, state_type, state_name)
SELECT md5('task' || g)::uuid, 'seeded-task-' || g, md5('run' || (1 + g % 50))::uuid,
       'korvalen.step', 'COMPLETED', 'Completed'
FROM generate_series(1, 200) AS g;
"""


def _as_postgres():
    pw = pwd.getpwnam("postgres")

    def pre():
        os.setgroups([])
        os.setgid(pw.pw_gid)
        os.setuid(pw.pw_uid)
    return pw, pre


def build(dest, user, password, database):
    pw, pre = _as_postgres()
    work = tempfile.mkdtemp(prefix="pgbuild-", dir=os.path.dirname(dest))
    os.chmod(work, 0o755)
    data = os.path.join(work, "data")
    sock = os.path.join(work, "sock")
    os.makedirs(data, mode=0o700)
    os.makedirs(sock)
    os.chown(data, pw.pw_uid, pw.pw_gid)
    os.chown(sock, pw.pw_uid, pw.pw_gid)
    pwfile = os.path.join(work, "pw")
    with open(pwfile, "w") as f:
        f.write(password + "\n")
    os.chown(pwfile, pw.pw_uid, pw.pw_gid)
    os.chmod(pwfile, 0o600)
    env = {"PATH": PG_BIN + ":/usr/bin:/bin", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
    try:
        r = subprocess.run([PG_BIN + "/initdb", "-D", data, "-U", user, "--pwfile=" + pwfile, "-E", "UTF8",
                            "--locale=C.UTF-8", "--auth-local=trust", "--auth-host=scram-sha-256"],
                           preexec_fn=pre, env=env, capture_output=True, cwd=work)
        if r.returncode != 0:
            raise SimError("initdb failed: %s" % (r.stderr.decode(errors="replace") or r.stdout.decode(errors="replace")))
        with open(os.path.join(data, "pg_hba.conf"), "a") as f:
            f.write("host all all all scram-sha-256\n")
        with open(os.path.join(data, "postgresql.conf"), "a") as f:
            f.write("\n# container settings\nlisten_addresses = '*'\n"
                    "unix_socket_directories = '/var/run/postgresql'\n"
                    "log_timezone = 'UTC'\ntimezone = 'UTC'\n")
        server = subprocess.Popen([PG_BIN + "/postgres", "-D", data, "-c", "listen_addresses=",
                                   "-c", "unix_socket_directories=" + sock],
                                  preexec_fn=pre, env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, cwd=work)
        try:
            deadline = time.time() + 30
            while time.time() < deadline:
                if os.path.exists(os.path.join(sock, ".s.PGSQL.5432")):
                    r = subprocess.run([PG_BIN + "/pg_isready", "-h", sock, "-U", user, "-d", "postgres"],
                                       preexec_fn=pre, env=env, capture_output=True)
                    if r.returncode == 0:
                        break
                if server.poll() is not None:
                    raise SimError("postgres failed: %s" % server.stderr.read().decode(errors="replace"))
                time.sleep(0.05)
            psql = [PG_BIN + "/psql", "-h", sock, "-U", user, "-v", "ON_ERROR_STOP=1", "-q"]
            r = subprocess.run(psql + ["-d", "postgres", "-c", 'CREATE DATABASE "%s"' % database],
                               preexec_fn=pre, env=env, capture_output=True)
            if r.returncode != 0:
                raise SimError("create database failed: %s" % r.stderr.decode(errors="replace"))
            r = subprocess.run(psql + ["-d", database], input=SEED_SQL.encode(),
                               preexec_fn=pre, env=env, capture_output=True)
            if r.returncode != 0:
                raise SimError("seeding failed: %s" % r.stderr.decode(errors="replace"))
        finally:
            server.send_signal(2)
            try:
                server.wait(30)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        for f in ("postmaster.pid", "postmaster.opts"):
            try:
                os.unlink(os.path.join(data, f))
            except FileNotFoundError:
                pass
        os.rename(data, dest)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def install(root, target, user, password, database):
    """Copy the cached cluster to target and give the superuser its password (single-user
    mode: the server never opens a socket for this)."""
    key = hashlib.sha256(("%s\0%s\0%s" % (user, database, SEED_VERSION)).encode()).hexdigest()[:16]
    tmpl = os.path.join(root.cache, "pgdata-" + key)
    with FileLock(os.path.join(root.cache, "pgdata.lock")):
        if not os.path.isdir(tmpl):
            build(tmpl, user, "bootstrap-" + key, database)
    if os.path.exists(target):
        shutil.rmtree(target)
    r = subprocess.run(["cp", "-a", tmpl, target], capture_output=True)
    if r.returncode != 0:
        raise SimError("copying the PostgreSQL template failed: %s" % r.stderr.decode(errors="replace"))
    pw, pre = _as_postgres()
    sql = "ALTER ROLE \"%s\" WITH PASSWORD '%s';\n" % (user, password.replace("'", "''"))
    r = subprocess.run([PG_BIN + "/postgres", "--single", "-D", target, "-j", "postgres"], input=sql.encode(),
                       preexec_fn=pre, capture_output=True, cwd="/",
                       env={"PATH": PG_BIN + ":/usr/bin:/bin", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
    if r.returncode != 0:
        raise SimError("setting the PostgreSQL password failed: %s" % r.stderr.decode(errors="replace"))
