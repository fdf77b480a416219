#!/usr/bin/env python3
"""Forwarding to a real PostgreSQL server: smdr-host sends what it stores to a
central store, exactly once, through outages, kills and many sites at once.
Python 3 standard library only; the server is reached with psql.

    forward_test.py --host BIN [unittest args]

The server comes from the environment (scripts/test.d/50-postgresql.sh sets
it up): SMDR_TEST_PG_SUPER, SMDR_TEST_PG_CONNINFO, SMDR_TEST_PG_PASSWORD_FILE,
SMDR_TEST_PG_CTL, SMDR_TEST_PG_BIN. Without it the tests that need the server
say SKIPPED and why, and exit 77.
"""

import argparse
import json
import os
import select
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from host_e2e_test import FIXTURE_LINES, read, stream_lines, wait_for, with_layout  # noqa: E402

PATHS = argparse.Namespace()
ENV_NAMES = ("SMDR_TEST_PG_SUPER", "SMDR_TEST_PG_CONNINFO", "SMDR_TEST_PG_PASSWORD_FILE", "SMDR_TEST_PG_CTL",
             "SMDR_TEST_PG_BIN")
# The tests that need no server.
SERVERLESS = {"test_command_line_refusals"}
HOOK = "SMDR_TEST_HOOK_PAUSE_AFTER_CENTRAL_COMMIT"
TARIFF = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "host", "samples", "tariff.csv")
SCHEMA_SEQUENCE = [0]
# The version of the central schema this smdr-host makes.
CENTRAL_VERSION = 9
# What the central steps after version 4 added, taken out again, newest
# first: a store this smdr-host wrote, set back to version 4 ({s} is the
# quoted schema).
CENTRAL_AS_VERSION_4 = """
SET ROLE smdr;
DROP TABLE {s}.pruned_before;
DROP FUNCTION {s}.masked_number(text, integer);
DROP TABLE {s}.users, {s}.user_scopes, {s}.sessions, {s}.login_failures, {s}.access_log;
DROP FUNCTION {s}.access_log_append_only();
DROP TRIGGER calls_counted_in ON {s}.calls;
DROP TRIGGER calls_counted_again ON {s}.calls;
DROP TRIGGER calls_counted_out ON {s}.calls;
DROP TRIGGER calls_truncated ON {s}.calls;
DROP FUNCTION {s}.count_call_digests();
DROP FUNCTION {s}.forget_call_digests();
DROP TABLE {s}.call_digests;
ALTER TABLE {s}.calls DROP COLUMN row_hash;
ALTER TABLE {s}.calls ADD PRIMARY KEY (store_id, local_id, call_start);
ALTER TABLE {s}.rejected DROP COLUMN row_hash;
ALTER TABLE {s}.rejected ADD PRIMARY KEY (store_id, local_id);
ALTER TABLE {s}.imports DROP COLUMN row_hash;
ALTER TABLE {s}.imports ADD PRIMARY KEY (store_id, local_id);
DELETE FROM {s}.extensions WHERE store_id <> 'site:' || site
  AND store_id <> (SELECT min(store_id) FROM {s}.extensions x WHERE x.site = extensions.site);
DELETE FROM {s}.extensions e USING {s}.extensions o
  WHERE o.site = e.site AND o.extension = e.extension AND o.store_id < e.store_id;
ALTER TABLE {s}.extensions DROP CONSTRAINT extensions_pkey;
ALTER TABLE {s}.extensions DROP COLUMN store_id;
ALTER TABLE {s}.extensions ADD PRIMARY KEY (site, extension);
DELETE FROM {s}.tariffs t USING {s}.tariffs o
  WHERE o.site = t.site AND o.id = t.id AND o.store_id < t.store_id;
ALTER TABLE {s}.tariffs DROP CONSTRAINT tariffs_pkey;
ALTER TABLE {s}.tariffs DROP COLUMN store_id;
ALTER TABLE {s}.tariffs ADD PRIMARY KEY (site, id);
ALTER TABLE {s}.calls DROP COLUMN direction, DROP COLUMN trunk, DROP COLUMN trunk_bytes,
  DROP COLUMN caller_number, DROP COLUMN caller_number_bytes, DROP COLUMN account_code,
  DROP COLUMN account_code_bytes, DROP COLUMN pbx_cost_cents;
DELETE FROM {s}.schema_version WHERE version > 4;
"""


