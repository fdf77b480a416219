#!/usr/bin/env python3
"""The central key is the store's id and its local id: a replaced database
and two machines of one name stay apart, a row that meets another row under
its key is refused, the central schema of the first version is upgraded with
its rows, and a forward killed at many points and run again leaves every
call there once. Against a real PostgreSQL server, Python 3 standard library
only.

    store_key_test.py --host BIN [unittest args]
"""

import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from forward_test import PATHS, Forwarding, call_lines, local_count, local_rows, main  # noqa: E402
from host_test_case import AFTER_VERSION_7  # noqa: E402

# The central schema as its first version made it, made by the role the
# hosts log in as.
CENTRAL_VERSION_1 = """
SET ROLE smdr;
CREATE SCHEMA {s};
CREATE TABLE {s}.schema_version (version integer NOT NULL);
INSERT INTO {s}.schema_version VALUES (1);
CREATE TABLE {s}.calls (site text NOT NULL, local_id bigint NOT NULL, call_date date NOT NULL,
  call_start timestamp NOT NULL, duration_s integer NOT NULL, extension text NOT NULL, extension_bytes bytea,
  pulses integer NOT NULL, dialed_number text NOT NULL, dialed_number_bytes bytea, call_kind integer NOT NULL,
  reserved1 integer NOT NULL, reserved2 integer NOT NULL, source text NOT NULL, received_at timestamptz NOT NULL,
  import_id bigint, destination text, class text, cost_cents bigint, tariff_id bigint,
  forwarded_at timestamptz NOT NULL DEFAULT now(), PRIMARY KEY (site, local_id));
CREATE INDEX calls_by_start ON {s}.calls (call_start);
CREATE TABLE {s}.rejected (site text NOT NULL, local_id bigint NOT NULL, source text NOT NULL,
  received_at timestamptz NOT NULL, reason text NOT NULL, log_text text NOT NULL, line bytea NOT NULL,
  import_id bigint, forwarded_at timestamptz NOT NULL DEFAULT now(), PRIMARY KEY (site, local_id));
CREATE TABLE {s}.imports (site text NOT NULL, local_id bigint NOT NULL, source text NOT NULL, file_size bigint,
  file_sha256 text, file_identity text, end_offset bigint, layout text, started_at timestamptz NOT NULL,
  finished_at timestamptz, lines_read bigint NOT NULL, calls_stored bigint NOT NULL,
  duplicates_skipped bigint NOT NULL, calls_rejected bigint NOT NULL, status text NOT NULL, error text,
  forwarded_at timestamptz NOT NULL DEFAULT now(), PRIMARY KEY (site, local_id));
"""

CALL_COLUMNS = ("local_id, call_date, call_start, duration_s, extension, pulses, dialed_number, call_kind,"
                " reserved1, reserved2, source, received_at")


def sql_text(value):
    return "'" + str(value).replace("'", "''") + "'"


