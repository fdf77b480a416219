#!/usr/bin/env python3
"""Backups and restores lose nothing: the central store restored from a dump
taken mid-way (with a live collector forwarding across the restore, too), a
promoted standby lacking the last batches, a site database restored from its
backup, both at once, a SIGKILL at several points of a reconcile; the
digests of both sides agree on tricky bytes; the forward lag alert. Against
a real PostgreSQL server with real pg_dump and pg_restore, Python 3 standard
library only.

    restore_test.py --host BIN [unittest args]
"""

import collections
import os
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import alerts_test  # noqa: E402
import forward_test  # noqa: E402
from forward_test import TARIFF, call_lines, local_count, main  # noqa: E402
from host_e2e_test import logged_port, read, wait_for  # noqa: E402

HOOK = "SMDR_TEST_HOOK_PAUSE_IN_RECONCILE"


def identities(rows):
    """The calls as a multiset of what makes each the call it is."""
    return collections.Counter(tuple(row) for row in rows)


class Restore(forward_test.PgHarness):
    # The helpers of the forwarding tests, not their tests.
    syslog_socket = alerts_test.AlertsEndToEnd.syslog_socket
    datagrams = alerts_test.AlertsEndToEnd.datagrams

    def pg_program(self, name):
        return os.path.join(self.pg["SMDR_TEST_PG_BIN"], name)

    def collect(self, db, lines, site="alpha", *extra):
        log = self.write("%s-%d.log" % (os.path.basename(db), time.monotonic_ns()), lines)
        result = self.run_host("--input", log, "--db", db, "--site", site, "--quiet", *extra)
        self.assertEqual(result.returncode, 0, result.stderr)

    def forward(self, db, *extra, status=0):
        result = self.run_host("forward", "--db", db, *self.to(), *extra)
        self.assertEqual(result.returncode, status, result.stderr)
        return result

    def dump(self):
        path = self.path("central-%d.dump" % time.monotonic_ns())
        subprocess.run([self.pg_program("pg_dump"), "-Fc", "-n", self.schema, "-f", path,
                        self.pg["SMDR_TEST_PG_SUPER"]], check=True, capture_output=True, timeout=60)
        return path

    def restore_central(self, dump):
        """The schema put back as the dump holds it: dropped and restored
        in one transaction, so that a forwarder meets either the old or the
        restored schema (pg_restore's own --clean cannot drop a partitioned
        table's keys)."""
        script = self.path("restore.sql")
        subprocess.run([self.pg_program("pg_restore"), "-f", script, dump], check=True, capture_output=True,
                       timeout=60)
        result = subprocess.run([self.pg_program("psql"), "-X", "-q", "-1", "-v", "ON_ERROR_STOP=1", "-c",
                                 'DROP SCHEMA IF EXISTS "%s" CASCADE' % self.schema, "-f", script,
                                 self.pg["SMDR_TEST_PG_SUPER"]], capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)

    def store_id(self, db):
        with sqlite3.connect(db) as conn:
            return conn.execute("SELECT value FROM store_meta WHERE key = 'store_id'").fetchone()[0]

    def epochs(self, db):
        with sqlite3.connect(db) as conn:
            return conn.execute("SELECT count(*) FROM store_meta WHERE key LIKE 'epoch.%.store_id'").fetchone()[0]

    def local_calls(self, db):
        with sqlite3.connect(db) as conn:
            conn.text_factory = bytes
            return identities(conn.execute(
                "SELECT call_start, extension, dialed_number, duration_s, pulses FROM calls").fetchall())

    def central_calls(self):
        out = subprocess.run(
            [self.pg_program("psql"), "-X", "-A", "-t", "-q", "-F", "\t", "-c",
             "SELECT to_char(call_start, 'YYYY-MM-DD HH24:MI:SS'), encode(COALESCE(extension_bytes,"
             " convert_to(extension, 'UTF8')), 'hex'), encode(COALESCE(dialed_number_bytes,"
             " convert_to(dialed_number, 'UTF8')), 'hex'), duration_s, pulses FROM \"%s\".calls" % self.schema,
             self.pg["SMDR_TEST_PG_SUPER"]], capture_output=True, text=True, timeout=30, check=True).stdout
        rows = []
        for line in out.splitlines():
            start, extension, number, duration, pulses = line.split("\t")
            rows.append((start.encode(), bytes.fromhex(extension), bytes.fromhex(number), int(duration),
                         int(pulses)))
        return identities(rows)

    def central_table(self, table):
        return self.central_count(table=table)

    def local_table(self, db, table):
        with sqlite3.connect(db) as conn:
            return conn.execute("SELECT count(*) FROM %s" % table).fetchone()[0]

    def assertEveryCallOnce(self, db, lost=collections.Counter()):
        """The central store holds each of the database's calls once, and
        besides them only `lost` (calls the database lost)."""
        central = self.central_calls()
        self.assertEqual(max(central.values(), default=1), 1, "a call twice centrally")
        self.assertEqual(central, self.local_calls(db) + lost)

    def assertCountedAsStored(self):
        """The server's running count and sum of each range of calls is what
        its calls hold now."""
        s = '"%s"' % self.schema
        counted = self.psql("SELECT store_id, bucket, rows, digest FROM %s.call_digests WHERE rows <> 0"
                            " ORDER BY 1, 2" % s)
        stored = self.psql("SELECT store_id, (local_id - 1) / 8192, count(*), sum(row_hash) FROM %s.calls"
                           " GROUP BY 1, 2 ORDER BY 1, 2" % s)
        self.assertEqual(counted, stored)
        self.assertTrue(stored)

    def wait_central(self, count, timeout=30):
        deadline = time.monotonic() + timeout
        while self.central_count() != count:
            self.assertLess(time.monotonic(), deadline, "the central store holds %d calls, not %d" %
                            (self.central_count(), count))
            time.sleep(0.1)

    def alerts_file(self, rules):
        return self.write("alerts.toml", '[[channel]]\nname = "log"\nkind = "syslog"\nsocket = "%s"\n\n%s'
                          % (self.path("log.sock"), rules))

    # -- the digests -----------------------------------------------------

    def test_digests_agree_on_tricky_bytes_and_check_names_each_difference(self):
        db = self.path("calls.db")
        self.collect(db, call_lines(40), "alpha", "--tariff", TARIFF)
        tricky = [b"2\xff1", b"\x9a\x80", b"a|b:c\\d'e\"f", "Škoda čćž".encode(), b"\xef\xbf\xbd", b"1\x002",
                  b"\xc0\xaf", b"\xed\xa0\x80", b"7:2|", b""]
        with sqlite3.connect(db) as conn:
            for i, value in enumerate(tricky):
                conn.execute("UPDATE calls SET extension = ?, dialed_number = ? WHERE id = ?",
                             (value, value[::-1], i + 1))
            conn.execute("UPDATE calls SET destination = ?, class = NULL, cost_cents = NULL WHERE id = 11",
                         ("Zagreb|\xa0\u00e9",))
            conn.execute("UPDATE calls SET site = ? WHERE id = 12", ("šite|1",))
            for line in (b"02/\x00\xff\r\n", b"\x9a|:", b"03/02/08 25:10"):
                conn.execute("INSERT INTO rejected (site, source, received_at, reason, log_text, line) VALUES"
                             " ('alpha', 'stdin|x', '2024-05-01T10:00:01Z', 'time', 'bad', ?)", (line,))
        self.forward(db)
        result = self.forward(db, "--check")
        self.assertIn(b"40 calls agree with the central store", result.stdout)
        before = self.psql('SELECT md5(string_agg(t::text, \',\' ORDER BY local_id)) FROM "%s".calls t' % self.schema)
        with open(db, "rb") as f:
            local_before = f.read()
        # One change of each kind, made centrally.
        s = '"%s"' % self.schema
        self.psql("UPDATE %s.calls SET extension_bytes = '\\x32fe31' WHERE local_id = 1;"
                  "UPDATE %s.calls SET cost_cents = cost_cents + 1 WHERE local_id = 20;"
                  "UPDATE %s.rejected SET line = '\\x3032' WHERE local_id = 2;"
                  "DELETE FROM %s.call_keys WHERE local_id = 40; DELETE FROM %s.calls WHERE local_id = 40;"
                  % (s, s, s, s, s))
        changed = self.psql('SELECT md5(string_agg(t::text, \',\' ORDER BY local_id)) FROM "%s".calls t'
                            % self.schema)
        result = self.forward(db, "--check", status=1)
        out = result.stdout.decode()
        store = self.store_id(db)
        self.assertIn("calls under store %s (this database's id now): 1 the central store lacks (ids 40), 1 with "
                      "other costs there (ids 20); 2 of them marked forwarded, to send again" % store, out)
        self.assertIn("calls under store %s (this database's id now): 1 that the central store holds otherwise "
                      "under the same key" % store, out)
        self.assertIn("  id 1: there ", out)
        self.assertIn("rejected under store %s (this database's id now): 1 that the central store holds otherwise"
                      % store, out)
        self.assertNotIn("restored", out)
        # Nothing changed by the check, on either side.
        self.assertEqual(self.psql('SELECT md5(string_agg(t::text, \',\' ORDER BY local_id)) FROM "%s".calls t'
                                   % self.schema), changed)
        self.assertNotEqual(changed, before)
        with open(db, "rb") as f:
            self.assertEqual(f.read(), local_before)
        # A forward sends what was lacking and the cost, and overwrites
        # neither row held otherwise.
        result = self.forward(db)
        self.assertIn(b"forwarded 2 calls", result.stdout)
        self.assertEqual(self.psql('SELECT encode(extension_bytes, \'hex\') FROM "%s".calls WHERE local_id = 1'
                                   % self.schema), "32fe31")
        result = self.forward(db, "--check", status=1)
        self.assertIn(b"2 rows it holds otherwise, never overwritten", result.stdout)
        self.assertCountedAsStored()

    # -- the central store restored ----------------------------------------

    def test_central_restored_from_a_dump_taken_midway_holds_every_call_once_after_the_next_forward(self):
        db = self.path("calls.db")
        self.collect(db, call_lines(3000))
        self.forward(db)
        dump = self.dump()
        bad = "02/01/08 25:10 07 T013 N 203   4640413              00:04'22  00028\r\n"
        self.collect(db, call_lines(3000, 3000) + bad)
        self.forward(db)
        self.assertEqual(self.central_count(), 6000)
        self.restore_central(dump)
        self.assertEqual(self.central_count(), 3000)
        result = self.forward(db)
        self.assertIn(b"forwarded 3000 calls, 1 rejected lines and 1 imports", result.stdout)
        self.assertIn(b"rows marked forwarded that it lacks or holds with other costs or figures, sent again",
                      result.stderr)
        self.assertEveryCallOnce(db)
        for table in ("rejected", "imports"):
            self.assertEqual(self.central_table(table), self.local_table(db, table), table)
        result = self.forward(db, "--check")
        self.assertIn(b"6000 calls agree with the central store", result.stdout)
        # The last comparison that mended something is what status shows
        # (a --check records nothing).
        status = self.run_host("status", "--db", db).stdout.decode()
        self.assertRegex(status, "last check:    [-0-9T:]+Z 6000 calls compared with the central store; 3002 rows "
                                 "marked forwarded that it lacks or holds with other costs or figures, sent again\n")
        self.assertEqual(self.epochs(db), 0)
        self.assertCountedAsStored()

    def test_a_live_collector_forwarding_across_a_central_restore_loses_nothing(self):
        db = self.path("calls.db")
        p = self.start("--input", "-", "--db", db, "--site", "alpha", "--quiet", *self.forwarding())
        p.stdin.write(call_lines(300).encode())
        p.stdin.flush()
        self.wait_central(300)
        dump = self.dump()
        p.stdin.write(call_lines(300, 300).encode())
        p.stdin.flush()
        self.wait_central(600)
        self.restore_central(dump)
        # What the restore took is sent again with no new call to send.
        self.wait_central(600)
        p.stdin.write(call_lines(300, 600).encode())
        p.stdin.flush()
        self.wait_central(900)
        p.stdin.close()
        self.assertEqual(p.wait(timeout=60), 0)
        self.assertEqual(local_count(db), 900)
        self.assertEveryCallOnce(db)
        self.assertIn(b"lost calls it had committed", p.stderr.read())

    def test_a_standby_promoted_without_the_last_batches_gets_them_again(self):
        db = self.path("calls.db")
        self.collect(db, call_lines(5000))
        self.forward(db)
        # The standby had not received the last two batches when it took
        # over: the calls after 3000, their keys, and the imports' figures.
        s = '"%s"' % self.schema
        self.psql("BEGIN; DELETE FROM %s.call_keys WHERE local_id > 3000; DELETE FROM %s.calls WHERE local_id > 3000;"
                  " UPDATE %s.imports SET calls_stored = 3000; COMMIT" % (s, s, s))
        subprocess.run([self.pg["SMDR_TEST_PG_CTL"], "stop"], check=True, timeout=60)
        p = self.start("--input", "-", "--db", db, "--site", "alpha", "--quiet", *self.forwarding())
        p.stdin.write(call_lines(100, 5000).encode())
        p.stdin.flush()
        subprocess.run([self.pg["SMDR_TEST_PG_CTL"], "start"], check=True, timeout=60)
        self.wait_central(5100, 60)
        p.stdin.close()
        self.assertEqual(p.wait(timeout=60), 0)
        self.assertEveryCallOnce(db)
        self.assertEqual(self.psql("SELECT calls_stored FROM %s.imports WHERE local_id = 1" % s), "5000")
        self.assertCountedAsStored()

    # -- the site database restored ----------------------------------------

    def test_a_site_restored_from_its_backup_begins_a_new_epoch_and_pull_missing_makes_it_whole(self):
        db, copy = self.path("calls.db"), self.path("calls.copy")
        self.collect(db, call_lines(3000), "alpha", "--tariff", TARIFF)
        self.forward(db)
        backup = self.run_host("backup", "--db", db, "--to", copy)
        self.assertEqual(backup.returncode, 0, backup.stderr)
        old_store = self.store_id(db)
        self.collect(db, call_lines(2000, 3000), "alpha", "--tariff", TARIFF)
        self.forward(db)
        lost = self.local_calls(db) - self.local_calls(copy)
        self.assertEqual(sum(lost.values()), 2000)
        # The disk died: yesterday's copy is put back, the collector started.
        for name in ("calls.db", "calls.db-wal", "calls.db-shm"):
            if os.path.exists(self.path(name)):
                os.remove(self.path(name))
        shutil.copy(copy, db)
        log, _ = self.syslog_socket()
        alerts = self.alerts_file('[[rule]]\nname = "restore"\nrestored = true\nnotify = ["log"]\n')
        errors = b""
        for first in (0, 500):
            p = self.start("--input", "-", "--db", db, "--site", "alpha", "--tariff", TARIFF, "--alerts", alerts,
                           *self.forwarding())
            p.stdin.write(call_lines(500 if first == 0 else 10, 9000 + first).encode())
            p.stdin.close()
            self.assertEqual(p.wait(timeout=60), 0)
            errors += p.stderr.read()
        self.assertEqual(errors.count(b"was restored from an earlier copy"), 1, errors)
        self.assertIn(b"the central store holds 2000 calls of its store " + old_store.encode() +
                      b" (local ids 3001 to 5000) that it lost", errors)
        datagrams = self.datagrams(log, 2)
        self.assertEqual(len([d for d in datagrams if "restored from an earlier copy" in d]), 1, datagrams)
        with sqlite3.connect(db) as conn:
            self.assertEqual(conn.execute("SELECT count(*) FROM alerts WHERE kind = 'restored'").fetchone()[0], 1)
        self.assertEqual(self.epochs(db), 1)
        new_store = self.store_id(db)
        self.assertNotEqual(new_store, old_store)
        self.assertEqual(self.psql('SELECT count(*) FROM "%s".calls WHERE store_id = \'%s\'' % (self.schema, new_store)),
                         "510")
        # Nothing lost or doubled: the new calls once, the lost ones still there.
        self.assertEveryCallOnce(db, lost)
        status = self.run_host("status", "--db", db).stdout.decode()
        self.assertIn("store id:      %s (restored: 1 earlier id kept for the older rows)" % new_store, status)
        # Copied back, the site's own reports are the central ones.
        result = self.forward(db, "--pull-missing")
        self.assertIn(b"copied 2000 calls back from the central store", result.stdout)
        self.assertEveryCallOnce(db)
        central = ["--pg", self.pg["SMDR_TEST_PG_CONNINFO"], "--pg-password-file",
                   self.pg["SMDR_TEST_PG_PASSWORD_FILE"], "--pg-schema", self.schema, "--site", "alpha"]
        for by in ("day", "extension", "destination"):
            with self.subTest(by=by):
                local = self.run_host("report", "--db", db, "--by", by, "--csv")
                there = self.run_host("report", *central, "--by", by, "--csv")
                self.assertEqual(there.stdout, local.stdout)
        result = self.forward(db, "--check")
        self.assertIn(b"5510 calls agree with the central store", result.stdout)
        # Pulled again: nothing more.
        self.assertIn(b"copied 0 calls back", self.forward(db, "--pull-missing").stdout)

    def test_both_restored_at_once_keep_every_call_either_still_holds_once(self):
        db, copy = self.path("calls.db"), self.path("calls.copy")
        self.collect(db, call_lines(1000))
        self.forward(db)
        self.assertEqual(self.run_host("backup", "--db", db, "--to", copy).returncode, 0)
        self.collect(db, call_lines(1000, 1000))
        self.forward(db)
        dump = self.dump()
        self.collect(db, call_lines(1000, 2000))
        self.forward(db)
        held_centrally = self.central_calls()
        # The central store back at 2000 calls, the site at 1000; then new calls.
        self.restore_central(dump)
        os.remove(db)
        shutil.copy(copy, db)
        self.collect(db, call_lines(500, 5000))
        result = self.forward(db)
        self.assertIn(b"was restored from an earlier copy", result.stderr)
        self.assertEqual(self.central_count(), 2500)
        self.forward(db, "--pull-missing")
        self.assertEqual(local_count(db), 2500)
        self.assertEveryCallOnce(db)
        # What neither holds any more is the last 1000 before the restores.
        self.assertEqual(sum((held_centrally - self.central_calls()).values()), 1000)
        self.assertIn(b"2500 calls agree", self.forward(db, "--check").stdout)

    def scenario(self):
        """A site restored from its copy with new calls, and its central
        schema as a dump: a reconcile of it resends, begins an epoch and
        copies calls back. Returns the database and the dump."""
        db, copy = self.path("template.db"), self.path("template.copy")
        self.collect(db, call_lines(300))
        self.forward(db)
        self.assertEqual(self.run_host("backup", "--db", db, "--to", copy).returncode, 0)
        self.collect(db, call_lines(200, 300))
        self.forward(db)
        os.remove(db)
        shutil.copy(copy, db)
        self.collect(db, call_lines(50, 1000))
        # The central store lost the last 100 calls the copy still holds.
        s = '"%s"' % self.schema
        self.psql("DELETE FROM %s.call_keys WHERE local_id BETWEEN 201 AND 300;"
                  " DELETE FROM %s.calls WHERE local_id BETWEEN 201 AND 300" % (s, s))
        return db, self.dump()

    def killed_at(self, step, db, *args):
        """Runs `forward --db DB ARGS` paused at the reconcile's step and
        killed there; False when it ended before reaching it."""
        env = dict(os.environ, **{HOOK: str(step)})
        p = subprocess.Popen([forward_test.PATHS.host, "forward", "--db", db, *self.to(), *args],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        self.processes.append(p)
        seen = b""
        while b"test hook: paused" not in seen:
            chunk = os.read(p.stderr.fileno(), 65536)
            if not chunk:
                p.wait(timeout=30)
                return False
            seen += chunk
        p.send_signal(signal.SIGKILL)
        p.wait(timeout=10)
        return True

    def test_sigkill_at_several_points_of_a_reconcile_then_the_same_command_again(self):
        template, dump = self.scenario()
        lost = None
        for args in ((), ("--pull-missing",)):
            for step in range(1, 40):
                with self.subTest(args=args, step=step):
                    db = self.path("kill.db")
                    for stale in (db + "-wal", db + "-shm"):
                        if os.path.exists(stale):
                            os.remove(stale)
                    shutil.copy(template, db)
                    self.restore_central(dump)
                    if args:
                        self.forward(db)  # the epoch, then the copying back is killed
                    if not self.killed_at(step, db, *args):
                        break
                    self.forward(db, *args)
                    self.assertEqual(self.epochs(db), 1)
                    if args:
                        self.assertEveryCallOnce(db)
                        self.assertEqual(local_count(db), 550)
                    else:
                        lost = self.central_calls() - self.local_calls(db)
                        self.assertEqual(sum(lost.values()), 200)
                        self.assertEveryCallOnce(db, lost)
            self.assertGreater(step, 3, "the reconcile %s has steps to kill" % (args,))

    def test_one_forwarder_of_a_database_at_a_time(self):
        db, log_path = self.path("calls.db"), self.path("collector.log")
        self.collect(db, call_lines(2000))
        # A forward that stops after its first batch holds the database's
        # lock: a collector's forwarder waits for it.
        paused = subprocess.Popen([forward_test.PATHS.host, "forward", "--db", db, *self.to()],
                                  stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  env=dict(os.environ, **{forward_test.HOOK: "1"}))
        self.processes.append(paused)
        self.wait_for_stderr(paused, "test hook: paused after central commit 1", 30)
        p = self.start("--listen", "127.0.0.1:0", "--db", db, "--site", "alpha", "--log", log_path, "--verbose",
                       *self.forwarding())
        wait_for(lambda: os.path.exists(log_path), 10, "the collector's log")
        pbx = socket.create_connection(("127.0.0.1", logged_port(log_path)))
        self.addCleanup(pbx.close)
        pbx.sendall(call_lines(5, 5000).encode())
        wait_for(lambda: "forwarding waits: another smdr-host forwards" in read(log_path), 20, "the collector waiting")
        self.assertEqual(self.central_count(), 1000)
        paused.send_signal(signal.SIGKILL)
        paused.wait(timeout=10)
        self.wait_central(2005)
        # And a forward beside the collector that forwards waits, then stops.
        started = time.monotonic()
        result = self.forward(db, "--busy-timeout", "300", status=1)
        self.assertIn(b"another smdr-host forwards %s now" % db.encode(), result.stderr)
        self.assertLess(time.monotonic() - started, 20)
        p.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait(timeout=60), 0)
        self.assertIn(b"forwarded 0 calls", self.forward(db).stdout)
        self.assertEveryCallOnce(db)

    # -- the forward lag alert -------------------------------------------

    def test_forward_lag_alert_raises_once_and_clears_once_when_forwarding_catches_up(self):
        db, log_path = self.path("calls.db"), self.path("collector.log")
        log, _ = self.syslog_socket()
        alerts = self.alerts_file('[[rule]]\nname = "lag"\nforward_lag_s = 2\nnotify = ["log"]\n')
        subprocess.run([self.pg["SMDR_TEST_PG_CTL"], "stop"], check=True, timeout=60)
        p = self.start("--listen", "127.0.0.1:0", "--db", db, "--site", "alpha", "--alerts", alerts, "--log", log_path,
                       *self.forwarding())
        wait_for(lambda: os.path.exists(log_path), 10, "the collector's log")
        pbx = socket.create_connection(("127.0.0.1", logged_port(log_path)))
        self.addCleanup(pbx.close)
        pbx.sendall(call_lines(3).encode())
        log.settimeout(20)
        raised = log.recv(65536).decode()
        self.assertIn("lag - the central store has not confirmed a call of listen:", raised)
        status = self.run_host("status", "--db", db).stdout.decode()
        self.assertRegex(status, r"forward lag:   [0-9]+ s \(the oldest call not yet confirmed was stored ")
        subprocess.run([self.pg["SMDR_TEST_PG_CTL"], "start"], check=True, timeout=60)
        cleared = log.recv(65536).decode()
        self.assertIn("lag cleared - the central store has caught up with the calls of listen:", cleared)
        pbx.sendall(call_lines(2, 10).encode())
        self.wait_central(5)
        self.assertEqual(self.datagrams(log, 1.5), [])
        p.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait(timeout=60), 0)
        self.assertIn("forward lag:   none", self.run_host("status", "--db", db).stdout.decode())
        with sqlite3.connect(db) as conn:
            self.assertEqual(conn.execute("SELECT kind FROM alerts ORDER BY id").fetchall(),
                             [("forward_lag",), ("forward_lag_cleared",)])

if __name__ == "__main__":
    main()