def pg_env():
    return {name: os.environ.get(name, "") for name in ENV_NAMES}


def call_lines(count, first=0):
    """`count` distinct call lines (CR LF ended), numbered from `first`."""
    lines, _ = stream_lines(first + count)
    return "".join(line + "\r\n" for line in lines[first:])


def local_rows(db, where="1"):
    with sqlite3.connect(db, timeout=10) as conn:
        return conn.execute(
            "SELECT id, call_start, extension, dialed_number, duration_s, pulses FROM calls WHERE %s ORDER BY id" % where
        ).fetchall()


def local_count(db, where="1"):
    try:
        with sqlite3.connect(db, timeout=1) as conn:
            return conn.execute("SELECT count(*) FROM calls WHERE %s" % where).fetchone()[0]
    except sqlite3.Error:
        return 0


class PgHarness(unittest.TestCase):
    """A throwaway schema of the test server and the commands that use it;
    the central tests' classes take it as their base (it has no tests)."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="smdr-forward-test-")
        self.dir = self.tmp.name
        self.processes = []
        self.pg = pg_env()
        SCHEMA_SEQUENCE[0] += 1
        self.schema = "t%d_%d" % (os.getpid(), SCHEMA_SEQUENCE[0])
        self.schemas = [self.schema]

    def tearDown(self):
        for p in self.processes:
            if p.poll() is None:
                p.kill()
                p.wait()
            for stream in (p.stdin, p.stderr):
                if not stream.closed:
                    stream.close()
        if self.pg["SMDR_TEST_PG_SUPER"]:
            # A test that stopped the server starts it again for the next.
            if not self.psql_ok("SELECT 1"):
                subprocess.run([self.pg["SMDR_TEST_PG_CTL"], "start"], timeout=60, check=False)
            for schema in self.schemas:
                self.psql('DROP SCHEMA IF EXISTS "%s" CASCADE' % schema)
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        return self.path(name)

    # The server, as its superuser over the unix socket.
    def psql(self, sql):
        result = subprocess.run(
            [os.path.join(self.pg["SMDR_TEST_PG_BIN"], "psql"), "-X", "-A", "-t", "-q", "-v", "ON_ERROR_STOP=1",
             "-c", "SET client_min_messages = warning", "-c", sql, self.pg["SMDR_TEST_PG_SUPER"]],
            capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.strip()

    def psql_ok(self, sql):
        result = subprocess.run([os.path.join(self.pg["SMDR_TEST_PG_BIN"], "psql"), "-X", "-q", "-c", sql,
                                 self.pg["SMDR_TEST_PG_SUPER"]], capture_output=True, timeout=30)
        return result.returncode == 0

    def central_count(self, schema=None, table="calls"):
        if not self.psql_ok("SELECT 1 FROM \"%s\".%s LIMIT 1" % (schema or self.schema, table)):
            return 0
        return int(self.psql('SELECT count(*) FROM "%s".%s' % (schema or self.schema, table)))

    def central_rows(self, site):
        out = self.psql(
            "SELECT local_id, to_char(call_start, 'YYYY-MM-DD HH24:MI:SS'), extension, dialed_number, duration_s,"
            " pulses FROM \"%s\".calls WHERE site = '%s' ORDER BY local_id" % (self.schema, site))
        rows = []
        for line in out.splitlines():
            f = line.split("|")
            rows.append((int(f[0]), f[1], f[2], f[3], int(f[4]), int(f[5])))
        return rows

    def to(self):
        return ["--to", self.pg["SMDR_TEST_PG_CONNINFO"], "--password-file", self.pg["SMDR_TEST_PG_PASSWORD_FILE"],
                "--schema", self.schema]

    def forwarding(self, password_file=None):
        return ["--forward", self.pg["SMDR_TEST_PG_CONNINFO"], "--forward-password-file",
                password_file or self.pg["SMDR_TEST_PG_PASSWORD_FILE"], "--forward-schema", self.schema]

    def run_host(self, *args, stdin=None, env=None, timeout=60):
        return subprocess.run([PATHS.host, *with_layout(args)], input=stdin, capture_output=True, env=env,
                              timeout=timeout)

    def start(self, *args, env=None):
        p = subprocess.Popen([PATHS.host, *with_layout(args)], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, env=env)
        self.processes.append(p)
        return p

    def import_calls(self, db, count, site="alpha", extra=()):
        log = self.write(os.path.basename(db) + ".log", "\r\n".join(FIXTURE_LINES) + "\r\n" + call_lines(count))
        result = self.run_host("--input", log, "--db", db, "--site", site, "--quiet", *extra)
        self.assertEqual(result.returncode, 0, result.stderr)
        return local_count(db)

    def wait_for_stderr(self, p, text, timeout):
        """Reads p's stderr until `text` shows, within `timeout` seconds."""
        seen = b""
        deadline = time.monotonic() + timeout
        while text.encode() not in seen:
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, "timed out waiting for %r; stderr so far: %r" % (text, seen[-2000:]))
            ready, _, _ = select.select([p.stderr], [], [], left)
            if ready:
                chunk = os.read(p.stderr.fileno(), 65536)
                self.assertTrue(chunk, "the host ended before %r; stderr: %r" % (text, seen[-2000:]))
                seen += chunk
        return seen


