#!/usr/bin/env python3
"""`smdr-host backup`: a copy made while a collector stores calls at full
speed opens, passes the integrity check and holds a prefix of the calls;
an existing copy is refused without --force; a folder keeps the newest
copies. And the schema step that a restored database's comparison needs,
on a database of the version before with rows. Python 3 standard library
only.

    backup_test.py --host BIN [unittest args]
"""

import os
import re
import sqlite3
import subprocess
import time
import types

from host_e2e_test import stream_lines
from host_test_case import AFTER_VERSION_7, SCHEMA_VERSION, HostTestCase, run_tests

PATHS = types.SimpleNamespace()
TARIFF = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "host", "samples", "tariff.csv")
COPY_NAME = re.compile(r"calls-[0-9]{8}T[0-9]{6}Z\.db$")


def calls_of(db, up_to=None):
    with sqlite3.connect(db) as conn:
        return conn.execute("SELECT * FROM calls WHERE id <= ? ORDER BY id", (up_to or 2 ** 62,)).fetchall()


class Backup(HostTestCase):
    def host(self, *args):
        return subprocess.run([PATHS.host, *args], capture_output=True, timeout=60)

    def collect(self, count, first=0, db=None):
        lines, _ = stream_lines(first + count)
        log = self.write("calls-%d.log" % first, "".join(line + "\r\n" for line in lines[first:]))
        result = self.host("--input", log, "--db", db or self.db, "--layout", "VER 1", "--quiet")
        self.assertEqual(result.returncode, 0, result.stderr)

    def backup(self, *args, status=0):
        result = self.host("backup", "--db", self.db, *args)
        self.assertEqual(result.returncode, status, result.stderr)
        return result

    def test_a_copy_made_while_a_collector_stores_at_full_speed_holds_a_prefix_of_the_calls(self):
        self.collect(1)  # the database is there before the copies begin
        lines, _ = stream_lines(200001)
        log = self.write("big.log", "".join(line + "\r\n" for line in lines[1:]))
        importer = subprocess.Popen([PATHS.host, "--input", log, "--db", self.db, "--layout", "VER 1", "--quiet"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.processes.append(importer)
        copies = []
        while importer.poll() is None and len(copies) < 40:
            time.sleep(0.05)
            path = self.path("copy-%d.db" % len(copies))
            result = self.backup("--to", path)
            match = re.search(rb": ([0-9]+) calls, integrity check ok\n$", result.stdout)
            self.assertTrue(match, result.stdout)
            copies.append((path, int(match.group(1))))
        _, err = importer.communicate(timeout=120)
        self.assertEqual(importer.returncode, 0, err)
        final = calls_of(self.db)
        self.assertEqual(len(final), 200001)
        # Taken while the import stored: some copy holds part of it.
        self.assertTrue(any(1 < count < len(final) for _, count in copies), copies)
        for path, count in copies:
            with self.subTest(copy=os.path.basename(path), calls=count):
                with sqlite3.connect(path) as conn:
                    self.assertEqual(conn.execute("PRAGMA integrity_check").fetchall(), [("ok",)])
                    self.assertEqual(conn.execute("PRAGMA journal_mode").fetchone()[0], "delete")
                rows = calls_of(path)
                self.assertEqual(len(rows), count)
                self.assertEqual(rows, final[:count])
                self.assertFalse(os.path.exists(path + "-wal"))

    def test_an_existing_copy_is_refused_without_force_and_a_folder_keeps_the_newest(self):
        self.collect(30)
        copy = self.path("copy.db")
        self.assertIn(b"copied %s to %s: 30 calls, integrity check ok\n" % (self.db.encode(), copy.encode()),
                      self.backup("--to", copy).stdout)
        self.collect(10, 30)
        refused = self.backup("--to", copy, status=1)
        self.assertIn(b"exists already (--force replaces it); no copy was made", refused.stderr)
        self.assertEqual(len(calls_of(copy)), 30)
        self.assertIn(b": 40 calls, integrity check ok", self.backup("--to", copy, "--force").stdout)
        self.assertEqual(len(calls_of(copy)), 40)
        self.assertFalse([name for name in os.listdir(self.dir) if ".part-" in name])
        # A folder: the copy named by the time, the oldest beyond --keep gone,
        # nothing else touched.
        folder = self.path("backups")
        os.mkdir(folder)
        old = ["calls-20250101T000000Z.db", "calls-20250102T000000Z.db", "calls-20250103T000000Z.db"]
        others = ["other-20250101T000000Z.db", "calls-notes.txt", "calls-2025.db"]
        for name in old + others:
            with open(os.path.join(folder, name), "w") as f:
                f.write("x")
        result = self.backup("--to", folder, "--keep", "2")
        made = [name for name in os.listdir(folder) if COPY_NAME.match(name) and name not in old]
        self.assertEqual(len(made), 1, os.listdir(folder))
        self.assertIn(b"to %s/%s: 40 calls" % (folder.encode(), made[0].encode()), result.stdout)
        for name in old[:2]:
            self.assertIn(b"removed the older copy %s/%s\n" % (folder.encode(), name.encode()), result.stdout)
        self.assertEqual(sorted(os.listdir(folder)), sorted([old[2], made[0]] + others))
        # What is refused, and leaves nothing behind.
        with sqlite3.connect(self.path("other.db")) as conn:
            conn.execute("CREATE TABLE t (x)")
        cases = [
            (["backup", "--db", self.path("other.db"), "--to", self.path("o.db")], 1, b"holds no calls table"),
            (["backup", "--db", self.db, "--to", self.path("c.db"), "--keep", "3"], 2,
             b"--keep needs --to to name a folder"),
            (["backup", "--db", self.path("missing.db"), "--to", self.path("m.db")], 2, b"missing.db"),
            (["backup", "--db", self.db, "--to", self.path("nofolder/c.db")], 1, b"no copy was made"),
        ]
        for args, status, text in cases:
            with self.subTest(args=args):
                result = self.host(*args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(text, result.stderr)
                self.assertFalse(os.path.exists(args[4]))
        self.assertFalse([name for name in os.listdir(self.dir) if ".part-" in name])

    def test_a_database_of_version_7_with_rows_is_upgraded_and_keeps_them(self):
        self.collect(20)
        with sqlite3.connect(self.db) as conn:
            conn.executescript(AFTER_VERSION_7 + "PRAGMA user_version = 7;")
        before = calls_of(self.db)
        self.collect(1, 20)
        self.assertEqual([row[:len(before[0])] for row in calls_of(self.db, 20)], before)
        self.assertEqual(len(calls_of(self.db)), 21)
        with sqlite3.connect(self.db) as conn:
            self.assertEqual(conn.execute("PRAGMA user_version").fetchone()[0], SCHEMA_VERSION)
            names = {name for (name,) in conn.execute("SELECT name FROM sqlite_master")}
            # Kept digests of whole ranges (8,192 ids) of the calls and the imports.
            conn.execute("INSERT INTO forward_digests VALUES ('calls', 's', 0, 20, 1), ('calls', 's', 1, 1, 1),"
                         " ('calls', 's', 2, 1, 1), ('imports', 's', 0, 2, 1)")
        self.assertTrue({"central_keys", "forward_digests", "calls_digest_deleted", "imports_digest_changed"}
                        <= names, names)

        def kept():
            with sqlite3.connect(self.db) as conn:
                return conn.execute("SELECT tbl, bucket FROM forward_digests ORDER BY 1, 2").fetchall()
        # What changes a digest drops its range's, and no other: calls rated
        # again (ids 1 to 21, the first range; the call of the third is not
        # in the period rated), an import going on, a call deleted from the
        # third range.
        with sqlite3.connect(self.db) as conn:
            conn.execute("INSERT INTO calls (id, call_date, call_start, duration_s, extension, pulses,"
                         " dialed_number, call_kind, reserved1, reserved2, source, received_at, site) VALUES"
                         " (16385, '2009-03-04', '2009-03-04 11:00:00', 5, '201', 1, '0915550001', 0, 0, 0, 'x',"
                         " '2026-01-01T00:00:00Z', 'a')")
        rated = self.host("rate", "--db", self.db, "--tariff", TARIFF, "--until", "2008-12-31")
        self.assertEqual(rated.returncode, 0, rated.stderr)
        self.assertEqual(kept(), [("calls", 1), ("calls", 2), ("imports", 0)])
        with sqlite3.connect(self.db) as conn:
            conn.execute("UPDATE imports SET lines_read = lines_read + 1 WHERE id = 1")
            conn.execute("DELETE FROM calls WHERE id = 16385")
        self.assertEqual(kept(), [("calls", 1)])


if __name__ == "__main__":
    run_tests(PATHS, "--host")
