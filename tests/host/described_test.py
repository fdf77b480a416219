#!/usr/bin/env python3
"""End-to-end tests of smdr-host with the described-layouts module: layouts
read from description files, imported by name and by file, listed, checked
line by line, detected among the first module's, priced and upgraded.
Python 3 standard library only.

    described_test.py --host BIN --described DIR --samples DIR --data DIR [unittest args]

DIR of --described holds the synthetic descriptions of tests/described/
with their fixtures; --data the first module's sample streams.
"""

import argparse
import csv
import io
import json
import os
import shutil
import sqlite3
import subprocess

from host_test_case import AFTER_VERSION_7, SCHEMA_VERSION, HostTestCase, run_tests

PATHS = argparse.Namespace()

FIRST_MODULE_LAYOUTS = ["VER 1", "VER 2", "VER 21", "VER 3", "VER 4", "VER 5", "VER A", "VER B", "VER C"]

# What tests/described/regex-office.smdr must give: start, duration, extension,
# dialled, call kind, direction, trunk, caller, account, pulses, PBX cost.
OFFICE_CALLS = [
    ("2026-12-14 08:03:15", 161, "201", "0312345678", 105, "outgoing", "T01", None, None, 3, 120),
    ("2026-12-14 08:20:40", 662, "202", "", 106, "incoming", "T02", "0398765432", None, 0, None),
    ("2026-12-14 09:41:00", 3723, "215", "0061298765432", 105, "outgoing", "T01", None, "4471", 41, 1640),
    ("2026-12-14 10:00:00", 192, "203", "204", 107, "internal", None, None, None, 0, None),
    ("2026-12-14 12:00:00", 0, "204", "0412555111", 105, "outgoing", "T01", None, None, 0, 0),
    ("2026-12-14 12:05:00", 30, "205", "0312341111", 108, "transfer", "T02", None, None, 1, 10),
]

# Two descriptions of one office: the strict one reads a call line of three-digit
# extensions day first; the loose one any extension, month first. On these
# lines the loose one reads more calls, and the lines both read it dates
# otherwise: no reading may be chosen.
STRICT = """name = "strict-office"
title = "three-digit extensions, day first"
[record]
regex = '^(?<date>\\d\\d/\\d\\d/\\d\\d) (?<start>\\d\\d:\\d\\d) (?<extension>\\d{3}) (?<dialled>\\d+) (?<duration>\\d\\d:\\d\\d:\\d\\d)$'
[fields]
date = "DD/MM/YY"
start = "HH:MM"
duration = "HH:MM:SS"
"""
LOOSE = """name = "loose-office"
title = "any extension, month first"
[record]
regex = '^(?<date>\\d\\d/\\d\\d/\\d\\d) (?<start>\\d\\d:\\d\\d) (?<extension>\\d+) (?<dialled>\\d+) (?<duration>\\S+)'
[fields]
date = "MM/DD/YY"
start = "HH:MM"
duration = "HH:MM:SS"
"""
AMBIGUOUS_LINES = "".join(line + "\r\n" for line in [
    "01/02/24 09:00 201 0312345678 00:01:00",
    "02/02/24 09:10 202 0312345679 00:02:00",
    "03/02/24 09:20 203 0312345670 00:03:00",
    "03/02/24 09:30 2041 0312345671 00:04:00",
    "03/02/24 09:40 2042 0312345672 00:05:00",
])


