#!/usr/bin/env python3
"""Every call once beyond one process: several writers on one database at
once, a followed file stopped and resumed, a spool replayed, the store's
own id, and SIGKILL at many points of an import, a live stream and a spool
replay, each followed by the same command again. The real module in the
real host, Python 3 standard library only.

    many_writers_test.py --host BIN [unittest args]
"""

import collections
import json
import os
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import time
import types

from host_test_case import AFTER_VERSION_7, SCHEMA_VERSION, HostTestCase, run_tests
from host_e2e_test import stored_rows, wait_for
from every_call_once_test import numbered_calls, query, rows_so_far

PATHS = types.SimpleNamespace()
UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def text(lines):
    return "".join(line + "\r\n" for line in lines)


def site_rows(db, site):
    with sqlite3.connect(db, timeout=10) as conn:
        return conn.execute("SELECT call_start, extension, dialed_number, duration_s, pulses FROM calls"
                            " WHERE site = ? ORDER BY id", (site,)).fetchall()


def as_keys(calls):
    """numbered_calls' rows in site_rows' order of columns."""
    return [(r[1], r[3], r[5], r[2], r[4]) for r in calls]


class ManyWriters(HostTestCase):
    prefix = "smdr-writers-test-"

    def argv(self, *args, db=None, site="test-site"):
        busy = [] if "--busy-timeout" in args else ["--busy-timeout", "30000"]
        return [PATHS.host, "--layout", "VER 1", "--db", db or self.db, "--site", site, *busy, *args]

    def host(self, *args, db=None, site="test-site"):
        return subprocess.run(self.argv(*args, db=db, site=site), capture_output=True, timeout=60)

    def start(self, *args, db=None, site="test-site", stderr=None):
        """A run in the background, its log in a file (a pipe read only at
        the end would fill and hold up a writer that holds the lock)."""
        if stderr is None:
            stderr_path = self.path("run-%d.err" % len(self.processes))
            with open(stderr_path, "wb") as err:
                p = subprocess.Popen(self.argv(*args, db=db, site=site), stdout=subprocess.DEVNULL, stderr=err)
            p.stderr_path = stderr_path
        else:
            p = subprocess.Popen(self.argv(*args, db=db, site=site), stdout=subprocess.DEVNULL, stderr=stderr)
        self.processes.append(p)
        return p

    def ok(self, *args, **kwargs):
        result = self.host(*args, **kwargs)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        return result.stderr.decode(errors="replace")

    def finish(self, processes):
        errs = []
        for p in processes:
            p.wait(timeout=120)
            with open(p.stderr_path, encoding="utf-8", errors="replace") as f:
                err = f.read()
            self.assertEqual(p.returncode, 0, err[-3000:])
            errs.append(err)
        return errs

    def assert_multiset(self, got, expected):
        missing = collections.Counter(expected) - collections.Counter(got)
        twice = collections.Counter(got) - collections.Counter(expected)
        self.assertEqual((dict(missing), dict(twice)), ({}, {}), "calls missing, calls too many")

    # --- several writers at once -----------------------------------------------

    def test_four_imports_at_once_of_overlapping_files_store_the_exact_union(self):
        lines, calls = numbered_calls(4500)
        files = [self.write("a.smdr", text(lines[0:3000])), self.write("b.smdr", text(lines[1500:4500])),
                 self.write("c.smdr", text(lines[0:3000])), self.write("d.smdr", text(lines[0:4500]))]
        for round_ in range(3):
            db = self.path("round%d.db" % round_)
            # An empty run makes the tables, so that the four start alike.
            self.ok("--input", self.write("none.smdr", ""), db=db)
            writers = [self.start("--input", f, db=db, ) for f in files]
            errs = self.finish(writers)
            self.assert_multiset(stored_rows(db), calls)
            # What each import says it stored is what it stored.
            stored = query(db, "SELECT sum(calls_stored) FROM imports")[0][0]
            self.assertEqual(stored, len(calls), errs)

    def test_runs_started_at_once_where_no_database_is_yet_all_succeed(self):
        """Making the file, the switch to WAL and the first schema steps wait
        their turn like any other write: ten rounds of six imports started
        at once on a path where no database exists, of overlapping parts."""
        lines, calls = numbered_calls(600)
        files = [self.write("part%d.smdr" % i, text(lines[i * 100:i * 100 + 200])) for i in range(5)]
        files.append(self.write("all.smdr", text(lines)))
        for round_ in range(10):
            db = self.path("fresh%d.db" % round_)
            errs = self.finish([self.start("--input", f, db=db) for f in files])
            self.assertEqual(query(db, "PRAGMA user_version"), [(SCHEMA_VERSION,)])
            self.assertEqual(query(db, "SELECT count(*) FROM store_meta WHERE key = 'store_id'"), [(1,)])
            self.assert_multiset(stored_rows(db), calls)
            self.assertEqual(query(db, "SELECT count(*), sum(calls_stored) FROM imports"), [(6, len(calls))], errs)

    def test_two_imports_of_one_file_at_once_say_already_imported_only_when_it_was(self):
        lines, calls = numbered_calls(3000)
        data = self.write("day.smdr", text(lines))
        for round_ in range(3):
            db = self.path("round%d.db" % round_)
            self.ok("--input", self.write("none.smdr", ""), db=db)
            errs = self.finish([self.start("--input", data, db=db) for _ in range(2)])
            self.assert_multiset(stored_rows(db), calls)
            summaries = [line for err in errs for line in err.splitlines() if "lines read" in line]
            self.assertEqual(len(summaries), 2, errs)
            for line in summaries:
                # Said only after an import that had finished before this one began.
                self.assertTrue("already imported" not in line or line.endswith("; 0 new calls"), line)
            stored = [int(re.search(r"(\d+) calls? stored", line).group(1)) for line in summaries]
            self.assertEqual(sum(stored), len(calls), summaries)
            again = self.ok("--input", data, db=db)
            self.assertIn("already imported on ", again)
            self.assertIn("; 0 new calls", again)

    def test_two_sites_into_one_file_at_once_are_exact_per_site(self):
        lines, calls = numbered_calls(3000)
        north = [self.write("north-%d.smdr" % i, text(lines[i * 500:i * 500 + 2000])) for i in range(2)]
        south = [self.write("south-%d.smdr" % i, text(lines[1000 + i * 300:2000 + i * 300])) for i in range(2)]
        self.ok("--input", self.write("none.smdr", ""))
        writers = [self.start("--input", f, site="north") for f in north]
        writers += [self.start("--input", f, site="south") for f in south]
        self.finish(writers)
        self.assert_multiset(site_rows(self.db, "north"), as_keys(calls[0:2500]))
        self.assert_multiset(site_rows(self.db, "south"), as_keys(calls[1000:2300]))

    def listen(self, *extra, db=None):
        """A --listen collector, its log in a file; the port it listens on."""
        err_path = self.path("listen-%d.err" % len(self.processes))
        with open(err_path, "wb") as err:
            host = self.start("--listen", "127.0.0.1:0", "--read-timeout", "100", *extra, db=db, stderr=err)
        port = []

        def bound():
            with open(err_path, encoding="utf-8", errors="replace") as f:
                found = re.search(r"listening on [^\n]*:(\d+)", f.read())
            if found:
                port.append(int(found.group(1)))
            return bool(found)
        wait_for(bound, 10, "the listening port")
        return host, port[0], err_path

    def test_a_listen_collector_and_an_import_of_the_same_calls_at_once_are_exact(self):
        lines, calls = numbered_calls(1500)
        self.ok("--input", self.write("none.smdr", ""))
        host, port, _ = self.listen()
        pbx = socket.create_connection(("127.0.0.1", port))
        pbx.sendall(text(lines[:300]).encode())
        wait_for(lambda: query(self.db, "SELECT count(*) FROM calls")[0][0] >= 100, 30, "the stream's first calls")
        # The backfill starts while the stream goes on.
        backfill = self.start("--input", self.write("backfill.smdr", text(lines)))
        # Slowly enough that the backfill runs in the middle of it.
        for i in range(300, len(lines), 50):
            pbx.sendall(text(lines[i:i + 50]).encode())
            time.sleep(0.03)
        self.finish([backfill])
        wait_for(lambda: query(self.db, "SELECT count(*) FROM calls")[0][0] >= len(calls), 30, "every call")
        time.sleep(0.5)  # a call stored twice would land now
        pbx.close()
        host.send_signal(signal.SIGTERM)
        host.wait(timeout=20)
        self.assert_multiset(stored_rows(self.db), calls)

    def test_a_long_import_and_its_reimport_leave_the_lock_to_the_writers_beside_them(self):
        """No transaction of an import holds the write lock for long, not
        even one that only finds calls stored already: an import and a live
        collector started beside a long import and beside its re-import
        each get their turn within a short --busy-timeout; the live one
        never spools."""
        # Long enough that the re-import outlasts the writers beside it by a
        # few seconds: about 700,000 calls here, fewer where this build
        # imports more slowly (the sanitizers), as a first import shows (on a
        # busy machine the probe may run slower than the import after it).
        probe = self.write("probe.smdr", text(numbered_calls(30000, 2000000)[0]))
        began = time.monotonic()
        self.ok("--input", probe, db=self.path("probe.db"))
        rate = 30000 / (time.monotonic() - began)
        count = int(min(700000, max(150000, rate * 8)))  # below the numbers of the calls beside it
        big = self.path("big.smdr")
        with open(big, "w", newline="") as f:
            f.write(text(numbered_calls(count)[0]))
        host, port, live_log = self.listen("--busy-timeout", "1500")
        pbx = socket.create_connection(("127.0.0.1", port))
        beside_calls = 0
        for phase, first in (("first import", 800000), ("re-import", 900000)):
            imports = query(self.db, "SELECT count(*) FROM imports")[0][0]
            long_import = self.start("--input", big)
            wait_for(lambda: query(self.db, "SELECT count(*) FROM imports")[0][0] > imports, 20,
                     "the long import's ledger row")
            time.sleep(0.2)  # well into its calls
            side_lines, _ = numbered_calls(13, first)
            pbx.sendall(text(side_lines[10:]).encode())
            result = self.host("--input", self.write("beside.smdr", text(side_lines[:10])), "--busy-timeout", "1500")
            self.assertEqual(result.returncode, 0, (phase, result.stderr[-2000:]))
            beside_calls += 13
            wait_for(lambda: query(self.db, "SELECT count(*) FROM calls WHERE dialed_number >= '0916350000'")[0][0]
                     >= beside_calls, 20, "the calls beside the " + phase)
            # They were taken while the long import was still writing.
            self.assertIsNone(long_import.poll(), phase + " ended before the writers beside it were done")
            self.finish([long_import])
        pbx.close()
        self.stop(host)
        with open(live_log, encoding="utf-8", errors="replace") as f:
            log = f.read()
        self.assertNotIn("spool", log)
        self.assertEqual(query(self.db, "SELECT count(*), count(DISTINCT dialed_number) FROM calls"),
                         [(count + beside_calls, count + beside_calls)])
        self.assertEqual(query(self.db, "SELECT calls_stored, duplicates_skipped FROM imports"
                                        " WHERE source = 'file:' || ? ORDER BY id", big),
                         [(count, 0), (0, count)])

    # --- a resumed input goes on ----------------------------------------------

    def follow(self, log):
        err_path = self.path("follow-%d.err" % len(self.processes))
        with open(err_path, "wb") as err:
            return self.start("--follow", log, "--read-timeout", "100", stderr=err), err_path

    def stop(self, host):
        host.send_signal(signal.SIGTERM)
        host.wait(timeout=20)
        self.assertEqual(host.returncode, 0)

    def count(self):
        return len(rows_so_far(self.db))

    def test_a_followed_file_stopped_between_two_identical_calls_keeps_both(self):
        lines, calls = numbered_calls(2)
        x, y = lines
        log = self.write("pbx.log", text([x, y]))
        host, _ = self.follow(log)
        wait_for(lambda: self.count() == 2, 20, "X and Y")
        self.stop(host)
        with open(log, "a", newline="") as f:
            f.write(text([x]))  # a second call, identical to the first
        host, err_path = self.follow(log)
        wait_for(lambda: self.count() == 3, 20, "the second X")
        with open(log, "a", newline="") as f:
            f.write(text([x]))
        wait_for(lambda: self.count() == 4, 20, "the third X")
        time.sleep(0.3)
        self.stop(host)
        self.assert_multiset(stored_rows(self.db), [calls[0], calls[1], calls[0], calls[0]])
        with open(err_path, encoding="utf-8", errors="replace") as f:
            err = f.read()
        # The calls before the resume point are the earlier run's: not shown, not counted.
        self.assertIn("2 lines read, 2 calls stored, 0 duplicates skipped", err)

    def test_a_followed_file_that_an_import_stored_first_keeps_its_appended_repeat(self):
        # The first run found X and Y stored by an import of the same file and
        # stored nothing: the X appended after its stop is still the file's second.
        lines, calls = numbered_calls(2)
        log = self.write("pbx.log", text(lines))
        self.ok("--input", log)
        host, _ = self.follow(log)
        wait_for(lambda: query(self.db, "SELECT coalesce(sum(duplicates_skipped), 0) FROM imports")[0][0] == 2, 20,
                 "the follower to skip X and Y")
        self.stop(host)
        with open(log, "a", newline="") as f:
            f.write(text(lines[:1]))
        host, _ = self.follow(log)
        wait_for(lambda: self.count() == 3, 20, "the second X")
        time.sleep(0.3)
        self.stop(host)
        self.assert_multiset(stored_rows(self.db), [calls[0], calls[1], calls[0]])

    def test_an_identical_call_on_both_sides_of_a_reconnect_is_stored_once(self):
        # The one case the per-connection rule cannot tell from a PBX that
        # sends its buffer again after a reconnect: the README says so.
        lines, calls = numbered_calls(3)
        self.ok("--input", self.write("none.smdr", ""))
        host, port, _ = self.listen()
        pbx = socket.create_connection(("127.0.0.1", port))
        pbx.sendall(text(lines[:2]).encode())
        wait_for(lambda: self.count() == 2, 10, "the first connection's calls")
        pbx.close()
        time.sleep(0.3)
        pbx = socket.create_connection(("127.0.0.1", port))
        pbx.sendall(text([lines[0], lines[2]]).encode())
        wait_for(lambda: self.count() == 3, 10, "the second connection's new call")
        time.sleep(0.3)
        pbx.close()
        self.stop(host)
        self.assert_multiset(stored_rows(self.db), calls)
        self.assertEqual(query(self.db, "SELECT sum(duplicates_skipped) FROM imports")[0][0], 1)

    def test_a_repeat_that_waited_in_the_spool_is_stored(self):
        lines, calls = numbered_calls(2)
        self.ok("--input", self.write("none.smdr", ""))
        host, port, _ = self.listen("--busy-timeout", "200", db=self.db)
        pbx = socket.create_connection(("127.0.0.1", port))
        pbx.sendall(text(lines).encode())
        wait_for(lambda: self.count() == 2, 10, "X and Y")
        holder = sqlite3.connect(self.db, isolation_level=None)
        holder.execute("BEGIN EXCLUSIVE")
        spool = self.db + ".spool"
        try:
            pbx.sendall(text(lines[:1]).encode())  # X again, a genuine second call
            wait_for(lambda: os.path.exists(spool) and open(spool).read().count("\n") == 1, 20, "the spool")
            with open(spool) as f:
                self.assertEqual(json.loads(f.readline())["occurrence"], 2)
        finally:
            holder.execute("ROLLBACK")
            holder.close()
        pbx.sendall(text(lines[1:]).encode())  # Y again: a call of its own too
        wait_for(lambda: self.count() == 4 and not os.path.exists(spool), 40, "the replay")
        pbx.close()
        self.stop(host)
        self.assert_multiset(stored_rows(self.db), calls + calls)

    # --- the store's own id ---------------------------------------------------

    def store_meta(self, db):
        return dict(query(db, "SELECT key, value FROM store_meta"))

    def test_each_database_gets_its_own_store_id_and_status_shows_it(self):
        ids = []
        for name in ("one.db", "two.db"):
            db = self.path(name)
            self.ok("--input", self.write("none.smdr", ""), db=db)
            store_id = self.store_meta(db)[b"store_id"].decode()
            self.assertRegex(store_id, UUID)
            status = subprocess.run([PATHS.host, "status", "--db", db], capture_output=True, timeout=30)
            self.assertEqual(status.returncode, 0, status.stderr)
            self.assertIn(("store id:      %s\n" % store_id).encode(), status.stdout)
            ids.append(store_id)
        self.assertNotEqual(ids[0], ids[1])
        # Kept across runs.
        self.ok("--input", self.write("none.smdr", ""), db=self.path("one.db"))
        self.assertEqual(self.store_meta(self.path("one.db"))[b"store_id"].decode(), ids[0])

    def test_a_database_of_version_4_with_rows_gets_a_store_id_and_keeps_its_rows(self):
        lines, calls = numbered_calls(40)
        self.ok("--input", self.write("first.smdr", text(lines[:30])))
        with sqlite3.connect(self.db) as conn:
            conn.execute("INSERT INTO rejected (site, source, received_at, reason, log_text, line) VALUES"
                         " ('test-site', 'stdin', '2026-01-01T00:00:00Z', 'time', 'x', 'y')")
            # The database as version 4 left it: no store_meta, nor the tables of later versions.
            conn.executescript(AFTER_VERSION_7 + "DROP TABLE alert_deliveries; DROP TABLE alerts; DROP TABLE store_meta;")
            conn.execute("PRAGMA user_version = 4")
            imports = conn.execute("SELECT max(id) FROM imports").fetchone()[0]
        before = stored_rows(self.db)
        self.ok("--input", self.write("second.smdr", text(lines)))
        self.assertEqual(query(self.db, "PRAGMA user_version"), [(SCHEMA_VERSION,)])
        meta = self.store_meta(self.db)
        self.assertRegex(meta[b"store_id"].decode(), UUID)
        self.assertEqual((meta[b"site_keyed_calls_to"], meta[b"site_keyed_rejected_to"],
                          meta[b"site_keyed_imports_to"]), (b"30", b"1", str(imports).encode()))
        self.assertEqual(stored_rows(self.db)[:30], before)
        self.assert_multiset(stored_rows(self.db), calls)

    # --- SIGKILL at many points, then the same command again ----------------------

    def kill_points(self, argv_of, count):
        """Times into a run of argv_of(): `count` of them spread over how long
        one whole run takes."""
        started = time.monotonic()
        p = subprocess.Popen(argv_of(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        p.wait(timeout=120)
        whole = time.monotonic() - started
        return [whole * (i + 1) / (count + 1) for i in range(count)]

    def test_sigkill_at_many_points_of_an_import_and_the_import_again(self):
        lines, calls = numbered_calls(20000)
        data = self.write("big.smdr", text(lines))
        probe = self.path("probe.db")
        points = self.kill_points(lambda: self.argv("--input", data, "--quiet", db=probe), 15)
        for i, delay in enumerate(points):
            with self.subTest(point=i):
                db = self.path("import-%d.db" % i)
                host = self.start("--input", data, "--quiet", db=db)
                time.sleep(delay)
                host.kill()
                host.wait()
                self.ok("--input", data, "--quiet", db=db)
                self.assert_multiset(stored_rows(db), calls)

    def test_sigkill_at_many_points_of_a_live_stream_and_the_stream_again(self):
        lines, calls = numbered_calls(300)
        payload = text(lines).encode()
        for i in range(15):
            with self.subTest(point=i):
                db = self.path("live-%d.db" % i)
                self.ok("--input", self.write("none.smdr", ""), db=db)
                host, port, _ = self.listen(db=db)
                pbx = socket.create_connection(("127.0.0.1", port))
                # Killed after a different part of the stream each time.
                cut = len(payload) * (i + 1) // 16
                pbx.sendall(payload[:cut])
                time.sleep(0.05 + 0.01 * (i % 5))
                host.kill()
                host.wait()
                pbx.close()
                # The same collector again, and the PBX sends its whole buffer.
                host, port, _ = self.listen(db=db)
                pbx = socket.create_connection(("127.0.0.1", port))
                pbx.sendall(payload)
                wait_for(lambda: len(rows_so_far(db)) >= len(calls), 30, "every call")
                time.sleep(0.2)
                pbx.close()
                self.stop(host)
                self.assert_multiset(stored_rows(db), calls)

    def spool_line(self, row, occurrence, kind):
        date, start, duration, extension, pulses, number = row
        return json.dumps({"v": 1, "call_date": date, "call_start": start, "duration_s": duration,
                           "extension": extension, "pulses": pulses, "dialed_number": number, "call_kind": kind,
                           "reserved1": 0, "reserved2": 0, "source": "tcp:127.0.0.1", "received_at":
                           "2026-01-01T00:00:00Z", "import_id": 1, "occurrence": occurrence},
                          separators=(",", ":")) + "\n"

    def test_sigkill_at_many_points_of_a_spool_replay_and_the_replay_again(self):
        lines, calls = numbered_calls(20000)
        template = self.path("template.db")
        # The first 5000 calls reached the database; all of them, and a
        # genuine second call of the first, waited in the spool (a crash
        # after a replay's commit leaves them both).
        self.ok("--input", self.write("first.smdr", text(lines[:5000])), db=template)
        # As the module hands these calls over.
        kind = query(template, "SELECT DISTINCT call_kind FROM calls")[0][0]
        spool = "".join(self.spool_line(row, 1, kind) for row in calls) + self.spool_line(calls[0], 2, kind)
        expected = calls + [calls[0]]
        with open(template + ".spool", "w") as f:
            f.write(spool)
        empty = self.write("none.smdr", "")

        def fresh(name):
            db = self.path(name)
            shutil.copy(template, db)
            shutil.copy(template + ".spool", db + ".spool")
            return db
        probe = fresh("probe.db")
        points = self.kill_points(lambda: self.argv("--input", empty, db=probe), 15)
        self.assert_multiset(stored_rows(probe), expected)
        for i, delay in enumerate(points):
            with self.subTest(point=i):
                db = fresh("spool-%d.db" % i)
                host = self.start("--input", empty, db=db)
                time.sleep(delay)
                host.kill()
                host.wait()
                self.assertIn(len(stored_rows(db)), (5000, len(expected)))
                self.ok("--input", empty, db=db)
                self.assertFalse(os.path.exists(db + ".spool"))
                self.assert_multiset(stored_rows(db), expected)


if __name__ == "__main__":
    run_tests(PATHS, "--host")
