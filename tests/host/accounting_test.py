#!/usr/bin/env python3
"""End-to-end tests of call accounting: smdr-host imports calls through the
real module, then `rate` prices them with a tariff file and `directory` loads
the extension directory. Python 3 standard library only.

    accounting_test.py --host BIN --samples DIR [unittest args]
"""

import os
import sqlite3
import subprocess
import types

from host_test_case import HostTestCase, run_tests

PATHS = types.SimpleNamespace()

HEADER = [
    "      SMDR CALL RECORD        12/01/26        PAGE    1",
    "",
    "Date     Time  Ln Trk  C Ext   Number               Duration  Pulse St",
    "-------- ----- -- ---- - ----- -------------------- -------- ------ --",
]
# (date, time, extension, dialled, seconds, pulses, cents with the sample
# tariff and directory, by hand from their rows in ten-thousandths of a euro)
CALLS = [
    ("12/01/26", "08:02", "202", "019405576", 19, 1, 4),            # 133 + 310
    ("12/01/26", "09:18", "204", "0959320819", 89, 6, 31),          # 133 + 1991 * 90 s / 60
    ("12/01/26", "09:40", "205", "0039534778768", 168, 18, 76),     # 133 + 2654 * 168 s / 60
    ("18/01/26", "10:00", "203", "019405576", 61, 2, 8),            # 133 + 2 * 310
    ("19/01/26", "10:00", "203", "019405576", 61, 2, 7),            # 133 + 2 * 265 from the 19th
    ("19/01/26", "11:00", "201", "205", 60, 0, 0),                  # an extension
    ("20/01/26", "12:00", "201", "0981234567", 300, 15, 101),       # 133 + 1991 * 300 s / 60
]