class DescribedLayouts(HostTestCase):
    prefix = "smdr-described-test-"

    def host(self, *args, stdin=None, env=None):
        return subprocess.run([PATHS.host, *args], input=stdin, capture_output=True, timeout=60, env=env)

    def described(self, name):
        return os.path.join(PATHS.described, name)

    def sql(self, query, db=None):
        with sqlite3.connect(db or self.db) as conn:
            return conn.execute(query).fetchall()

    def office_rows(self, db=None):
        return self.sql("SELECT call_start, duration_s, extension, dialed_number, call_kind, direction, trunk,"
                        " caller_number, account_code, pulses, pbx_cost_cents FROM calls ORDER BY id", db)

    def layouts_dir(self, files, name="layouts"):
        folder = self.path(name)
        os.makedirs(folder, exist_ok=True)
        for name, text in files.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        return folder

    def test_layouts_lists_the_first_modules_nine_then_every_description(self):
        result = self.host("layouts", "--layouts-dir", PATHS.described)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode().splitlines()
        names = [line.split("  ")[0].strip() for line in lines[1:] if line and not line.startswith("the first")]
        described = sorted(f[:-5] for f in os.listdir(PATHS.described) if f.endswith(".toml"))
        self.assertEqual(names, FIRST_MODULE_LAYOUTS + described)
        titles = dict(line.split(None, 1) for line in lines[1:] if line and not line.startswith(("VER", "the first")))
        self.assertEqual(titles["regex-office"], "Synthetic office PBX: one call per line, fields between commas")
        self.assertEqual(titles["tenths-meter"],
                         "Synthetic PBX with durations in minutes and tenths (2.7 is 2 minutes 42 seconds)")
        self.assertEqual(lines[-1], "the first module's 9 layouts; %d described in %s"
                         % (len(described), PATHS.described))
        # A broken description is named with its line and left out; the rest are listed.
        folder = self.layouts_dir({"strict-office.toml": STRICT, "broken.toml": STRICT.replace("[fields]", "[feilds]")})
        result = self.host("layouts", "--layouts-dir", folder)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"\nstrict-office  three-digit extensions, day first\n", result.stdout)
        self.assertIn(b"left out: %s:5: unknown key \"feilds\" in the description; did you mean fields?"
                      % os.path.join(folder, "broken.toml").encode(), result.stderr)

    def test_an_import_with_a_layout_file_stores_every_field_and_keeps_the_rejected_lines(self):
        result = self.host("--input", self.described("regex-office.smdr"), "--layout-file",
                           self.described("regex-office.toml"), "--db", self.db, "--csv", self.path("calls.csv"),
                           "--jsonl", self.path("calls.jsonl"))
        self.assertEqual(result.returncode, 0, result.stderr)
        # The system message the description does not skip holds digits: it
        # is kept as no call line, beside the three refused calls.
        self.assertIn(b"13 lines read, 6 calls stored, 0 duplicates skipped, 4 rejected"
                      b" (date 1, time 1, duration 1, not-a-call 1)", result.stderr)
        self.assertEqual(self.office_rows(), OFFICE_CALLS)
        self.assertEqual(self.sql("SELECT reason FROM rejected WHERE reason <> 'not-a-call' ORDER BY id"),
                         [("duration",), ("date",), ("time",)])
        self.assertEqual(self.sql("SELECT line FROM rejected WHERE reason = 'not-a-call'"),
                         [(b"SYSTEM RESTART 14/12/2026 09:55",)])
        self.assertEqual(self.sql("SELECT line FROM rejected WHERE reason = 'date'"),
                         [(b"31/04/2026,11:00:00,0:01:00,O,201,T01,0312349999,,1,EUR0.40,",)])
        self.assertEqual(self.sql("SELECT layout FROM imports"), [("regex-office",)])
        # The log names the further fields of a call before its own line.
        self.assertIn(b"Call details: trunk T01, caller , account 4471\n", result.stderr)
        # The text outputs carry the same fields.
        with open(self.path("calls.csv"), newline="") as f:
            rows = list(csv.DictReader(f))
        with open(self.path("calls.jsonl")) as f:
            objects = [json.loads(line) for line in f]
        for row, obj, call in zip(rows, objects, OFFICE_CALLS):
            self.assertEqual((row["direction"], row["trunk"] or None, row["caller_number"] or None,
                              row["account_code"] or None, int(row["pbx_cost_cents"]) if row["pbx_cost_cents"] else None),
                             call[5:9] + (call[10],))
            self.assertEqual((obj["direction"], obj["trunk"], obj["caller_number"], obj["account_code"],
                              obj["pbx_cost_cents"], obj["call_kind"], obj["reserved1"]),
                             call[5:9] + (call[10], call[4], -1 if call[10] is None else call[10]))
        self.assertEqual(len(rows), 6)
        # The call list shows them too.
        listed = self.host("calls", "--db", self.db, "--csv")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        listed_rows = list(csv.DictReader(io.StringIO(listed.stdout.decode(), newline="")))
        self.assertEqual([(r["direction"], r["trunk"], r["caller_number"], r["account_code"], r["pbx_cost"])
                          for r in listed_rows],
                         [(c[5], c[6] or "", c[7] or "", c[8] or "", "" if c[10] is None else "%d.%02d" % divmod(c[10], 100))
                          for c in OFFICE_CALLS])

    def test_a_shipped_layout_by_its_name_and_a_wrong_one_refused(self):
        result = self.host("--input", self.described("regex-office.smdr"), "--layout", "Regex-Office",
                           "--layouts-dir", PATHS.described, "--db", self.db, "--quiet")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.office_rows(), OFFICE_CALLS)
        cases = [
            ("an unknown name", ["--layout", "no-such-pbx", "--layouts-dir", PATHS.described],
             b"--layout takes one of VER 1, VER 2, VER 21, VER 3, VER 4, VER 5, VER A, VER B, VER C, auto, or the name"),
            ("both", ["--layout", "VER 1", "--layout-file", self.described("regex-office.toml")],
             b"--layout and --layout-file: give one of them"),
            ("a wrong description", ["--layout-file", self.write("bad.toml", STRICT.replace("(?<start>", "(?<strat>"))],
             b"bad.toml:4: [record] regex has a group (?<strat>), which is no field; did you mean start?"),
            ("the network link", ["--connect", "127.0.0.1:9", "--layout-file", self.described("regex-office.toml")],
             b"a described layout cannot be read on the network link: its module performs no login"),
        ]
        for what, args, message in cases:
            with self.subTest(what):
                db = self.path("refused.db")
                result = self.host("--input" if "--connect" not in args else "--read-timeout",
                                   self.described("regex-office.smdr") if "--connect" not in args else "100",
                                   *args, "--db", db)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(db))

    def test_layout_check_shows_each_line_and_a_summary(self):
        result = self.host("layout", "check", self.described("regex-office.toml"), self.described("regex-office.smdr"))
        self.assertEqual(result.returncode, 0, result.stderr)
        out = result.stdout.decode()
        for expected in [
            "layout regex-office: Synthetic office PBX: one call per line, fields between commas\n",
            "    1  Date,Time,Duration,Dir,Ext,Trunk,Dialled,Caller,Pulses,Cost,Account\n"
            "       skipped: [line] skip pattern 2 '^Date,Time,'\n",
            "       call: 2026-12-14 09:41:00, 3723 s, extension 215, dialled 0061298765432, outgoing, trunk T01, "
            "account 4471, pulses 41, cost 16.40\n",
            "    6  SYSTEM RESTART 14/12/2026 09:55\n       not a call: matches no [record]\n",
            "       rejected (duration): 00:12:61 has minutes or seconds above 59\n",
            "       rejected (date): 31.04.2026 is no date\n",
            "       rejected (time): 25:10:00 is no time of day\n",
            "\n13 lines: 6 calls, 3 skipped, 1 not a call, 3 rejected (date 1, time 1, duration 1)\n",
        ]:
            self.assertIn(expected, out)
        # A date without its year, read by the clock given.
        result = self.host("layout", "check", "--now", "2027-01-01 00:30", self.described("twelve-hour-yearless.toml"),
                           self.described("twelve-hour-yearless.smdr"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"call: 2026-12-31 23:59:00, 10 s, extension 205", result.stdout)
        self.assertIn(b"call: 2026-12-24 13:15:00, 600 s, extension 203", result.stdout)
        # A wrong description: its FILE:LINE, status 2; a sample that cannot be read: 4.
        bad = self.write("bad.toml", STRICT.replace('start = "HH:MM"', 'start = "HH:MI"'))
        result = self.host("layout", "check", bad, self.described("regex-office.smdr"))
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr, b"smdr-host: %s:7: [fields] start = \"HH:MI\" has I, which is no time "
                         b"part (H, HH, MM, SS, AP; each once)\n" % bad.encode())
        self.assertEqual(result.stdout, b"")
        os.mkdir(self.path("folder"))
        self.assertEqual(self.host("layout", "check", self.described("regex-office.toml"),
                                   self.path("folder")).returncode, 4)

    def test_detection_picks_a_described_layout_on_its_fixture(self):
        for name in ("regex-office", "columns-hotel", "continuation-hospital", "tenths-meter"):
            with self.subTest(name):
                result = self.host("detect", "--layouts-dir", PATHS.described, self.described(name + ".smdr"))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.decode().splitlines()[0], "best: " + name)
        # An import without --layout finds it too, and stores what it reads.
        result = self.host("--input", self.described("regex-office.smdr"), "--layouts-dir", PATHS.described,
                           "--db", self.db)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"; layout regex-office (detected)", result.stderr)
        self.assertEqual(self.office_rows(), OFFICE_CALLS)
        # The first module's streams are still its own.
        for stream, best in (("v1", "VER 1"), ("vb", "VER B")):
            result = self.host("detect", "--layouts-dir", PATHS.described, os.path.join(PATHS.data, stream + ".smdr"))
            self.assertEqual(result.stdout.decode().splitlines()[0], "best: " + best)

    def test_every_shipped_description_is_detected_on_its_fixture_and_imported_by_it(self):
        # The shipped library, as the checkout's build finds it by default.
        fixtures = os.path.join(PATHS.data, os.pardir, "layouts")
        names = sorted(f[:-5] for f in os.listdir(fixtures) if f.endswith(".smdr"))
        self.assertGreaterEqual(len(names), 15)
        for name in names:
            with self.subTest(name):
                fixture = os.path.join(fixtures, name + ".smdr")
                result = self.host("detect", fixture)
                self.assertEqual(result.stdout.decode().splitlines()[0], "best: " + name, result.stdout)
                with open(os.path.join(fixtures, name + ".expected.csv")) as f:
                    expected = [line for line in f.read().split("# rejected")[0].splitlines()[1:] if line]
                db = self.path(name + ".db")
                result = self.host("--input", fixture, "--db", db)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(b"; layout %s (detected)" % name.encode(), result.stderr)
                with sqlite3.connect(db) as conn:
                    stored = conn.execute("SELECT count(*) FROM calls").fetchone()[0]
                self.assertEqual(stored, len(expected))

    def test_detection_is_undecided_where_two_descriptions_read_the_same_lines_differently(self):
        folder = self.layouts_dir({"strict-office.toml": STRICT, "loose-office.toml": LOOSE})
        sample = self.write("office.log", AMBIGUOUS_LINES)
        result = self.host("detect", "--layouts-dir", folder, sample)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertEqual(result.stdout.decode().splitlines()[0],
                         "best: none (loose-office and strict-office read these lines equally well; the first call "
                         "2024-01-02 09:00 as loose-office or 2024-02-01 09:00 as strict-office)")
        result = self.host("--input", sample, "--layouts-dir", folder, "--db", self.db)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"cannot tell the layout of", result.stderr)
        self.assertEqual(self.sql("SELECT count(*) FROM calls"), [(0,)])
        # Alone, each is chosen.
        alone = self.layouts_dir({"loose-office.toml": LOOSE}, "alone")
        os.remove(os.path.join(folder, "loose-office.toml"))
        self.assertEqual(self.host("detect", "--layouts-dir", folder, sample).stdout.decode().splitlines()[0],
                         "best: strict-office")
        self.assertEqual(self.host("detect", "--layouts-dir", alone, sample).stdout.decode().splitlines()[0],
                         "best: loose-office")

    def test_outgoing_calls_alone_are_priced_and_rate_keeps_it_so(self):
        tariff = os.path.join(PATHS.samples, "tariff.csv")
        result = self.host("--input", self.described("regex-office.smdr"), "--layout-file",
                           self.described("regex-office.toml"), "--db", self.db, "--tariff", tariff, "--quiet")
        self.assertEqual(result.returncode, 0, result.stderr)
        priced = self.sql("SELECT direction, class, cost_cents FROM calls ORDER BY id")
        for (direction, call_class, cost) in priced:
            if direction == "outgoing":
                self.assertNotIn(call_class, ("incoming", "transfer"))
                continue
            self.assertEqual((call_class, cost), (direction, 0))
        outgoing_cost = self.sql("SELECT sum(cost_cents) FROM calls WHERE direction = 'outgoing'")[0][0]
        self.assertGreater(outgoing_cost, 0)
        report = self.host("report", "--db", self.db, "--by", "extension", "--csv")
        self.assertEqual(report.returncode, 0, report.stderr)
        rows = list(csv.DictReader(io.StringIO(report.stdout.decode(), newline="")))
        total = sum(round(float(r["cost"]) * 100) for r in rows if r["cost"] and r["extension"] != "(total)")
        self.assertEqual(total, outgoing_cost)
        # A call stored without a tariff is priced by rate as collecting would have.
        db = self.path("later.db")
        self.assertEqual(self.host("--input", self.described("regex-office.smdr"), "--layout-file",
                                   self.described("regex-office.toml"), "--db", db, "--quiet").returncode, 0)
        self.assertEqual(self.host("rate", "--db", db, "--tariff", tariff).returncode, 0)
        self.assertEqual(self.sql("SELECT direction, class, cost_cents FROM calls ORDER BY id", db), priced)

    def test_the_readmes_sample_goes_from_a_capture_to_stored_priced_calls(self):
        sample = os.path.join(PATHS.samples, "my-pbx.smdr")
        description = os.path.join(PATHS.samples, "my-pbx.toml")
        check = self.host("layout", "check", "--now", "2026-12-25 12:00", description, sample)
        self.assertEqual(check.returncode, 0, check.stderr)
        self.assertTrue(check.stdout.decode().endswith(
            "\n11 lines: 6 calls, 4 skipped, 0 not a call, 1 rejected (date 0, time 1, duration 0)\n"))
        self.assertIn(b"    7  12/01 09:40 203  03  <INCOMING>           00:02:10\n"
                      b"       call: 2026-12-01 09:40:00, 130 s, extension 203, dialled , incoming, trunk 03\n",
                      check.stdout)
        result = self.host("--input", sample, "--layout-file", description, "--db", self.db, "--tariff",
                           os.path.join(PATHS.samples, "tariff.csv"), "--directory",
                           os.path.join(PATHS.samples, "directory.csv"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"11 lines read, 6 calls stored, 0 duplicates skipped, 1 rejected (time 1)", result.stderr)
        self.assertEqual(self.sql("SELECT extension, direction, class, cost_cents, pbx_cost_cents FROM calls"
                                  " ORDER BY id"),
                         [("201", "outgoing", "local", 12, 48), ("202", "outgoing", "mobile", 250, 350),
                          ("215", "outgoing", "international", 2158, 2167), ("203", "incoming", "incoming", 0, None),
                          ("201", "outgoing", "other", 28, 0), ("204", "outgoing", "national", 28, 75)])
        report = self.host("report", "--db", self.db, "--by", "extension")
        self.assertIn(b"Total                                           6   0:49:46       0  24.76 EUR", report.stdout)

    def test_a_database_of_version_7_with_rows_is_upgraded_and_its_calls_are_outgoing(self):
        first = self.write("first.smdr", open(os.path.join(PATHS.data, "v1.smdr"), "rb").read())
        self.assertEqual(self.host("--input", first, "--layout", "VER 1", "--db", self.db, "--quiet").returncode, 0)
        with sqlite3.connect(self.db) as conn:
            conn.executescript(AFTER_VERSION_7 + "PRAGMA user_version = 7;")
            before = conn.execute("SELECT * FROM calls ORDER BY id").fetchall()
        self.assertGreater(len(before), 300)
        result = self.host("--input", self.described("regex-office.smdr"), "--layout-file",
                           self.described("regex-office.toml"), "--db", self.db, "--quiet")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.sql("PRAGMA user_version"), [(SCHEMA_VERSION,)])
        with sqlite3.connect(self.db) as conn:
            width = len(before[0])
            after = conn.execute("SELECT * FROM calls ORDER BY id").fetchall()
        self.assertEqual([row[:width] for row in after[:len(before)]], before)
        self.assertEqual({row[width:] for row in after[:len(before)]}, {("outgoing", None, None, None, None)})
        self.assertEqual(self.office_rows()[len(before):], OFFICE_CALLS)


if __name__ == "__main__":
    run_tests(PATHS, "--host", "--described", "--samples", "--data")
