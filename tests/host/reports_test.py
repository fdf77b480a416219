#!/usr/bin/env python3
"""End-to-end tests of the reading commands of smdr-host (report, calls,
rejected): the real binary over a database the real import filled, with
costs, classes and a directory added through SQL. Python 3 standard library
only.

    reports_test.py --host BIN --data DIR [unittest args]
"""

import argparse
import csv
import io
import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest

from host_test_case import SCHEMA_VERSION

PATHS = argparse.Namespace()

DIRECTORY = [("201", "Ana", "Sales"), ("202", "Ivo", "Sales"), ("203", "Eva", "Support"), ("208", "Luka", "Support"),
             ("1101", "Marta", "Front desk")]


def call_class(number):
    if number.startswith("09"):
        return "mobile"
    if number.startswith("00"):
        return "international"
    return "national" if number.startswith("0") else "local"


def cents_text(cents):
    return "%d.%02d" % divmod(cents, 100)


def number_order(text):
    """Numbers by their value, then other texts."""
    if text.isdigit():
        return (0, len(text.lstrip("0")), text.lstrip("0"), text)
    return (1, 0, "", text)


def half_up(total, count):
    return (2 * total + count) // (2 * count)


class ReportsEndToEnd(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="smdr-reports-test-")
        self.db = os.path.join(self.tmp.name, "calls.db")

    def tearDown(self):
        self.tmp.cleanup()

    def host(self, *args, stdout=subprocess.PIPE):
        return subprocess.run([PATHS.host, *args], stdout=stdout, stderr=subprocess.PIPE, timeout=30)

    def import_v1(self):
        result = self.host("--input", os.path.join(PATHS.data, "v1.smdr"), "--layout", "VER 1", "--db", self.db,
                           "--quiet")
        self.assertEqual(result.returncode, 0, result.stderr)

    def enrich(self):
        """A tariff, a directory, and a cost on every call but each seventh."""
        with sqlite3.connect(self.db) as conn:
            conn.execute("INSERT INTO tariffs VALUES (1, 'rates-2008.csv', ?, '2026-12-01T09:00:00Z', 'EUR')",
                         ("ab" * 32,))
            conn.executemany("INSERT INTO extensions VALUES (?, ?, ?)", DIRECTORY)
            for call_id, number in conn.execute("SELECT id, dialed_number FROM calls").fetchall():
                if call_id % 7 == 0:
                    continue
                cls = call_class(number)
                conn.execute("UPDATE calls SET class = ?, destination = ?, cost_cents = ?, tariff_id = 1 WHERE id = ?",
                             (cls, cls.title(), (call_id * 37) % 500, call_id))

    def sql(self, query, params=()):
        with sqlite3.connect(self.db) as conn:
            return conn.execute(query, params).fetchall()

    def csv_rows(self, *args):
        result = self.host(*args, "--csv")
        self.assertEqual(result.returncode, 0, result.stderr)
        return list(csv.DictReader(io.StringIO(result.stdout.decode("utf-8"), newline="")))

    def test_report_by_department_totals_are_the_sql_sums(self):
        self.import_v1()
        self.enrich()
        expected = {}
        for dept, calls, seconds, pulses, cost, unrated in self.sql(
                "SELECT COALESCE(e.department, '(no department)'), COUNT(*), SUM(c.duration_s), SUM(c.pulses),"
                " TOTAL(c.cost_cents), SUM(c.cost_cents IS NULL)"
                " FROM calls c LEFT JOIN extensions e ON e.extension = c.extension GROUP BY e.department"):
            rated = calls - unrated
            expected[dept] = (str(calls), str(seconds), str(pulses), cents_text(int(cost)),
                              cents_text(half_up(int(cost), rated)) if rated else "", str(unrated), "EUR")
        self.assertEqual(set(expected), {"Sales", "Support", "Front desk", "(no department)"})
        rows = self.csv_rows("report", "--db", self.db, "--by", "department")
        fields = ("calls", "duration_s", "pulses", "cost", "average_cost", "unrated", "currency")
        self.assertEqual(rows[-1]["department"], "(total)")
        got = {r["department"]: tuple(r[f] for f in fields) for r in rows[:-1]}
        self.assertEqual(got, expected)
        [(calls, seconds, pulses, cost, unrated)] = self.sql(
            "SELECT COUNT(*), SUM(duration_s), SUM(pulses), SUM(cost_cents), SUM(cost_cents IS NULL) FROM calls")
        total = rows[-1]
        self.assertEqual((total["calls"], total["duration_s"], total["pulses"], total["cost"], total["unrated"]),
                         (str(calls), str(seconds), str(pulses), cents_text(cost), str(unrated)))
        self.assertEqual(total["average_cost"], cents_text(half_up(cost, calls - unrated)))

        table = self.host("report", "--db", self.db, "--by", "department", "--since", "2000-01-01")
        self.assertEqual(table.returncode, 0, table.stderr)
        text = table.stdout.decode()
        self.assertIn("Period:  from 2000-01-01 00:00:00", text)
        self.assertIn("Sites:   " + self.sql("SELECT DISTINCT site FROM calls")[0][0], text)
        self.assertIn("Tariffs: rates-2008.csv (loaded 2026-12-01T09:00:00Z, EUR)", text)
        [(period_cost,)] = self.sql("SELECT SUM(cost_cents) FROM calls WHERE call_start >= '2000-01-01'")
        total_line = [line for line in text.splitlines() if line.startswith("Total")]
        self.assertEqual(len(total_line), 1)
        self.assertIn(cents_text(period_cost) + " EUR", total_line[0])

    def test_report_orders_extensions_as_numbers_and_lists_the_top(self):
        self.import_v1()
        self.enrich()
        keys = [r["extension"] for r in self.csv_rows("report", "--db", self.db)][:-1]
        self.assertEqual(keys, sorted(keys, key=number_order))
        self.assertLess(keys.index("208"), keys.index("1101"))

        top = self.csv_rows("report", "--db", self.db, "--top", "calls", "--order", "cost", "--limit", "5")
        expected = self.sql("SELECT call_start, cost_cents FROM calls WHERE cost_cents IS NOT NULL"
                            " ORDER BY cost_cents DESC, duration_s DESC, call_start, id LIMIT 5")
        self.assertEqual([(r["call_start"], r["cost"]) for r in top], [(s, cents_text(c)) for s, c in expected])

        numbers = self.csv_rows("report", "--db", self.db, "--top", "destinations", "--limit", "3")
        counts = self.sql("SELECT dialed_number, COUNT(*) FROM calls GROUP BY dialed_number")
        counts.sort(key=lambda nc: (-nc[1], *number_order(nc[0])))
        self.assertEqual([(r["dialed_number"], r["calls"]) for r in numbers], [(n, str(c)) for n, c in counts[:3]])

    def test_two_sites_in_one_database_keep_their_extensions_apart(self):
        # The same log collected at two sites: each site's 201 is another telephone.
        for site in ("zagreb", "split"):
            result = self.host("--input", os.path.join(PATHS.data, "v1.smdr"), "--layout", "VER 1", "--db", self.db,
                               "--site", site, "--quiet")
            self.assertEqual(result.returncode, 0, result.stderr)
        self.enrich()
        with sqlite3.connect(self.db) as conn:
            # Split has a few calls more, so that the two sites' rows differ.
            conn.execute("INSERT INTO calls (call_date, call_start, duration_s, extension, pulses, dialed_number,"
                         " call_kind, reserved1, reserved2, source, received_at, site) SELECT call_date, call_start,"
                         " duration_s + 1, extension, pulses, dialed_number, call_kind, 0, 0, 'file:more', received_at,"
                         " 'split' FROM calls WHERE site = 'split' AND extension = '201'")
        expected = [(site, ext, name or "", dept or "(no department)", str(calls), str(seconds))
                    for site, ext, name, dept, calls, seconds in self.sql(
                        "SELECT c.site, c.extension, e.name, e.department, COUNT(*), SUM(c.duration_s) FROM calls c"
                        " LEFT JOIN extensions e ON e.extension = c.extension GROUP BY c.site, c.extension")]
        expected.sort(key=lambda row: (row[0], *number_order(row[1])))
        self.assertEqual([row[0] for row in expected][0], "split")
        rows = self.csv_rows("report", "--db", self.db, "--by", "extension")
        self.assertEqual(list(rows[0])[:4], ["site", "extension", "name", "department"])
        got = [(r["site"], r["extension"], r["name"], r["department"], r["calls"], r["duration_s"]) for r in rows[:-1]]
        self.assertEqual(got, expected)
        self.assertEqual((rows[-1]["site"], rows[-1]["calls"]), ("(total)", str(sum(int(r[4]) for r in expected))))
        # The table shows the site first; JSON lines carry it.
        table = self.host("report", "--db", self.db).stdout.decode().splitlines()
        self.assertIn("Sites:   split, zagreb", table)
        self.assertEqual(sum(1 for line in table if line.split()[:3] == ["Site", "Extension", "Name"]), 1)
        self.assertEqual(sum(1 for line in table if line.startswith("zagreb ")),
                         sum(1 for row in expected if row[0] == "zagreb"))
        lines = self.host("report", "--db", self.db, "--jsonl").stdout.decode().splitlines()
        self.assertEqual([(json.loads(line)["site"], json.loads(line)["extension"]) for line in lines[:-1]],
                         [row[:2] for row in expected])
        # By site: each site's calls, duration and cost.
        by_site = self.csv_rows("report", "--db", self.db, "--by", "site")
        self.assertEqual([(r["site"], r["calls"], r["duration_s"], r["cost"]) for r in by_site[:-1]],
                         [(site, str(calls), str(seconds), cents_text(int(cost))) for site, calls, seconds, cost in
                          self.sql("SELECT site, COUNT(*), SUM(duration_s), TOTAL(cost_cents) FROM calls"
                                   " GROUP BY site ORDER BY site")])
        # One site of the two reads as a database of that site alone would.
        one = self.csv_rows("report", "--db", self.db, "--site", "zagreb")
        self.assertEqual(list(one[0])[:3], ["extension", "name", "department"])
        self.assertEqual([(r["extension"], r["calls"]) for r in one[:-1]],
                         [(row[1], row[4]) for row in expected if row[0] == "zagreb"])

    def test_calls_with_filters_are_the_sql_rows(self):
        self.import_v1()
        self.enrich()
        site = self.sql("SELECT site FROM calls LIMIT 1")[0][0]
        cases = [
            ((), "1"),
            (("--department", "Sales"), "e.department = 'Sales'"),
            # A department whatever the letter case, as the directory is typed by people.
            (("--department", "sales"), "e.department = 'Sales'"),
            (("--department", "FRONT desk"), "e.department = 'Front desk'"),
            (("--number-prefix", "09"), "substr(c.dialed_number, 1, 2) = '09'"),
            (("--number-prefix", "*"), "substr(c.dialed_number, 1, 1) = '*'"),
            (("--class", "mobile", "--min-cost", "1.50"), "c.class = 'mobile' AND c.cost_cents >= 150"),
            (("--since", "2000-01-01", "--until", "2000-01-31 12:00"),
             "c.call_start >= '2000-01-01 00:00:00' AND c.call_start <= '2000-01-31 12:00:59'"),
            (("--extension", "208", "--min-duration", "100"), "c.extension = '208' AND c.duration_s >= 100"),
            (("--site", site, "--class", "local"), "c.class = 'local'"),
            (("--site", "elsewhere"), "0"),
        ]
        for args, where in cases:
            with self.subTest(args=args):
                expected = self.sql(
                    "SELECT c.site, c.call_start, c.duration_s, c.extension, COALESCE(e.name, ''), c.dialed_number,"
                    " COALESCE(c.class, ''), c.cost_cents FROM calls c LEFT JOIN extensions e"
                    " ON e.extension = c.extension WHERE " + where + " ORDER BY c.call_start, c.id")
                if where != "0":
                    self.assertTrue(expected)
                rows = self.csv_rows("calls", "--db", self.db, *args)
                got = [(r["site"], r["call_start"], int(r["duration_s"]), r["extension"], r["name"],
                        r["dialed_number"], r["class"], r["cost"]) for r in rows]
                self.assertEqual(got, [(*e[:7], "" if e[7] is None else cents_text(e[7])) for e in expected])
        result = self.host("calls", "--db", self.db, "--department", "Support", "--jsonl", "--limit", "4")
        self.assertEqual(result.returncode, 0, result.stderr)
        objects = [json.loads(line) for line in result.stdout.decode().splitlines()]
        ids = [row[0] for row in self.sql("SELECT c.id FROM calls c JOIN extensions e ON e.extension = c.extension"
                                          " WHERE e.department = 'Support' ORDER BY c.call_start, c.id LIMIT 4")]
        self.assertEqual([o["id"] for o in objects], ids)
        self.assertTrue(all(o["department"] == "Support" for o in objects))

    def test_texts_from_outside_keep_csv_and_json_valid(self):
        self.import_v1()
        with sqlite3.connect(self.db) as conn:
            conn.execute("INSERT INTO extensions VALUES ('201', CAST(? AS TEXT), 'Sales, \"East\"')",
                         (b"Ana \xff\x1b[2J\nmore",))
            conn.execute("UPDATE calls SET extension = CAST(? AS TEXT), dialed_number = CAST(? AS TEXT)"
                         " WHERE id = 1", (b"2\xe801", b"09\x07,\"1\""))
        rows = self.csv_rows("calls", "--db", self.db, "--extension", "201")
        self.assertTrue(rows)
        self.assertEqual({r["name"] for r in rows}, {"Ana \\xff\\x1b[2J\\x0amore"})
        self.assertEqual({r["department"] for r in rows}, {'Sales, "East"'})
        result = self.host("calls", "--db", self.db, "--jsonl")
        self.assertEqual(result.returncode, 0, result.stderr)
        objects = {o["id"]: o for o in map(json.loads, result.stdout.decode("utf-8").splitlines())}
        self.assertEqual(len(objects), self.sql("SELECT COUNT(*) FROM calls")[0][0])
        self.assertEqual(objects[1]["extension"], "2\u010d01")
        self.assertEqual(objects[1]["dialed_number"], "09\u0007,\"1\"")
        table = self.host("calls", "--db", self.db).stdout
        self.assertNotIn(b"\x1b", table)
        self.assertNotIn(b"\x07", table)

    def test_rejected_lists_the_refused_lines(self):
        self.import_v1()
        with sqlite3.connect(self.db) as conn:
            conn.executemany(
                "INSERT INTO rejected (site, source, received_at, reason, log_text, line) VALUES (?, ?, ?, ?, ?, ?)",
                [("hq", "file:a.smdr", "2026-12-01T10:00:00Z", "time", 'bad time "25:10", skipped',
                  b"02/01/08 25:10 01 T013 N 203   4640413\x1b[31m\xe8"),
                 ("branch", "serial:/dev/ttyS0", "2026-11-30T08:00:00Z", "date", "bad date", b"31/02/08 08:00")])
        expected = self.sql("SELECT received_at, site, source, reason, log_text FROM rejected"
                            " ORDER BY received_at, id")
        ours = ("file:a.smdr", "serial:/dev/ttyS0")  # the collector may add lines of its own
        rows = self.csv_rows("rejected", "--db", self.db)
        self.assertEqual([(r["received_at"], r["site"], r["source"], r["reason"], r["log_text"]) for r in rows],
                         expected)
        lines = {r["received_at"]: r["line"] for r in rows}
        self.assertEqual(lines["2026-12-01T10:00:00Z"], "02/01/08 25:10 01 T013 N 203   4640413\\x1b[31m\u010d")
        cases = [
            (("--site", "branch"), ["2026-11-30T08:00:00Z"]),
            (("--since", "2026-12-01"), ["2026-12-01T10:00:00Z"]),
            (("--until", "2026-12-01 09:59"), ["2026-11-30T08:00:00Z"]),
            (("--site", "hq", "--until", "2026-11-30"), []),
        ]
        for args, times in cases:
            with self.subTest(args=args):
                got = [r["received_at"] for r in self.csv_rows("rejected", "--db", self.db, *args)
                       if r["source"] in ours]
                self.assertEqual(got, times)
        table = self.host("rejected", "--db", self.db)
        self.assertEqual(table.returncode, 0, table.stderr)
        self.assertNotIn(b"\x1b", table.stdout)
        self.assertIn(b"bad date", table.stdout)

    def test_a_named_period_is_taken_with_a_dash_or_an_underscore(self):
        self.import_v1()
        for command in ("report", "calls", "rejected"):
            with self.subTest(command=command):
                outputs = [self.host(command, "--db", self.db, "--period", name) for name in ("last-month", "last_month")]
                for result in outputs:
                    self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(outputs[0].stdout, outputs[1].stdout)
                wrong = self.host(command, "--db", self.db, "--period", "lastmonth")
                self.assertEqual(wrong.returncode, 2, wrong.stderr)
                self.assertIn(b"last-month (or the same with _ for -)", wrong.stderr)

    def test_wrong_values_are_refused_with_status_2(self):
        self.import_v1()
        cases = [
            ("report", "--since", "2007-13-45"),
            ("calls", "--since", "2007-13-45"),
            ("report", "--since", "2008-02-01", "--until", "2008-01-31 23:59"),
            ("calls", "--since", "2008-01-01 10:00", "--until", "2008-01-01 09:59:59"),
            ("rejected", "--since", "2008-02-01", "--until", "2008-01-31"),
            ("calls", "--class", "expensive"),
            ("calls", "--number-prefix", "09%"),
            ("calls", "--number-prefix", "0" * 33),
            ("calls", "--min-cost", "1.505"),
            ("calls", "--min-cost", "-1"),
            ("calls", "--min-cost", "1e3"),
            ("calls", "--min-duration", "-5"),
            ("calls", "--extension", "2\x1b01"),
            ("calls", "--department", "d" * 101),
            ("calls", "--limit", "0"),
            ("calls", "--csv", "--jsonl"),
            ("report", "--by", "week"),
            ("report", "--by", "day", "--top", "calls"),
            ("report", "--top", "calls", "--order", "count"),
            ("report", "--order", "cost"),
            ("report", "--top", "destinations", "--limit", "0"),
            ("report", "--bogus"),
            ("report", "unexpected"),
            ("rejected", "--by", "day"),
        ]
        for args in cases:
            with self.subTest(args=args):
                result = self.host(*args[:1], "--db", self.db, *args[1:])
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, b"")
                # The help that lists the options in question is the command's own.
                self.assertIn(b"(see smdr-host %s --help)" % args[0].encode(), result.stderr)

    def test_unreadable_databases_are_errors(self):
        missing = os.path.join(self.tmp.name, "missing.db")
        corrupt = os.path.join(self.tmp.name, "corrupt.db")
        with open(corrupt, "wb") as f:
            f.write(b"this is not a database, only some text long enough to look like a header" * 20)
        newer = os.path.join(self.tmp.name, "newer.db")
        with sqlite3.connect(newer) as conn:
            conn.execute("PRAGMA user_version = 99")
        # Of the current version by its number, but without the tables of it.
        hollow = os.path.join(self.tmp.name, "hollow.db")
        with sqlite3.connect(hollow) as conn:
            conn.execute("CREATE TABLE calls (id INTEGER PRIMARY KEY, call_start TEXT)")
            conn.execute("PRAGMA user_version = %d" % SCHEMA_VERSION)
        cases = [(missing, "no database at " + missing), (corrupt, "not a database"), (newer, "newer"),
                 (hollow, "cannot read the")]
        for command in ("report", "calls", "rejected"):
            for path, message in cases:
                with self.subTest(command=command, path=os.path.basename(path)):
                    result = self.host(command, "--db", path)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(result.stdout, b"")
                    self.assertIn(message, result.stderr.decode())
        self.assertFalse(os.path.exists(missing))

    def test_a_database_in_a_folder_this_user_cannot_write_says_why_and_what_to_do(self):
        folder = os.path.join(self.tmp.name, "kept")
        os.mkdir(folder)
        db = os.path.join(folder, "calls.db")
        result = self.host("--input", os.path.join(PATHS.data, "v1.smdr"), "--layout", "VER 1", "--db", db, "--quiet")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFalse(os.path.exists(db + "-wal"))
        # Another user, who may read the file but not write in its folder.
        if os.geteuid() == 0:
            as_user, user = ["runuser", "-u", "nobody", "--"], "nobody"
            os.chmod(self.tmp.name, 0o755)
            os.chmod(db, 0o644)
        else:
            import pwd
            as_user, user = [], pwd.getpwuid(os.geteuid()).pw_name
            os.chmod(folder, 0o555)
        try:
            for command in (["report"], ["calls"], ["rejected"], ["status"]):
                with self.subTest(command=command):
                    result = subprocess.run(as_user + [PATHS.host, *command, "--db", db], capture_output=True,
                                            timeout=30)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    text = result.stderr.decode()
                    self.assertIn("the folder %s is not writable for this user (%s; the folder belongs to " % (folder, user),
                                  text)
                    self.assertIn("reading a database in WAL mode makes its -wal and -shm files there: run it as a "
                                  "user who may", text)
                    self.assertNotIn("attempt to write a readonly database", text)
            result = subprocess.run(as_user + [PATHS.host, "--input", os.path.join(PATHS.data, "v1.smdr"), "--layout",
                                               "VER 1", "--db", db], capture_output=True, timeout=30)
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertIn("for this user (%s; the " % user, result.stderr.decode())
            self.assertIn("run it as a user who may", result.stderr.decode())
        finally:
            os.chmod(folder, 0o755)
            os.chmod(self.tmp.name, 0o700)

    def test_database_of_an_older_version_is_upgraded_and_read(self):
        with sqlite3.connect(self.db) as conn:
            conn.execute("CREATE TABLE calls (id INTEGER PRIMARY KEY, call_date TEXT NOT NULL,"
                         " call_start TEXT NOT NULL, duration_s INTEGER NOT NULL, extension TEXT NOT NULL,"
                         " pulses INTEGER NOT NULL, dialed_number TEXT NOT NULL, call_kind INTEGER NOT NULL,"
                         " reserved1 INTEGER NOT NULL, reserved2 INTEGER NOT NULL, source TEXT NOT NULL,"
                         " received_at TEXT NOT NULL)")
            conn.executemany("INSERT INTO calls VALUES (NULL, '2008-01-02', ?, ?, ?, 1, '0992', 0, 0, 0, 'file:x',"
                             " '2008-01-02 10:00:00')", [("2008-01-02 08:00:00", 60, "201"),
                                                         ("2008-01-02 09:00:00", 30, "201")])
        rows = self.csv_rows("report", "--db", self.db)
        self.assertEqual([(r["extension"], r["calls"], r["duration_s"]) for r in rows],
                         [("201", "2", "90"), ("(total)", "2", "90")])
        self.assertEqual(self.sql("PRAGMA user_version"), [(SCHEMA_VERSION,)])

    def test_closed_output_ends_quietly_with_141(self):
        self.import_v1()
        self.enrich()
        for args in (("report",), ("report", "--top", "calls"), ("calls", "--csv"), ("rejected",)):
            with self.subTest(args=args):
                # A reader that went away before the first byte.
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    result = subprocess.run([PATHS.host, *args, "--db", self.db], stdout=write_end,
                                            stderr=subprocess.PIPE, timeout=30)
                finally:
                    os.close(write_end)
                self.assertEqual((result.returncode, result.stderr), (141, b""))
        # `calls | head -1`: more than a pipe holds, the reader stops after one line.
        with sqlite3.connect(self.db) as conn:
            conn.execute("INSERT INTO calls (call_date, call_start, duration_s, extension, pulses, dialed_number,"
                         " call_kind, reserved1, reserved2, source, received_at, site)"
                         " SELECT call_date, call_start, duration_s, extension, pulses, dialed_number, call_kind,"
                         " reserved1, reserved2, source, received_at, site || a.n FROM calls,"
                         " (SELECT 1 AS n UNION SELECT 2 UNION SELECT 3 UNION SELECT 4 UNION SELECT 5) a")
        p = subprocess.Popen([PATHS.host, "calls", "--db", self.db], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            self.assertTrue(p.stdout.readline().startswith(b"Site"))
            p.stdout.close()
            err = p.stderr.read()
            self.assertEqual((p.wait(timeout=30), err), (141, b""))
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--data", required=True)
    args, rest = parser.parse_known_args()
    PATHS.__dict__.update(vars(args))
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
