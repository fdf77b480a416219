#!/usr/bin/env python3
"""Each store's directory and tariffs centrally: a database holding the calls
of two sites sends both sites' names, departments and currency; two
databases of one site name keep their own; a central store of version 4
keeps each site's directory through its upgrade. A central report of a site
is that site's local report, byte for byte in CSV. Against a real
PostgreSQL server, Python 3 standard library only.

    central_directory_test.py --host BIN [unittest args]
"""

import os
import sqlite3
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import forward_test  # noqa: E402
import central_read_test  # noqa: E402
from central_read_test import csv_rows, main  # noqa: E402
from forward_test import TARIFF, call_lines  # noqa: E402

# The calls of call_lines() come from extensions 200 to 206.
DIRECTORY_A = ("extension,name,department\n200,Ana Horvat,Management\n201,Ivan Kovač,Sales\n"
               "202,Marija Babić,Sales\n203,Tomislav Marić,Purchasing\n204,Petra Jurić,Support\n")
DIRECTORY_B = ("extension,name,department\n200,Luka Novak,Warehouse\n201,Ema Kralj,Warehouse\n"
               "205,Nika Perić,Front desk\n")

# What the central schema's steps after version 4 added, taken off again so
# that the schema is as version 4 left it, with its rows (each site's
# directory and tariffs keyed by the site alone, one store's copy kept).
AS_VERSION_4 = forward_test.CENTRAL_AS_VERSION_4