class Forwarding(PgHarness):
    def test_described_calls_travel_with_their_direction_and_fields_into_a_store_of_version_4(self):
        described = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "described")
        db = self.path("calls.db")
        self.assertEqual(self.import_calls(db, 10), 14)
        # A call of the described calls' month, so that their partition is
        # there before the columns are taken out below: a partition made after
        # a column was dropped from the table is laid out otherwise, and
        # PostgreSQL 15 then hands the digest triggers no generated values.
        # (No step drops a column of the central calls.)
        december = self.write("december.smdr", "14/12/26 07:00 06 T022 A 208   0992052994           00:02'40  00009\r\n")
        self.assertEqual(self.run_host("--input", december, "--layout", "VER 1", "--db", db, "--site", "alpha",
                                       "--quiet").returncode, 0)
        self.assertEqual(self.run_host("forward", "--db", db, *self.to()).returncode, 0)
        # The central store as version 4 left it, with the rows of the first module.
        s = '"%s"' % self.schema
        self.psql(CENTRAL_AS_VERSION_4.format(s=s))
        before = self.central_rows("alpha")
        result = subprocess.run([PATHS.host, "--input", os.path.join(described, "regex-office.smdr"), "--layout-file",
                                 os.path.join(described, "regex-office.toml"), "--db", db, "--site", "alpha",
                                 "--tariff", TARIFF, "--quiet"], capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        with sqlite3.connect(db) as conn:
            conn.execute("UPDATE calls SET trunk = CAST(? AS TEXT) WHERE dialed_number = '0412555111'", (b"T\xff1",))
        result = self.run_host("forward", "--db", db, *self.to())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"forwarded 6 calls", result.stdout)
        self.assertEqual(self.psql("SELECT max(version) FROM %s.schema_version" % s), str(CENTRAL_VERSION))
        self.assertEqual(self.central_rows("alpha")[:len(before)], before)
        self.assertEqual(self.psql("SELECT count(*) FROM %s.calls WHERE local_id <= 15 AND direction = 'outgoing'"
                                   " AND trunk IS NULL AND pbx_cost_cents IS NULL" % s), "15")
        out = self.psql("SELECT direction, coalesce(trunk, '-'), coalesce(caller_number, '-'),"
                        " coalesce(account_code, '-'), coalesce(pbx_cost_cents::text, '-'), class, cost_cents"
                        " FROM %s.calls WHERE local_id > 15 ORDER BY local_id" % s)
        self.assertEqual(out.splitlines(), [
            "outgoing|T01|-|-|120|national|16",
            "incoming|T02|0398765432|-|-|incoming|0",
            "outgoing|T01|-|4471|1640|international|4942",
            "internal|-|-|-|-|internal|0",
            "outgoing|T\ufffd1|-|-|0|national|1",
            "transfer|T02|-|-|10|transfer|0",
        ])
        self.assertEqual(self.psql("SELECT encode(trunk_bytes, 'hex') FROM %s.calls WHERE trunk_bytes IS NOT NULL"
                                   % s), "54ff31")
        # Read back centrally, the call list gives the exact bytes and the fields.
        listed = self.run_host("calls", "--pg", self.pg["SMDR_TEST_PG_CONNINFO"], "--pg-password-file",
                               self.pg["SMDR_TEST_PG_PASSWORD_FILE"], "--pg-schema", self.schema, "--jsonl")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        described_rows = [json.loads(line) for line in listed.stdout.decode().splitlines()
                          if json.loads(line)["direction"] != "outgoing" or json.loads(line)["trunk"]]
        self.assertEqual(sorted([(r["direction"], r["caller_number"], r["account_code"], r["pbx_cost_cents"])
                                 for r in described_rows], key=repr),
                         sorted([("outgoing", None, None, 120), ("incoming", "0398765432", None, None),
                                 ("outgoing", None, "4471", 1640), ("outgoing", None, None, 0),
                                 ("internal", None, None, None), ("transfer", None, None, 10)], key=repr))

    def test_forward_sends_the_backlog_once_with_costs_and_exact_bytes(self):
        db = self.path("calls.db")
        stored = self.import_calls(db, 2500)
        self.assertEqual(stored, 2504)
        with sqlite3.connect(db) as conn:
            # What the collector and the rating write beside the calls.
            conn.execute("UPDATE calls SET extension = ? WHERE id = 3", (b"2\xff1",))
            conn.execute("UPDATE calls SET destination = 'Zagreb', class = 'national', cost_cents = 123,"
                         " tariff_id = 7 WHERE id = 2")
            conn.execute("INSERT INTO imports (site, source, started_at, status, lines_read) VALUES"
                         " ('alpha', 'file:x.log', '2024-05-01T10:00:00Z', 'complete', 12)")
            conn.execute("INSERT INTO rejected (site, source, received_at, reason, log_text, line) VALUES"
                         " ('alpha', 'file:x.log', '2024-05-01T10:00:01Z', 'time', 'bad time', ?)",
                         (b"02/01/08 25:10 \x9a\tx",))
        with sqlite3.connect(db) as conn:
            rejected = conn.execute("SELECT count(*) FROM rejected").fetchone()[0]
            imports = conn.execute("SELECT count(*) FROM imports").fetchone()[0]
        status = self.run_host("status", "--db", db)
        self.assertEqual(status.returncode, 0, status.stderr)
        self.assertIn(b"calls:         2504\nlast call:     2049-12-31 23:59:00\n"
                      b"calls per day: 0 (over 15340 days from 2008-01-02)\n", status.stdout)
        self.assertIn(b"not forwarded: 2504 calls, the oldest started 2008-01-02 08:02:00; %d rejected lines; "
                      b"%d imports\n" % (rejected, imports), status.stdout)
        self.assertIn(b"last forward:  never\n", status.stdout)

        result = self.run_host("forward", "--db", db, *self.to())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"forwarded 2504 calls, %d rejected lines and %d imports" % (rejected, imports), result.stdout)
        self.assertEqual(self.central_count(table="rejected"), rejected)
        self.assertEqual(self.central_count(table="imports"), imports)
        expected = [(i, s, e.decode("utf-8", "replace") if isinstance(e, bytes) else e, d, du, p)
                    for i, s, e, d, du, p in local_rows(db)]
        self.assertEqual(self.central_rows("alpha"), expected)
        self.assertEqual(self.psql("SELECT encode(extension_bytes, 'hex') FROM \"%s\".calls WHERE local_id = 3"
                                   % self.schema), "32ff31")
        self.assertEqual(self.psql("SELECT count(*) FROM \"%s\".calls WHERE extension_bytes IS NOT NULL"
                                   % self.schema), "1")
        self.assertEqual(self.psql("SELECT destination || '|' || class || '|' || cost_cents || '|' || tariff_id"
                                   " FROM \"%s\".calls WHERE local_id = 2" % self.schema), "Zagreb|national|123|7")
        self.assertEqual(self.psql("SELECT reason || '|' || encode(line, 'hex') FROM \"%s\".rejected"
                                   " WHERE log_text = 'bad time'" % self.schema),
                         "time|" + b"02/01/08 25:10 \x9a\tx".hex())
        self.assertEqual(self.psql("SELECT status || '|' || lines_read FROM \"%s\".imports"
                                   " WHERE source = 'file:x.log'" % self.schema), "complete|12")
        status = self.run_host("status", "--db", db)
        self.assertIn(b"not forwarded: 0 calls; 0 rejected lines; 0 imports\n", status.stdout)
        self.assertNotIn(b"last forward:  never", status.stdout)

        again = self.run_host("forward", "--db", db, *self.to())
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn(b"forwarded 0 calls", again.stdout)

        # Re-rated at the site: the call travels again and takes its new cost, once.
        with sqlite3.connect(db) as conn:
            conn.execute("UPDATE calls SET cost_cents = 150, forwarded = 0 WHERE id = 2")
            conn.execute("UPDATE imports SET status = 'interrupted', forwarded = 0 WHERE source = 'file:x.log'")
        rerated = self.run_host("forward", "--db", db, *self.to())
        self.assertEqual(rerated.returncode, 0, rerated.stderr)
        self.assertIn(b"forwarded 1 calls, 0 rejected lines and 1 imports", rerated.stdout)
        self.assertEqual(self.central_count(), 2504)
        self.assertEqual(self.psql("SELECT cost_cents FROM \"%s\".calls WHERE local_id = 2" % self.schema), "150")
        self.assertEqual(self.psql("SELECT status FROM \"%s\".imports WHERE source = 'file:x.log'" % self.schema),
                         "interrupted")

    def test_calls_rated_after_forwarding_travel_again_with_their_cost(self):
        db = self.path("calls.db")
        stored = self.import_calls(db, 50)
        result = self.run_host("forward", "--db", db, *self.to())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.psql('SELECT count(cost_cents) FROM "%s".calls' % self.schema), "0")
        rated = self.run_host("rate", "--db", db, "--tariff", TARIFF)
        self.assertEqual(rated.returncode, 0, rated.stderr)
        with sqlite3.connect(db) as conn:
            priced = conn.execute("SELECT count(*) FROM calls WHERE cost_cents IS NOT NULL").fetchone()[0]
            local = conn.execute("SELECT id, destination, class, cost_cents, tariff_id FROM calls"
                                 " WHERE cost_cents IS NOT NULL ORDER BY id").fetchall()
        self.assertGreater(priced, 0)
        self.assertEqual(local_count(db, "forwarded = 0"), priced)
        again = self.run_host("forward", "--db", db, *self.to())
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn(b"forwarded %d calls" % priced, again.stdout)
        central = [(int(i), d, c, int(cost), int(t)) for i, d, c, cost, t in (
            line.split("|") for line in self.psql(
                'SELECT local_id, destination, class, cost_cents, tariff_id FROM "%s".calls'
                " WHERE cost_cents IS NOT NULL ORDER BY local_id" % self.schema).splitlines())]
        self.assertEqual(central, local)
        self.assertEqual(self.central_count(), stored)

    def test_command_line_refusals(self):
        db = self.path("calls.db")
        secret = "s3cr3t-pw"
        cases = [
            # (arguments, exit status, text in stderr)
            (["forward", "--db", db, "--to", "postgresql://smdr:%s@127.0.0.1/db" % secret], 2, "holds a password"),
            (["forward", "--db", db, "--to", "host=127.0.0.1 password=%s" % secret], 2, "holds a password"),
            (["forward", "--db", db, "--to", "host=127.0.0.1 'unbalanced %s" % secret], 2, "does not parse"),
            (["forward", "--db", db, "--to", "host=127.0.0.1", "--schema", "bad-name"], 2, "plain name"),
            (["forward", "--db", db, "--to", "host=127.0.0.1", "--schema", "pg_catalog"], 2, "plain name"),
            (["forward", "--db", db], 2, "--to is required"),
            (["--input", "-", "--db", db, "--forward", "postgres://u:%s@h/d" % secret], 2, "holds a password"),
            (["--input", "-", "--no-db", "--csv", "-", "--forward", "host=127.0.0.1"], 2, "--no-db"),
            (["--input", "-", "--db", db, "--forward-password-file", "/etc/hostname"], 2, "needs --forward"),
            (["--input", "-", "--db", db, "--forward", "host=h", "--forward-schema", "1x"], 2, "plain name"),
            (["status", "--db", self.path("missing.db")], 1, "missing.db"),
            (["forward", "--db", self.path("missing.db"), "--to", "host=127.0.0.1"], 1, "missing.db"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                result = self.run_host(*args, stdin=b"")
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(text.encode(), result.stderr)
                self.assertNotIn(secret.encode(), result.stderr + result.stdout)

    def test_unreachable_or_refusing_server_fails_forward_with_a_clear_message(self):
        db = self.path("calls.db")
        self.import_calls(db, 10)
        wrong = self.write("wrong.password", "not-the-password\n")
        os.chmod(wrong, 0o600)
        with socket_port() as port:
            cases = [
                (["--to", "host=127.0.0.1 port=%d dbname=x user=smdr" % port], "cannot connect to PostgreSQL"),
                (["--to", self.pg["SMDR_TEST_PG_CONNINFO"], "--password-file", wrong],
                 "password authentication failed"),
            ]
            for args, text in cases:
                with self.subTest(args=args):
                    result = self.run_host("forward", "--db", db, *args, "--schema", self.schema)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn(text.encode(), result.stderr)
                    self.assertIn(b"nothing was forwarded", result.stderr)
                    self.assertNotIn(b"not-the-password", result.stderr)
        self.assertEqual(local_count(db, "forwarded = 0"), 14)

    def test_refused_password_is_an_error_and_collection_goes_on(self):
        db, log = self.path("calls.db"), self.path("host.log")
        wrong = self.write("wrong.password", "not-the-password\n")
        os.chmod(wrong, 0o644)
        result = self.run_host("--input", "-", "--db", db, "--log", log, *self.forwarding(wrong),
                               stdin=call_lines(40).encode())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(local_count(db), 40)
        self.assertEqual(local_count(db, "forwarded = 0"), 40)
        with open(log, encoding="utf-8") as f:
            text = f.read()
        failures = [line for line in text.splitlines() if "forwarding to PostgreSQL failed" in line]
        self.assertEqual(len(failures), 1, text)
        self.assertIn("password authentication failed", failures[0])
        self.assertIn("error:", failures[0])
        self.assertIn("collection goes on", failures[0])
        self.assertNotIn("not-the-password", text + result.stderr.decode())
        self.assertIn("40 calls not yet forwarded", text)
        self.assertIn("warning: the password file %s can be read by other users" % wrong, text)

    def test_server_stopped_in_a_live_stream_and_started_again(self):
        db, log = self.path("calls.db"), self.path("host.log")
        p = self.start("--input", "-", "--db", db, "--log", log, "--site", "live", *self.forwarding())

        def feed(count, first):
            p.stdin.write(call_lines(count, first).encode())
            p.stdin.flush()

        feed(200, 0)
        wait_for(lambda: self.central_count() == 200, 30, "the first 200 calls in PostgreSQL")
        subprocess.run([self.pg["SMDR_TEST_PG_CTL"], "stop"], check=True, timeout=60)
        feed(300, 200)
        wait_for(lambda: local_count(db) == 500, 30, "500 calls stored locally while PostgreSQL is down")
        wait_for(lambda: "forwarding to PostgreSQL failed" in read(log), 30, "the outage in the log")
        subprocess.run([self.pg["SMDR_TEST_PG_CTL"], "start"], check=True, timeout=60)
        wait_for(lambda: "forwarding caught up" in read(log), 90, "forwarding to catch up")
        feed(100, 500)
        p.stdin.close()
        self.assertEqual(p.wait(timeout=60), 0)
        with open(log, encoding="utf-8") as f:
            text = f.read()
        self.assertEqual(text.count("forwarding to PostgreSQL failed"), 1, text)
        self.assertEqual(text.count("forwarding to PostgreSQL resumed"), 1, text)
        self.assertIn("forwarding caught up: 300 calls forwarded since PostgreSQL answered again", text)
        self.assertEqual(self.central_rows("live"), local_rows(db))
        self.assertEqual(len(local_rows(db)), 600)
        self.assertEqual(local_count(db, "forwarded = 0"), 0)
        status = self.run_host("status", "--db", db)
        self.assertIn(b"calls:         600\nlast call:     2008-02-03 10:59:00\n"
                      b"calls per day: 600 (over 1 day from 2008-02-03)\n", status.stdout)

    def test_killed_between_central_commit_and_local_mark_at_many_points(self):
        db = self.path("calls.db")
        total = self.import_calls(db, 3496)
        self.assertEqual(total, 3500)
        # Each run re-sends the batch the last one left unmarked, then goes
        # on; it stops for good after commit `pause` of its own.
        central, marked = 0, 0
        for pause in (1, 2, 1, 2, 2):
            with self.subTest(pause=pause, marked=marked):
                env = dict(os.environ, **{HOOK: str(pause)})
                p = self.start("forward", "--db", db, *self.to(), env=env)
                self.wait_for_stderr(p, "paused after central commit %d" % pause, 60)
                p.send_signal(signal.SIGKILL)
                p.wait(timeout=10)
                central = max(central, min(marked + pause * 1000, total))
                marked = marked + (pause - 1) * 1000
                self.assertEqual(self.central_count(), central)
                self.assertEqual(local_count(db, "forwarded = 1"), marked)
        self.assertEqual((central, marked), (total, 3000))
        result = self.run_host("forward", "--db", db, *self.to())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.central_rows("alpha"), local_rows(db))
        self.assertEqual(local_count(db, "forwarded = 0"), 0)

    def test_collecting_host_killed_after_a_central_commit(self):
        db = self.path("calls.db")
        env = dict(os.environ, **{HOOK: "2"})
        p = self.start("--input", "-", "--db", db, "--site", "live", "--quiet", *self.forwarding(), env=env)
        p.stdin.write(call_lines(300).encode())
        p.stdin.flush()
        wait_for(lambda: self.central_count() == 300, 30, "the first 300 calls in PostgreSQL")
        p.stdin.write(call_lines(200, 300).encode())
        p.stdin.flush()
        self.wait_for_stderr(p, "paused after central commit 2", 60)
        # Collection is not held up by a forwarder that stopped.
        p.stdin.write(call_lines(100, 500).encode())
        p.stdin.flush()
        wait_for(lambda: local_count(db) == 600, 30, "600 calls stored with the forwarder paused")
        p.send_signal(signal.SIGKILL)
        p.wait(timeout=10)
        result = self.run_host("forward", "--db", db, *self.to())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.central_rows("live"), local_rows(db))
        self.assertEqual(len(local_rows(db)), 600)

    def test_twenty_sites_at_once_into_one_server(self):
        hosts = []
        for site in range(20):
            calls = 150 + 37 * site
            db = self.path("site%d.db" % site)
            p = self.start("--input", "-", "--db", db, "--site", "site%02d" % site, "--quiet", *self.forwarding())
            hosts.append((p, db, calls))
        # Every host meets a server without the schema at the same moment.
        for p, _, calls in hosts:
            p.stdin.write(call_lines(calls).encode())
        for p, _, _ in hosts:
            p.stdin.close()
        for p, _, _ in hosts:
            self.assertEqual(p.wait(timeout=120), 0, p.stderr.read())
        counts = dict(line.split("|") for line in self.psql(
            'SELECT site, count(*) FROM "%s".calls GROUP BY site' % self.schema).splitlines())
        self.assertEqual({site: int(n) for site, n in counts.items()},
                         {"site%02d" % site: 150 + 37 * site for site in range(20)})
        for p, db, calls in hosts:
            self.assertEqual(local_count(db, "forwarded = 0"), 0)


class socket_port:
    """A loopback port with nothing listening on it, held while in use."""

    def __enter__(self):
        import socket
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        return self.sock.getsockname()[1]

    def __exit__(self, *exc):
        self.sock.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    args, rest = parser.parse_known_args()
    PATHS.__dict__.update(vars(args))
    names = [arg.split(".")[-1] for arg in rest if not arg.startswith("-")]
    missing = [name for name, value in pg_env().items() if not value]
    if missing and (not names or any(name not in SERVERLESS for name in names)):
        print("SKIPPED: no PostgreSQL server to test against (%s not set; scripts/test.d/50-postgresql.sh starts "
              "a throwaway one)" % ", ".join(missing))
        sys.exit(77)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
