#!/usr/bin/env python3
"""The link to the central store: a connection whose packets a firewall
drops without a reset is noticed within its bound and forwarding resumes
once they pass again (nftables on loopback, as root), and a connection
string naming two hosts follows a standby promoted when the primary stops.
Python 3 standard library only; the server is reached with psql.

    links_test.py --host BIN [unittest args]

The server comes from the environment (scripts/test.d/50-postgresql.sh sets
it up); without it, or without root and nft for the dropped link, a test
says SKIPPED and why, and exits 77.
"""

import argparse
import datetime
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from host_e2e_test import read, wait_for  # noqa: E402
from alerts_test import call_line  # noqa: E402
from forward_test import ENV_NAMES, pg_env  # noqa: E402

PATHS = argparse.Namespace()


def conninfo_field(conninfo, key):
    for part in conninfo.split():
        name, _, value = part.partition("=")
        if name == key:
            return value
    return None


def calls(count, first):
    now = datetime.datetime.now().replace(second=0, microsecond=0)
    return [call_line(now, str(200 + i % 7), "0%09d" % (913000000 + first + i)) for i in range(count)]


class Links(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="smdr-links-test-")
        self.dir = self.tmp.name
        self.pg = pg_env()
        self.schema = "links_%d" % os.getpid()
        self.processes = []
        self.firewall = None
        self.standby = None

    def tearDown(self):
        for p in self.processes:
            if p.poll() is None:
                p.kill()
                p.wait()
        if self.firewall:
            subprocess.run(["nft", "delete", "table", "inet", self.firewall], capture_output=True, timeout=30)
        if self.standby:
            self.pg_ctl(self.standby, "stop", "-m", "immediate")
            shutil.rmtree(os.path.dirname(self.standby), ignore_errors=True)
        if not self.psql_ok("SELECT 1"):
            subprocess.run([self.pg["SMDR_TEST_PG_CTL"], "start"], timeout=60, check=False)
        self.psql('DROP SCHEMA IF EXISTS "%s" CASCADE' % self.schema)
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def psql(self, sql, conninfo=None):
        result = subprocess.run([os.path.join(self.pg["SMDR_TEST_PG_BIN"], "psql"), "-X", "-A", "-t", "-q",
                                 "-c", "SET client_min_messages = warning", "-c", sql,
                                 conninfo or self.pg["SMDR_TEST_PG_SUPER"]],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.strip()

    def psql_ok(self, sql, conninfo=None):
        return subprocess.run([os.path.join(self.pg["SMDR_TEST_PG_BIN"], "psql"), "-X", "-q", "-c", sql,
                               conninfo or self.pg["SMDR_TEST_PG_SUPER"]], capture_output=True, timeout=30).returncode == 0

    def central_count(self, conninfo=None):
        if not self.psql_ok('SELECT 1 FROM "%s".calls LIMIT 1' % self.schema, conninfo):
            return -1
        return int(self.psql('SELECT count(DISTINCT (store_id, local_id)) FROM "%s".calls' % self.schema, conninfo))

    def collector(self, conninfo):
        log = self.path("host.log")
        p = subprocess.Popen([PATHS.host, "--listen", "127.0.0.1:0", "--layout", "VER 1", "--db", self.path("calls.db"),
                              "--site", "links", "--read-timeout", "100", "--log", log, "--forward", conninfo,
                              "--forward-password-file", self.pg["SMDR_TEST_PG_PASSWORD_FILE"],
                              "--forward-schema", self.schema],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(p)
        wait_for(lambda: "listening on 127.0.0.1:" in read(log), 10, "the collector listening")
        port = int(read(log).split("listening on 127.0.0.1:")[1].split()[0])
        return p, port, log

    def send(self, port, lines):
        with socket.create_connection(("127.0.0.1", port), timeout=5) as conn:
            conn.sendall(("\r\n".join(lines) + "\r\n").encode())

    # --- the cluster's owner, as scripts/lib/pg_cluster.sh runs it -------------------

    def as_owner(self):
        return ["runuser", "-u", "nobody", "--"] if os.getuid() == 0 else []

    def pg_ctl(self, data, *args):
        return subprocess.run([*self.as_owner(), os.path.join(self.pg["SMDR_TEST_PG_BIN"], "pg_ctl"), "-D", data, *args],
                              capture_output=True, text=True, timeout=120)

    def make_standby(self):
        """A streaming standby of the test server, on a port and socket of its own."""
        base = tempfile.mkdtemp(prefix="smdr-standby-")
        os.chmod(base, 0o755)
        socket_dir = os.path.join(base, "socket")
        os.mkdir(socket_dir)
        if os.getuid() == 0:
            shutil.chown(base, "nobody")
            shutil.chown(socket_dir, "nobody")
        data = os.path.join(base, "data")
        primary_socket = conninfo_field(self.pg["SMDR_TEST_PG_SUPER"], "host")
        primary_port = conninfo_field(self.pg["SMDR_TEST_PG_SUPER"], "port")
        backup = subprocess.run([*self.as_owner(), os.path.join(self.pg["SMDR_TEST_PG_BIN"], "pg_basebackup"),
                                 "-D", data, "-R", "-X", "stream", "-c", "fast", "-h", primary_socket, "-p", primary_port,
                                 "-U", "postgres"], capture_output=True, text=True, timeout=120)
        self.assertEqual(backup.returncode, 0, backup.stderr)
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        self.standby = data
        started = self.pg_ctl(data, "-l", os.path.join(base, "server.log"), "-w", "-t", "60", "start",
                              "-o", "-p %d -c unix_socket_directories=%s" % (port, socket_dir))
        self.assertEqual(started.returncode, 0, started.stderr + read(os.path.join(base, "server.log")))
        return port, "host=%s port=%d user=postgres dbname=smdr_test" % (socket_dir, port)

    # --- the tests ------------------------------------------------------------

    def test_a_silently_dropped_link_is_noticed_and_forwarding_resumes(self):
        port = conninfo_field(self.pg["SMDR_TEST_PG_CONNINFO"], "port")
        # The user's own settings win over the defaults: a bound of seconds.
        conninfo = self.pg["SMDR_TEST_PG_CONNINFO"] + (" keepalives_idle=1 keepalives_interval=1 keepalives_count=2"
                                                        " tcp_user_timeout=2000 connect_timeout=2")
        p, listen, log = self.collector(conninfo)
        self.send(listen, calls(10, 0))
        wait_for(lambda: self.central_count() == 10, 20, "the first calls forwarded")

        self.firewall = "smdr_links_%d" % os.getpid()
        for rule in (["add", "table", "inet", self.firewall],
                     ["add", "chain", "inet", self.firewall, "out", "{ type filter hook output priority 0 ; }"],
                     ["add", "rule", "inet", self.firewall, "out", "tcp", "dport", port, "drop"],
                     ["add", "rule", "inet", self.firewall, "out", "tcp", "sport", port, "drop"]):
            result = subprocess.run(["nft", *rule], capture_output=True, text=True, timeout=30)
            self.assertEqual(result.returncode, 0, result.stderr)
        dropped = time.monotonic()
        self.send(listen, calls(10, 10))
        wait_for(lambda: "forwarding to PostgreSQL failed" in read(log), 15, "the silent link noticed")
        noticed = time.monotonic() - dropped
        self.assertLess(noticed, 12)
        self.assertEqual(self.central_count(), 10)

        subprocess.run(["nft", "delete", "table", "inet", self.firewall], check=True, timeout=30)
        self.firewall = None
        wait_for(lambda: self.central_count() == 20, 30, "forwarding resumed")
        self.assertIn("forwarding to PostgreSQL resumed", read(log))
        self.assertEqual(int(self.psql('SELECT count(*) FROM "%s".calls' % self.schema)), 20)
        p.terminate()
        self.assertEqual(p.wait(timeout=30), 0)

    def test_a_promoted_standby_takes_the_forwarding_when_the_primary_stops(self):
        standby_port, standby = self.make_standby()
        primary = self.pg["SMDR_TEST_PG_CONNINFO"]
        hosts = "host=127.0.0.1,127.0.0.1 port=%s,%d user=smdr dbname=smdr_test target_session_attrs=read-write " \
                "connect_timeout=2" % (conninfo_field(primary, "port"), standby_port)
        p, listen, log = self.collector(hosts)
        self.send(listen, calls(10, 0))
        wait_for(lambda: self.central_count() == 10, 20, "the calls forwarded to the primary")
        # The standby replays them, and is read-only meanwhile.
        wait_for(lambda: self.central_count(standby) == 10, 20, "the standby replaying")
        self.assertEqual(self.psql("SELECT pg_is_in_recovery()", standby), "t")

        subprocess.run([self.pg["SMDR_TEST_PG_CTL"], "stop"], check=True, timeout=60)
        promoted = self.pg_ctl(self.standby, "promote", "-w")
        self.assertEqual(promoted.returncode, 0, promoted.stderr)
        self.send(listen, calls(10, 10))
        wait_for(lambda: self.central_count(standby) == 20, 40, "forwarding to the promoted standby")
        # The connection to the stopped primary failed, and the next went to the standby.
        self.assertIn("forwarding to PostgreSQL failed", read(log))
        self.assertEqual(int(self.psql('SELECT count(*) FROM "%s".calls' % self.schema, standby)), 20)
        self.assertIn("forwarding to PostgreSQL resumed", read(log))
        p.terminate()
        self.assertEqual(p.wait(timeout=30), 0)


def firewall_problem():
    """Why nftables cannot drop packets here, or None."""
    if os.getuid() != 0:
        return "root"
    if shutil.which("nft") is None:
        return "nft (Debian's nftables)"
    probe = "smdr_probe_%d" % os.getpid()
    added = subprocess.run(["nft", "add", "table", "inet", probe], capture_output=True, text=True, timeout=30)
    if added.returncode != 0:
        return "nftables in this kernel (nft: %s)" % added.stderr.strip()
    subprocess.run(["nft", "delete", "table", "inet", probe], capture_output=True, timeout=30)
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    args, rest = parser.parse_known_args()
    PATHS.__dict__.update(vars(args))
    missing = [name for name in ENV_NAMES if not os.environ.get(name)]
    if missing:
        print("SKIPPED: no PostgreSQL server to test against (%s not set; scripts/test.d/50-postgresql.sh starts "
              "a throwaway one)" % ", ".join(missing))
        sys.exit(77)
    if any(arg.endswith("test_a_silently_dropped_link_is_noticed_and_forwarding_resumes") for arg in rest):
        why = firewall_problem()
        if why:
            print("SKIPPED: dropping a link's packets needs %s" % why)
            sys.exit(77)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