class CentralDirectory(unittest.TestCase):
    # The helpers of the central reading tests, not their tests.
    setUp = central_read_test.CentralReading.setUp
    tearDown = central_read_test.CentralReading.tearDown
    path = central_read_test.CentralReading.path
    write = central_read_test.CentralReading.write
    psql = central_read_test.CentralReading.psql
    psql_ok = central_read_test.CentralReading.psql_ok
    run_host = central_read_test.CentralReading.run_host
    to = central_read_test.CentralReading.to
    central = central_read_test.CentralReading.central
    host_out = central_read_test.CentralReading.host_out

    def collect(self, db, lines, site, *extra):
        log = self.write("%s-%s-%d.log" % (os.path.basename(db), site, len(os.listdir(self.dir))), lines)
        self.host_out("--input", log, "--db", db, "--site", site, "--quiet", *extra)

    def priced(self, directory, currency="EUR"):
        return ("--tariff", TARIFF, "--currency", currency, "--directory",
                self.write("directory-%d.csv" % len(os.listdir(self.dir)), directory))

    def forward(self, db):
        self.host_out("forward", "--db", db, *self.to())

    def csv(self, *args):
        return self.host_out(*args, "--csv")

    def test_two_sites_of_one_database_each_read_with_their_directory_and_tariff(self):
        db = self.path("calls.db")
        self.collect(db, call_lines(40), "hq", *self.priced(DIRECTORY_A))
        self.collect(db, call_lines(30, 40), "branch", "--tariff", TARIFF)
        self.forward(db)
        for site in ("hq", "branch"):
            for by in ("department", "extension", "destination"):
                with self.subTest(site=site, by=by):
                    local = self.csv("report", "--db", db, "--site", site, "--by", by)
                    self.assertEqual(self.csv("report", *self.central(), "--site", site, "--by", by), local)
            with self.subTest(site=site, listing="calls"):
                local = self.csv("calls", "--db", db, "--site", site)
                self.assertEqual(self.csv("calls", *self.central(), "--site", site), local)
        # Both sites' calls named: four departments, and EUR throughout.
        hq = csv_rows(self.csv("report", *self.central(), "--site", "hq", "--by", "department"))
        self.assertEqual([row[0] for row in hq[1:-1]], ["Management", "Purchasing", "Sales", "Support",
                                                       "(no department)"])
        branch = csv_rows(self.csv("report", *self.central(), "--site", "branch", "--by", "department"))
        self.assertEqual({row[-1] for row in hq[1:] + branch[1:]}, {"EUR"})
        self.assertIn("Sales", [row[0] for row in branch[1:]])

    def test_two_stores_of_one_site_name_keep_their_own_directory_and_currency(self):
        one, two = self.path("one.db"), self.path("two.db")
        self.collect(one, call_lines(30), "pbx", *self.priced(DIRECTORY_A, "EUR"))
        self.collect(two, call_lines(25, 30), "pbx", *self.priced(DIRECTORY_B, "USD"))
        # Each forwards after the other has: neither may overwrite the other.
        for db in (one, two, one):
            self.forward(db)
        central = csv_rows(self.csv("calls", *self.central(), "--site", "pbx"))
        local = [csv_rows(self.csv("calls", "--db", db)) for db in (one, two)]
        self.assertEqual(central[0], local[0][0])
        self.assertEqual(sorted(central[1:]), sorted(local[0][1:] + local[1][1:]))
        names = {(row[3], row[4], row[10]) for row in central[1:] if row[3] in ("200", "201")}
        self.assertEqual(names, {("200", "Ana Horvat", "EUR"), ("201", "Ivan Kovač", "EUR"),
                                 ("200", "Luka Novak", "USD"), ("201", "Ema Kralj", "USD")})
        # A store's directory loaded anew replaces its own only.
        self.host_out("directory", "--db", two, "--load", self.write("b2.csv", DIRECTORY_B.replace("Ema", "Eva")))
        self.forward(two)
        central = csv_rows(self.csv("calls", *self.central(), "--site", "pbx"))
        local = [csv_rows(self.csv("calls", "--db", db)) for db in (one, two)]
        self.assertEqual(sorted(central[1:]), sorted(local[0][1:] + local[1][1:]))
        self.assertIn("Eva Kralj", {row[4] for row in central[1:]})
        self.assertIn("Ivan Kovač", {row[4] for row in central[1:]})

    def test_a_central_store_of_version_4_keeps_each_sites_directory_through_the_upgrade(self):
        alpha, beta, gamma = self.path("alpha.db"), self.path("beta.db"), self.path("gamma.db")
        self.collect(alpha, call_lines(20), "alpha", *self.priced(DIRECTORY_A))
        self.collect(beta, call_lines(20, 20), "beta", *self.priced(DIRECTORY_B, "USD"))
        # Beta's calls were stored before its database had a store id: they
        # are keyed by its site centrally.
        with sqlite3.connect(beta) as conn:
            conn.execute("UPDATE store_meta SET value = (SELECT max(id) FROM calls)"
                         " WHERE key = 'site_keyed_calls_to'")
        for db in (alpha, beta):
            self.forward(db)
        self.assertEqual(self.psql('SELECT count(*) FROM "%s".calls WHERE store_id = \'site:beta\'' % self.schema),
                         "20")
        self.psql(AS_VERSION_4.format(s='"%s"' % self.schema))
        # Another site's forward upgrades the schema; alpha and beta send
        # nothing, their calls keep their names, departments and currency.
        self.collect(gamma, call_lines(5, 100), "gamma", "--tariff", TARIFF)
        self.forward(gamma)
        self.assertEqual(self.psql('SELECT max(version) FROM "%s".schema_version' % self.schema),
                         str(forward_test.CENTRAL_VERSION))
        for db, site in ((alpha, "alpha"), (beta, "beta")):
            for listing in (("calls",), ("report", "--by", "department")):
                with self.subTest(site=site, listing=listing):
                    local = self.csv(*listing, "--db", db)
                    self.assertEqual(self.csv(*listing, *self.central(), "--site", site), local)
            # The digests the upgrade gave the rows there are the ones the
            # sites compute: nothing to send, nothing differs.
            with self.subTest(site=site, check=True):
                check = self.run_host("forward", "--db", db, *self.to(), "--check")
                self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
                self.assertIn(b"20 calls agree with the central store", check.stdout)


if __name__ == "__main__":
    main()