class StoreKey(Forwarding):
    def collect(self, db, lines_text, site):
        log = self.write(os.path.basename(db) + "-%d.log" % time.monotonic_ns(), lines_text)
        result = self.run_host("--input", log, "--db", db, "--site", site, "--quiet")
        self.assertEqual(result.returncode, 0, result.stderr)

    def forward(self, db, schema=None):
        args = self.to()
        if schema:
            args[args.index("--schema") + 1] = schema
        return self.run_host("forward", "--db", db, *args)

    def store_id(self, db):
        with sqlite3.connect(db) as conn:
            return conn.execute("SELECT value FROM store_meta WHERE key = 'store_id'").fetchone()[0]

    def central_keys(self, schema=None):
        out = self.psql('SELECT store_id, site, local_id, extension, dialed_number FROM "%s".calls'
                        ' ORDER BY store_id, local_id' % (schema or self.schema))
        return [tuple(line.split("|")) for line in out.splitlines()]

    def expected_keys(self, db, site):
        store = self.store_id(db)
        return [(store, site, str(r[0]), r[2], r[3]) for r in local_rows(db)]

    def test_a_replaced_database_forwards_all_its_calls(self):
        first = self.path("calls.db")
        self.collect(first, call_lines(100), "alpha")
        self.assertEqual(self.forward(first).returncode, 0)
        old = self.expected_keys(first, "alpha")
        for name in os.listdir(self.dir):
            if name.startswith("calls.db"):
                os.remove(self.path(name))
        # A new database at the same path and site: its ids start at 1 again.
        self.collect(first, call_lines(121, 1000), "alpha")
        result = self.forward(first)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"forwarded 121 calls", result.stdout)
        self.assertEqual(sorted(self.central_keys()), sorted(old + self.expected_keys(first, "alpha")))

    def test_two_machines_of_one_name_stay_two_stores(self):
        dbs = [self.path("one.db"), self.path("two.db")]
        self.collect(dbs[0], call_lines(80), "pbx")
        self.collect(dbs[1], call_lines(90, 80), "pbx")
        forwards = [self.start("forward", "--db", db, *self.to()) for db in dbs]
        for p in forwards:
            _, err = p.communicate(timeout=60)
            self.assertEqual(p.returncode, 0, err)
        self.assertEqual(sorted(self.central_keys()),
                         sorted(self.expected_keys(dbs[0], "pbx") + self.expected_keys(dbs[1], "pbx")))
        self.assertEqual(self.psql('SELECT count(DISTINCT store_id) FROM "%s".calls' % self.schema), "2")

    def test_a_key_conflict_is_refused_and_overwrites_nothing(self):
        # A database copied to a second machine keeps its store id; both go
        # on collecting, and their next calls get the same local ids.
        original, copy = self.path("calls.db"), self.path("copy.db")
        self.collect(original, call_lines(50), "alpha")
        self.assertEqual(self.forward(original).returncode, 0)
        shutil.copy(original, copy)
        self.collect(original, call_lines(10, 100), "alpha")
        self.collect(copy, call_lines(10, 200), "beta")
        self.assertEqual(self.forward(original).returncode, 0)
        before = self.psql('SELECT store_id, local_id, site, extension, dialed_number, cost_cents, forwarded_at'
                           ' FROM "%s".calls ORDER BY local_id' % self.schema)
        result = self.forward(copy)
        self.assertEqual(result.returncode, 1, result.stderr)
        err = result.stderr.decode()
        store = self.store_id(copy)
        first_new = local_rows(copy)[50]
        self.assertIn("refused: the central store holds another call under the key of this one (store %s, local id"
                      " %d)" % (store, first_new[0]), err)
        theirs = local_rows(original)[50]
        self.assertIn("number %s" % theirs[3], err)
        self.assertIn("number %s" % first_new[3], err)
        self.assertIn("site alpha", err)
        self.assertIn("site beta", err)
        self.assertIn("nothing was overwritten", err)
        after = self.psql('SELECT store_id, local_id, site, extension, dialed_number, cost_cents, forwarded_at'
                          ' FROM "%s".calls ORDER BY local_id' % self.schema)
        self.assertEqual(after, before)
        self.assertEqual(local_count(copy, "forwarded = 0"), 10)

    def test_a_collector_that_meets_a_conflict_stops_forwarding_and_goes_on_collecting(self):
        original, copy = self.path("calls.db"), self.path("copy.db")
        self.collect(original, call_lines(20), "alpha")
        shutil.copy(original, copy)
        self.collect(original, call_lines(5, 100), "alpha")
        self.assertEqual(self.forward(original).returncode, 0)
        p = self.start("--input", "-", "--db", copy, "--site", "alpha", "--quiet", *self.forwarding())
        p.stdin.write(call_lines(5, 300).encode())
        p.stdin.flush()
        self.wait_for_stderr(p, "forwarding stopped: refused", 60)
        p.stdin.write(call_lines(5, 400).encode())
        p.stdin.close()
        self.assertEqual(p.wait(timeout=60), 0)
        self.assertEqual(local_count(copy), 30)
        self.assertEqual(int(self.psql('SELECT count(*) FROM "%s".calls' % self.schema)), 25)

    def test_the_central_schema_of_version_1_with_rows_of_two_sites_is_upgraded(self):
        s = '"%s"' % self.schema
        self.psql(CENTRAL_VERSION_1.format(s=s))
        alpha, beta = self.path("alpha.db"), self.path("beta.db")
        self.collect(alpha, call_lines(6), "alpha")
        self.collect(beta, call_lines(4, 50), "beta")
        # Both databases as the version before store ids left them, every row
        # forwarded under the key of its site.
        for db, site in ((alpha, "alpha"), (beta, "beta")):
            with sqlite3.connect(db) as conn:
                rows = conn.execute("SELECT id%s FROM calls ORDER BY id" % CALL_COLUMNS[len("local_id"):]).fetchall()
                imports = conn.execute("SELECT id, source, started_at, lines_read, calls_stored, duplicates_skipped,"
                                       " calls_rejected, status FROM imports").fetchall()
                conn.execute("UPDATE calls SET forwarded = 1")
                conn.execute("UPDATE imports SET forwarded = 1")
                conn.executescript(AFTER_VERSION_7 +
                                   "DROP TABLE alert_deliveries; DROP TABLE alerts; DROP TABLE store_meta;")
                conn.execute("PRAGMA user_version = 4")
            values = ",".join("(%s, %s)" % (sql_text(site), ", ".join(sql_text(v) for v in r)) for r in rows)
            self.psql("INSERT INTO %s.calls (site, %s) VALUES %s" % (s, CALL_COLUMNS, values))
            values = ",".join("(%s, %s)" % (sql_text(site), ", ".join(sql_text(v) for v in r)) for r in imports)
            self.psql("INSERT INTO %s.imports (site, local_id, source, started_at, lines_read, calls_stored,"
                      " duplicates_skipped, calls_rejected, status) VALUES %s" % (s, values))
        self.psql("INSERT INTO %s.rejected (site, local_id, source, received_at, reason, log_text, line) VALUES"
                  " ('beta', 1, 'stdin', now(), 'time', 'bad time', '\\x3939')" % s)
        # Alpha re-rates its second call (it travels again) and collects two more.
        with sqlite3.connect(alpha) as conn:
            conn.execute("UPDATE calls SET cost_cents = 77, forwarded = 0 WHERE id = 2")
        self.collect(alpha, call_lines(2, 100), "alpha")  # upgrades the local database too
        result = self.forward(alpha)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.psql("SELECT max(version) FROM %s.schema_version" % s), "6")
        store = self.store_id(alpha)
        keys = self.psql("SELECT store_id, site, count(*) FROM %s.calls GROUP BY 1, 2 ORDER BY 2, 1" % s)
        self.assertEqual(keys.splitlines(), sorted(["site:alpha|alpha|6", "%s|alpha|2" % store, "site:beta|beta|4"],
                                                   key=lambda k: (k.split("|")[1], k.split("|")[0])))
        self.assertEqual(self.psql("SELECT cost_cents FROM %s.calls WHERE store_id = 'site:alpha' AND local_id = 2"
                                   % s), "77")
        self.assertEqual(self.psql("SELECT store_id FROM %s.rejected" % s), "site:beta")
        self.assertEqual(self.psql("SELECT string_agg(DISTINCT store_id, ',') FROM %s.imports WHERE site = 'beta'"
                                   % s), "site:beta")
        self.assertEqual(self.psql("SELECT count(*) FROM %s.imports WHERE site = 'alpha' AND store_id = 'site:alpha'"
                                   % s), "1")
        # The key holds: a second row of one store and local id cannot be added.
        self.assertFalse(self.psql_ok("INSERT INTO %s.calls SELECT * FROM %s.calls LIMIT 1" % (s, s)))
        # Reading the central store still sees every call of both sites.
        calls = self.run_host("calls", "--pg", self.pg["SMDR_TEST_PG_CONNINFO"], "--pg-password-file",
                              self.pg["SMDR_TEST_PG_PASSWORD_FILE"], "--pg-schema", self.schema,
                              "--since", "2000-01-01", "--until", "2099-12-31", "--csv")
        self.assertEqual(calls.returncode, 0, calls.stderr)
        self.assertEqual(len(calls.stdout.decode().strip().splitlines()) - 1, 12)

    def test_sigkill_at_many_points_of_a_forward_and_the_forward_again(self):
        template = self.path("template.db")
        self.collect(template, call_lines(6000), "alpha")
        expected = self.expected_keys(template, "alpha")

        def fresh(name):
            db = self.path(name)
            shutil.copy(template, db)
            return db
        probe = fresh("probe.db")
        started = time.monotonic()
        self.assertEqual(self.forward(probe, self.schema + "_probe").returncode, 0)
        self.schemas.append(self.schema + "_probe")
        whole = time.monotonic() - started
        points = [whole * (i + 1) / 16 for i in range(15)]
        for i, delay in enumerate(points):
            with self.subTest(point=i):
                db, schema = fresh("kill-%d.db" % i), "%s_k%d" % (self.schema, i)
                self.schemas.append(schema)
                args = self.to()
                args[args.index("--schema") + 1] = schema
                p = self.start("forward", "--db", db, *args)
                time.sleep(delay)
                p.send_signal(signal.SIGKILL)
                p.wait(timeout=10)
                result = self.forward(db, schema)
                self.assertEqual(result.returncode, 0, result.stderr)
                store = self.store_id(db)
                self.assertEqual(self.central_keys(schema), [(store,) + k[1:] for k in expected])
                self.assertEqual(local_count(db, "forwarded = 0"), 0)


if __name__ == "__main__":
    main()
