#!/usr/bin/env python3
"""The step that takes the calls table from the indexes of schema version 6
to the fewer it keeps up now: run on a database of the version before, with
rows in it, by the next collecting run, and every reader of those rows still
answers as before. Python 3 standard library only.

    store_indexes_test.py --host BIN [unittest args]
"""

import sqlite3
import subprocess
import types

from host_test_case import SCHEMA_VERSION, HostTestCase, run_tests

PATHS = types.SimpleNamespace()

# What version 6 had beyond the indexes kept now.
DROPPED = {
    "calls_by_date": "CREATE INDEX calls_by_date ON calls(call_date)",
    "calls_identity": "CREATE INDEX calls_identity ON calls"
                      "(site, call_start, extension, dialed_number, duration_s, pulses, call_kind)",
}
KEPT = {"calls_by_start", "calls_by_extension", "calls_unforwarded"}

# Layout 1 call lines: two days, two extensions, one call twice (two
# identical calls, both stored).
LINES = [
    "02/01/08 08:02 01 T004 N 201   0992052994  00:02'40  00009",
    "02/01/08 08:15 01 T004 N 202   0915551234  00:11'22  00035",
    "02/01/08 08:15 01 T004 N 202   0915551234  00:11'22  00035",
    "03/01/08 17:40 01 T004 N 201   0035314567  00:00'41  00002",
]
CALLS = [
    ("2008-01-02 08:02:00", "201", "0992052994", 160),
    ("2008-01-02 08:15:00", "202", "0915551234", 682),
    ("2008-01-02 08:15:00", "202", "0915551234", 682),
    ("2008-01-03 17:40:00", "201", "0035314567", 41),
]


class StoreIndexes(HostTestCase):
    prefix = "smdr-indexes-test-"

    def host(self, *args):
        result = subprocess.run([PATHS.host, *args], capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.decode()

    def collect(self, name, lines):
        data = self.write(name, "\r\n".join(lines) + "\r\n")
        return self.host("--input", data, "--layout", "VER 1", "--db", self.db, "--site", "office", "--quiet")

    def calls_indexes(self):
        with sqlite3.connect(self.db) as conn:
            return {name for (name,) in conn.execute(
                "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'calls'")}

    def make_version_6_with_rows(self):
        """The rows of a version 6 database: stored by this host, then the
        indexes it no longer has put back and the version set back."""
        self.collect("first.smdr", LINES)
        with sqlite3.connect(self.db) as conn:
            for create in DROPPED.values():
                conn.execute(create)
            conn.execute("PRAGMA user_version = 6")
        self.assertEqual(self.calls_indexes(), KEPT | set(DROPPED))

    def stored(self):
        with sqlite3.connect(self.db) as conn:
            return conn.execute("SELECT call_start, extension, dialed_number, duration_s FROM calls"
                                " ORDER BY id").fetchall()

    def test_the_next_collecting_run_drops_the_unused_indexes_and_keeps_the_rows(self):
        self.make_version_6_with_rows()
        # The same file again, and one new call: the identity rule reads the
        # rows stored before the upgrade through the index that is left.
        self.collect("again.smdr", LINES + ["04/01/08 09:00 01 T004 N 203   0911111111  00:01'00  00002"])
        with sqlite3.connect(self.db) as conn:
            self.assertEqual(conn.execute("PRAGMA user_version").fetchone()[0], SCHEMA_VERSION)
        self.assertEqual(self.calls_indexes(), KEPT)
        self.assertEqual(self.stored(), CALLS + [("2008-01-04 09:00:00", "203", "0911111111", 60)])

    def test_the_readers_of_the_dropped_indexes_answer_from_the_indexes_left(self):
        self.make_version_6_with_rows()
        self.collect("none.smdr", [])
        self.assertEqual(self.calls_indexes(), KEPT)
        cases = [
            # reader, what it printed over version 6's calls_by_date and calls_identity
            (["status"], "calls per day: 2 (over 2 days from 2008-01-02)"),
            (["report", "--by", "day", "--csv"], "2008-01-02,3,1524,79,0.00,,3,\r\n2008-01-03,1,41,2,0.00,,1,\r\n"),
            (["calls", "--since", "2008-01-03", "--csv"], "\r\noffice,2008-01-03 17:40:00,41,201,,,0035314567,,,,\r\n"),
        ]
        for argv, expected in cases:
            with self.subTest(argv[0]):
                text = self.host(*argv, "--db", self.db)
                self.assertIn(expected, text)
        self.assertEqual(self.host("calls", "--since", "2008-01-03", "--csv", "--db", self.db).count("\n"), 2)

if __name__ == "__main__":
    run_tests(PATHS, "--host")
