#!/usr/bin/env python3
"""End-to-end tests of call accounting: smdr-host imports calls through the
real module, then `rate` prices them with a tariff file and `directory` loads
the extension directory. Python 3 standard library only.

    accounting_test.py --host BIN --samples DIR [unittest args]
"""

import argparse
import os
import sqlite3
import subprocess
import sys
import tempfile
import unittest

PATHS = argparse.Namespace()

# One call to an extension, after the sample log's calls.
EXTRA_LINE = b"02/01/08 17:00 01 T004 N 203   205                  00:01'00  00000\r\n"


def calls(db):
    with sqlite3.connect(db) as conn:
        return conn.execute(
            "SELECT dialed_number, duration_s, destination, class, cost_cents, tariff_id FROM calls ORDER BY id"
        ).fetchall()


def scalar(db, sql):
    with sqlite3.connect(db) as conn:
        return conn.execute(sql).fetchone()[0]


def euros(cents):
    return "%s%d.%02d EUR" % ("-" if cents < 0 else "", abs(cents) // 100, abs(cents) % 100)


class Accounting(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="smdr-accounting-")
        self.db = self.path("calls.db")
        self.tariff = os.path.join(PATHS.samples, "tariff.csv")
        self.directory = os.path.join(PATHS.samples, "directory.csv")

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def host(self, *args, status=0):
        result = subprocess.run([PATHS.host, *args], capture_output=True, timeout=30)
        self.assertEqual(result.returncode, status, result.stderr)
        return result.stdout.decode(), result.stderr.decode()

    def import_sample(self):
        with open(os.path.join(PATHS.samples, "sample.smdr"), "rb") as f:
            stream = self.write("in.smdr", f.read() + EXTRA_LINE)
        self.host("--input", stream, "--db", self.db, "--quiet")
        self.assertEqual(scalar(self.db, "SELECT count(*) FROM calls"), 12)

    def test_rate_prices_stored_calls_once_and_again_after_a_tariff_change(self):
        self.import_sample()
        out, _ = self.host("rate", "--db", self.db, "--tariff", self.tariff)
        total = scalar(self.db, "SELECT sum(cost_cents) FROM calls")
        self.assertEqual(out, "12 calls priced with tariff 1 (%s); 12 changed cost, by %s in total\n"
                         % (self.tariff, euros(total)))
        stored = calls(self.db)
        # 0.0975 + 1.49 a minute for 162 s billed (30 s, then 6 s increments).
        self.assertEqual(stored[0], ("0992052994", 160, "Mobile HT", "mobile", 412, 1))
        self.assertEqual(stored[-1], ("205", 60, "Extension", "internal", 0, 1))

        out, _ = self.host("directory", "--db", self.db, "--load", self.directory)
        self.assertEqual(out, "10 extensions loaded from %s\n" % self.directory)
        out, _ = self.host("rate", "--db", self.db, "--tariff", self.tariff)
        self.assertEqual(out, "12 calls priced with tariff 1 (%s); 0 changed cost, by 0.00 EUR in total\n"
                         % self.tariff)
        self.assertEqual(calls(self.db)[-1], ("205", 60, "Internal", "internal", 0, 1))

        # Mobile HT at half price: the three calls to 099 change.
        with open(self.tariff, "rb") as f:
            cheaper = f.read().replace(b"099,Mobile HT,mobile,0.0975,1.4900", b"099,Mobile HT,mobile,0.0975,0.7450")
        changed = self.write("cheaper.csv", cheaper)
        before = scalar(self.db, "SELECT sum(cost_cents) FROM calls")
        out, _ = self.host("rate", "--db", self.db, "--tariff", changed, "--since", "2008-01-02",
                           "--until", "2008-01-02")
        after = scalar(self.db, "SELECT sum(cost_cents) FROM calls")
        self.assertLess(after, before)
        self.assertEqual(out, "12 calls priced with tariff 2 (%s); 3 changed cost, by %s in total\n"
                         % (changed, euros(after - before)))
        self.assertEqual(scalar(self.db, "SELECT count(*) FROM calls WHERE tariff_id = 2"), 12)
        out, _ = self.host("rate", "--db", self.db, "--tariff", self.tariff, "--until", "2008-01-01")
        self.assertTrue(out.startswith("0 calls priced with tariff 1"), out)
        self.assertEqual(scalar(self.db, "SELECT count(*) FROM tariffs"), 2)

    def test_a_pulse_price_prices_calls_with_pulses(self):
        self.import_sample()
        self.host("rate", "--db", self.db, "--tariff", self.tariff, "--pulse-price", "0.25")
        # 9 pulses at 0.25; the destination still from the tariff.
        self.assertEqual(calls(self.db)[0], ("0992052994", 160, "Mobile HT", "mobile", 225, 1))

    def test_bad_files_and_options_are_refused_and_change_nothing(self):
        self.import_sample()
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--samples", required=True)
    args, rest = parser.parse_known_args()
    PATHS.__dict__.update(vars(args))
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