def stream():
    lines = HEADER + ["%s %s 01 T004 N %-5s %-20s %02d:%02d'%02d  %05d" % (
        date, time, ext, number, seconds // 3600, seconds // 60 % 60, seconds % 60, pulses)
        for date, time, ext, number, seconds, pulses, _ in CALLS]
    return ("\r\n".join(lines) + "\r\n").encode()


def calls(db):
    with sqlite3.connect(db) as conn:
        return conn.execute(
            "SELECT dialed_number, duration_s, destination, class, cost_cents, tariff_id FROM calls ORDER BY id"
        ).fetchall()


def scalar(db, sql):
    with sqlite3.connect(db) as conn:
        return conn.execute(sql).fetchone()[0]


class Accounting(HostTestCase):
    prefix = "smdr-accounting-"

    def setUp(self):
        super().setUp()
        self.tariff = os.path.join(PATHS.samples, "tariff.csv")
        self.directory = os.path.join(PATHS.samples, "directory.csv")

    def host(self, *args, status=0):
        result = subprocess.run([PATHS.host, *args], capture_output=True, timeout=30)
        self.assertEqual(result.returncode, status, result.stderr)
        return result.stdout.decode(), result.stderr.decode()

    def import_calls(self):
        self.host("--input", self.write("in.smdr", stream()), "--db", self.db, "--quiet")
        self.assertEqual(scalar(self.db, "SELECT count(*) FROM calls"), len(CALLS))

    def test_rate_prices_stored_calls_once_and_again_after_a_tariff_change(self):
        self.import_calls()
        out, _ = self.host("rate", "--db", self.db, "--tariff", self.tariff)
        self.assertEqual(out, "7 calls priced with tariff 1 (%s); 7 changed cost, by 2.27 EUR in total\n"
                         % self.tariff)
        self.assertEqual([c[4] for c in calls(self.db)], [c[6] for c in CALLS])
        self.assertEqual(calls(self.db)[1], ("0959320819", 89, "Mobile Telemach", "mobile", 31, 1))
        self.assertEqual(calls(self.db)[5], ("205", 60, "Extension", "internal", 0, 1))

        out, _ = self.host("directory", "--db", self.db, "--load", self.directory)
        self.assertEqual(out, "10 extensions loaded from %s\n" % self.directory)
        out, _ = self.host("rate", "--db", self.db, "--tariff", self.tariff)
        self.assertEqual(out, "7 calls priced with tariff 1 (%s); 0 changed cost, by 0.00 EUR in total\n"
                         % self.tariff)
        self.assertEqual(calls(self.db)[5], ("205", 60, "Internal", "internal", 0, 1))

        # Mobile HT at half price, from the 19th to the 20th: one call, 101 cents to 51.
        with open(self.tariff, "rb") as f:
            cheaper = f.read().replace(b"098,Mobile HT,mobile,0.0133,0.1991", b"098,Mobile HT,mobile,0.0133,0.0995")
        changed = self.write("cheaper.csv", cheaper)
        out, _ = self.host("rate", "--db", self.db, "--tariff", changed, "--since", "2026-01-19",
                           "--until", "2026-01-20")
        self.assertEqual(out, "3 calls priced with tariff 2 (%s); 1 changed cost, by -0.50 EUR in total\n"
                         % changed)
        self.assertEqual(calls(self.db)[6], ("0981234567", 300, "Mobile HT", "mobile", 51, 2))
        self.assertEqual(scalar(self.db, "SELECT count(*) FROM calls WHERE tariff_id = 2"), 3)
        self.assertEqual(scalar(self.db, "SELECT sum(cost_cents) FROM calls"), 227 - 50)
        out, _ = self.host("rate", "--db", self.db, "--tariff", self.tariff, "--until", "2026-01-11")
        self.assertEqual(out, "0 calls priced with tariff 1 (%s); 0 changed cost, by 0.00 EUR in total\n"
                         % self.tariff)
        self.assertEqual(scalar(self.db, "SELECT count(*) FROM tariffs"), 2)

    def test_calls_are_priced_as_they_are_stored(self):
        data = self.write("in.smdr", stream())
        self.host("--input", data, "--db", self.db, "--tariff", self.tariff, "--directory", self.directory, "--quiet")
        stored = calls(self.db)
        self.assertEqual([c[4] for c in stored], [c[6] for c in CALLS])
        self.assertEqual(stored[5], ("205", 60, "Internal", "internal", 0, 1))
        self.assertEqual(scalar(self.db, "SELECT count(*) FROM extensions"), 10)
        # The same prices as rating the stored calls afterwards.
        out, _ = self.host("rate", "--db", self.db, "--tariff", self.tariff)
        self.assertIn("; 0 changed cost, by 0.00 EUR in total", out)
        # Without a row for a number the call is unrated: NULL, never 0.
        only_local = self.write("local.csv", b"prefix,destination,class,connect_fee,per_minute,first_s,next_s,"
                                b"minimum,valid_from\n01,Zagreb,local,0,0.0310,60,60,0,\n")
        other = self.path("other.db")
        self.host("--input", data, "--db", other, "--tariff", only_local, "--quiet")
        self.assertEqual(scalar(other, "SELECT count(*) FROM calls WHERE cost_cents IS NULL"), 4)
        self.assertEqual(scalar(other, "SELECT count(*) FROM calls WHERE class IS NULL AND tariff_id IS NULL"), 4)
        # A bad tariff stops the run before any call is read.
        bad = self.write("bad.csv", b"prefix,destination,class,connect_fee,per_minute,first_s,next_s,minimum,"
                         b"valid_from\n01,Zagreb,local,0,0.1,60,0,0,\n")
        fresh = self.path("fresh.db")
        _, err = self.host("--input", data, "--db", fresh, "--tariff", bad, status=2)
        self.assertIn(bad + ":2:", err)
        self.assertFalse(os.path.exists(fresh))

    def test_a_pulse_price_prices_calls_with_pulses(self):
        self.import_calls()
        self.host("rate", "--db", self.db, "--tariff", self.tariff, "--pulse-price", "0.05")
        stored = calls(self.db)
        # Pulses at 0.05, the destination still from the tariff; no pulses, the tariff's price.
        self.assertEqual(stored[6], ("0981234567", 300, "Mobile HT", "mobile", 75, 1))
        self.assertEqual(stored[0], ("019405576", 19, "Zagreb", "local", 5, 1))
        self.assertEqual(stored[5], ("205", 60, "Extension", "internal", 0, 1))

    def test_bad_files_and_options_are_refused_and_change_nothing(self):
        self.import_calls()
        self.host("directory", "--db", self.db, "--load", self.directory)
        bad_tariff = self.write("bad.csv", b"prefix,destination,class,connect_fee,per_minute,first_s,next_s,"
                                b"minimum,valid_from\n01,Zagreb,local,0,0.1,60,60,0,\n09,Mobile,mobil,0,1,30,6,0,\n")
        _, err = self.host("rate", "--db", self.db, "--tariff", bad_tariff, status=2)
        self.assertEqual(err, "smdr-host rate: %s:3:11: class: not one of internal, local, national, mobile, "
                         "international, premium, free, other\n" % bad_tariff)
        self.assertEqual(scalar(self.db, "SELECT count(*) FROM tariffs"), 0)
        self.assertEqual(scalar(self.db, "SELECT count(*) FROM calls WHERE cost_cents IS NOT NULL"), 0)

        bad_directory = self.write("bad-directory.csv", b"extension,name,department\n201,Ana,Sales\n201,Ivo,IT\n")
        _, err = self.host("directory", "--db", self.db, "--load", bad_directory, status=2)
        self.assertEqual(err, "smdr-host directory: %s:3:1: extension 201 already on line 2\n" % bad_directory)
        self.assertEqual(scalar(self.db, "SELECT count(*) FROM extensions"), 10)

        for args, message in (
            (["--pulse-price", "0.123456"], "more than 4 decimals"),
            (["--pulse-price", "-1"], "a negative amount"),
            (["--currency", "eur"], "three capital letters"),
            (["--since", "2008-02-30"], "that exists"),
        ):
            with self.subTest(args=args):
                _, err = self.host("rate", "--db", self.db, "--tariff", self.tariff, *args, status=2)
                self.assertIn(message, err)
        _, err = self.host("rate", "--db", self.path("missing.db"), "--tariff", self.tariff, status=1)
        self.assertIn("cannot open the database", err)
        self.assertFalse(os.path.exists(self.path("missing.db")))
        self.host("rate", "--db", self.db, status=2)
        self.host("directory", "--db", self.db, status=2)


if __name__ == "__main__":
    run_tests(PATHS, "--host", "--samples")
